/*
 * Tests the continuous reading view: one scrolling list in which long chapters are split into
 * segments, each segment being a list item. The segmenter turns chapter and segment into item
 * indices, the view builds items near the viewport, and the list reports positions as fractions of
 * the viewport height. Chapters parse on worker threads, so item heights change after a jump;
 * tests wait for the parse, force a layout and then read geometry. The first fixture shares one
 * loaded book, while the second loads its own so that no chapter is parsed beforehand.
 */
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/views/flatten_to_blocks.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "layout/views/vertical_reader_sources.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/positioned_item_list.h"
#include "shared/widgets/scroll_offset_controller.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"
#include "support/held_thread_pool.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <QApplication>
#include <QFile>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

namespace {

// Three long chapters (split into segments) after five short front pages.
const QString kBook = QStringLiteral("books/epub/Metamorphosis-jackson.epub");
// The chapter tests use plain spine positions for these: this one is chapter 5 and the next one
// chapter 6, after the five front pages at 0 to 4. Chapter 7 is the last of the eight.
const QString kChapter1 = QStringLiteral("OEBPS/chapter-001-chapter-i.html");
const QString kChapter2 = QStringLiteral("OEBPS/chapter-002-chapter-ii.html");

EpubV2Resolver &sharedBook()
{
    // Loaded once for the whole run, so chapters parsed by one test are already cached in the
    // next. If the file can't be opened the resolver is still returned, and the spine size check
    // in SetUp stops the test.
    static EpubV2Resolver *resolver = [] {
        auto *r = new EpubV2Resolver(qApp); // a child of the application: deleted with its queued work
        QFile file(fixturePath(kBook));
        if (file.open(QIODevice::ReadOnly))
            QCoro::waitFor(r->load(file.readAll()));
        return r;
    }();
    return *resolver;
}

class HorizontalReaderViewTest : public ::testing::Test
{
protected:
    // Everything the view points at is filled in before the view is made. The settings come
    // through a function that reads the fixture's own copy when called, so a later change to that
    // copy is seen without replacing the function.
    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        resolver = &sharedBook();
        ASSERT_EQ(resolver->spine().size(), 8);
        segmenter = std::make_unique<HorizontalReaderSegmenter>(*resolver);
        settings.fontSize = 16;
        sources.settings = [this] { return settings; };
        options.bookUuid = QStringLiteral("book-1");
        options.itemScrollController = &itemScroll;
        options.itemPositionsListener = &positions;
        options.scrollOffsetController = &offsetScroll;
        options.horizontalPadding = 40;
        options.verticalPadding = 20;
        options.getChapterKey = [this](const QString &path) {
            ++chapterKeyRequests;
            // The "key:" prefix makes keys from this callback easy to tell from the segment keys
            // the view makes itself, which the first test relies on.
            return QVariant(QStringLiteral("key:") + path);
        };
        view = std::make_unique<HorizontalReaderView>(resolver, segmenter.get(), &sources, options);
        view->resize(600, 800);
        view->show();
        settle();
    }

    // Runs the event loop so that queued answers arrive, then lays out at once, because rectangles
    // and positions read before a layout could still be the old ones.
    void settle(int ms = 50)
    {
        QTest::qWait(ms);
        view->list()->layoutNow();
    }

    // Jumps to a node and waits for the answer.
    void jumpAndWait(const QString &nodeId, int offset = 0)
    {
        // The spy has to exist before the jump, or the answer could be missed. A failing ASSERT in
        // here only leaves this helper and the calling test goes on, so callers check the outcome
        // themselves.
        QSignalSpy finished(view.get(), &ReadingView::jumpToNodeFinished);
        view->jumpToNode(nodeId, offset);
        ASSERT_TRUE(finished.wait(6000));
        settle();
    }

    // Node id of a paragraph block of `segment` of a chapter (parsing it).
    QString paragraphInSegment(const QString &path, int segment)
    {
        const auto root = resolver->getChapter(path);
        const EpubBlockList blocks = flattenToBlocks(root);
        const QList<int> bounds = segmenter->segmentBoundaries(path, blocks);
        // The bounds are block indices with the end left out, so segment s covers bounds[s] up to
        // bounds[s + 1] - 1. Blocks without a number or without visible text are passed over,
        // since a jump needs a node with something to show. An empty string means the segment has
        // no such paragraph.
        for (int b = bounds[segment]; b < bounds[segment + 1]; ++b) {
            const auto &block = blocks[b];
            if (block->tag == u"p" && block->logicalIndex && !epubNodeText(*block).trimmed().isEmpty())
                return path + u'_' + QString::number(*block->logicalIndex);
        }
        return {};
    }

    EpubV2Resolver *resolver = nullptr;
    std::unique_ptr<HorizontalReaderSegmenter> segmenter;
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    ItemScrollController itemScroll;
    ItemPositionsListener positions;
    ScrollOffsetController offsetScroll;
    HorizontalReaderView::Options options;
    int chapterKeyRequests = 0;
    // Declared last so that it is destroyed first, while the controllers, sources and segmenter it
    // points to still exist.
    std::unique_ptr<HorizontalReaderView> view;
};

// The item list, the controllers and each item's config have to agree with the segmenter. The
// cases pick the places where the flags change: an unsplit page is first and last segment at once,
// a middle segment is neither, and the end of a chapter is not yet the end of the book.
TEST_F(HorizontalReaderViewTest, ItemsAndKeysFollowTheSegmenter)
{
    ASSERT_GT(segmenter->segmentsInChapter(5), 1) << "the fixture's chapters are split";
    EXPECT_EQ(view->itemCount(), segmenter->itemCount());
    EXPECT_EQ(view->list()->itemCount(), segmenter->itemCount());
    EXPECT_TRUE(itemScroll.isAttached());
    EXPECT_TRUE(offsetScroll.isAttached());

    const int first1 = segmenter->firstItemOfChapter(5);
    const int segments1 = segmenter->segmentsInChapter(5);
    const int last = view->itemCount() - 1;
    struct Case
    {
        const char *name;
        int item;
        QString path;
        int segment;
        bool first, lastSegment, lastChapter;
        QVariant key;
    };
    const QList<Case> cases = {
        {"front page", 0, resolver->spine()[0], 0, true, true, false, QStringLiteral("key:") + resolver->spine()[0]},
        {"first segment of a split chapter", first1, kChapter1, 0, true, false, false,
         QStringLiteral("key:") + kChapter1},
        {"second segment", first1 + 1, kChapter1, 1, false, false, false, kChapter1 + QStringLiteral("#segment1")},
        {"last segment", first1 + segments1 - 1, kChapter1, segments1 - 1, false, true, false,
         kChapter1 + QStringLiteral("#segment") + QString::number(segments1 - 1)},
        {"the book's last item", last, resolver->spine().last(), segmenter->segmentOfItem(last),
         segmenter->segmentOfItem(last) == 0, true, true, QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HorizontalChapterItemConfig config = view->itemConfig(c.item);
        EXPECT_EQ(config.chapterPath, c.path);
        EXPECT_EQ(config.chapterIndex, resolver->spine().indexOf(c.path));
        EXPECT_EQ(config.segmentIndex, c.segment);
        EXPECT_EQ(config.isFirstSegment, c.first);
        EXPECT_EQ(config.isLastSegment, c.lastSegment);
        EXPECT_EQ(config.isLastChapter, c.lastChapter);
        EXPECT_EQ(config.bookUuid, QStringLiteral("book-1"));
        EXPECT_EQ(config.verticalPadding, 20.0);
        // The last item has no expected key in the table, because whether it is a first segment
        // depends on how the last chapter is split. The loop below covers its form along with all
        // the others.
        if (c.key.isValid()) {
            EXPECT_EQ(view->itemKey(c.item), c.key);
        }
    }
    // Segment keys never stand for a first segment.
    for (int i = 0; i < view->itemCount(); ++i) {
        const QString key = view->itemKey(i).toString();
        // The first segment uses the key the reader supplied for the chapter, so the reader can
        // find a chapter's start by it. Later segments carry "#segment" and their number, which
        // keeps the keys of one chapter apart.
        EXPECT_EQ(key.contains(u'#'), segmenter->segmentOfItem(i) > 0) << key.toStdString();
    }
    // The built items carry their keys.
    ASSERT_TRUE(view->item(0));
    EXPECT_EQ(view->item(0)->property(HorizontalReaderView::kItemKeyProperty), cases[0].key);
}

TEST_F(HorizontalReaderViewTest, TapsReachTheReaderWithTheChapterPath)
{
    QSignalSpy highlights(view.get(), &ReadingView::highlightTapped);
    QSignalSpy links(view.get(), &ReadingView::linkTapped);
    QSignalSpy images(view.get(), &ReadingView::imageTapped);
    QSignalSpy sessions(view.get(), &ReadingView::aiSessionTapped);
    // Takes the second segment of chapter two, to show that the path comes from the item and not
    // from its being the start of a chapter. The callbacks are called directly. The path is the
    // third argument of a highlight tap but the first of a link tap.
    const HorizontalChapterItemConfig config = view->itemConfig(segmenter->firstItemOfChapter(6) + 1);
    Highlight h;
    h.id = QStringLiteral("h1");
    config.onHighlightTap(h, QPointF(3, 4));
    config.onLinkTap(QStringLiteral("#note"), QStringLiteral("note"), QPointF(5, 6));
    config.onImageTap(QByteArray("png"));
    config.onAISessionTap(QStringLiteral("s1"));
    ASSERT_EQ(highlights.count(), 1);
    EXPECT_EQ(highlights[0][0].value<Highlight>().id, QStringLiteral("h1"));
    EXPECT_EQ(highlights[0][1].toPointF(), QPointF(3, 4));
    EXPECT_EQ(highlights[0][2].toString(), kChapter2);
    ASSERT_EQ(links.count(), 1);
    EXPECT_EQ(links[0][0].toString(), kChapter2);
    EXPECT_EQ(links[0][1].toString(), QStringLiteral("#note"));
    EXPECT_EQ(links[0][2].toString(), QStringLiteral("note"));
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(sessions.count(), 1);
}

TEST_F(HorizontalReaderViewTest, BuildsOnlyItemsNearTheViewport)
{
    view->jumpToChapter(resolver->spine().last(), true);
    // Jumping to the end first lays out placeholders. Waiting for the parse makes the built range
    // reflect the real heights, which decide how many items fit near the viewport.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolver->isChapterCached(resolver->spine().last()); }, 10000));
    settle();
    const QList<int> built = view->list()->builtItems();
    ASSERT_FALSE(built.isEmpty());
    EXPECT_EQ(built.last(), view->itemCount() - 1);
    EXPECT_EQ(view->item(0), nullptr);
    EXPECT_LT(built.size(), view->itemCount());
    // Twice the window height each side at most (plus the items cut by it).
    for (const int index : built) {
        // With a window height of 800 an item's bottom must lie below -1601 and its top above
        // 2401. Only one edge is tested on each side, so an item that crosses a limit may still be
        // built.
        const QRectF rect = *view->list()->itemRect(index);
        EXPECT_GT(rect.bottom(), -2.0 * 800 - 1);
        EXPECT_LT(rect.top(), 800 + 2.0 * 800 + 1);
    }
}

TEST_F(HorizontalReaderViewTest, JumpToChapterShowsItsStartOrEnd)
{
    view->jumpToChapter(kChapter2);
    settle();
    ASSERT_FALSE(positions.itemPositions().isEmpty());
    EXPECT_EQ(positions.itemPositions().first().index, segmenter->firstItemOfChapter(6));
    EXPECT_DOUBLE_EQ(positions.itemPositions().first().itemLeadingEdge, 0.0);

    view->jumpToChapter(kChapter1, true);
    // The last item of a chapter is its first item plus its segment count minus one. Here the
    // chapter's end has to be lined up with the bottom of the window instead of its start with the
    // top.
    const int lastOfChapter = segmenter->firstItemOfChapter(5) + segmenter->segmentsInChapter(5) - 1;
    // The chapter's items may still be parsing: its end is aligned again as they grow.
    const bool endAtTheBottom = QTest::qWaitFor(
        [&] {
            view->list()->layoutNow();
            for (const ItemPosition &p : positions.itemPositions())
                if (p.index == lastOfChapter)
                    return std::abs(p.itemTrailingEdge - 1.0) <= 1.0 / 800;
            return false;
        },
        5000);
    EXPECT_TRUE(endAtTheBottom);
    saveWidgetSnapshot(view.get(), QStringLiteral("continuous_view_chapter_end"));

    // Let the chapter's items finish growing, so only the jump could move them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolver->isChapterCached(kChapter1); }, 10000));
    ItemPositions before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Puts the current positions into `before` and takes the earlier ones out, then
            // compares them with what a further 100 ms brings. The wait ends once two samples in a
            // row agree, so a list that is still growing keeps it going.
            const ItemPositions last = std::exchange(before, positions.itemPositions());
            settle(100);
            return last == positions.itemPositions();
        },
        5000));
    before = positions.itemPositions();
    // A path outside the spine has to leave the list exactly where it is, not send it to the first
    // item. The settled positions from above make any movement visible.
    view->jumpToChapter(QStringLiteral("OEBPS/missing.html"));
    settle();
    EXPECT_EQ(positions.itemPositions(), before);
}

TEST_F(HorizontalReaderViewTest, JumpToNodePutsTheNodeAtTheTop)
{
    // The last segment is chosen so that the jump has to find the right item within the chapter
    // and not just the chapter's first one. The list is anchored at that item, and the scroll
    // position then puts the paragraph's own top at the window's top.
    const int lastSegment = segmenter->segmentsInChapter(6) - 1;
    const QString node = paragraphInSegment(kChapter2, lastSegment);
    ASSERT_FALSE(node.isEmpty());
    jumpAndWait(node, 0);
    EXPECT_EQ(view->list()->anchorIndex(), segmenter->firstItemOfChapter(6) + lastSegment);
    const std::optional<QRectF> rect = view->nodeRect(node);
    ASSERT_TRUE(rect);
    EXPECT_NEAR(rect->top(), 0.0, 1.0);
    EXPECT_TRUE(view->isNodeVisible(node, 0, 1));
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->nodeId, node);
    EXPECT_EQ(top->offset, 0);
    saveWidgetSnapshot(view.get(), QStringLiteral("continuous_view_jump"));
}

// Lines wrap anew when a side panel opens or closes (or the window changes
// width): the character at the top stays at the top, through any number of
// changes (a panel's slide is many) until the reader scrolls.
TEST_F(HorizontalReaderViewTest, ANewWidthKeepsTheFirstCharacterAtTheTop)
{
    const QString node = paragraphInSegment(kChapter1, 0);
    ASSERT_FALSE(node.isEmpty());
    jumpAndWait(node, 0);
    // Somewhere inside the text, not at a paragraph's start.
    view->list()->scrollBy(333);
    settle();
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    // Drops the part after the last underscore to get the chapter path. This makes sure the scroll
    // by 333 pixels has not run into another chapter.
    ASSERT_EQ(top->nodeId.section(u'_', 0, -2), kChapter1);
    // Three jumps in size, then a slide from 600 down to 380 in steps of 20, which makes twelve
    // more. The position to keep is read once before all of them, so small errors that add up from
    // one size to the next would show.
    QList<QSize> sizes{QSize(380, 800), QSize(760, 800), QSize(600, 640)};
    for (int width = 600; width >= 380; width -= 20) // a slide
        sizes << QSize(width, 640);
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        view->resize(size);
        settle(5);
        // Asks for the one character that was at the top. The paragraph alone would not do,
        // because a long paragraph can stay at the top while its lines slip past the edge.
        const QList<QRectF> rects = view->rangeRects(top->nodeId, top->offset, top->offset + 1);
        ASSERT_FALSE(rects.isEmpty()) << top->nodeId.toStdString() << "/" << top->offset << " went off screen";
        EXPECT_LT(rects.first().top(), 4.0);
        EXPECT_EQ(view->getTopVisiblePosition()->nodeId, top->nodeId);
    }
}

TEST_F(HorizontalReaderViewTest, EveryJumpIsAnsweredOnceInALaterTurn)
{
    const QString node = paragraphInSegment(kChapter1, 0);
    struct Case
    {
        const char *name;
        QString nodeId;
    };
    // A jump that can't succeed is answered like one that does, with the same id and offset.
    // Whoever waits for the answer would otherwise wait forever on a bad id.
    for (const Case &c : {Case{"known node", node}, Case{"chapter outside the spine", QStringLiteral("nope.html_3")},
                          Case{"no paragraph number", QStringLiteral("garbage")},
                          Case{"number beyond the chapter", kChapter1 + QStringLiteral("_999999")}}) {
        SCOPED_TRACE(c.name);
        QSignalSpy finished(view.get(), &ReadingView::jumpToNodeFinished);
        view->jumpToNode(c.nodeId, 2);
        EXPECT_EQ(finished.count(), 0) << "never from inside the call";
        ASSERT_TRUE(finished.wait(6000));
        // The extra turn of the event loop gives a second, unwanted answer time to arrive before
        // the count is checked.
        QTest::qWait(20);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toString(), c.nodeId);
        EXPECT_EQ(finished[0][1].toInt(), 2);
    }

    // A newer jump answers the older one too.
    QSignalSpy finished(view.get(), &ReadingView::jumpToNodeFinished);
    // The second jump starts before the first has been answered. Two answers are expected, so a
    // caller waiting on the older jump is released as well.
    view->jumpToNode(node, 0);
    view->jumpToNode(paragraphInSegment(kChapter2, 0), 0);
    QTest::qWait(100);
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(HorizontalReaderViewTest, GeometryIsInViewCoordinatesAndClippedToTheViewport)
{
    jumpAndWait(paragraphInSegment(kChapter1, 0));
    const QList<VisibleParagraph> paragraphs = view->visibleParagraphs();
    ASSERT_GT(paragraphs.size(), 2);
    const QRectF viewRect(0, 0, 600, 800);
    double previousTop = -1;
    for (const VisibleParagraph &p : paragraphs) {
        // Paragraph rectangles are cut to the window, so each must lie fully inside it, even for a
        // paragraph that goes on below. They come in reading order from top to bottom.
        EXPECT_TRUE(viewRect.contains(p.rect)) << p.nodeId.toStdString();
        EXPECT_GE(p.rect.top(), previousTop);
        previousTop = p.rect.top();
        EXPECT_GE(p.rect.left(), 40.0 - 0.5) << "inside the side padding";
    }

    const VisibleParagraph &second = paragraphs[1];
    const auto hit = view->hitTest(second.rect.center());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->nodeId, second.nodeId);
    EXPECT_TRUE(second.rect.intersects(hit->boxRect));
    // x = 5 lies in the 40 pixel side padding. The answer is empty there instead of the nearest
    // text.
    EXPECT_FALSE(view->hitTest(QPointF(5, 400))) << "the side padding holds no item";

    const QList<QRectF> rects = view->rangeRects(second.nodeId, 0, 3);
    ASSERT_FALSE(rects.isEmpty());
    const auto node = view->nodeRect(second.nodeId);
    ASSERT_TRUE(node);
    // The character rectangles have to lie within the paragraph's own, with one pixel of slack on
    // each side for rounding.
    for (const QRectF &r : rects)
        EXPECT_TRUE(node->adjusted(-1, -1, 1, 1).contains(r));

    // The last visible paragraph is cut by the viewport's bottom.
    const VisibleParagraph &lastVisible = paragraphs.last();
    EXPECT_LE(view->nodeRect(lastVisible.nodeId)->bottom(), 800.0);
    // A paragraph far away answers nothing.
    const QString far = paragraphInSegment(kChapter2, 0);
    // This paragraph starts in the next chapter, away from the window. An empty list, no rectangle
    // and "not visible" are all valid answers to be handled, not errors.
    EXPECT_TRUE(view->rangeRects(far, 0, 5).isEmpty());
    EXPECT_FALSE(view->nodeRect(far));
    EXPECT_FALSE(view->isNodeVisible(far, 0, 5));
}

TEST_F(HorizontalReaderViewTest, NewOptionsReachTheBuiltItems)
{
    const QList<int> built = view->list()->builtItems();
    ASSERT_FALSE(built.isEmpty());
    // Starts from the options in use, so whatever isn't changed here stays as it was. That
    // explains the expected padding: the new 10 at the sides, and the unchanged vertical 20 at the
    // bottom only.
    HorizontalReaderView::Options next = options;
    next.showSearchHighlights = true;
    next.searchQuery = QStringLiteral("Gregor");
    next.horizontalPadding = 10;
    view->setOptions(next);
    settle();
    for (const int index : view->list()->builtItems()) {
        ASSERT_TRUE(view->item(index));
        EXPECT_EQ(view->item(index)->config().searchQuery, QStringLiteral("Gregor"));
        EXPECT_TRUE(view->item(index)->config().showSearchHighlights);
    }
    EXPECT_EQ(view->list()->padding(), QMarginsF(10, 0, 10, 20));
}

// The side margins beside the text column are the list's own viewport: a
// dark theme must reach it too, not only the chapter items.
TEST_F(HorizontalReaderViewTest, TheMarginsBesideTheTextTakeTheThemesBackground)
{
    // The function is swapped first and the signal sent afterwards, since the view learns of a new
    // theme through the signal. The background is then read from real pixels at the left margin,
    // the right margin and near the bottom edge. The names compared hold red, green and blue but
    // no alpha.
    sources.themeId = [] { return QStringLiteral("true_dark_red"); };
    emit sources.themeIdChanged();
    settle();
    const QColor background = ReaderThemePalette::resolve(view.get(), QStringLiteral("true_dark_red")).background;
    const QImage shot = view->grab().toImage();
    for (const QPoint point : {QPoint(5, 400), QPoint(shot.width() - 5, 400), QPoint(300, shot.height() - 5)})
        EXPECT_EQ(shot.pixelColor(point).name(), background.name()) << point.x() << "," << point.y();
}

TEST_F(HorizontalReaderViewTest, ReportsTheParagraphAtTheTopAsItChanges)
{
    QSignalSpy reports(view.get(), &ReadingView::readingPositionChanged);
    jumpAndWait(paragraphInSegment(kChapter2, 0));
    ASSERT_GE(reports.count(), 1);
    EXPECT_EQ(reports.last()[0].toString(), view->getTopVisiblePosition()->nodeId);
    const int count = reports.count();
    // One pixel with no duration moves the list but leaves the same paragraph on top. Reports
    // follow the paragraph and not the scroll offset, so the count has to stay.
    offsetScroll.animateScroll(1, 0);
    settle();
    EXPECT_EQ(reports.count(), count) << "same paragraph, no report";
}

TEST_F(HorizontalReaderViewTest, ItemsLeaveTheWheelToTheList)
{
    // Real wheel events go to the widget under the pointer and climb to the
    // list's viewport only while nobody accepts them.
    view->jumpToChapter(kChapter1);
    settle();
    HorizontalChapterItem *target = view->item(positions.itemPositions().first().index);
    ASSERT_TRUE(target);
    const QPoint inside(target->width() / 2, 200);
    // The point may lie over a child widget or over the item's own surface. Whichever would be
    // under the pointer receives the event, and the position is converted to that widget's
    // coordinates.
    QWidget *under = target->childAt(inside) ? target->childAt(inside) : target;
    const QPointF local = under->mapFrom(target, QPointF(inside));
    QWheelEvent wheel(local, under->mapToGlobal(local), QPoint(0, -90), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(under, &wheel);
    EXPECT_FALSE(wheel.isAccepted());
}

} // namespace

namespace {

// A book of its own, so that no chapter is parsed before the test starts.
class HorizontalReaderViewParse : public ::testing::Test
{
protected:
    // Shows the view with default options and without settling, because running the event loop
    // here would let parses finish before a test has looked at the unparsed state.
    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        QFile file(fixturePath(kBook));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QCoro::waitFor(resolver.load(file.readAll()));
        segmenter = std::make_unique<HorizontalReaderSegmenter>(resolver);
        view = std::make_unique<HorizontalReaderView>(&resolver, segmenter.get(), &sources,
                                                      HorizontalReaderView::Options{});
        view->resize(600, 800);
        view->show();
    }
    // Declared first so that it outlives the segmenter and the view, which both refer to it.
    EpubV2Resolver resolver;
    std::unique_ptr<HorizontalReaderSegmenter> segmenter;
    VerticalReaderSources sources;
    std::unique_ptr<HorizontalReaderView> view;
};

TEST_F(HorizontalReaderViewParse, ChaptersParsedAboveTheViewportMoveNothingOnScreen)
{
    HorizontalReaderView &view = *this->view;
    HorizontalReaderSegmenter &segmenter = *this->segmenter;

    const QString chapter3 = resolver.spine()[7];
    ASSERT_FALSE(resolver.isChapterCached(kChapter2));
    // Parses wait until the item above has been measured: a quick worker on
    // a loaded machine could otherwise finish inside the call that starts it.
    HeldThreadPool held;
    view.jumpToChapter(chapter3);
    // The jump puts the last chapter's first item at the top, so the item just before it is the
    // end of chapter two. It is built although it is off screen, and its chapter has not been
    // parsed.
    const int first = segmenter.firstItemOfChapter(7);
    ASSERT_FALSE(view.list()->itemPositions().isEmpty());
    ASSERT_EQ(view.list()->itemPositions().first().index, first);
    ASSERT_DOUBLE_EQ(view.list()->itemPositions().first().itemLeadingEdge, 0.0);
    // The item just above the viewport waits for its chapter's parse.
    ASSERT_TRUE(view.item(first - 1));
    // The height of the item while its chapter is unparsed. It is taken with the thread pool still
    // held, so it can serve as the "before" value when the wait below looks for a change.
    const double heightBefore = view.list()->itemRect(first - 1)->height();
    ASSERT_FALSE(resolver.isChapterCached(kChapter2));
    held.release();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return resolver.isChapterCached(kChapter2) && resolver.isChapterCached(chapter3); }, 10000));
    // The item rebuilds once the parse's answer reaches it.
    const bool grew = QTest::qWaitFor(
        [&] {
            view.list()->layoutNow();
            return view.item(first - 1) && view.list()->itemRect(first - 1)->height() != heightBefore;
        },
        5000);
    EXPECT_TRUE(grew) << "the parse changed the item above";
    EXPECT_EQ(view.list()->itemPositions().first().index, first);
    // The item above has changed its height, yet the anchored item has not moved by even a
    // fraction of a pixel. If the list kept its distance from the top of the book instead, the
    // text on screen would shift by that difference.
    EXPECT_DOUBLE_EQ(view.list()->itemPositions().first().itemLeadingEdge, 0.0);
    EXPECT_DOUBLE_EQ(view.list()->itemRect(first)->top(), 0.0);
}

TEST_F(HorizontalReaderViewParse, ChapterEndFollowsTheParseUntilTheReaderScrolls)
{
    const QString chapter3 = resolver.spine()[7];
    view->jumpToChapter(kChapter1, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolver.isChapterCached(kChapter1); }, 10000));
    // The parse's answer reaches the items through the event loop, later on a
    // loaded machine: wait for the end to be aligned, not for a fixed time.
    auto lastItem = [&] { return segmenter->firstItemOfChapter(5) + segmenter->segmentsInChapter(5) - 1; };
    EXPECT_TRUE(waitFor([&] {
        view->list()->layoutNow();
        const auto rect = view->list()->itemRect(lastItem());
        return rect && std::abs(rect->bottom() - 800.0) <= 1.0;
    }));
    const int lastOfChapter1 = lastItem();
    ASSERT_TRUE(view->list()->itemRect(lastOfChapter1));
    EXPECT_NEAR(view->list()->itemRect(lastOfChapter1)->bottom(), 800.0, 1.0) << "aligned again after the parse";

    // The reader scrolls away before the next chapter is parsed: the end of
    // that chapter no longer pulls the list.
    view->jumpToChapter(chapter3, true);
    // The scroll comes before the event loop has run again, so the jump's wish to keep the
    // chapter's end at the bottom is still pending. A scroll by the reader has to cancel it.
    view->list()->scrollBy(-500);
    const int anchor = view->list()->anchorIndex();
    const double offset = view->list()->anchorOffset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return resolver.isChapterCached(chapter3); }, 10000));
    // The chapter being cached doesn't yet mean that its items have been told. This pause lets
    // late answers arrive, and anchor and offset have to be the same after them as right after the
    // scroll.
    QTest::qWait(200);
    view->list()->layoutNow();
    EXPECT_EQ(view->list()->anchorIndex(), anchor);
    EXPECT_DOUBLE_EQ(view->list()->anchorOffset(), offset);
}

} // namespace
