/*
 * Tests the widget that shows a chapter, or one segment of it, using a real fixture book and
 * in-memory stores. A test builds a config with the fixture's helper, gives the item a pointer to
 * the stores' sources, and waits for the content state when it needs laid-out text. Items pull
 * marks from the stores through callbacks, and emitting marksChanged makes them pass new marks on
 * to their chapter view. The mention tests add a fresh database and follow the mentions from a
 * built chapter into a stored row and back into the item.
 */
#include "chapter_test_support.h"
#include "../database/database_test_support.h"

#include "core/theme/app_theme.h"
#include "core/theme/reader_theme_palette.h"
#include "reader_stores/book_mention_resource_service.h"
#include "reader_stores/book_mention_status_cache.h"
#include "features/reader/presentation/widgets/views/chapter_decoration_notifier.h"
#include "features/reader/presentation/widgets/views/chapter_view.h"
#include "features/reader/presentation/widgets/views/horizontal_chapter_item.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"

#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ChapterItemTest : public ::testing::Test
{
protected:
    // Borrowed from sharedBook, not owned. It stays null when SetUp skips, and TearDown relies on
    // that.
    EpubV2Resolver *resolver = nullptr;
    std::unique_ptr<HorizontalReaderSegmenter> segmenter;
    BookMentionStatusCache statuses;
    BookMentionResourceService mentions;
    // Declared after statuses and mentions because its sources hold raw pointers to both: members
    // are destroyed in reverse order, so the store goes first.
    std::unique_ptr<FakeStores> store = std::make_unique<FakeStores>();

    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        resolver = &sharedBook(kMetamorphosis);
        segmenter = std::make_unique<HorizontalReaderSegmenter>(*resolver);
        store->sources.bookMentionStatuses = &statuses;
        store->sources.bookMentionResources = &mentions;
    }

    // Segments count from 0, so (path, 2, 3) is the last of three, and the defaults describe an
    // unsplit chapter that is both first and last. A path outside the spine gives chapterIndex -1.
    // Tests that need another position overwrite the fields afterwards.
    HorizontalChapterItemConfig config(const QString &path, int segment = 0, int segments = 1)
    {
        HorizontalChapterItemConfig c;
        c.resolver = resolver;
        c.segmenter = segmenter.get();
        c.bookUuid = QStringLiteral("book-1");
        c.chapterPath = path;
        c.chapterIndex = int(resolver->spine().indexOf(path));
        c.segmentIndex = segment;
        c.isFirstSegment = segment == 0;
        c.isLastSegment = segment == segments - 1;
        c.isLastChapter = c.chapterIndex == resolver->spine().size() - 1;
        c.verticalPadding = 10;
        return c;
    }

    void TearDown() override
    {
        // Items start background parses; let them end inside the test, since
        // a parse continuation still queued when the program exits hangs
        // Qt's clean-up.
        if (!resolver)
            return; // skipped before the book was loaded
        for (const QString &path : {kChapterOne, kChapterTwo, kChapterThree}) {
            const QFuture<std::shared_ptr<const EpubNode>> parse = resolver->getChapterAsync(path);
            (void)QTest::qWaitFor([&] { return parse.isFinished(); }, 10000);
        }
        // Runs the continuations that the finished parses have queued while the application still
        // exists.
        QCoreApplication::processEvents();
    }

    // qWaitFor keeps the event loop running, which lets the background parse deliver its result.
    // It returns false after 10 seconds, so callers wrap it in ASSERT_TRUE.
    static bool waitForContent(HorizontalChapterItem &item)
    {
        return QTest::qWaitFor([&] { return item.chapterView()->state() == ChapterView::State::content; }, 10000);
    }
};

TEST_F(ChapterItemTest, SpacingSeparatorAndMinimumHeight)
{
    QWidget window;
    // The height of 5000 is a value the checks below can recognise: a minimum height of exactly
    // 5000 means the item took it from the window.
    window.resize(700, 5000);
    struct Case
    {
        const char *name;
        int segment;
        int segments;
        bool lastChapter;
        qreal top;
        qreal bottom;
        bool separator;
        bool fillsWindow;
    };
    // Spacing of 58 goes on the outer edges of a chapter and 0 on the edges between segments, so
    // the pieces of a split chapter join without a gap. The separator follows a chapter's final
    // segment, except in the last chapter. Only an unsplit chapter fills the window, as stretching
    // a segment would open a hole in the text.
    const std::vector<Case> cases = {
        {"single-item chapter", 0, 1, false, 58, 58, true, true},
        {"single-item last chapter", 0, 1, true, 58, 58, false, true},
        {"first of three", 0, 3, false, 58, 0, false, false},
        {"inner segment", 1, 3, false, 0, 0, false, false},
        {"last of three", 2, 3, false, 0, 58, true, false},
        {"last segment of the last chapter", 2, 3, true, 0, 58, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HorizontalChapterItemConfig cfg = config(kChapterOne, c.segment, c.segments);
        // Overrides what config() derived from the spine, so one real chapter can serve for both
        // positions.
        cfg.isLastChapter = c.lastChapter;
        HorizontalChapterItem item(cfg, &store->sources, &window);
        EXPECT_EQ(item.topPadding(), c.top);
        EXPECT_EQ(item.bottomPadding(), c.bottom);
        EXPECT_EQ(item.hasSeparator(), c.separator);
        // Comparing with the flag tests both directions: a segment that wrongly fills the window
        // fails as well as a whole chapter that does not. The next check uses >= because a whole
        // chapter's text may be taller than the window.
        EXPECT_EQ(item.minimumItemHeight() == 5000, c.fillsWindow);
        EXPECT_EQ(item.heightForWidth(700) >= 5000, c.fillsWindow);
    }
}

TEST_F(ChapterItemTest, ShortChapterFillsTheWindowAndFollowsItsHeight)
{
    QWidget window;
    window.resize(600, 900);
    const QString shortChapter = QStringLiteral("OEBPS/copyright.html");
    // Without this check a renamed chapter would give chapterIndex -1 and a less clear failure
    // later on.
    ASSERT_TRUE(resolver->spine().contains(shortChapter));
    HorizontalChapterItem item(config(shortChapter), &store->sources, &window);
    ASSERT_TRUE(waitForContent(item));
    // Exactly the window's height, which holds only because the text and its spacing need less
    // than 900.
    EXPECT_EQ(item.heightForWidth(600), 900);
    // The same item is asked again, so the minimum must follow the window's present height instead
    // of one remembered from construction.
    window.resize(600, 1200);
    EXPECT_EQ(item.heightForWidth(600), 1200);
}

TEST_F(ChapterItemTest, ContainerMarkerIsFoundAtAPoint)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent: addWidget hands it to the window, which deletes it. The window is
    // shown so that the layout gives the item real geometry for the point look-ups.
    auto *item = new HorizontalChapterItem(config(kChapterTwo), &store->sources);
    layout->addWidget(item);
    window.resize(600, 800);
    window.show();
    ASSERT_TRUE(waitForContent(*item));
    EXPECT_EQ(item->objectName(), QStringLiteral("chapter_container_") + kChapterTwo);
    EXPECT_EQ(item->property(HorizontalChapterItem::kMarkerProperty).toString(),
              QStringLiteral("chapter_container_") + kChapterTwo);
    EXPECT_EQ(HorizontalChapterItem::containerAt(&window, QPoint(300, 5)), item); // in the top spacing
    EXPECT_EQ(HorizontalChapterItem::containerAt(&window, QPoint(300, 200)), item); // over the text
    // The marker is also the object name, so a search by name must reach the same widget as the
    // search by point.
    EXPECT_EQ(window.findChild<QWidget *>(HorizontalChapterItem::containerMarker(kChapterTwo)), item);
}

TEST_F(ChapterItemTest, DecorationsGatherHighlightsLookUpsAndReadAloud)
{
    // A node id is the chapter path, an underscore and a number. The part before the last
    // underscore decides which chapter a mark belongs to.
    const QString here = kChapterOne + QStringLiteral("_4");
    const QString there = kChapterTwo + QStringLiteral("_4");
    store->highlights = {Highlight{QStringLiteral("h1"), here, 0, here, 5, 0xFFFFEB3B, {}, {}},
                         Highlight{QStringLiteral("h2"), there, 0, there, 5, 0xFFFFEB3B, {}, {}}};
    // arg replaces both "%1" at once, so the look-up starts and ends in the same node. The fake
    // store returns look-ups for all chapters, so item two has to leave this one out itself.
    store->lookups = {lookupRecord(QStringLiteral("l1"), QStringLiteral("word"),
                                   QStringLiteral(R"({"startNodeId":"%1","endNodeId":"%1","startOffsetInNode":2,)"
                                                  R"("endOffsetInNode":6})")
                                       .arg(here))};
    store->readAloud = {true, here, 7, 20};
    HorizontalChapterItem one(config(kChapterOne), &store->sources);
    HorizontalChapterItem two(config(kChapterTwo), &store->sources);

    QStringList ids;
    for (const Highlight &h : one._highlights())
        ids << h.id;
    // The order matters: user highlights, then look-ups with the "dict_" prefix, then the
    // read-aloud mark. The back() call below depends on the mark being last.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("h1"), QStringLiteral("dict_l1"), QStringLiteral("tts_play_highlight")}));
    const Highlight tts = one._highlights().back();
    const QString theme = store->themeId;
    // The expected colour is worked out from the store's theme instead of being written as a
    // number, so a change of palette does not break the test.
    EXPECT_EQ(tts.color, ReaderThemePalette::resolve(AppTheme::forThemeId(theme).colorScheme, theme)
                             .readAloudHighlight.rgba());
    EXPECT_EQ(std::make_pair(tts.startOffset, tts.endOffset), std::make_pair(7, 20));
    ASSERT_EQ(two._highlights().size(), 1);
    EXPECT_EQ(two._highlights().front().id, QStringLiteral("h2"));

    // Not playing: no read-aloud mark.
    store->readAloud.isPlaying = false;
    // No signal is sent: _highlights() reads the stores at each call, so the mark is gone at once
    // and h1 and dict_l1 remain.
    EXPECT_EQ(one._highlights().size(), 2);
}

TEST_F(ChapterItemTest, ReadAloudEnteringAChapterMarksOnlyItsItems)
{
    HorizontalChapterItem one(config(kChapterOne), &store->sources);
    HorizontalChapterItem two(config(kChapterTwo), &store->sources);
    HorizontalChapterItem three(config(kChapterThree), &store->sources);
    ASSERT_TRUE(waitForContent(one) && waitForContent(two) && waitForContent(three));
    // Taken after the content state is reached, so the first build is already counted and a later
    // difference can come only from the marks change.
    const int builds3 = three.chapterView()->buildCount();
    store->readAloud = {true, kChapterTwo + QStringLiteral("_3"), 0, 10};
    // The checks follow without running the event loop, so the items must update their views
    // during the emit itself.
    emit store->sources.marksChanged();
    // Looks at the config the view was given, not at _highlights(), and so proves that the mark
    // was really passed on.
    auto hasTts = [](const HorizontalChapterItem &item) {
        for (const Highlight &h : item.chapterView()->config().highlights)
            if (h.id == u"tts_play_highlight")
                return true;
        return false;
    };
    EXPECT_FALSE(hasTts(one));
    EXPECT_TRUE(hasTts(two));
    EXPECT_FALSE(hasTts(three));
    // Chapter three is neither left nor entered by the reading, so it must not pay for a rebuild.
    EXPECT_EQ(three.chapterView()->buildCount(), builds3);
}

TEST_F(ChapterItemTest, TapsCarryWhatTheListNeeds)
{
    std::optional<Highlight> tapped;
    HorizontalChapterItemConfig cfg = config(kChapterOne);
    cfg.onHighlightTap = [&](const Highlight &h, const QPointF &) { tapped = h; };
    HorizontalChapterItem item(cfg, &store->sources);
    // The width is what counts here. The right height is known only once the text is there, and
    // the second resize then makes the item tall enough to hold all of it, so the click lands
    // inside.
    item.resize(600, 100);
    ASSERT_TRUE(waitForContent(item));
    item.resize(600, item.heightForWidth(600));
    // The first paragraph with text gets a highlight.
    QString node;
    // Blocks without text give no rectangles for 0-4, so the first key that gives some is the
    // first paragraph that can be clicked.
    for (const QString &key : item.chapterView()->blockKeys())
        if (node.isEmpty() && !item.rangeRects(key, 0, 4).isEmpty())
            node = key;
    ASSERT_FALSE(node.isEmpty());
    // The highlight covers 0-10, so the centre of the first rectangle for 0-4 lies within it.
    store->highlights = {Highlight{QStringLiteral("user-9"), node, 0, node, 10, 0xFFFFEB3B, {}, {}}};
    emit store->sources.marksChanged();
    const QList<QRectF> rects = item.rangeRects(node, 0, 4);
    ASSERT_FALSE(rects.isEmpty());
    EXPECT_GE(rects.front().top(), item.topPadding()); // item coordinates
    const std::optional<LayoutHit> hit = item.hitTest(rects.front().center());
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->nodeId, node);
    // The rectangles are in item coordinates and the click goes to the view, so the view's
    // position is subtracted. mouseClick delivers its events before it returns, and tapped can be
    // read right after.
    QTest::mouseClick(item.chapterView(), Qt::LeftButton, {},
                      rects.front().center().toPoint() - item.chapterView()->pos());
    ASSERT_TRUE(tapped);
    EXPECT_EQ(tapped->id, QStringLiteral("user-9"));
}

TEST_F(ChapterItemTest, NewChapterRenewsTheNotifier)
{
    HorizontalChapterItem item(config(kChapterOne), &store->sources);
    // Kept for identity checks alone; the pointer is not followed once the chapter has changed.
    const ChapterDecorationNotifier *first = item.decorationNotifier();
    item.setConfig(config(kChapterOne)); // same chapter: kept
    EXPECT_EQ(item.decorationNotifier(), first);
    item.setConfig(config(kChapterTwo));
    EXPECT_NE(item.decorationNotifier(), first);
    EXPECT_EQ(item.decorationNotifier()->chapterPath(), kChapterTwo);
    EXPECT_EQ(item.objectName(), HorizontalChapterItem::containerMarker(kChapterTwo));
    // The item has to load the second chapter into its view after the switch, so content is waited
    // for again.
    ASSERT_TRUE(waitForContent(item));
    EXPECT_EQ(item.chapterView()->config().chapterPath, kChapterTwo);
}

TEST_F(ChapterItemTest, CollectedMentionsArePersistedAndThenPrecomputed)
{
    FreshDatabase fresh;
    // Set before the item is created, since the item may use the database as soon as it starts
    // loading.
    store->sources.database = fresh.db.get();
    HorizontalChapterItem item(config(kChapterOne), &store->sources);
    ASSERT_TRUE(waitForContent(item));
    // Storing the mentions goes on after the content state is reached, so it needs a wait of its
    // own. The row is looked up under "guest", the default user of FakeStores.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item.precomputedMentions().has_value(); }, 5000));
    EXPECT_TRUE(item.chapterView()->config().precomputedBookMentions.has_value());
    EXPECT_TRUE(fresh.db->getChapterResource(QStringLiteral("book-1"), kChapterOne, QStringLiteral("guest")));

    // A new window's service finds the stored row through the warm-up.
    BookMentionResourceService other;
    store->sources.bookMentionResources = &other;
    HorizontalChapterItem again(config(kChapterOne), &store->sources);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.precomputedMentions().has_value(); }, 5000));
    // Hashes the chapter's plain paragraph texts as the resolver gives them. A hit under this hash
    // shows that the item used the same text as its key.
    const QString hash = BookMentionResourceService::contentHashForParagraphs(
        resolver->getChapterParagraphPlainTexts(kChapterOne));
    EXPECT_TRUE(other.peekCached(QStringLiteral("book-1"), kChapterOne, hash));
}

TEST_F(ChapterItemTest, ASegmentOfASplitChapterStoresNoMentions)
{
    FreshDatabase fresh;
    store->sources.database = fresh.db.get();
    // The first of two segments: its view builds only part of the chapter, so storing its mentions
    // would make that part pass for the whole.
    HorizontalChapterItem item(config(kChapterOne, 0, 2), &store->sources);
    ASSERT_TRUE(waitForContent(item));
    // Nothing signals that a write did not happen, so the test allows a fixed 200 ms in which a
    // wrong one would show up.
    QTest::qWait(200);
    EXPECT_FALSE(fresh.db->getChapterResource(QStringLiteral("book-1"), kChapterOne, QStringLiteral("guest")))
        << "one segment's mentions stored as the chapter's";
    EXPECT_FALSE(item.precomputedMentions().has_value());
}

TEST_F(ChapterItemTest, MentionFailuresLeaveNoPrecomputedMentions)
{
    FreshDatabase fresh;
    store->sources.database = fresh.db.get();
    // A stored row that cannot be read: the warm-up swallows the error.
    const QString hash =
        BookMentionResourceService::contentHashForParagraphs(resolver->getChapterParagraphPlainTexts(kChapterThree));
    // The row carries the chapter's true hash, so it is not passed over as outdated and the
    // unreadable value itself is what gets tested.
    ChapterResourcesCompanion others;
    others.userId = QStringLiteral("guest");
    others.resourceValue = std::optional<QString>(QStringLiteral("{broken"));
    others.contentHash = std::optional<QString>(hash);
    fresh.db->upsertChapterResource(ChapterResourcesCompanion::insert(
        BookMentionResourceService::rowId(QStringLiteral("book-1"), kChapterThree, QStringLiteral("guest")),
        QStringLiteral("book-1"), kChapterThree, QStringLiteral("book_mentions"), others));
    store->sources.bookMentionResources = nullptr; // no service: nothing precomputed, nothing crashes
    HorizontalChapterItem item(config(kChapterThree), &store->sources);
    ASSERT_TRUE(waitForContent(item));
    // A short run of the event loop gives late work a chance to set mentions before their absence
    // is checked.
    QTest::qWait(50);
    EXPECT_FALSE(item.precomputedMentions().has_value());

    BookMentionResourceService service;
    store->sources.bookMentionResources = &service;
    HorizontalChapterItem withService(config(kChapterThree), &store->sources);
    ASSERT_TRUE(waitForContent(withService));
    // The broken row is not used; the build's own mentions replace it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return withService.precomputedMentions().has_value(); }, 5000));
    // Asks that a value comes back for this hash, not how many mentions it holds, as a list
    // without entries would count too.
    const auto stored = QCoro::waitFor(
        service.getPersisted(QStringLiteral("book-1"), kChapterThree, hash, fresh.db.get(), QStringLiteral("guest")));
    EXPECT_TRUE(stored.has_value());
}

TEST_F(ChapterItemTest, Snapshot)
{
    QWidget window;
    window.resize(640, 700);
    HorizontalChapterItem item(config(kChapterOne), &store->sources, &window);
    ASSERT_TRUE(waitForContent(item));
    // Marks on the first two text paragraphs: a highlight with a note, a
    // saved look-up and the sentence being read aloud.
    const QStringList keys = item.chapterView()->blockKeys();
    // Keys 2 and 3 are read below, so fewer than four blocks must stop the test here.
    ASSERT_GE(keys.size(), 4);
    const QString first = keys[2];
    const QString second = keys[3];
    // The highlight takes 4-40 and the look-up 60-75 of the same paragraph, so the two marks do
    // not overlap in the picture.
    store->highlights = {Highlight{QStringLiteral("h1"), first, 4, first, 40, 0xFFFFEB3B, QStringLiteral("note"), {}}};
    store->lookups = {lookupRecord(QStringLiteral("l1"), QStringLiteral("word"),
                                   QStringLiteral(R"({"startNodeId":"%1","endNodeId":"%1","startOffsetInNode":60,)"
                                                  R"("endOffsetInNode":75})")
                                       .arg(first))};
    store->readAloud = {true, second, 0, 40};
    emit store->sources.marksChanged();
    // A full chapter is far taller than a useful picture, so the height is cut at 900.
    item.resize(640, std::min(item.heightForWidth(640), 900));
    // The picture is not compared with a stored one here; the test asks only that saving gives a
    // non-empty result.
    EXPECT_FALSE(saveWidgetSnapshot(&item, QStringLiteral("chapter_item")).isEmpty());

    HorizontalChapterItem last(config(QStringLiteral("OEBPS/copyright.html")), &store->sources, &window);
    ASSERT_TRUE(waitForContent(last));
    // Not cut: the short chapter takes its height from the 700 high window, so the picture also
    // shows the filled space.
    last.resize(640, last.heightForWidth(640));
    EXPECT_FALSE(saveWidgetSnapshot(&last, QStringLiteral("chapter_item_short")).isEmpty());
}

} // namespace
