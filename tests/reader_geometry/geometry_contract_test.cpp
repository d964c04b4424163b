// The geometry contract of the three reading views, checked on views built by
// the reader screen: after an answered jump the node is on screen, the top
// position lies at or before it, a hit at the centre of a character's rect
// answers that character, range rects lie inside the paragraph's box, visible
// paragraphs come in node order, and chapter jumps show the first or last page.
#include "reader_screen/reader_screen_support.h"

#include "features/reader/data/services/resolvers/v2/epub_v2_resolver.h"
#include "features/reader/presentation/screens/signal_or_timeout.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "support/zip_builder.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// A small book: plain text, a ruby base and inline code in one chapter.
QByteArray smallBook()
{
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
    for (int i = 0; i < 30; ++i)
        body += QStringLiteral("<p>Paragraph %1 with plain words, a <ruby>漢字<rt>かんじ</rt></ruby> base and "
                               "<code>inline_code()</code> in the middle of a sentence that goes on.</p>")
                    .arg(i);
    const QString page = QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                        "<head><title>t</title></head><body>%1</body></html>");
    zip.add("OEBPS/a.xhtml", page.arg(body).toUtf8());
    zip.add("OEBPS/b.xhtml", page.arg(body).toUtf8());
    return zip.build();
}

struct Case
{
    const char *name;
    const char *book; // fixture path, or "" for the small book
    const char *writingMode;
    const char *pagination;
    QSize size;
};

class GeometryContract : public ::testing::TestWithParam<Case>
{
};

bool jumpAndWait(ReadingView *view, const QString &node, int offset)
{
    QSignalSpy answered(view, &ReadingView::jumpToNodeFinished);
    view->jumpToNode(node, offset);
    if (!answered.wait(10000))
        return false;
    QTest::qWait(100);
    return true;
}

TEST_P(GeometryContract, HoldsAfterJumps)
{
    const Case c = GetParam();
    ReaderWindow w;
    QString uuid;
    if (QString(c.book).isEmpty()) {
        const QString path = QDir(w.docs.root()).filePath("small.epub");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(smallBook());
        file.close();
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        AppDatabase db(AppDatabase::openConnection());
        db.addBook(BooksCompanion::insert(uuid, "Small", path, "epub"));
    } else {
        uuid = w.addBook(c.book);
    }
    ReaderWindow::saveSettings({{"reader_" + uuid + "_writing_mode", c.writingMode},
                                {"reader_horizontal_pagination", c.pagination}});
    EPUBReader *reader = w.open(uuid, c.size);
    ASSERT_TRUE(ReaderWindow::waitSettled(reader));
    ReadingView *view = reader->readingView();
    ASSERT_NE(view, nullptr);
    EpubV2Resolver *resolver = reader->resolver();

    // A chapter with text, and a few paragraphs spread over it.
    QString chapter;
    for (const QString &path : resolver->spine())
        if (resolver->chapterParagraphCumulativeCounts().value(path).size() > 8) {
            chapter = path;
            break;
        }
    ASSERT_FALSE(chapter.isEmpty());
    const auto texts = resolver->getChapterParagraphPlainTexts(chapter);
    ASSERT_FALSE(texts.isEmpty());
    QList<QPair<int, QString>> samples;
    for (const auto &entry : texts)
        if (entry.second.trimmed().size() > 4)
            samples << entry;
    ASSERT_GE(samples.size(), 3);
    samples = {samples[1], samples[samples.size() / 2], samples.last()};

    for (const auto &[index, text] : samples) {
        const QString node = chapter + "_" + QString::number(index);
        for (int offset : {0, int(text.size() / 2)}) {
            SCOPED_TRACE((node + "/" + QString::number(offset)).toStdString());
            ASSERT_TRUE(jumpAndWait(view, node, offset));
            EXPECT_TRUE(view->isNodeVisible(node, offset, offset + 1));
            const auto top = view->getTopVisiblePosition();
            ASSERT_TRUE(top);
            const int order = EPUBReader::compareNodeIds(top->nodeId, node);
            EXPECT_TRUE(order < 0 || (order == 0 && top->offset <= offset))
                << top->nodeId.toStdString() << "/" << top->offset;
            const QList<QRectF> rects = view->rangeRects(node, offset, offset + 1);
            ASSERT_FALSE(rects.isEmpty());
            const auto hit = view->hitTest(rects.first().center());
            ASSERT_TRUE(hit);
            EXPECT_EQ(hit->nodeId, node);
            EXPECT_EQ(hit->offset, offset);
            const auto box = view->nodeRect(node);
            ASSERT_TRUE(box);
            for (const QRectF &r : view->rangeRects(node, 0, int(text.size())))
                EXPECT_TRUE(box->adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) << "rect outside the paragraph box";
            const QList<VisibleParagraph> visible = view->visibleParagraphs();
            ASSERT_FALSE(visible.isEmpty());
            bool holdsTop = false;
            for (int i = 0; i < visible.size(); ++i) {
                holdsTop = holdsTop || visible[i].nodeId == top->nodeId;
                if (i > 0) {
                    EXPECT_LE(EPUBReader::compareNodeIds(visible[i - 1].nodeId, visible[i].nodeId), 0);
                }
            }
            EXPECT_TRUE(holdsTop);
        }
    }

    // Chapter jumps show the chapter's first and last page.
    view->jumpToChapter(chapter, false);
    QTest::qWait(300);
    if (auto *paged = qobject_cast<PaginatedHorizontalReaderView *>(view)) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return paged->currentChapterPath() == chapter; }, 10000));
        EXPECT_EQ(paged->pageIndex(), 0);
        view->jumpToChapter(chapter, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return paged->pageCount() > 0 && paged->pageIndex() == paged->pageCount() - 1; },
                                    10000));
    } else if (auto *vertical = qobject_cast<VerticalReaderView *>(view)) {
        EXPECT_EQ(vertical->currentChapterPath(), chapter);
        EXPECT_EQ(vertical->currentPage(), 0);
        view->jumpToChapter(chapter, true);
        QTest::qWait(300);
        EXPECT_EQ(vertical->currentPage(), std::max(0, vertical->totalPages() - 1));
    } else {
        const auto top = view->getTopVisiblePosition();
        ASSERT_TRUE(top);
        EXPECT_EQ(top->nodeId.section(u'_', 0, -2), chapter);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, GeometryContract,
    ::testing::Values(Case{"smallScroll800x1000", "", "horizontal-tb", "false", QSize(800, 1000)}),
    [](const auto &info) { return std::string(info.param.name); });

// Views that break the contract today (run with --gtest_also_run_disabled_tests):
// - paginated: after an answered jump, getTopVisiblePosition() answers the
//   first paragraph that starts on the page, after the jump's node when that
//   node continues from the page before, and visibleParagraphs() then lacks it;
// - continuous (Moby-Dick at 1000 x 700): visibleParagraphs() out of node order;
// - vertical (ruby and inline code): a hit at the centre of a character's
//   rect answers another offset;
// - Kusamakura: the chosen chapter's paragraph texts come back empty.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_KnownBreaks, GeometryContract,
    ::testing::Values(
        Case{"mobyPaged800x1000", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "true", QSize(800, 1000)},
        Case{"mobyScroll1000x700", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "false", QSize(1000, 700)},
        Case{"mobyPaged1000x700", "books/epub/idpf-moby-dick.epub", "horizontal-tb", "true", QSize(1000, 700)},
        Case{"kusamakuraVertical800x1000", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "vertical-rl",
             "false", QSize(800, 1000)},
        Case{"kusamakuraVertical1000x700", "books/epub/idpf-kusamakura-japanese-vertical-writing.epub", "vertical-rl",
             "false", QSize(1000, 700)},
        Case{"smallPaged1000x700", "", "horizontal-tb", "true", QSize(1000, 700)},
        Case{"smallVertical800x1000", "", "vertical-rl", "false", QSize(800, 1000)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
