// The text services over a real open document: a two-column page and a
// blank page written by QPdfWriter; thin text layers over pages of type and
// over scans.
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_text_cache.h"
#include "features/pdf_reader/pdf_reader_screen.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "scripted_pdf.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"
#include "support/test_pdfs.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Puts the text services over PDFs that are mostly written by the tests themselves. A page source
// reads the open document, PdfTextCache settles on a page's own text or a recognised one, and
// PdfReflowCache builds blocks from the result. Recognition goes to a scripted host that answers
// "Hello" and logs its calls, so the tests can tell where a text came from. The last test has no
// recogniser and follows line-end hyphens through reflow, search and excerpts.
TEST(PdfDocumentTextServices, ReadATwoColumnPageAndRecogniseABlankOne)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("book.pdf"));
    {
        // The inner scope closes the file before the document is opened, so the written bytes are
        // on disk by then.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(writePdf({QSizeF(600, 800), QSizeF(600, 800)}, [](QPainter &painter, int page) {
            if (page != 0)
                return;
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPixelSize(10);
            painter.setFont(font);
            // Left and right lines are drawn in turns, so the drawing order runs row by row. The
            // two blocks expected below can't come from that order alone; the columns have to be
            // found by position.
            for (int line = 0; line < 6; ++line) {
                painter.drawText(QPointF(40, 100 + line * 14), QStringLiteral("left%1 words").arg(line));
                painter.drawText(QPointF(340, 100 + line * 14), QStringLiteral("right%1 words").arg(line));
            }
        }));
    }
    PdfDocumentRef ref(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy changed(&ref, &PdfDocumentRef::documentChanged);
    ref.open();
    ASSERT_TRUE(changed.count() > 0 || changed.wait(20000));
    ASSERT_TRUE(ref.document());

    FakeClock clock;
    FakeTimerSource timers(clock);
    ScriptedHost host;
    PdfDocumentPageSource source(*ref.document());
    PdfOcrService ocr(source, PdfOcrService::cacheFolderFor(path), [] { return std::optional<QString>(); }, &host.app);
    // The lambda holds ocr by reference, so ocr is declared before texts and is destroyed after
    // it.
    PdfTextCache texts(
        source, [&ocr](int page, std::function<bool()> wanted) { return ocr.pageTextFor(page, std::move(wanted)); },
        TextAnalysisHooks{}, timers);
    PdfReflowCache reflow(texts);

    const QList<PdfReflowBlock> blocks = settled(reflow.blocksForPage(1));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_TRUE(blocks[0].text.startsWith(QStringLiteral("left0 words left1 words")));
    EXPECT_TRUE(blocks[1].text.startsWith(QStringLiteral("right0 words")));
    // Page 1 has enough text of its own, so nothing was sent to the host so far.
    EXPECT_TRUE(host.calls.isEmpty());

    // The blank page goes to recognition at 2,600 px and comes back from it.
    EXPECT_EQ(settled(texts.pageText(2))->text, QStringLiteral("Hello"));
    ASSERT_EQ(host.calls.size(), 1);
    // The page's proportions are kept: 600 x 2600 / 800 = 1950. At four bytes a pixel the picture
    // takes 20,280,000 bytes.
    EXPECT_EQ(host.calls[0].value(QStringLiteral("width")).toInt(), 1950);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("height")).toInt(), 2600);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("bgra")).toByteArray().size(), 1950 * 2600 * 4);
    // The result is stored beside the book, under the page's number counted from 1.
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("ocr/page_2.json"))));
}

// A title page in large type and nothing else: under 100 characters
// covering under 2 % of the page.
QByteArray titlePagePdf()
{
    // The four lines have 65 characters between them, spaces included. Longer wording could take
    // the page out of the thin range and fail the check on its layer.
    return writePdf({QSizeF(595, 842)}, [](QPainter &painter, int) {
        QFont font(QStringLiteral("DejaVu Serif"));
        font.setPixelSize(20);
        painter.setFont(font);
        painter.drawText(QRectF(0, 200, 595, 30), Qt::AlignCenter, QStringLiteral("Einführung in die"));
        painter.drawText(QRectF(0, 232, 595, 30), Qt::AlignCenter, QStringLiteral("Informatik"));
        font.setPixelSize(12);
        painter.setFont(font);
        painter.drawText(QRectF(0, 400, 595, 20), Qt::AlignCenter, QStringLiteral("Vorlesungsskript"));
        painter.drawText(QRectF(0, 420, 595, 20), Qt::AlignCenter, QStringLiteral("Wintersemester 2023/24"));
    });
}

// A scanned page: a picture of printed lines over the whole page, with a
// page number stamped over it as real text.
QByteArray stampedScanPdf()
{
    return writePdf({QSizeF(595, 842)}, [](QPainter &painter, int) {
        QImage scan(595, 842, QImage::Format_RGB32);
        scan.fill(QColor(244, 242, 236));
        {
            // This painter ends with the inner scope, so the picture is finished before it is
            // drawn onto the page. Its words are only pixels there and add nothing to the text
            // layer.
            QPainter ink(&scan);
            QFont font(QStringLiteral("DejaVu Serif"));
            font.setPixelSize(11);
            ink.setFont(font);
            for (int line = 0; line < 40; ++line)
                ink.drawText(QPointF(60, 80 + line * 17), QStringLiteral("words of a page printed long ago, line %1").arg(line));
        }
        painter.drawImage(QRectF(0, 0, 595, 842), scan);
        QFont stamp(QStringLiteral("DejaVu Sans"));
        stamp.setPixelSize(9);
        painter.setFont(stamp);
        // These eight characters are the page's whole text layer, which makes it thin although the
        // page looks full.
        painter.drawText(QPointF(280, 825), QStringLiteral("Seite 22"));
    });
}

// One book and the text its first page must give. A case without a pdf function needs an expected
// text, because only written PDFs are sure to have a layer to compare with.
struct ThinLayerCase
{
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    std::function<QByteArray()> pdf; // null: the scanned fixture book
    bool recognitionStoredBefore;   // a page_1.json from an earlier opening
    std::optional<QString> expected; // the page's own text when nothing
};

class ThinLayer : public ::testing::TestWithParam<ThinLayerCase>
{
};

// A thin layer alone doesn't send a page to recognition: text over a blank ground is kept, while
// text over a picture gives way to a recognised text, stored or fresh. The book and any stored
// recognition must be in place before the services are made.
TEST_P(ThinLayer, IsRecognisedOnlyOverAPicture)
{
    const ThinLayerCase c = GetParam();
    TempDocuments home;
    QString path = home.root() + QStringLiteral("/book.pdf");
    if (c.pdf) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.pdf());
    } else {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        // Worked on as a copy, because the recognition folder is derived from the book's path and
        // would otherwise be made among the fixtures.
        path = home.copyFixture(QStringLiteral("books/pdf/ocrmypdf-c02-22-scanned.pdf"));
        ASSERT_FALSE(path.isEmpty());
    }
    // Taken only now, since the branch above may have changed the path.
    const QString ocrFolder = PdfOcrService::cacheFolderFor(path);
    if (c.recognitionStoredBefore) {
        ASSERT_TRUE(QDir().mkpath(ocrFolder));
        QFile stored(ocrFolder + QStringLiteral("/page_1.json"));
        ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
        // Eleven boxes for the eleven letters of "Einfiihrung". The misread spelling differs from
        // both the page's own "Einführung" and the host's "Hello", so the result shows which
        // source was used.
        stored.write(R"({"v":2,"w":595,"h":842,"lines":[{"t":"Einfiihrung","r":[)"
                     R"([0,1,1,0],[0,1,1,0],[0,1,1,0],[0,1,1,0],[0,1,1,0],[0,1,1,0],)"
                     R"([0,1,1,0],[0,1,1,0],[0,1,1,0],[0,1,1,0],[0,1,1,0]]}]})");
    }

    PdfDocumentRef ref(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy changed(&ref, &PdfDocumentRef::documentChanged);
    ref.open();
    ASSERT_TRUE(changed.count() > 0 || changed.wait(20000));
    ASSERT_TRUE(ref.document());
    FakeClock clock;
    FakeTimerSource timers(clock);
    ScriptedHost host;
    PdfDocumentPageSource source(*ref.document());
    PdfOcrService ocr(source, ocrFolder, [] { return std::optional<QString>(); }, &host.app);
    PdfTextCache texts(
        source, [&ocr](int page, std::function<bool()> wanted) { return ocr.pageTextFor(page, std::move(wanted)); },
        TextAnalysisHooks{}, timers);

    // The layer is thin, so the pictures decide.
    const std::optional<PdfPageText> layer = settled(ref.document()->textFuture(1));
    // The written pages must really be thin; if their layers counted as full, the cases below
    // would pass or fail for another reason. The assertion also covers the later use of the layer.
    if (c.pdf) {
        ASSERT_TRUE(layer);
        EXPECT_TRUE(PdfTextCache::_isThinLayer(*ref.document()->page(1), *layer)) << layer->text.toStdString();
    }

    const std::optional<PdfPageText> text = settled(texts.pageText(1));
    ASSERT_TRUE(text);
    if (c.expected) {
        EXPECT_EQ(text->text.toStdString(), c.expected->toStdString());
    } else {
        EXPECT_EQ(text->text.toStdString(), layer->text.toStdString());
        // Holds for the stored case too: the misread page_1.json is neither used nor replaced by a
        // new recognition.
        EXPECT_TRUE(host.calls.isEmpty());
    }
}

// The title page and the stamped scan each run with and without a stored recognition. The title
// page gives its own text both times; the scan gives "Hello" without one and the stored text with
// one, so it is the picture that decides, not the stored file.
INSTANTIATE_TEST_SUITE_P(
    Pages, ThinLayer,
    ::testing::Values(
        ThinLayerCase{"titlePageInLargeType", titlePagePdf, false, std::nullopt},
        ThinLayerCase{"titlePageWithARecognitionStoredBefore", titlePagePdf, true, std::nullopt},
        ThinLayerCase{"scannedPageWithoutALayer", nullptr, false, QStringLiteral("Hello")},
        ThinLayerCase{"scanWithAStampedLine", stampedScanPdf, false, QStringLiteral("Hello")},
        ThinLayerCase{"scanWithAStampedLineRecognisedBefore", stampedScanPdf, true, QStringLiteral("Einfiihrung")}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// PDF y grows upwards, so lines go down by subtraction: 760, 746, 732 and so on. Nothing starts a
// new page; at the default step the 55th line sits at y 4 and the next would fall below the page.
QList<TestPdfLine> proseLines(const QStringList &lines, double size = 12, double step = 14)
{
    QList<TestPdfLine> out;
    double y = 760;
    for (const QString &line : lines) {
        out.append({{TestPdfRun{line, false}}, y, 72, size});
        y -= step;
    }
    return out;
}

// Members are destroyed in reverse order, so the document is let go before the temporary folder
// deletes its file. Keep ref after folder.
struct OpenedDocument
{
    QTemporaryDir folder;
    std::unique_ptr<PdfDocumentRef> ref;
};

// Writes the pages into the caller's folder and opens them. False covers an unwritable file, no
// signal within 20 seconds and a document that failed to load, so after true the document can be
// used without a further check.
bool openTypeset(OpenedDocument &opened, const QList<QList<TestPdfLine>> &pages, const QByteArray &producer,
                 const QByteArray &creator)
{
    const QString path = opened.folder.filePath(QStringLiteral("book.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(typesetTestPdf(pages, producer, creator));
    // Closed by hand because the file object lives on to the end of the function, while the
    // document is opened before that.
    file.close();
    opened.ref = std::make_unique<PdfDocumentRef>(path, PdfDocumentRef::PasswordProvider());
    QSignalSpy changed(opened.ref.get(), &PdfDocumentRef::documentChanged);
    opened.ref->open();
    return (changed.count() > 0 || changed.wait(20000)) && opened.ref->document();
}

// Blocks are joined by a line break, so a phrase looked for in the result is found only if it lies
// within one block.
QString reflowed(PdfReflowCache &reflow, int page)
{
    QStringList texts;
    for (const PdfReflowBlock &block : settled(reflow.blocksForPage(page)))
        texts.append(block.text);
    return texts.join(QLatin1Char('\n'));
}

} // namespace

// A word processor never hyphenates: its line-end hyphens are compounds',
// shown with their hyphens (the novel writes "self-importance" and
// "drawing-room" mid-line, "dining-parlour" only broken). A typesetter's
// are breaks, shown joined, unless the document writes the compound with
// its hyphen ("well-known"). Search finds both spellings; its excerpts read
// as the reflowed page does.
TEST(PdfDocumentTextServices, LineEndHyphensReadAsTheDocumentWritesItsWords)
{
    // Each case is a two-page document: the first page supplies spellings in mid-line, the second
    // breaks words at its line ends.
    struct Case
    {
        const char *name;
        // Producer and creator are written into the PDF and mark it as a word processor's or a
        // typesetter's work.
        QByteArray producer;
        QByteArray creator;
        QStringList first;
        QStringList second;
        QStringList shown;    // on the second page
        QStringList notShown; // on the second page
        QString query;        // found on the second page as typed and without its hyphen
    };
    // In the first case "dining-" / "parlour" keeps its hyphen though no line writes the word
    // whole. In the second, "ver-" / "schieben" becomes "verschieben", while "well-" / "known"
    // stays "well-known" because page 1 has it so.
    const QList<Case> cases = {
        {"a word processor's novel",
         "Microsoft\xc2\xae Word 2016",
         "Microsoft\xc2\xae Word 2016",
         {QStringLiteral("Mr. Collins was not a sensible man, and his self-importance"),
          QStringLiteral("was great; they sat in the drawing-room after dinner.")},
         {QStringLiteral("The deficiency of nature had been but little assisted by his self-"),
          QStringLiteral("conceit, and they walked from the drawing-"),
          QStringLiteral("room to the dining-"), QStringLiteral("parlour.")},
         {QStringLiteral("by his self-conceit, and"), QStringLiteral("the drawing-room to the dining-parlour.")},
         {QStringLiteral("selfconceit"), QStringLiteral("drawingroom"), QStringLiteral("diningparlour")},
         QStringLiteral("self-conceit")},
        {"a typesetter's lecture notes",
         "pdfTeX-1.40.25",
         "LaTeX with hyperref",
         {QStringLiteral("Dies ist ein well-known result, und es gilt weiter.")},
         {QStringLiteral("Wege lassen sich zueinander ver-"), QStringLiteral("schieben; das Ergebnis ist well-"),
          QStringLiteral("known.")},
         {QStringLiteral("zueinander verschieben; das Ergebnis ist well-known.")},
         {QStringLiteral("ver-schieben")},
         QStringLiteral("well-known")},
    };
    for (const Case &c : cases) {
        // Adds the case's name to each failure message, as the checks below are the same lines for
        // both cases.
        SCOPED_TRACE(c.name);
        OpenedDocument opened;
        ASSERT_TRUE(openTypeset(opened, {proseLines(c.first), proseLines(c.second)}, c.producer, c.creator));
        FakeClock clock;
        FakeTimerSource timers(clock);
        PdfDocumentPageSource source(*opened.ref->document());
        // No recognition function is given, so the texts come from the pages alone.
        PdfTextCache texts(source, {}, TextAnalysisHooks{}, timers);
        PdfReflowCache reflow(texts);
        // The first page read first, as a reader turns to the second.
        ASSERT_TRUE(settled(texts.pageText(1)));
        // "well-known" stands in mid-line on page 1 only, so its hyphen on page 2 depends on what
        // was learned from the page just read.
        const QString shown = reflowed(reflow, 2);
        for (const QString &text : c.shown)
            EXPECT_TRUE(shown.contains(text)) << text.toStdString() << " in " << shown.toStdString();
        for (const QString &text : c.notShown)
            EXPECT_FALSE(shown.contains(text)) << text.toStdString() << " in " << shown.toStdString();

        const std::optional<PdfPageText> page = settled(texts.pageText(2));
        ASSERT_TRUE(page);
        // "self-conceit" is also searched as "selfconceit", and "well-known" as "wellknown". On
        // page 2 both words are broken at a line end, so each match has to cross it.
        QString joinedQuery = c.query;
        joinedQuery.remove(QLatin1Char('-'));
        for (const QString &query : {c.query, joinedQuery}) {
            const QList<std::pair<int, int>> found = PdfTextSearcher::findMatches(page->text, query);
            // Stops the test on any other count, which also keeps found[0] below within the list.
            ASSERT_EQ(found.size(), 1) << query.toStdString();
            // The excerpt is built with the word counts of the same cache, so it shows the
            // hyphenated word even when the query had no hyphen.
            const SearchResult result = PdfReaderScreen::_searchResultFor(2, page->text, found[0].first,
                                                                          found[0].second, 0, &texts.wordCensus());
            EXPECT_TRUE(result.excerpt.contains(c.query)) << result.excerpt.toStdString();
        }
    }
}
