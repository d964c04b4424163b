#include "epub/epub_v2_resolver.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

namespace {

const QString kBook = QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub");

// Loads a fixture book once per test program; chapters are parsed on demand.
EpubV2Resolver &sharedBook()
{
    static EpubV2Resolver *resolver = [] {
        auto *r = new EpubV2Resolver(qApp); // a child of the application: deleted with its queued work
        QFile file(fixturePath(kBook));
        if (file.open(QIODevice::ReadOnly))
            QCoro::waitFor(r->load(file.readAll()));
        return r;
    }();
    return *resolver;
}

struct Progress
{
    QString chapter;
    double progress = -1;
    int page = 0;
    int total = 0;
};

class VerticalViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        resolver = &sharedBook();
        ASSERT_GT(resolver->spine().size(), 3);
        settings.fontSize = 16;
        settings.horizontalPadding = 20;
        settings.verticalPadding = 10;
        sources.settings = [this] { return settings; };
        sources.themeId = [this] { return themeId; };
        sources.highlights = [this](const QString &c, const std::optional<QString> &) {
            QList<Highlight> out;
            for (const Highlight &h : highlights)
                if (h.startNodeId.section(u'_', 0, -2) == c)
                    out << h;
            return out;
        };
        sources.lookups = [this](const std::optional<QString> &) { return lookups; };
        sources.selection = [this] { return selection; };
        sources.readAloud = [this] { return readAloud; };
        sources.aiSessions = [this](const QString &, const std::optional<QString> &) { return sessions; };
    }

    // The view shows `chapter`, laid out on a page of 360 x 480 content pixels.
    std::unique_ptr<VerticalReaderView> makeView(const QString &chapter)
    {
        VerticalReaderView::Options options;
        options.chapterPath = chapter;
        options.bookUuid = QStringLiteral("book-1");
        options.onReadingPositionChanged = [this](const QString &node) { positions << node; };
        options.onVerticalProgressChanged = [this](const QString &c, double p, int page, int total) {
            progress = Progress{c, p, page, total};
        };
        auto view = std::make_unique<VerticalReaderView>(resolver, &sources, options);
        view->_setClockForTesting([this] { return nowMs; });
        view->resize(400, 500);
        // A hidden widget gets its size only when shown.
        view->setAttribute(Qt::WA_DontShowOnScreen, true);
        view->show();
        return view;
    }

    // A chapter of the spine (not the first or last) with at least `pages` pages.
    QString middleChapterWithPages(VerticalReaderView &view, int pages)
    {
        const QStringList &spine = resolver->spine();
        for (int i = 1; i + 1 < spine.size(); ++i) {
            view.jumpToChapter(spine[i]);
            if (view.totalPages() >= pages)
                return spine[i];
        }
        return {};
    }

    EpubV2Resolver *resolver = nullptr;
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    QString themeId = QStringLiteral("light");
    QList<Highlight> highlights;
    QList<DictionaryLookupSyncRecord> lookups;
    SelectionState selection;
    VerticalReaderSources::ReadAloud readAloud;
    QList<AISessionAnchor> sessions;
    QStringList positions;
    Progress progress;
    qint64 nowMs = 100000;
};

TEST_F(VerticalViewTest, FirstChapterHasNoPreviousSlotAndLastNoNextSlot)
{
    const QStringList &spine = resolver->spine();
    auto view = makeView(spine.first());
    EXPECT_FALSE(view->hasPreviousSlot());
    EXPECT_TRUE(view->hasNextSlot());
    EXPECT_EQ(view->pagePosition(), 0.0);
    EXPECT_EQ(view->itemCount(), view->totalPages() + 1);
    EXPECT_EQ(view->pageSize(), QSizeF(360, 480));

    view->jumpToChapter(spine.last(), true);
    EXPECT_TRUE(view->hasPreviousSlot());
    EXPECT_FALSE(view->hasNextSlot());
    EXPECT_EQ(view->itemCount(), view->totalPages() + 1);
    EXPECT_EQ(view->pagePosition(), double(view->totalPages())); // last page = item pages - 1 + 1
}

TEST_F(VerticalViewTest, ProgressFiguresAtStartEndAndOnAOnePageChapter)
{
    auto view = makeView(resolver->spine().first());
    const QString chapter = middleChapterWithPages(*view, 3);
    ASSERT_FALSE(chapter.isEmpty());
    view->jumpToChapter(chapter);
    EXPECT_EQ(progress.chapter, chapter);
    EXPECT_EQ(progress.progress, 0.0);
    EXPECT_EQ(progress.page, 1);
    EXPECT_EQ(progress.total, view->totalPages());
    EXPECT_EQ(positions.last(), view->getCurrentNodeId().value_or(QString()));

    view->jumpToChapter(chapter, true);
    EXPECT_EQ(progress.progress, 1.0);
    EXPECT_EQ(progress.page, view->totalPages());
    // A jump to the last page lands on its item, never on the next slot.
    EXPECT_EQ(view->pagePosition(), double(view->totalPages() - 1 + 1));

    // A one-page chapter: progress 0 with page 1 of 1. Make the page big enough.
    view->resize(4000, 3000);
    QString onePage;
    for (const QString &path : resolver->spine()) {
        view->jumpToChapter(path);
        if (view->totalPages() == 1) {
            onePage = path;
            break;
        }
    }
    ASSERT_FALSE(onePage.isEmpty());
    EXPECT_EQ(progress.progress, 0.0);
    EXPECT_EQ(progress.page, 1);
    EXPECT_EQ(progress.total, 1);
}

TEST_F(VerticalViewTest, SettlingOnSeamSlotsSwitchesChapter)
{
    const QStringList &spine = resolver->spine();
    auto view = makeView(spine.first());
    view->jumpToChapter(spine[2]);
    const int pagesOfTwo = view->totalPages();

    view->_settleOn(view->itemCount() - 1); // the next slot
    EXPECT_EQ(view->currentChapterPath(), spine[3]);
    EXPECT_EQ(view->currentPage(), 0);
    EXPECT_EQ(view->pagePosition(), 1.0);
    EXPECT_EQ(progress.chapter, spine[3]);
    EXPECT_EQ(progress.page, 1);

    view->_settleOn(0); // the previous slot
    EXPECT_EQ(view->currentChapterPath(), spine[2]);
    EXPECT_EQ(view->currentPage(), pagesOfTwo - 1);
    EXPECT_EQ(progress.page, pagesOfTwo);

    // Settling on an ordinary item only changes the page.
    view->_settleOn(1);
    EXPECT_EQ(view->currentChapterPath(), spine[2]);
    EXPECT_EQ(view->currentPage(), 0);
}

TEST_F(VerticalViewTest, JumpToChapterContainerShowsTheChapterStartAndFlashes)
{
    const QStringList &spine = resolver->spine();
    auto view = makeView(spine.first());
    view->jumpToNode(QStringLiteral("chapter_container_") + spine[3]);
    EXPECT_EQ(view->currentChapterPath(), spine[3]);
    EXPECT_EQ(view->currentPage(), 0);

    // A node on a later page: shown, and its unit flashes for 1.5 s.
    const VerticalTextUnit late = view->units().back();
    view->jumpToNode(late.nodeId, late.offset);
    EXPECT_EQ(view->currentPage(), late.pageIndex);
    EXPECT_EQ(view->flashUnitIndex(), late.index);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->flashUnitIndex().has_value(); }, 3000));

    // A node no unit carries leaves the page as it was, and is still answered.
    QSignalSpy finished(view.get(), &ReadingView::jumpToNodeFinished);
    view->jumpToNode(spine[3] + QStringLiteral("_999999"));
    EXPECT_EQ(view->currentPage(), late.pageIndex);
    EXPECT_EQ(finished.count(), 0); // never from inside the call
    EXPECT_TRUE(finished.wait(1000));
    EXPECT_EQ(finished.takeFirst().at(0).toString(), spine[3] + QStringLiteral("_999999"));

    // An offset past the paragraph's end shows the paragraph's last page.
    view->jumpToNode(view->units().front().nodeId, view->units().front().offset);
    ASSERT_EQ(view->currentPage(), 0);
    view->jumpToNode(late.nodeId, late.offset + 100000);
    EXPECT_EQ(view->currentPage(), late.pageIndex);

    // The container of the chapter shown: back to its start.
    view->jumpToNode(QStringLiteral("chapter_container_") + spine[3]);
    EXPECT_EQ(view->currentChapterPath(), spine[3]);
    EXPECT_EQ(view->currentPage(), 0);
}

TEST_F(VerticalViewTest, AChapterThatFailsToLoadKeepsThePage)
{
    const QStringList &spine = resolver->spine();
    auto view = makeView(spine.first());
    view->jumpToChapter(spine[2]);
    view->jumpToNode(view->units().back().nodeId, view->units().back().offset);
    const int page = view->currentPage();
    EXPECT_NO_THROW(view->jumpToChapter(QStringLiteral("OPS/xhtml/missing.xhtml")));
    EXPECT_NO_THROW(view->jumpToNode(QStringLiteral("OPS/xhtml/missing.xhtml_4")));
    EXPECT_EQ(view->currentChapterPath(), spine[2]);
    EXPECT_EQ(view->currentPage(), page);
    EXPECT_EQ(view->pagePosition(), double(page + 1));
}

TEST_F(VerticalViewTest, IsNodeVisibleForRangesAcrossPages)
{
    auto view = makeView(resolver->spine().first());
    // Find a paragraph spanning at least three pages.
    std::optional<QString> node;
    std::map<int, int> offsetOnPage;
    for (const QString &path : resolver->spine()) {
        view->jumpToChapter(path);
        std::map<QString, std::map<int, int>> pagesOf;
        for (const VerticalTextUnit &u : view->units())
            if (!pagesOf[u.nodeId].count(u.pageIndex))
                pagesOf[u.nodeId][u.pageIndex] = u.offset;
        for (const auto &[id, pages] : pagesOf)
            if (pages.size() >= 3) {
                node = id;
                offsetOnPage = pages;
                break;
            }
        if (node)
            break;
    }
    ASSERT_TRUE(node.has_value());
    auto it = offsetOnPage.begin();
    const int firstPage = it->first, firstOffset = it->second;
    ++it;
    const int middlePage = it->first, middleOffset = it->second;
    ++it;
    const int lastOffset = it->second;
    view->jumpToNode(*node, middleOffset);
    ASSERT_EQ(view->currentPage(), middlePage);

    EXPECT_TRUE(view->isNodeVisible(*node, firstOffset, lastOffset + 1)); // previous page to next page
    EXPECT_TRUE(view->isNodeVisible(*node, middleOffset, middleOffset)); // empty range, start here
    EXPECT_FALSE(view->isNodeVisible(*node, lastOffset, firstOffset));    // end <= start, start elsewhere
    EXPECT_FALSE(view->isNodeVisible(*node, firstOffset, firstOffset + 1));
    EXPECT_NE(firstPage, middlePage);
    // Another chapter's node is never visible.
    const QString other = resolver->spine().first() == view->currentChapterPath() ? resolver->spine().last()
                                                                                    : resolver->spine().first();
    EXPECT_FALSE(view->isNodeVisible(other + QStringLiteral("_1"), 0, 1));
}

TEST_F(VerticalViewTest, RelayoutKeepsTheFirstUnitOfThePageInView)
{
    auto view = makeView(resolver->spine().first());
    const QString chapter = middleChapterWithPages(*view, 6);
    ASSERT_FALSE(chapter.isEmpty());
    const VerticalTextUnit *anchor = nullptr;
    for (const VerticalTextUnit &u : view->units())
        if (u.pageIndex == 4) {
            anchor = &u;
            break;
        }
    ASSERT_NE(anchor, nullptr);
    const QString node = anchor->nodeId;
    const int offset = anchor->offset;
    view->jumpToNode(node, offset);
    ASSERT_EQ(view->currentPage(), 4);

    settings.fontSize = 22;
    view->relayoutWithAnchor();
    int pageNow = -1;
    for (const VerticalTextUnit &u : view->units())
        if (u.nodeId == node && u.offset == offset)
            pageNow = u.pageIndex;
    EXPECT_GT(pageNow, 4); // bigger type, more pages before it
    EXPECT_EQ(view->currentPage(), pageNow);
    EXPECT_EQ(progress.page, pageNow + 1);
}

// A panel opening or closing beside the page changes how many columns a
// page holds: the first character shown stays on the page shown, through
// any number of changes (a panel's slide is many) until the reader turns.
TEST_F(VerticalViewTest, ANewSizeKeepsTheFirstCharacterOnThePage)
{
    auto view = makeView(resolver->spine().first());
    const QString chapter = middleChapterWithPages(*view, 6);
    ASSERT_FALSE(chapter.isEmpty());
    for (const VerticalTextUnit &u : view->units())
        if (u.pageIndex == 4) {
            view->jumpToNode(u.nodeId, u.offset);
            break;
        }
    ASSERT_EQ(view->currentPage(), 4);
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    QList<QSize> sizes{QSize(260, 500), QSize(560, 500), QSize(400, 380), QSize(400, 500)};
    for (int width = 400; width >= 200; width -= 20) // a slide
        sizes << QSize(width, 500);
    for (const QSize size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        view->resize(size);
        int pageNow = -1;
        for (const VerticalTextUnit &u : view->units())
            if (u.nodeId == top->nodeId && u.offset == top->offset)
                pageNow = u.pageIndex;
        ASSERT_GE(pageNow, 0);
        EXPECT_EQ(view->currentPage(), pageNow);
        EXPECT_EQ(view->currentChapterPath(), chapter);
    }
}

// A restyle keeps the first character shown on the page shown: a theme change
// repaints only; new text sizes and margins lay the chapter out again around
// that character. The window rebuilds its side panels on a theme change, so a
// restyle may be followed by a resize back to the same outer size.
TEST_F(VerticalViewTest, ARestyleKeepsTheFirstCharacterOnThePage)
{
    struct Restyle
    {
        const char *name;
        std::function<void(ReaderLayoutSettings &, QString &)> apply;
    };
    const std::vector<Restyle> restyles{
        {"theme", [](ReaderLayoutSettings &, QString &theme) { theme = QStringLiteral("dark"); }},
        {"larger text", [](ReaderLayoutSettings &s, QString &) { s.fontSize = 22; }},
        {"smaller text", [](ReaderLayoutSettings &s, QString &) { s.fontSize = 13; }},
        {"line height", [](ReaderLayoutSettings &s, QString &) { s.lineSpacing = 1.9; }},
        {"wider margins", [](ReaderLayoutSettings &s, QString &) { s.horizontalPadding = 60; }},
        {"taller margins", [](ReaderLayoutSettings &s, QString &) { s.verticalPadding = 50; }},
        {"a larger preset", [](ReaderLayoutSettings &s, QString &) {
             s.fontSize = 24;
             s.lineSpacing = 1.6;
             s.horizontalPadding = 56;
             s.verticalPadding = 28;
         }},
    };
    for (const Restyle &restyle : restyles) {
        SCOPED_TRACE(restyle.name);
        settings = ReaderLayoutSettings{};
        settings.fontSize = 16;
        settings.horizontalPadding = 20;
        settings.verticalPadding = 10;
        themeId = QStringLiteral("light");
        auto view = makeView(resolver->spine().first());
        const QString chapter = middleChapterWithPages(*view, 6);
        ASSERT_FALSE(chapter.isEmpty());
        for (const VerticalTextUnit &u : view->units())
            if (u.pageIndex == 4) {
                view->jumpToNode(u.nodeId, u.offset);
                break;
            }
        ASSERT_EQ(view->currentPage(), 4);
        const auto top = view->getTopVisiblePosition();
        ASSERT_TRUE(top);
        auto pageOf = [&](const SelectionPosition &p) {
            for (const VerticalTextUnit &u : view->units())
                if (u.nodeId == p.nodeId && u.offset == p.offset)
                    return u.pageIndex;
            return -1;
        };

        const QString themeBefore = themeId;
        restyle.apply(settings, themeId);
        if (themeId != themeBefore)
            emit sources.themeIdChanged();
        else {
            emit sources.settingsChanged();
            view->relayoutWithAnchor(); // as the reader screen does on a settings change
        }
        EXPECT_EQ(view->currentPage(), pageOf(*top));
        EXPECT_EQ(view->currentChapterPath(), chapter);
        // The page is the view less the margins now set.
        EXPECT_EQ(view->pageSize(), QSizeF(400 - 2 * settings.horizontalPadding, 500 - 2 * settings.verticalPadding));

        // The side panels are built again: the view narrows and widens back,
        // keeping the character now first and ending on the same page.
        const int restyledPage = view->currentPage();
        const auto first = view->getTopVisiblePosition();
        ASSERT_TRUE(first);
        for (const QSize size : {QSize(300, 500), QSize(400, 500)}) {
            view->resize(size);
            EXPECT_EQ(view->currentPage(), pageOf(*first)) << size.width();
        }
        EXPECT_EQ(view->currentPage(), restyledPage);
        EXPECT_EQ(view->currentPage(), pageOf(*top));
        EXPECT_EQ(view->currentChapterPath(), chapter);
    }
}

// Titles in 『』 are marked on the page as in the horizontal views, and the
// unit under a click names the title and its paragraph for the mention sheet.
TEST_F(VerticalViewTest, BookTitlesAreMarkedAndFoundUnderAUnit)
{
    QString cover;
    for (const QString &path : resolver->spine())
        if (path.endsWith(QString::fromUtf8("表紙.xhtml")))
            cover = path;
    ASSERT_FALSE(cover.isEmpty());
    auto view = makeView(cover);
    const VerticalTextUnit *inTitle = nullptr;
    for (const VerticalTextUnit &u : view->units())
        if (!inTitle && u.text == QString::fromUtf8("輩"))
            inTitle = &u;
    ASSERT_NE(inTitle, nullptr);
    const auto hit = view->getBookMentionAt(*inTitle);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->title, QString::fromUtf8("吾輩は猫である"));
    EXPECT_TRUE(hit->paragraph.contains(QString::fromUtf8("『吾輩は猫である』")));
    // Painted on the page that shows it.
    const int item = inTitle->pageIndex + (view->hasPreviousSlot() ? 1 : 0);
    const auto painter = view->painterForItem(item);
    ASSERT_TRUE(painter);
    QStringList titles;
    for (const Highlight &h : painter->highlights)
        if (h.id.startsWith(QStringLiteral("book_mention_")))
            titles << h.text.value_or(QString());
    EXPECT_TRUE(titles.contains(QString::fromUtf8("『吾輩は猫である』")) || titles.contains(QString::fromUtf8("吾輩は猫である")))
        << titles.join(u',').toStdString();
    view->jumpToNode(inTitle->nodeId, inTitle->offset);
    for (const char *theme : {"light", "true_dark_red"}) {
        themeId = QString::fromLatin1(theme);
        emit sources.themeIdChanged();
        saveWidgetSnapshot(view.get(), QStringLiteral("vertical_view_mentions_") + themeId);
    }
    // A unit of an ordinary paragraph is no mention.
    for (const VerticalTextUnit &u : view->units())
        if (u.nodeId != inTitle->nodeId && !u.text.isEmpty()) {
            EXPECT_FALSE(view->getBookMentionAt(u)) << u.nodeId.toStdString();
            break;
        }
}

// The seam slots paint the neighbours' pages at the size shown, whether the
// event loop has run since the jump or text-size change (the neighbours laid
// out after the page was painted) or not (laid out when the seam is asked).
TEST_F(VerticalViewTest, SeamSlotsShowTheNeighboursAtTheCurrentSize)
{
    const QStringList &spine = resolver->spine();
    for (const QString &path : {spine[1], spine[2], spine[3]})
        resolver->getChapter(path); // cached neighbours are laid out, not parsed in the background
    const QColor paper(Qt::white);
    // The previous chapter's last page and the next chapter's first page, as
    // a view showing each of them paints it.
    auto neighbourPages = [&] {
        auto other = makeView(spine[1]);
        other->jumpToChapter(spine[1], true);
        const QImage last = other->renderItem(other->itemCount() - 2, paper);
        other->jumpToChapter(spine[3]);
        return std::pair(last, other->renderItem(1, paper));
    };
    for (const bool eventLoopRan : {false, true}) {
        SCOPED_TRACE(eventLoopRan ? "after the event loop ran" : "before the event loop ran");
        settings.fontSize = 16;
        auto view = makeView(spine.first());
        view->jumpToChapter(spine[2]);
        auto [previousLast, nextFirst] = neighbourPages();
        if (eventLoopRan) {
            view->grab(); // the page is painted, then the neighbours are laid out
            QTest::qWait(50);
        }
        EXPECT_EQ(view->renderItem(0, paper), previousLast);
        EXPECT_EQ(view->renderItem(view->itemCount() - 1, paper), nextFirst);

        settings.fontSize = 24;
        view->relayoutWithAnchor();
        std::tie(previousLast, nextFirst) = neighbourPages();
        if (eventLoopRan) {
            view->grab();
            QTest::qWait(50);
        }
        EXPECT_EQ(view->renderItem(view->itemCount() - 1, paper), nextFirst);
        EXPECT_EQ(view->renderItem(0, paper), previousLast);

        // Turning on through the seam shows that same page as the chapter's first.
        view->_settleOn(view->itemCount() - 1);
        EXPECT_EQ(view->currentChapterPath(), spine[3]);
        EXPECT_EQ(view->renderItem(1, paper), nextFirst);
    }
}

// Turning into a neighbour shows the layout the seam painted instead of
// laying the chapter out again, and the chapter left stays laid out as the
// other neighbour; after a text-size change (no re-layout asked for) the
// chapter turned into is laid out at the new size, never shown stale.
TEST_F(VerticalViewTest, TurningIntoANeighbourReusesItsLayoutOnlyWhileTheSizeIsTheSame)
{
    const QStringList &spine = resolver->spine();
    for (const QString &path : {spine[1], spine[2], spine[3], spine[4]})
        resolver->getChapter(path);
    // The units a view showing `chapter` at the current text size lays out.
    auto freshUnits = [&](const QString &chapter) {
        auto other = makeView(chapter);
        return other->units();
    };
    settings.fontSize = 16;
    auto view = makeView(spine.first());
    view->jumpToChapter(spine[2]);
    view->renderItem(0, Qt::white); // a seam painted: both neighbours laid out
    const VerticalLayoutEngine::UnitList shownTwo = view->units();

    struct Step
    {
        const char *name;
        bool forward;
        double fontSize;
        QString expected;
        bool reused;
    };
    const Step steps[] = {
        {"forward into the next chapter", true, 16, spine[3], true},
        {"back into the chapter just left", false, 16, spine[2], true},
        {"forward after a text-size change", true, 20, spine[3], false},
        {"back again at that size", false, 20, spine[2], true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        settings.fontSize = step.fontSize;
        const int layoutsBefore = view->_layoutCount();
        view->_settleOn(step.forward ? view->itemCount() - 1 : 0);
        ASSERT_EQ(view->currentChapterPath(), step.expected);
        EXPECT_EQ(view->_layoutCount() - layoutsBefore, step.reused ? 0 : 1);
        EXPECT_EQ(view->units(), freshUnits(step.expected));
        EXPECT_EQ(view->currentPage(), step.forward ? 0 : view->totalPages() - 1);
        view->renderItem(0, Qt::white); // the neighbours for the next step
    }
    settings.fontSize = 16;
    view->jumpToChapter(spine[2]);
    EXPECT_EQ(view->units(), shownTwo);
}

// The cover (the first chapter) holds pictures: laid out as the previous
// neighbour, their decodes end after the view has turned into it, and the
// chapter shown then gives each its real proportions (undecoded, a picture
// takes the full width and 0.35 of the height).
TEST_F(VerticalViewTest, PicturesDecodedAfterTheirChapterWasTurnedIntoShowAtTheirSize)
{
    const QStringList &spine = resolver->spine();
    resolver->getChapter(spine[0]);
    auto view = makeView(spine[1]);
    view->renderItem(0, Qt::white); // the previous seam: the cover laid out, its pictures decoding
    view->_settleOn(0);
    ASSERT_EQ(view->currentChapterPath(), spine[0]);
    auto atTheirSize = [&] {
        int pictures = 0;
        for (const VerticalTextUnit &u : view->units()) {
            if (!u.picture)
                continue;
            ++pictures;
            const VerticalImageRecord &p = *u.picture;
            if (!p.isDecoded() || p.intrinsicHeight <= 0
                || std::abs(u.rect.width() / u.rect.height() - p.intrinsicWidth / p.intrinsicHeight) > 0.02)
                return false;
        }
        return pictures == 2;
    };
    EXPECT_TRUE(QTest::qWaitFor(atTheirSize, 10000));
}

TEST_F(VerticalViewTest, WheelTurnsOnePagePerGapAndOnlyForVerticalScrolls)
{
    auto view = makeView(resolver->spine().first());
    const QString chapter = middleChapterWithPages(*view, 3);
    view->jumpToChapter(chapter);
    const int count = view->itemCount();
    ASSERT_EQ(view->pagePosition(), 1.0);

    view->_handleWheelPageTurn(QPointF(0, 120), count);
    nowMs += 100;
    view->_handleWheelPageTurn(QPointF(0, 120), count); // within 280 ms: ignored
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->pagePosition() == 2.0; }, 2000));
    EXPECT_EQ(view->currentPage(), 1);

    nowMs += 1000;
    view->_handleWheelPageTurn(QPointF(200, 120), count); // mostly horizontal: ignored
    QTest::qWait(250);
    EXPECT_EQ(view->pagePosition(), 2.0);

    view->setSelecting(true);
    view->_handleWheelPageTurn(QPointF(0, 120), count);
    QTest::qWait(250);
    EXPECT_EQ(view->pagePosition(), 2.0);
    view->setSelecting(false);

    // Backwards to the first page, then onto the previous slot, which switches chapter.
    nowMs += 1000;
    view->_handleWheelPageTurn(QPointF(0, -120), count);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->pagePosition() == 1.0; }, 2000));
    const int before = int(resolver->spine().indexOf(chapter));
    nowMs += 1000;
    view->_handleWheelPageTurn(QPointF(0, -120), count);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->currentChapterPath() == resolver->spine()[before - 1]; }, 2000));
}

TEST_F(VerticalViewTest, WheelPastTheLastItemDoesNothing)
{
    const QStringList &spine = resolver->spine();
    auto view = makeView(spine.first());
    view->jumpToChapter(spine.last(), true);
    const double at = view->pagePosition();
    view->_handleWheelPageTurn(QPointF(0, 120), view->itemCount());
    QTest::qWait(250);
    EXPECT_EQ(view->pagePosition(), at);
    EXPECT_EQ(view->currentChapterPath(), spine.last());
}

// --- marks, hit testing, selection --------------------------------------

VerticalLayoutEngine::UnitList sampleUnits()
{
    // Node c_1: offsets 0..4 at indices 0..4, then node c_2: offsets 0..2 at 5..7.
    VerticalLayoutEngine::UnitList units;
    for (int i = 0; i < 8; ++i) {
        VerticalTextUnit u;
        u.index = i;
        u.nodeId = i < 5 ? "c_1" : "c_2";
        u.offset = i < 5 ? i : i - 5;
        u.text = QStringLiteral("字");
        u.rect = QRectF(100, 10 + 20 * i, 16, 16);
        units.push_back(u);
    }
    return units;
}

struct IndexCase
{
    const char *name;
    QString node;
    int offset;
    bool isEnd;
    std::optional<int> expected;
};

class OffsetToIndexTest : public ::testing::TestWithParam<IndexCase>
{
};

TEST_P(OffsetToIndexTest, MapsSelectionEndsToUnits)
{
    const IndexCase &c = GetParam();
    EXPECT_EQ(VerticalReaderView::_localOffsetToGlobalIndex(sampleUnits(), c.node, c.offset, c.isEnd), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, OffsetToIndexTest,
    ::testing::Values(IndexCase{"StartAtAUnit", "c_1", 2, false, 2},
                      IndexCase{"StartAfterTheLastUnitTakesTheLast", "c_1", 9, false, 4},
                      IndexCase{"EndIsTheUnitBeforeTheExclusiveEnd", "c_1", 3, true, 2},
                      IndexCase{"EndAtOffsetZeroTakesTheFirstUnit", "c_2", 0, true, 5},
                      IndexCase{"EndPastTheParagraph", "c_2", 10, true, 7},
                      IndexCase{"NodeWithoutUnits", "c_9", 0, false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VerticalHitTest, NearestBoxWithin45Pixels)
{
    const VerticalLayoutEngine::UnitList units = sampleUnits();
    // Unit 0: (100, 10)-(116, 26). 44 px right of it hits; 45 px does not.
    auto hit = VerticalReaderView::_nearestUnit(units, 116 + 44, 18);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->index, 0);
    EXPECT_FALSE(VerticalReaderView::_nearestUnit(units, 116 + 45, 18).has_value());
    EXPECT_FALSE(VerticalReaderView::_nearestUnit(units, 100 - 45, 18).has_value());
    // Diagonal: 30² + 34² = 2056 ≥ 2025 misses.
    EXPECT_FALSE(VerticalReaderView::_nearestUnit(units, 116 + 30, 10 - 34).has_value());

    // Overlapping boxes: the first on the page wins.
    VerticalLayoutEngine::UnitList overlap = sampleUnits();
    overlap[1].rect = overlap[0].rect;
    EXPECT_EQ(VerticalReaderView::_nearestUnit(overlap, 108, 18)->index, 0);
    EXPECT_FALSE(VerticalReaderView::_nearestUnit({}, 0, 0).has_value());
}

TEST(VerticalHitTest, RunsAndUprightPairsAnswerTheCharacterUnderThePoint)
{
    // A rotated run advances downwards; an upright pair sits side by side.
    VerticalTextUnit run;
    run.text = QStringLiteral("inline");
    run.offset = 44;
    run.isRotatedRun = true;
    run.rect = QRectF(100, 50, 18, 60);
    VerticalTextUnit pair;
    pair.text = QStringLiteral("12");
    pair.isUprightPair = true;
    pair.rect = QRectF(100, 200, 18, 18);
    VerticalTextUnit single;
    single.text = QStringLiteral("字");
    single.rect = QRectF(100, 300, 18, 18);
    for (const VerticalTextUnit &unit : {run, pair}) {
        SCOPED_TRACE(unit.text.toStdString());
        double along = -1;
        for (int k = 0; k < unit.text.size(); ++k) {
            const QRectF r = VerticalReaderView::_unitCharactersRect(unit, k, k + 1);
            EXPECT_TRUE(unit.rect.adjusted(-0.01, -0.01, 0.01, 0.01).contains(r));
            EXPECT_GT(unit.isRotatedRun ? r.top() : r.left(), along) << "characters follow each other";
            along = unit.isRotatedRun ? r.top() : r.left();
            EXPECT_EQ(VerticalReaderView::_unitCharacterAt(unit, r.center()), k);
        }
        EXPECT_EQ(VerticalReaderView::_unitCharactersRect(unit, 0, int(unit.text.size())), unit.rect);
        // Points outside the box clamp to the first or last character.
        EXPECT_EQ(VerticalReaderView::_unitCharacterAt(unit, unit.rect.topLeft() - QPointF(5, 5)), 0);
        EXPECT_EQ(VerticalReaderView::_unitCharacterAt(unit, unit.rect.bottomRight() + QPointF(5, 5)),
                  unit.text.size() - 1);
    }
    EXPECT_EQ(VerticalReaderView::_unitCharactersRect(single, 0, 1), single.rect);
    EXPECT_EQ(VerticalReaderView::_unitCharacterAt(single, single.rect.center()), 0);
}

TEST_F(VerticalViewTest, HitTestAndSelectionPositionInViewCoordinates)
{
    auto view = makeView(resolver->spine().first());
    view->jumpToChapter(resolver->spine()[2]);
    const VerticalTextUnit first = view->units().front();
    const QPointF origin(20, 10); // padding, no insets
    const QRectF box = first.rect.translated(origin);

    auto hit = view->hitTestUnit(box.center());
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->index, first.index);
    // The same through the reading-view interface.
    const ReadingView &reading = *view;
    const auto layoutHit = reading.hitTest(box.center());
    ASSERT_TRUE(layoutHit.has_value());
    EXPECT_EQ(layoutHit->nodeId, first.nodeId);
    EXPECT_EQ(layoutHit->offset, first.offset);
    EXPECT_EQ(layoutHit->boxRect, box);
    EXPECT_EQ(reading.rangeRects(first.nodeId, first.offset, first.offset + 1), QList<QRectF>{box});
    ASSERT_FALSE(reading.visibleParagraphs().isEmpty());
    EXPECT_EQ(reading.visibleParagraphs().first().nodeId, first.nodeId);

    const QPointF upper(box.center().x(), box.top() + 1);
    const QPointF lower(box.center().x(), box.bottom() - 1);
    EXPECT_EQ(view->unitToSelectionPosition(first, upper),
              (SelectionPosition{first.nodeId, first.offset, first.text, first.offset}));
    EXPECT_EQ(view->unitToSelectionPosition(first, lower).offset, first.offset + 1);
}

TEST_F(VerticalViewTest, SelectionIndicesIgnoreDirectionAndCollapse)
{
    auto view = makeView(resolver->spine().first());
    view->jumpToChapter(resolver->spine()[2]);
    const VerticalTextUnit u = view->units()[10];
    const QString n = u.nodeId;
    const SelectionPosition a{n, u.offset, std::nullopt, std::nullopt};
    const SelectionPosition b{n, u.offset + 3, std::nullopt, std::nullopt};

    selection = SelectionState{a, a};
    EXPECT_FALSE(view->_selectionStartIndex().has_value());
    EXPECT_FALSE(view->getSelectionBoundingBox().has_value());

    selection = SelectionState{a, b};
    const auto forward = std::make_pair(view->_selectionStartIndex(), view->_selectionEndIndex());
    selection = SelectionState{b, a};
    EXPECT_EQ(std::make_pair(view->_selectionStartIndex(), view->_selectionEndIndex()), forward);
    EXPECT_EQ(forward.first, u.index);

    // The box of the selected units on the page, in view coordinates.
    const auto box = view->getSelectionBoundingBox();
    ASSERT_TRUE(box.has_value());
    EXPECT_TRUE(box->contains(u.rect.translated(20, 10).center()));

    // An end in a node without units (another chapter) has no index: nothing to paint.
    selection = SelectionState{SelectionPosition{"elsewhere_1", 0, {}, {}}, b};
    EXPECT_FALSE(view->_selectionStartIndex().has_value() && view->_selectionEndIndex().has_value());
    EXPECT_FALSE(view->getSelectionBoundingBox().has_value());
}

DictionaryLookupSyncRecord lookup(const QString &uuid, const std::optional<QString> &context)
{
    DictionaryLookupSyncRecord r;
    r.uuid = uuid;
    r.term = QStringLiteral("term-") + uuid;
    r.contextJson = context;
    return r;
}

TEST_F(VerticalViewTest, LookupMarksComeOnlyFromWellFormedContextsOfTheChapter)
{
    auto view = makeView(resolver->spine().first());
    const QString c = QStringLiteral("OPS/xhtml/a.xhtml");
    const QString ok = QStringLiteral(
        R"({"startNodeId":"OPS/xhtml/a.xhtml_3","startOffsetInNode":2,"endNodeId":"OPS/xhtml/a.xhtml_4","endOffsetInNode":1})");
    lookups = {lookup("none", std::nullopt),
               lookup("garbage", QStringLiteral("{not json")),
               lookup("array", QStringLiteral("[1,2]")),
               lookup("missing", QStringLiteral(R"({"startNodeId":"OPS/xhtml/a.xhtml_3","startOffsetInNode":2,"endNodeId":"OPS/xhtml/a.xhtml_4"})")),
               lookup("stringOffset", QStringLiteral(R"({"startNodeId":"OPS/xhtml/a.xhtml_3","startOffsetInNode":"2","endNodeId":"OPS/xhtml/a.xhtml_4","endOffsetInNode":1})")),
               lookup("otherChapter", QStringLiteral(R"({"startNodeId":"OPS/xhtml/b.xhtml_3","startOffsetInNode":2,"endNodeId":"OPS/xhtml/a.xhtml_4","endOffsetInNode":1})")),
               lookup("good", ok)};
    highlights = {Highlight{"h1", c + "_1", 0, c + "_1", 5, 0xFFFFEB3B, std::nullopt, std::nullopt}};
    const QList<Highlight> marks = view->_getHighlightsForChapterWithLookups(c);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].id, "h1");
    EXPECT_EQ(marks[1], (Highlight{"dict_good", c + "_3", 2, c + "_4", 1, 0xFF9E9E9E, std::nullopt,
                                   QStringLiteral("term-good")}));
}

TEST_F(VerticalViewTest, ReadAloudMarkOnlyForANodeOfTheChapter)
{
    auto view = makeView(resolver->spine().first());
    const QString c = QStringLiteral("OPS/xhtml/a.xhtml");
    const ReaderThemePalette palette = view->palette();
    readAloud = {true, c + "_7", 3, 9};
    QList<Highlight> marks = view->_getHighlightsForChapter(c, palette);
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(marks[0].id, "tts_play_highlight");
    EXPECT_EQ(marks[0].startOffset, 3);
    EXPECT_EQ(marks[0].endOffset, 9);
    EXPECT_EQ(marks[0].color, palette.readAloudHighlight.rgba());

    for (const auto &state : {VerticalReaderSources::ReadAloud{true, QStringLiteral("nounderscore"), 0, 1},
                              VerticalReaderSources::ReadAloud{true, QStringLiteral("OPS/xhtml/b.xhtml_7"), 0, 1},
                              VerticalReaderSources::ReadAloud{false, c + "_7", 0, 1}}) {
        readAloud = state;
        EXPECT_TRUE(view->_getHighlightsForChapter(c, palette).isEmpty());
    }
}

TEST_F(VerticalViewTest, HighlightSessionAndCursorUnderAUnit)
{
    auto view = makeView(resolver->spine().first());
    view->jumpToChapter(resolver->spine()[2]);
    const VerticalTextUnit u = view->units()[5];
    highlights = {Highlight{"h1", u.nodeId, u.offset, u.nodeId, u.offset + 2, 0xFFFFEB3B, {}, {}}};
    readAloud = {true, u.nodeId, 0, 1000}; // never reported as a highlight under a unit
    const VerticalTextUnit atEnd = view->units()[7];
    ASSERT_EQ(atEnd.nodeId, u.nodeId);
    EXPECT_EQ(view->getHighlightAt(u)->id, "h1");
    EXPECT_FALSE(view->getHighlightAt(atEnd).has_value()); // the end is exclusive

    AISessionAnchor s;
    s.id = "ai-1";
    s.startPosition = SelectionPosition{atEnd.nodeId, atEnd.offset, {}, {}};
    s.endPosition = SelectionPosition{atEnd.nodeId, atEnd.offset + 1, {}, {}};
    AISessionAnchor open = s;
    open.id = "no-end";
    open.endPosition.reset();
    sessions = {open, s};
    EXPECT_EQ(view->getAISessionIdAt(atEnd), "ai-1");
    EXPECT_FALSE(view->getAISessionIdAt(u).has_value());

    const QPointF origin(20, 10);
    view->_handleHover(u.rect.translated(origin).center());
    EXPECT_EQ(view->_cursorShape(), Qt::PointingHandCursor);
    view->_handleHover(view->units()[20].rect.translated(origin).center());
    EXPECT_EQ(view->_cursorShape(), Qt::IBeamCursor);
    view->_handleHover(QPointF(-500, -500));
    EXPECT_EQ(view->_cursorShape(), Qt::ArrowCursor);
    view->_handleExit();
    EXPECT_EQ(view->_cursorShape(), Qt::IBeamCursor);
}

TEST_F(VerticalViewTest, SnapshotsInLightAndTrueDark)
{
    auto view = makeView(resolver->spine().first());
    view->resize(640, 800);
    view->jumpToChapter(resolver->spine()[2]);
    const VerticalTextUnit u = view->units()[40];
    highlights = {Highlight{"h1", u.nodeId, u.offset, u.nodeId, u.offset + 6, 0xFFFFEB3B, {}, {}}};
    lookups = {lookup("w", QStringLiteral(R"({"startNodeId":"%1","startOffsetInNode":%2,"endNodeId":"%1","endOffsetInNode":%3})")
                               .arg(u.nodeId).arg(u.offset + 10).arg(u.offset + 13))};
    lookups[0].term = QStringLiteral("漢字");
    EXPECT_FALSE(saveWidgetSnapshot(view.get(), "vertical_view_light").isEmpty());
    themeId = QStringLiteral("true_dark_red");
    emit sources.themeIdChanged();
    EXPECT_FALSE(saveWidgetSnapshot(view.get(), "vertical_view_true_dark").isEmpty());
}

} // namespace
