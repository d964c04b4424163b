/*
 * Tests the synchronous PdfEngine directly, mostly on PDFs made in memory, with a few fixture
 * files for locked and malformed documents. An engine is opened from bytes or a path and then
 * asked for page sizes, text, renders and picture coverage. Page indexes count from 0 here, and an
 * index outside the document gives an empty size, a null image or a coverage of 0. The last part
 * checks how much of a page pictures cover, with one parameterized test over pages of known
 * layout.
 */
#include "pdf/pdf_engine.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "support/test_pdfs.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A PDF of the given pages (sizes in points), each with its number written on it.
QByteArray writePdf(const QList<QSizeF> &pages)
{
    // The index i starts at 0, so the second page reads "Page 2 text". The black square in the top
    // left corner gives renders a spot of known colour.
    return writePdf(pages, [](QPainter &painter, int i) {
        painter.fillRect(QRectF(0, 0, 50, 50), Qt::black);
        painter.drawText(QPointF(100, 100), QStringLiteral("Page %1 text").arg(i + 1));
    });
}

} // namespace

TEST(PdfEngine, ReadsPagesSizesTextAndRendersOntoWhite)
{
    const QByteArray pdf = writePdf({QSizeF(600, 800), QSizeF(300, 200)});
    PdfEngine engine;
    ASSERT_TRUE(engine.openBytes(pdf)) << engine.errorString().toStdString();
    EXPECT_EQ(engine.pageCount(), 2);
    EXPECT_NEAR(engine.pageSizePoints(0).width(), 600, 0.5);
    EXPECT_NEAR(engine.pageSizePoints(0).height(), 800, 0.5);
    EXPECT_NEAR(engine.pageSizePoints(1).width(), 300, 0.5);
    // Index 2 is one past the last of the two pages.
    EXPECT_TRUE(engine.pageSizePoints(2).isEmpty());
    EXPECT_TRUE(engine.pageText(1).contains("Page 2 text")) << engine.pageText(1).toStdString();

    const QImage image = engine.renderPage(0, 400);
    ASSERT_FALSE(image.isNull());
    // 400 px for 600 pt is a scale of 2/3, so 800 pt become 533.3, cut to 533 rows.
    EXPECT_EQ(image.size(), QSize(400, 533));
    EXPECT_EQ(image.pixelColor(390, 520), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::black)); // 50 pt square → 33 px
    // A cut height allocates only what is asked.
    EXPECT_EQ(engine.renderPage(0, 400, 100).size(), QSize(400, 100));
    EXPECT_TRUE(engine.renderPage(5, 400).isNull());
    EXPECT_TRUE(engine.renderPage(0, 0).isNull());
}

TEST(PdfEngine, OpensFilesAndRefusesNonPdf)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.pdf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(writePdf({QSizeF(200, 100)}));
    // Flushes the bytes to disk before the engine opens the same path.
    file.close();

    PdfEngine engine;
    ASSERT_TRUE(engine.open(path));
    EXPECT_EQ(engine.pageCount(), 1);
    engine.close();
    EXPECT_EQ(engine.pageCount(), 0);
    // The same engine is used again after close(), and a refused document must leave a message
    // behind.
    EXPECT_FALSE(engine.openBytes("no pdf here"));
    EXPECT_FALSE(engine.errorString().isEmpty());
    EXPECT_FALSE(engine.open(dir.filePath("missing.pdf")));
}

TEST(PdfEngine, LockedDocumentShowsNoPagesUntilThePasswordFits)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const QString path = fixturePath("books/pdf/pypdf-sample-005-libreoffice-writer-password.pdf");
    PdfEngine engine;
    // Opening a protected file succeeds even without its password, so a caller must look at
    // isLocked() and not only at the return value.
    ASSERT_TRUE(engine.open(path));
    EXPECT_TRUE(engine.isLocked());
    EXPECT_EQ(engine.pageCount(), 0);
    // Opened again on the same engine, without a close() in between.
    ASSERT_TRUE(engine.open(path, "openpassword"));
    EXPECT_FALSE(engine.isLocked());
    EXPECT_GT(engine.pageCount(), 0);
}

TEST(PdfEngine, HostilePageTreeAnswersWithoutHanging)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Its page tree claims 213,804,087 pages in 340 bytes.
    PdfEngine engine;
    if (!engine.open(fixturePath("books/pdf/pdfjs-poppler-85140-0.pdf")))
        return; // refused outright is fine too
    const int pages = engine.pageCount();
    EXPECT_GE(pages, 0);
    // When the engine claims pages, the first is measured and drawn as well, as the trouble may
    // only start there. Just coming back from these calls is enough.
    if (pages > 0) {
        (void)engine.pageSizePoints(0);
        (void)engine.renderPage(0, 400, 4000);
    }
}

// An unreadable page between readable ones keeps its place, so later pages keep their numbers: {a,
// none, b} becomes a, a, b with the middle one marked false. With no page before it, it takes 612
// x 792 pt. Unreadable pages at the end are dropped, which leaves nothing if none can be read.
TEST(PdfEngine, PagesThatCannotBeLoaded)
{
    const QSizeF a(300, 400);
    const QSizeF b(200, 100);
    const QSizeF letter(612, 792);
    const std::nullopt_t none = std::nullopt;
    const struct
    {
        const char *name;
        QList<std::optional<QSizeF>> loaded;
        QList<PdfPageSlot> pages;
    } cases[] = {
        {"all fine", {a, b}, {{a, true}, {b, true}}},
        {"middle blank of its predecessor's size", {a, none, b}, {{a, true}, {a, false}, {b, true}}},
        {"trailing ones not counted", {a, b, none, none}, {{a, true}, {b, true}}},
        {"first one letter-sized", {none, b}, {{letter, false}, {b, true}}},
        {"none readable", {none, none}, {}},
        {"no pages", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PdfEngine::settlePages(c.loaded), c.pages) << c.name;
}

namespace {

struct PictureCase
{
    const char *name;
    QByteArray pdf; // one page of 400 x 300 pt
    // Expected share of the page's area, from 0 to 1.
    double coverage;
};

// A grey picture drawn by QPdfWriter over `area` of a 400 x 300 pt page.
QByteArray pictureOver(const QList<QRectF> &areas)
{
    // The :: is needed: the one-argument writePdf above hides the global one here, and a braced
    // list does not help the compiler find it.
    return ::writePdf({QSizeF(400, 300)}, [&](QPainter &painter, int) {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(QColor(120, 120, 120));
        for (const QRectF &area : areas)
            painter.drawImage(area, picture);
        // Some type on the page, which must not count as picture.
        painter.drawText(QPointF(20, 290), QStringLiteral("22"));
    });
}

class PictureCoverage : public ::testing::TestWithParam<PictureCase>
{
};

// The tolerance of 0.01 leaves room for a measurement that is not exact at the edges.
TEST_P(PictureCoverage, CountsWherePicturesLandOnThePage)
{
    PdfEngine engine;
    ASSERT_TRUE(engine.openBytes(GetParam().pdf)) << engine.errorString().toStdString();
    EXPECT_NEAR(engine.pictureCoverage(0), GetParam().coverage, 0.01);
}

// The page has 120,000 square points. Two pictures of 200 x 300 that overlap by 100 cover 300 x
// 300, or 0.75, not 1. Of the one hanging off, 200 x 300 lies on the page, or 0.5. The mask is
// scaled to 400 x 150, also 0.5.
INSTANTIATE_TEST_SUITE_P(
    Pages, PictureCoverage,
    ::testing::Values(
        PictureCase{"typeAndDrawingsOnly", writePdf({QSizeF(400, 300)}), 0},
        PictureCase{"aQuarterOfThePage", pictureOver({QRectF(0, 0, 200, 150)}), 0.25},
        PictureCase{"overlappingPicturesCountOnce", pictureOver({QRectF(0, 0, 200, 300), QRectF(100, 0, 200, 300)}),
                    0.75},
        PictureCase{"aPictureHangingOffThePage", pictureOver({QRectF(200, 0, 400, 300)}), 0.5},
        // An inline stencil mask, the form of many black-and-white scans.
        PictureCase{"anInlineImageMask",
                    handWrittenPdf("q 400 0 0 150 0 0 cm BI /W 8 /H 8 /IM true /BPC 1 /F /AHx ID "
                                   "55AA55AA55AA55AA> EI Q BT /F1 12 Tf 10 280 Td (AB) Tj ET"),
                    0.5}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PdfEngine, MeasuringPicturesLeavesRendersAsTheyWere)
{
    PdfEngine engine;
    ASSERT_TRUE(engine.openBytes(pictureOver({QRectF(50, 50, 100, 100)})));
    // Rendered before and after measuring with the same arguments; the two images must agree pixel
    // for pixel, so measuring may not leave the page changed.
    const QImage before = engine.render(0, QSize(400, 300), Qt::white, true);
    EXPECT_GT(engine.pictureCoverage(0), 0);
    EXPECT_EQ(engine.render(0, QSize(400, 300), Qt::white, true), before);
    EXPECT_EQ(engine.pictureCoverage(3), 0);
}

} // namespace
