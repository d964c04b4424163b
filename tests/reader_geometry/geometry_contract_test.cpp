// The geometry contract of the three reading views, checked on views built by
// the reader screen: after an answered jump the node is on screen, the top
// position lies at or before it, a hit at the centre of a character's rect
// answers that character, range rects lie inside the paragraph's box, visible
// paragraphs come in node order, and chapter jumps show the first or last page.
#include "reader_screen/reader_screen_support.h"

#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/signal_or_timeout.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include "support/fixture_books.h"

namespace {

// A small book: plain text, a ruby base and inline code in one chapter.
QByteArray smallBook()
{
    // The EPUB format wants the mimetype entry first in the archive, so this call has to stay
    // ahead of the others.
    ZipBuilder zip;
    zip.add("mimetype", "application/epub+zip", true);
    zip.add("META-INF/container.xml",
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>"
            "<rootfile full-path=\"OEBPS/p.opf\" media-type=\"application/oebps-package+xml\"/>"
            "</rootfiles></container>");
    zip.add("OEBPS/p.opf",
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Small</dc:title>"
            "<dc:language>en</dc:language></metadata><manifest>"
            "<item id=\"a\" href=\"a.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"b\" href=\"b.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "</manifest><spine><itemref idref=\"a\"/><itemref idref=\"b\"/></spine></package>");
    QString body;
    // Thirty long paragraphs keep each chapter above the size and text limits the test sets when
    // it looks for a chapter to sample.
    for (int i = 0; i < 30; ++i)
        body += QStringLiteral("<p>Paragraph %1 with plain words, a <ruby>漢字<rt>かんじ</rt></ruby> base and "
                               "<code>inline_code()</code> in the middle of a sentence that goes on.</p>")
                    .arg(i);
    // Both chapters get the same body, so their paragraphs differ just by the chapter part of the
    // node id. A hit that lands in the wrong chapter therefore shows in the id and not in the
    // text.
    const QString page = QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                        "<head><title>t</title></head><body>%1</body></html>");
    zip.add("OEBPS/a.xhtml", page.arg(body).toUtf8());
    zip.add("OEBPS/b.xhtml", page.arg(body).toUtf8());
    return zip.build();
}

struct Case
{
    // Not owned: the pointer goes into the static list of names in allCases(), which has to
    // outlive the test run.
    const char *name;
    const char *book; // fixture path, or "" for the small book
    const char *writingMode;
    const char *pagination;
    QSize size;
};

class GeometryContract : public ::testing::TestWithParam<Case>
{
};

// Paragraphs in reading order: by the chapter's place in the spine, then by
// paragraph number (compareNodeIds orders chapters by the text of their paths).
int readingOrder(EpubV2Resolver *resolver, const QString &a, const QString &b)
{
    // A chapter that is not in the spine has index -1 and sorts before the listed ones. With a
    // spine of c2.xhtml, c10.xhtml the indexes are 0 and 1, so c2 comes first, while a comparison
    // of the path texts would put c10 first.
    const qsizetype ca = resolver->spine().indexOf(resolver->getChunkPathForNode(a));
    const qsizetype cb = resolver->spine().indexOf(resolver->getChunkPathForNode(b));
    if (ca != cb)
        return ca < cb ? -1 : 1;
    return EPUBReader::compareNodeIds(a, b);
}

bool jumpAndWait(ReadingView *view, const QString &node, int offset)
{
    // The spy has to exist before the jump. Its wait() reports a signal that arrives while it
    // runs, so the view is expected to answer from the event loop and not inside jumpToNode;
    // without an answer the result is false after ten seconds.
    QSignalSpy answered(view, &ReadingView::jumpToNodeFinished);
    view->jumpToNode(node, offset);
    return answered.wait(10000);
}

TEST_P(GeometryContract, HoldsAfterJumps)
{
    const Case c = GetParam();
    // The skip applies to cases that need a fixture file; the book built in code is tested without
    // them.
    if (!QString(c.book).isEmpty())
        QUORVEL_SKIP_WITHOUT_FIXTURES();
    ReaderWindow w;
    QString uuid;
    if (QString(c.book).isEmpty()) {
        const QString path = QDir(w.docs.root()).filePath("small.epub");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(smallBook());
        // Closing flushes the bytes to disk before the path is registered and the reader opens it.
        file.close();
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        AppDatabase db(AppDatabase::openConnection());
        db.addBook(BooksCompanion::insert(uuid, "Small", path, "epub"));
    } else {
        uuid = w.addBook(c.book);
    }
    // Saved before the window opens, so that the reader starts with them. The writing mode is
    // stored under the book's uuid, the pagination flag under a key without one; the pair selects
    // which of the three views the case exercises.
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", c.writingMode},
                                {"reader_horizontal_pagination", c.pagination}});
    EPUBReader *reader = w.open(uuid, c.size);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    ReadingView *view = reader->readingView();
    ASSERT_NE(view, nullptr);
    EpubV2Resolver *resolver = reader->resolver();

    // A chapter with text (not a contents page of short entries), and a few
    // paragraphs spread over it.
    QString chapter;
    QList<QPair<int, QString>> samples;
    for (const QString &path : resolver->spine()) {
        // A path without an entry yields an empty map and is passed over as well. Eight paragraphs
        // are still too few, nine are enough.
        if (resolver->chapterParagraphCumulativeCounts().value(path).size() <= 8)
            continue;
        QList<QPair<int, QString>> texts;
        for (const auto &entry : resolver->getChapterParagraphPlainTexts(path))
            if (entry.second.trimmed().size() > 4)
                texts << entry;
        // Three texts are the minimum for the picks below, which read index 1, the middle index
        // and the last one.
        if (texts.size() >= 3) {
            chapter = path;
            samples = texts;
            break;
        }
    }
    ASSERT_FALSE(chapter.isEmpty());
    // The new list is complete before it replaces the old one, so the three reads see the full
    // set. With 30 texts the picks are 1, 15 and 29; with 3 they are 1, 1 and 2, and one paragraph
    // is tested twice.
    samples = {samples[1], samples[samples.size() / 2], samples.last()};

    for (const auto &[index, text] : samples) {
        const QString node = chapter + "_" + QString::number(index);
        // The start, the middle, and in the small book a ruby base's second
        // character and a character inside inline code.
        QList<int> offsets{0, int(text.size() / 2)};
        // In "Paragraph 1 with plain words, a 漢字" the base starts at 32, so 33 is added: a view
        // that treats the base as one unit would answer 32 for it.
        if (const qsizetype ruby = text.indexOf(u"漢字"); ruby >= 0)
            offsets << int(ruby + 1);
        // The two offsets fall on the "l" before the underscore and the "d" after it.
        if (const qsizetype code = text.indexOf(u"inline_code()"); code >= 0)
            offsets << int(code + 2) << int(code + 9);
        for (int offset : offsets) {
            SCOPED_TRACE((node + "/" + QString::number(offset)).toStdString());
            ASSERT_TRUE(jumpAndWait(view, node, offset));
            EXPECT_TRUE(view->isNodeVisible(node, offset, offset + 1));
            const auto top = view->getTopVisiblePosition();
            ASSERT_TRUE(top);
            const int order = readingOrder(resolver, top->nodeId, node);
            // In the same paragraph the top may be a later line: top 120 for target 150 passes,
            // top 160 fails because the target would lie above the view.
            EXPECT_TRUE(order < 0 || (order == 0 && top->offset <= offset))
                << top->nodeId.toStdString() << "/" << top->offset;
            const QList<QRectF> rects = view->rangeRects(node, offset, offset + 1);
            ASSERT_FALSE(rects.isEmpty());
            // A round trip from offset to rect and back. The centre is used because neighbouring
            // characters can share an edge, where either answer would be fair.
            const auto hit = view->hitTest(rects.first().center());
            ASSERT_TRUE(hit);
            EXPECT_EQ(hit->nodeId, node);
            EXPECT_EQ(hit->offset, offset);
            const auto box = view->nodeRect(node);
            ASSERT_TRUE(box);
            // The range can span several lines and so give several rects. Half a pixel of slack on
            // each side absorbs fractional coordinates: an overhang of 0.3 passes, one of 0.8
            // fails.
            for (const QRectF &r : view->rangeRects(node, 0, int(text.size())))
                EXPECT_TRUE(box->adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) << "rect outside the paragraph box";
            const QList<VisibleParagraph> visible = view->visibleParagraphs();
            ASSERT_FALSE(visible.isEmpty());
            bool holdsTop = false;
            for (int i = 0; i < visible.size(); ++i) {
                holdsTop = holdsTop || visible[i].nodeId == top->nodeId;
                if (i > 0) {
                    // Equal neighbours are accepted, so a paragraph may be listed twice in a row.
                    EXPECT_LE(readingOrder(resolver, visible[i - 1].nodeId, visible[i].nodeId), 0)
                        << visible[i - 1].nodeId.toStdString() << " before " << visible[i].nodeId.toStdString();
                }
            }
            EXPECT_TRUE(holdsTop);
        }
    }

    // Chapter jumps show the chapter's first and last page.
    const QMap<int, int> paragraphs = resolver->chapterParagraphCumulativeCounts().value(chapter);
    const QString firstNode = chapter + "_" + QString::number(paragraphs.firstKey());
    const QString lastNode = chapter + "_" + QString::number(paragraphs.lastKey());
    view->jumpToChapter(chapter, false);
    if (auto *paged = qobject_cast<PaginatedHorizontalReaderView *>(view)) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return paged->currentChapterPath() == chapter && paged->pageIndex() == 0; },
                                    10000));
        view->jumpToChapter(chapter, true);
        // Without the count check, a view with no pages and an index of -1 would pass, since 0 - 1
        // is -1.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return paged->pageCount() > 0 && paged->pageIndex() == paged->pageCount() - 1; }, 10000));
    } else if (auto *vertical = qobject_cast<VerticalReaderView *>(view)) {
        // Laid out synchronously.
        EXPECT_EQ(vertical->currentChapterPath(), chapter);
        EXPECT_EQ(vertical->currentPage(), 0);
        view->jumpToChapter(chapter, true);
        EXPECT_EQ(vertical->currentPage(), std::max(0, vertical->totalPages() - 1));
    } else {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto top = view->getTopVisiblePosition();
                // section() drops the part after the last underscore, so "OEBPS/my_file.xhtml_12"
                // gives "OEBPS/my_file.xhtml". Both conditions together mean that the top is in
                // this chapter and not past its first paragraph.
                return top && readingOrder(resolver, top->nodeId, firstNode) <= 0 &&
                       top->nodeId.section(u'_', 0, -2) == chapter;
            },
            10000));
        view->jumpToChapter(chapter, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->nodeRect(lastNode).has_value(); }, 10000)) << lastNode.toStdString();
    }
}

// Every view on every book at both window sizes.
std::vector<Case> allCases()
{
    struct Book
    {
        const char *name;
        const char *path;
    };
    struct View
    {
        const char *name;
        const char *writingMode;
        const char *pagination;
    };
    static const Book books[] = {{"moby", "books/epub/idpf-moby-dick.epub"},
                                 {"kusamakura", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub"},
                                 {"small", ""}};
    static const View views[] = {{"Paged", "horizontal-tb", "true"},
                                 {"Scroll", "horizontal-tb", "false"},
                                 {"Vertical", "vertical-rl", "false"}};
    static std::vector<std::string> names;
    std::vector<Case> cases;
    // Room for 3 * 3 * 2 = 18 names, so that push_back does not move the strings whose c_str() the
    // cases keep. For the same reason the function may run just once: a second call would grow the
    // static list past this room.
    names.reserve(std::size(books) * std::size(views) * 2);
    for (const Book &book : books)
        for (const View &view : views)
            for (const QSize size : {QSize(800, 1000), QSize(1000, 700)}) {
                // Gives names such as "mobyPaged800x1000". GoogleTest wants them unique and free
                // of spaces and punctuation.
                names.push_back(std::string(book.name) + view.name + std::to_string(size.width()) + "x" +
                                std::to_string(size.height()));
                cases.push_back(Case{names.back().c_str(), book.path, view.writingMode, view.pagination, size});
            }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Views, GeometryContract, ::testing::ValuesIn(allCases()),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
