/*
 * Checks how metadata and covers are taken from book files, mostly with archives, images and PDFs
 * that the helpers at the top build in memory. The metadata tests wrap a piece of package XML with
 * epubWithOpf() and compare the parsed fields. The cover tests either ask for the raw cover entry
 * or run the coroutine that writes cover.png beside the book, then compare the choice or the
 * picture. A few tests read real fixture books and skip when those are absent. The helpers share
 * no changing state, so the tests do not depend on their order.
 */
#include "book_files_test_support.h"

#include "features/books/book_metadata_extractor.h"
#include "language/language_detector.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_engine_binding.h"
#include "epub/zip_archive_reader.h"
#include "support/zip_builder.h"
#include "support/fixture_books.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Names OEBPS/content.opf as the package document, so the tests put theirs there, and a cover href
// such as images/front.png means the entry OEBPS/images/front.png.
const QByteArray kContainer =
    R"(<?xml version="1.0"?><container><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)";

QByteArray epubWithOpf(const QByteArray &metadata, const QByteArray &chapter = {}, const QString &containerName = "META-INF/container.xml")
{
    ZipBuilder builder;
    // The EPUB container format wants mimetype as the first entry, uncompressed, so it is added
    // before the rest.
    builder.add("mimetype", "application/epub+zip", true);
    builder.add(containerName, kContainer);
    builder.add("OEBPS/content.opf", "<package><metadata>" + metadata + "</metadata></package>");
    // The chapter is the text from which a language can be detected; with an empty one the archive
    // has no readable document at all.
    if (!chapter.isEmpty())
        builder.add("OEBPS/ch1.xhtml", "<html><body><p>" + chapter + "</p></body></html>");
    return builder.build();
}

QByteArray pngOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    // A new QImage has undefined pixels, so it is filled before it is encoded.
    image.fill(Qt::red);
    QByteArray png;
    // The buffer writes into png itself, so the array is complete once save() returns.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

QByteArray jpegOf(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return jpeg;
}

template <typename T>
T runTask(QCoro::Task<T> &&task)
{
    // Runs an event loop until the coroutine ends, which lets a plain test body use its result
    // directly.
    return QCoro::waitFor(std::move(task));
}

// A hand-written PDF whose single page has the given media box (poppler
// rebuilds the missing cross-reference table).
QByteArray pdfWithMediaBox(const QByteArray &box, int pages = 1)
{
    QByteArray pdf = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
    // Zero pages leaves the box unused. Any other count still gives exactly one page, since the
    // tree is written with a fixed /Count of 1.
    if (pages == 0) {
        pdf += "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n";
    } else {
        pdf += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
               "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [" + box + "] >> endobj\n";
    }
    pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
    return pdf;
}

// Makes a one-page PDF of an exact size with a black square in its top left corner, which lets a
// test tell drawn from blank areas.
QByteArray pdfOfSize(QSizeF points)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // At 72 dots per inch one drawing unit is one point, so the square below measures 60 points.
    // Zero margins put its corner on the page's corner.
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // ExactMatch keeps the size as given; a looser policy could snap it to a standard paper size
    // close by.
    writer.setPageSize(QPageSize(points, QPageSize::Point, QString(), QPageSize::ExactMatch));
    QPainter painter(&writer);
    painter.fillRect(QRectF(0, 0, 60, 60), Qt::black);
    // Ending the painter completes the document, so it has to happen before bytes is returned.
    painter.end();
    return bytes;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    // Names such as book1/book.epub bring a folder of their own, which must exist before the file
    // can be opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns a path.
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

} // namespace

TEST(ChineseScript, CountsMarkersOfEachScript)
{
    EXPECT_EQ(detectChineseScript(QString::fromUtf8("这是一本关于国家历史的书。")), ChineseScript::simplified);
    EXPECT_EQ(detectChineseScript(QString::fromUtf8("這是一本關於國家歷史的書。")), ChineseScript::traditional);
    // These characters are written alike in both scripts, so neither side gets a marker, and the
    // Latin letters add none either.
    EXPECT_EQ(detectChineseScript(QString::fromUtf8("天地人山水。Hello")), ChineseScript::unknown);
    EXPECT_EQ(detectChineseScript(QString()), ChineseScript::unknown);
    // A tie goes to simplified.
    EXPECT_EQ(detectChineseScript(QString::fromUtf8("国國")), ChineseScript::simplified);
}

TEST(EpubMetadata, ReadsTheFieldsOfThePackageDocument)
{
    const QByteArray opf = "<dc:title> Pride &amp; Prejudice </dc:title><dc:creator opf:role=\"aut\">Jane Austen</dc:creator>"
                           "<dc:creator>Second</dc:creator><dc:language>en-US</dc:language>"
                           "<dc:description>A 50% novel &lt;b&gt; &#8212;&#x2014; &#0; &nbsp;</dc:description>"
                           "<dc:publisher>Harper &amp;amp; &quot;Sons&apos;</dc:publisher>"
                           "<dc:date>1813-01-28</dc:date>";
    const EpubMetadata meta = extractEpubMetadataFallback(epubWithOpf(opf));
    // Character references are decoded once; unknown or invalid ones stay.
    EXPECT_EQ(meta.title, "Pride & Prejudice");
    // The first creator wins, with or without attributes; the second is dropped, not appended.
    EXPECT_EQ(meta.author, "Jane Austen");
    EXPECT_EQ(meta.language, "en-US");
    // Both references, decimal 8212 and hexadecimal 2014, are the same dash. Character 0 is not
    // valid and nbsp is not one of XML's predefined entities, so these two stay as written.
    EXPECT_EQ(meta.description, QString::fromUtf8("A 50% novel <b> \u2014\u2014 &#0; &nbsp;"));
    // Decoding once turns &amp;amp; into &amp; and stops there; a second pass would leave a bare
    // ampersand.
    EXPECT_EQ(meta.publisher, "Harper &amp; \"Sons'");
    EXPECT_EQ(meta.publishDate, "1813-01-28");
    EXPECT_FALSE(meta.overLimits);

    // Markup inside the title: no title; an empty element counts as absent.
    const EpubMetadata marked = extractEpubMetadataFallback(epubWithOpf("<dc:title>A <i>B</i></dc:title><dc:creator> </dc:creator>"));
    EXPECT_FALSE(marked.title);
    EXPECT_FALSE(marked.author);
}

TEST(EpubMetadata, ContainerInAnyLetterCaseOrNone)
{
    // The title has no dc: prefix here, so this also shows that the plain element name is
    // accepted.
    EXPECT_EQ(extractEpubMetadataFallback(epubWithOpf("<title>T</title>", {}, "meta-inf/CONTAINER.XML")).title, "T");
    const QByteArray none = ZipBuilder().add("OEBPS/content.opf", "<dc:title>T</dc:title>").build();
    // Without a container nothing points at the package document, and one lying at the usual path
    // is not searched for.
    EXPECT_TRUE(extractEpubMetadataFallback(none).isEmpty());
    EXPECT_TRUE(extractEpubMetadataFallback("not a zip at all, clearly not").isEmpty());
}

TEST(EpubMetadata, ChineseLanguageIsRefined)
{
    const QByteArray simplified = QString::fromUtf8("这是一本关于国家历史的书。").toUtf8();
    const QByteArray traditional = QString::fromUtf8("這是一本關於國家歷史的書。").toUtf8();
    const QByteArray neutral = QString::fromUtf8("天地人。").toUtf8();
    struct Case
    {
        const char *language; // nullptr: no language element
        QByteArray text;
        std::optional<QString> expected;
    };
    // A tag with a region or script decides alone, even against the text: zh_TW with simplified
    // text gives zh-Hant. A bare zh, the word Chinese or no element at all leaves it to the text.
    // Where the text has no markers, zh stays zh and an absent language stays absent. Other
    // languages are not refined.
    const Case cases[] = {
        {"zh_TW", simplified, "zh-Hant"},     {"zh-CN", traditional, "zh-Hans"}, {"zh-Hant-HK", {}, "zh-Hant"},
        {"ZH-SG", {}, "zh-Hans"},             {"en-US", simplified, "en-US"},    {" ja ", simplified, "ja"},
        {"zh", simplified, "zh-Hans"},        {"zh", traditional, "zh-Hant"},    {"zh", neutral, "zh"},
        {"Chinese", traditional, "zh-Hant"}, {nullptr, simplified, "zh-Hans"},  {nullptr, neutral, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language ? c.language : "(none)");
        const QByteArray element = c.language ? "<dc:language>" + QByteArray(c.language) + "</dc:language>" : QByteArray();
        // epubWithOpf() leaves out an empty chapter, so a single x stands in: a chapter that
        // exists but holds no Chinese markers.
        const QByteArray text = c.text.isEmpty() ? QByteArray("x") : c.text;
        const EpubMetadata meta = extractEpubMetadataFallback(epubWithOpf("<dc:title>T</dc:title>" + element, text));
        EXPECT_EQ(meta.language, c.expected); // the element's content comes trimmed
    }
}

// Each of the five documents repeats its own letter, a to e, so the letters in the sample tell
// which documents were read.
TEST(EpubMetadata, SampleTextStopsAfterTwentyThousandCharacters)
{
    ZipBuilder builder;
    for (int i = 0; i < 5; ++i)
        builder.add(QStringLiteral("t/%1.xhtml").arg(i), "<p>" + QByteArray(8000, 'a' + i) + "</p>");
    builder.add("t/style.css", "p{}");
    ZipArchiveReader archive(builder.build());
    const QString sample = _sampleEpubText(archive);
    // The limit is tested between documents: the total goes 8002, 16004, 24006, and the third
    // passes 20000, so the fourth, made of d, is not read.
    EXPECT_EQ(sample.size(), 3 * (8000 + 2)); // each document whole, tags as spaces
    EXPECT_TRUE(sample.contains('c'));
    EXPECT_FALSE(sample.contains('d'));
}

TEST(EpubCover, ChoosesInTheFixedOrder)
{
    const QByteArray jpeg = jpegOf(4, 4);
    const QByteArray png = pngOf(4, 4);
    const QByteArray declareFront = R"(<manifest><item id="f" href="images/front.png" properties="cover-image"/></manifest>)";
    struct Case
    {
        const char *name;
        // A list of pairs and not a map, because the order of the entries in the archive matters:
        // in the case of the first image, z.webp wins over a.png by standing earlier.
        std::vector<std::pair<QString, QByteArray>> files;
        std::optional<QString> entry;
    };
    // Each case holds candidates of at least two ranks where it can, so the expected entry shows
    // which rule wins: a file named exactly cover, then the declared cover, then a JPEG with cover
    // in its name, then any image with it, then the first image.
    const Case cases[] = {
        {"a file named cover beats the declaration",
         {{"OEBPS/content.opf", declareFront}, {"OEBPS/images/front.png", png}, {"OEBPS/images/cover.jpeg", jpeg}},
         "OEBPS/images/cover.jpeg"},
        {"the declaration beats other names",
         {{"OEBPS/content.opf", declareFront}, {"OEBPS/images/front.png", png}, {"OEBPS/images/x_cover.jpg", jpeg}},
         "OEBPS/images/front.png"},
        {"EPUB 2 meta, content before name",
         {{"OEBPS/content.opf", R"(<meta content="c1" name="cover"/><item href="img/f.png" id="c1"/>)"},
          {"OEBPS/img/a.png", png},
          {"OEBPS/img/f.png", png}},
         "OEBPS/img/f.png"},
        {"JPEG preferred among names with cover",
         {{"OEBPS/content.opf", "<manifest/>"}, {"OEBPS/a_cover.png", png}, {"OEBPS/b_cover.jpg", jpeg}},
         "OEBPS/b_cover.jpg"},
        {"any name with cover", {{"OEBPS/a.png", png}, {"OEBPS/coverart.gif", png}}, "OEBPS/coverart.gif"},
        {"the first image", {{"OEBPS/z.webp", png}, {"OEBPS/a.png", png}}, "OEBPS/z.webp"},
        {"no image, no declaration", {{"OEBPS/content.opf", "<manifest/>"}, {"OEBPS/ch.xhtml", "<p/>"}}, std::nullopt},
        {"a declared non-image is still chosen",
         {{"OEBPS/content.opf", R"(<item properties="cover-image" href="cover.xhtml"/>)"}, {"OEBPS/cover.xhtml", "<p/>"}},
         "OEBPS/cover.xhtml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZipBuilder builder;
        // Shared by all the cases. Those without a package document still have this pointer to
        // one, and the choice then rests on the entry names.
        builder.add("META-INF/container.xml", kContainer);
        for (const auto &[name, bytes] : c.files)
            builder.add(name, bytes);
        const EpubCover cover = extractEpubCoverBytes(builder.build());
        EXPECT_FALSE(cover.overLimits);
        if (!c.entry) {
            EXPECT_FALSE(cover.bytes);
            continue;
        }
        // Several candidates in a case hold the same PNG bytes, so the entry name is what really
        // tells them apart; the bytes are compared as well.
        EXPECT_EQ(cover.entry, *c.entry);
        for (const auto &[name, bytes] : c.files) {
            if (name == *c.entry) {
                EXPECT_EQ(cover.bytes, bytes);
            }
        }
    }
}

TEST(EpubCover, SavesTheCoverAsPngAndGivesNoneForANonImage)
{
    QTemporaryDir dir;
    ZipBuilder good;
    good.add("META-INF/container.xml", kContainer).add("OEBPS/images/cover.jpeg", jpegOf(30, 40));
    QByteArray bytes = good.build();
    QString path = writeFile(dir, "book1/book.epub", bytes);
    // Upper case here and lower case further down: both spellings of the format have to work.
    QString format = "EPUB";
    const std::optional<QString> saved = runTask(_extractAndSaveCover(bytes, path, format));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, dir.filePath("book1/cover.png"));
    // Naming the format makes Qt decode the file as PNG, which proves that the JPEG was re-encoded
    // and not just copied under a new name.
    QImage image(*saved, "PNG");
    EXPECT_EQ(image.size(), QSize(30, 40));

    ZipBuilder bad;
    bad.add("META-INF/container.xml", kContainer)
        .add("OEBPS/content.opf", R"(<item properties="cover-image" href="cover.xhtml"/>)")
        .add("OEBPS/cover.xhtml", "<p>not an image</p>");
    bytes = bad.build();
    path = writeFile(dir, "book2/book.epub", bytes);
    format = "epub";
    // The declared page is chosen as the cover but does not decode as an image, so the answer is
    // empty and, as checked next, no file is left behind.
    EXPECT_FALSE(runTask(_extractAndSaveCover(bytes, path, format)));
    EXPECT_FALSE(QFile::exists(dir.filePath("book2/cover.png")));
    format = "mobi";
    EXPECT_FALSE(runTask(_extractAndSaveCover(bytes, path, format)));
}

TEST(PdfCover, FirstPageAtFourHundredPixels)
{
    QTemporaryDir dir;
    const QByteArray bytes = pdfOfSize(QSizeF(600, 800));
    const QString path = writeFile(dir, "b/book.pdf", bytes);
    PdfEngineBinding binding;
    const QString format = "pdf";
    const std::optional<QString> saved = runTask(_extractAndSaveCover(bytes, path, format, &binding));
    ASSERT_TRUE(saved);
    // The caller's binding is passed in uninitialized, and rendering the page is what initializes
    // it.
    EXPECT_TRUE(binding.isInitialized());
    const QImage image(*saved, "PNG");
    // 600 points become 400 pixels, a scale of two thirds, and 800 points give 533.3, which ends
    // as 533.
    EXPECT_EQ(image.size(), QSize(400, 533));
    // At that scale the 60-point square covers 40 pixels, so (10, 10) lies inside it and (300,
    // 400) on blank paper.
    EXPECT_EQ(image.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(300, 400), QColor(Qt::white));
}

TEST(PdfCover, DegeneratePagesGiveNoCoverAndTallOnesAreCut)
{
    struct Case
    {
        const char *name;
        QByteArray pdf;
        std::optional<QSize> size;
    };
    // Height is capped at 4000 pixels. The reversed box counts as 50 by 800 points, which at 400
    // wide would be 6400 high; the 1 by 100000 page would be 40 million. Both are cut to the cap.
    // A page without width, or no page at all, gives no cover.
    const Case cases[] = {
        {"zero-width page", pdfWithMediaBox("0 0 0 800"), std::nullopt},
        {"reversed box corners", pdfWithMediaBox("100 0 50 800"), QSize(400, 4000)},
        {"no pages", pdfWithMediaBox({}, 0), std::nullopt},
        {"extreme aspect ratio", pdfWithMediaBox("0 0 1 100000"), QSize(400, 4000)},
        {"not a PDF", "%PDF-1.4 garbage", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "book.pdf", c.pdf);
        const QByteArray bytes = c.pdf;
        const QString format = "PDF";
        const std::optional<QString> saved = runTask(_extractAndSaveCover(bytes, path, format));
        if (!c.size) {
            EXPECT_FALSE(saved);
            continue;
        }
        ASSERT_TRUE(saved);
        EXPECT_EQ(QImage(*saved, "PNG").size(), *c.size);
    }
}

// Tells an unusable page from an unreadable file: the document opens and counts one page, but with
// no width nothing can scale it to a picture.
TEST(PdfCover, AZeroWidthPageIsThereButGivesNoImage)
{
    PdfEngine engine;
    ASSERT_TRUE(engine.openBytes(pdfWithMediaBox("0 0 0 800")));
    ASSERT_EQ(engine.pageCount(), 1);
    EXPECT_LE(engine.pageSizePoints(0).width(), 0);
    EXPECT_FALSE(runTask(_renderPdfCoverPngBytes(engine, 0)));
}

// Passes by finishing. The result is dropped because a cover and none are equally acceptable for
// this file.
TEST(PdfCover, HostilePageTreeAnswersWithoutHanging)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QTemporaryDir dir;
    const QByteArray bytes = readFixtureBytes("books/pdf/pdfjs-poppler-85140-0.pdf");
    const QString path = writeFile(dir, "book.pdf", bytes);
    const QString format = "pdf";
    (void)runTask(_extractAndSaveCover(bytes, path, format));
}

TEST(PdfCover, BgraPixelsEncodeAsPng)
{
    // The length is given because the data holds zero bytes, at which a plain string literal would
    // end.
    const QByteArray pixels("\x10\x20\x30\xff\x00\x00\xff\x80", 8); // blue-green-red-alpha, two pixels
    const QImage image = QImage::fromData(_encodeBgraPixelsAsPng(2, 1, pixels), "PNG");
    ASSERT_EQ(image.size(), QSize(2, 1));
    // qRgba() takes red first, so the stored 10 20 30 comes back as 30 20 10. The second pixel
    // shows that a half-transparent alpha survives the PNG.
    EXPECT_EQ(image.pixel(0, 0), qRgba(0x30, 0x20, 0x10, 0xff));
    EXPECT_EQ(qRed(image.pixel(1, 0)), 0xff);
    EXPECT_EQ(qAlpha(image.pixel(1, 0)), 0x80);
    // Three pixels need 12 bytes and there are 8, so the answer is empty instead of a read past
    // the end. An image of size zero is refused in the same way.
    EXPECT_TRUE(_encodeBgraPixelsAsPng(3, 1, pixels).isEmpty());
    EXPECT_TRUE(_encodeBgraPixelsAsPng(0, 0, {}).isEmpty());
}

TEST(BookFiles, ArchivesOverTheCapsAreReportedAsSuch)
{
    ZipBuilder builder;
    // The bare zh matters: it is a language that has to be refined from the text, which is what
    // gets the large chapter read.
    builder.add("META-INF/container.xml", kContainer)
        .add("OEBPS/content.opf", "<dc:title>T</dc:title><dc:language>zh</dc:language>")
        .add("OEBPS/cover.png", pngOf(4, 4))
        .add("OEBPS/ch1.xhtml", QByteArray(50000, 'x'));
    const QByteArray bytes = builder.build();
    // Each set of limits trips on one thing. The chapter's 50000 bytes exceed the 20000 allowed
    // for an entry, and the archive's four entries exceed the three allowed by the other.
    const ArchiveLimits entryCap{100, 20000, 1 << 20};
    const ArchiveLimits countCap{3, 1 << 20, 1 << 20};

    // The language sample inflates the big chapter.
    const EpubMetadata meta = extractEpubMetadataFallback(bytes, entryCap);
    EXPECT_TRUE(meta.overLimits);
    // The title could have been read before the limit was hit, yet nothing is handed out: going
    // over a limit empties the whole result.
    EXPECT_TRUE(meta.isEmpty());
    EXPECT_TRUE(extractEpubMetadataFallback(bytes, countCap).overLimits);
    EXPECT_FALSE(extractEpubMetadataFallback(bytes).overLimits);

    const EpubCover cover = extractEpubCoverBytes(bytes, countCap);
    EXPECT_TRUE(cover.overLimits);
    EXPECT_FALSE(cover.bytes);
    EXPECT_FALSE(extractEpubCoverBytes(bytes).overLimits);
}

TEST(BookFiles, EveryFixtureEpubAnswersMetadataAndCover)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // For the whole collection the test asks only that metadata stays within the default limits
    // and that the cover search returns; a book may well have no cover.
    for (const QString &fixture : fixtureEpubs()) {
        SCOPED_TRACE(fixture.toStdString());
        const QByteArray bytes = readFixtureBytes(fixture);
        const EpubMetadata meta = extractEpubMetadataFallback(bytes);
        EXPECT_FALSE(meta.overLimits);
        (void)extractEpubCoverBytes(bytes);
    }
    // One known book gets the exact checks that the loop cannot make, including that its cover
    // bytes decode as an image.
    const QByteArray moby = readFixtureBytes("books/epub/idpf-moby-dick.epub");
    const EpubMetadata meta = extractEpubMetadataFallback(moby);
    EXPECT_TRUE(meta.title && meta.title->contains("Moby-Dick")) << meta.title.value_or("(none)").toStdString();
    EXPECT_EQ(meta.language, "en-US");
    const EpubCover cover = extractEpubCoverBytes(moby);
    ASSERT_TRUE(cover.bytes);
    EXPECT_FALSE(QImage::fromData(*cover.bytes).isNull());
}
