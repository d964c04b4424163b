// The paginated view on real books, offscreen.
#include "core/database/app_database.h"
#include "reader_stores/book_mention_resource_service.h"
#include "epub/epub_v2_resolver.h"
#include "layout/views/paged_book_layout.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/reader_page_turn_stack.h"
#include "layout/views/vertical_reader_sources.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"
#include "support/fixture_books.h"
#include "support/zip_builder.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <map>

namespace {

// Books load once per test program; chapters are parsed on demand.
EpubV2Resolver &sharedBook(const QString &fixture)
{
    static std::map<QString, EpubV2Resolver *> books;
    // operator[] inserts a null pointer for a fixture not asked for before, and the reference lets
    // the assignment below fill the map entry itself.
    auto &slot = books[fixture];
    if (!slot) {
        slot = new EpubV2Resolver(qApp); // a child of the application: deleted with its queued work
        QFile file(fixturePath(fixture));
        // If the file cannot be opened, the resolver stays in the map without a book, and later
        // calls return that same one without another try.
        if (file.open(QIODevice::ReadOnly))
            QCoro::waitFor(slot->load(file.readAll()));
    }
    return *slot;
}

const QString kEnglish = QStringLiteral("books/epub/Metamorphosis-jackson.epub");
const QString kRightToLeft = QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub");

// The fields are the state the view reads: SetUp gives `sources` lambdas that capture `this`, so a
// test changes a field and, where the view has to react, emits the matching signal of `sources`.
// makeView builds the view and the wait helpers run the event loop until it has measured its
// chapter. The views are locals of the tests, so they are destroyed before the `sources` they
// point to.
class PagedViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QUORVEL_SKIP_WITHOUT_FIXTURES();
        // Numbers in the tests rest on these paddings: 20 on the left and right takes 40 off a
        // width, 16 above and below takes 32 off a height.
        settings.fontSize = 16;
        settings.horizontalPadding = 20;
        settings.verticalPadding = 16;
        sources.settings = [this] { return settings; };
        sources.themeId = [] { return QStringLiteral("light"); };
        sources.highlights = [this](const QString &c, const std::optional<QString> &) {
            QList<Highlight> out;
            // A node id is the chapter path, an underscore and a number. Cutting the last part
            // only keeps underscores in the path: "a_b.html_12" gives "a_b.html".
            for (const Highlight &h : highlights)
                if (h.startNodeId.section(u'_', 0, -2) == c)
                    out << h;
            return out;
        };
        sources.lookups = [this](const std::optional<QString> &) { return lookups; };
        sources.readAloud = [this] { return readAloud; };
    }

    // Returns before the chapter is measured, so callers wait with waitMeasured when they need
    // pages. As a side effect it sets `resolver`, which chapterWithPages and the tests use to look
    // up the spine.
    std::unique_ptr<PaginatedHorizontalReaderView> makeView(const QString &book, int chapter,
                                                            std::optional<QString> initialNode = std::nullopt,
                                                            QSize size = QSize(480, 640))
    {
        resolver = &sharedBook(book);
        PaginatedHorizontalReaderView::Options options;
        options.bookUuid = QStringLiteral("book-1");
        options.initialChapterIndex = chapter;
        options.initialNodeId = initialNode;
        auto view = std::make_unique<PaginatedHorizontalReaderView>(resolver, &sources, options);
        // The view's time stands still unless a test moves nowMs, so the gap between two input
        // events does not depend on how fast the machine runs.
        view->_setClockForTesting([this] { return nowMs; });
        view->resize(size);
        // Must be set before show(): the widget then gets its show and layout handling without a
        // window appearing on the screen.
        view->setAttribute(Qt::WA_DontShowOnScreen, true);
        view->show();
        return view;
    }

    // The current chapter is measured to its end (not only up to the page shown).
    static bool wholeMeasured(const PaginatedHorizontalReaderView &view)
    {
        return view.controller().current().isMeasured() && !view.controller().isMeasuredInPart();
    }

    // Waits until the current chapter is measured and the view is at rest.
    static bool waitMeasured(PaginatedHorizontalReaderView &view)
    {
        // Runs the event loop while it polls, which the measuring needs to get on. After 10 s it
        // returns false, which most callers turn into a failed assertion.
        return QTest::qWaitFor([&] { return wholeMeasured(view); }, 10000);
    }

    // Waits until `path` is the current chapter and measured.
    static bool waitChapter(PaginatedHorizontalReaderView &view, const QString &path)
    {
        // The path is compared as well because, just after a jump, the former chapter may still be
        // current and fully measured, and wholeMeasured alone would accept it.
        return QTest::qWaitFor([&] { return view.currentChapterPath() == path && wholeMeasured(view); }, 10000);
    }

    // The first chapter of the spine (after `from`) with at least `pages` pages.
    int chapterWithPages(PaginatedHorizontalReaderView &view, int pages, int from = 1)
    {
        const QStringList &spine = resolver->spine();
        // The loop stops before the last spine item, so a chapter found here has one after it and
        // callers may use `chapter + 1`. The view is left showing the chapter found; one that is
        // not measured in time is passed over.
        for (int i = from; i + 1 < spine.size(); ++i) {
            view.jumpToChapter(spine[i]);
            if (waitChapter(view, spine[i]) && view.pageCount() >= pages)
                return i;
        }
        // Callers must check for -1 before they use the result as a spine index.
        return -1;
    }

    EpubV2Resolver *resolver = nullptr;
    VerticalReaderSources sources;
    ReaderLayoutSettings settings;
    QList<Highlight> highlights;
    QList<DictionaryLookupSyncRecord> lookups;
    VerticalReaderSources::ReadAloud readAloud;
    qint64 nowMs = 1'000'000;
};

TEST_F(PagedViewTest, OpensOnTheFirstPageAndShowsIt)
{
    auto view = makeView(kEnglish, 3);
    QSignalSpy pages(view.get(), &ReadingView::pageChanged);
    EXPECT_EQ(view->pagePosition(), 1.0) << "item 0 is the previous chapter's last page";
    EXPECT_FALSE(view->getTopVisiblePosition()) << "nothing before measurement";
    ASSERT_TRUE(waitMeasured(*view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->getTopVisiblePosition().has_value(); }, 5000));
    // The two extra items are one on either side for the neighbouring chapters: 5 pages make 7
    // items, with the chapter's own pages at items 1 to 5. pageIndex() counts from 0 within the
    // chapter, so at rest pagePosition() is pageIndex() + 1.
    EXPECT_EQ(view->itemCount(), view->pageCount() + 2);
    ASSERT_FALSE(pages.isEmpty());
    // Only the last signal is compared, since a count sent before the measuring ended need not be
    // the final one. The assertion above matters because last() needs a non-empty list.
    const QList<QVariant> last = pages.last();
    EXPECT_EQ(last.at(0).toString(), resolver->spine()[3]);
    EXPECT_EQ(last.at(2).toInt(), view->pageCount());
    EXPECT_FALSE(view->visibleParagraphs().isEmpty());
    const QString shot = saveWidgetSnapshot(view.get(), QStringLiteral("paged_view_page"));
    EXPECT_FALSE(shot.isEmpty());
}

TEST_F(PagedViewTest, PageContentReservesTheBottomBandAbove100Px)
{
    struct Case
    {
        int height;
        qreal contentHeight;
    };
    // At 100 only the padding of 32 comes off, leaving 68. One pixel more brings in the band of 24
    // and leaves 45, and 640 leaves 584. The pair 100 and 101 pins the limit to the exact pixel.
    for (const Case &k : {Case{100, 100 - 32.0}, Case{101, 101 - 32.0 - 24.0}, Case{640, 640 - 32.0 - 24.0}}) {
        SCOPED_TRACE(k.height);
        auto view = makeView(kEnglish, 0, std::nullopt, QSize(300, k.height));
        EXPECT_EQ(view->pageContentSize(), QSizeF(300 - 40.0, k.contentHeight));
    }
}

TEST_F(PagedViewTest, WheelTurnsOnePagePerBurstAndSettles)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    // Three pages leave room for a wrong second turn: it would land on index 2 of this chapter
    // instead of crossing into the next one.
    const int chapter = chapterWithPages(*view, 3);
    ASSERT_GE(chapter, 0);
    QTest::qWait(20);
    const qreal start = view->pagePosition();
    view->_handleWheelPageTurn(QPointF(0, 120));
    // Moves the view's clock, not real time: the second event comes exactly 100 ms after the first
    // and must not add a turn.
    nowMs += 100;
    view->_handleWheelPageTurn(QPointF(0, 120)); // the same burst
    // Index 1 alone could hold while the pager is still moving; waiting for it to come to rest
    // lets the position below be compared as a whole number.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageIndex() == 1 && !view->controller().isPagerBusy(); }, 3000));
    EXPECT_EQ(view->pagePosition(), start + 1);
    EXPECT_EQ(view->pageIndex(), 1);
}

TEST_F(PagedViewTest, CrossingIntoTheNextChapterByKeys)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    const int chapter = chapterWithPages(*view, 2);
    ASSERT_GE(chapter, 0);
    // With true the chapter opens on its last page, as the wait below requires, so a single key
    // press is enough to leave it.
    view->jumpToChapter(resolver->spine()[chapter], true);
    ASSERT_TRUE(waitChapter(*view, resolver->spine()[chapter]));
    // The pager itself on the last page (it follows in the next layout pass).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->pageIndex() == view->pageCount() - 1 && view->pagePosition() == view->pageCount(); }, 5000));
    // Wait for the next chapter to be measured so the seam shows real text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->controller().next().isMeasured(); }, 10000));
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // sendEvent delivers the key straight to the view before it returns, so the view needs no
    // keyboard focus and the event can live on the stack.
    QApplication::sendEvent(view.get(), &right);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->currentChapterPath() == resolver->spine()[chapter + 1]; }, 3000));
    EXPECT_EQ(view->pageIndex(), 0);
    // The crossing moved the pager on to the item after the last page, yet the position is 1
    // again: items are now counted from the new chapter.
    EXPECT_EQ(view->pagePosition(), 1.0);
}

TEST_F(PagedViewTest, RightToLeftBookRunsThePagerReversed)
{
    auto view = makeView(kRightToLeft, 2);
    EXPECT_TRUE(view->isRightToLeft());
    // The direction names the way the pages move, not the way the book is read, so a right-to-left
    // book has leftToRight here.
    EXPECT_EQ(view->turnDirection(), ReaderPageTurnDirection::leftToRight);
    ASSERT_TRUE(waitMeasured(*view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageTurnStack()->isVisible(); }, 2000));
    EXPECT_EQ(view->pageTurnStack()->direction(), ReaderPageTurnDirection::leftToRight);
    const int chapter = chapterWithPages(*view, 2);
    ASSERT_GE(chapter, 0);
    QTest::qWait(20);
    // The left arrow reads on in a right-to-left book.
    QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(view.get(), &left);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageIndex() == 1 && !view->controller().isPagerBusy(); }, 3000));
    // Mid-turn picture for a person to look at.
    view->dragTo(view->pagePosition() + 0.35);
    saveWidgetSnapshot(view.get(), QStringLiteral("paged_view_rtl_mid_turn"));
    // Page index 1 rests at item 2, and the drag took it to 2.35. That is too little for a turn,
    // so settling goes back to item 2 and the index stays 1.
    view->settle();
    EXPECT_EQ(view->pageIndex(), 1);
}

TEST_F(PagedViewTest, TouchpadSwipeDragsAndSettles)
{
    struct Case
    {
        const char *name;
        QString book;
        // The four events add up: 40 px each make 160, a third of the 480 px view, which turns the
        // page; 10 px each make 40, a twelfth, which does not. The sign depends on the book, as a
        // right-to-left one reads on with a movement to the right.
        int dx; // finger movement per event, 4 events
        int expectedPageStep;
    };
    const Case cases[] = {
        {"left-to-right book, swipe left reads on", kEnglish, -40, 1},
        {"right-to-left book, swipe right reads on", kRightToLeft, 40, 1},
        {"a nudge stays", kEnglish, -10, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        auto view = makeView(k.book, 0);
        ASSERT_TRUE(waitMeasured(*view));
        const int chapter = chapterWithPages(*view, 3);
        ASSERT_GE(chapter, 0);
        QTest::qWait(20);
        const int page = view->pageIndex();
        // Sends one wheel event of a touchpad gesture. A gesture has to run ScrollBegin, updates,
        // ScrollEnd; the page is dragged during the updates and settles after the end.
        auto send = [&](Qt::ScrollPhase phase, int dx) {
            const QPointF at(100, 100);
            QWheelEvent e(at, view->mapToGlobal(at), QPoint(dx, 0), QPoint(dx, 0), Qt::NoButton, Qt::NoModifier,
                          phase, false);
            QApplication::sendEvent(view.get(), &e);
        };
        send(Qt::ScrollBegin, 0);
        for (int i = 0; i < 4; ++i)
            send(Qt::ScrollUpdate, k.dx);
        // page + 1 is where the pager rests on this page, so any other value shows that the drag
        // moves it before the fingers are lifted.
        EXPECT_NE(view->pagePosition(), double(page + 1)) << "follows the fingers";
        send(Qt::ScrollEnd, 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !view->controller().isPagerBusy(); }, 3000));
        EXPECT_EQ(view->pageIndex(), page + k.expectedPageStep);
        // The position must be back on a whole item that agrees with the page index, in the nudge
        // case too.
        EXPECT_EQ(view->pagePosition(), double(view->pageIndex() + 1));
    }
}

TEST_F(PagedViewTest, JumpsAreAnsweredInALaterTurn)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    QSignalSpy finished(view.get(), &ReadingView::jumpToNodeFinished);
    // The target lies in spine item 6 while the view shows item 0, so answering this jump includes
    // a change of chapter.
    const QString target = resolver->spine()[6] + QStringLiteral("_12");
    view->jumpToNode(target, 3);
    // An id that names no paragraph must be answered as well, otherwise the count would stay at 1
    // and a caller waiting for the signal would hang.
    view->jumpToNode(QStringLiteral("bogus"));
    EXPECT_EQ(finished.count(), 0) << "never from inside the call";
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 2; }, 6000));
    EXPECT_EQ(view->currentChapterPath(), resolver->spine()[6]);
    EXPECT_TRUE(view->isNodeVisible(target, 0, 1));
    EXPECT_FALSE(view->nodeRect(target) == std::nullopt) << "the paragraph is on the page shown";
}

TEST_F(PagedViewTest, LargerTextKeepsTheParagraphAtTheTop)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    const int chapter = chapterWithPages(*view, 6);
    ASSERT_GE(chapter, 0);
    const QString target = resolver->spine()[chapter] + QStringLiteral("_20");
    QSignalSpy answered(view.get(), &ReadingView::jumpToNodeFinished);
    view->jumpToNode(target);
    ASSERT_TRUE(answered.wait(6000));
    // What has to survive the new text size is this position at the top of the page, which need
    // not be the jump's target.
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    const int pagesBefore = view->pageCount();

    settings.fontSize = 22;
    // The view takes the settings through the lambda in `sources`; changing the field has no
    // effect on it until this signal makes it read them again.
    emit sources.settingsChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wholeMeasured(*view); }, 10000));
    // The range is a single character because a paragraph can run over several pages: the
    // character that was at the top must be on the page, not just some part of its paragraph.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isNodeVisible(top->nodeId, top->offset, top->offset + 1); }, 5000))
        << top->nodeId.toStdString() << "/" << top->offset;
    EXPECT_GT(view->pageCount(), pagesBefore);

    // A padding change starts the chapter over.
    settings.horizontalPadding = 40;
    emit sources.settingsChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wholeMeasured(*view); }, 10000));
    EXPECT_EQ(view->pageIndex(), 0);
}

// A side panel opening or closing, or the window changing size, cuts the
// chapter into other pages: the character at the top of the page stays on
// screen, whichever page now holds it, through any number of changes (a
// panel's slide is many, each before the last is laid out).
TEST_F(PagedViewTest, ANewSizeKeepsTheFirstCharacterOnScreen)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    const int chapter = chapterWithPages(*view, 8);
    ASSERT_GE(chapter, 0);
    // Page 4 reached by turning, not by a jump: nothing anchors it.
    view->dragTo(3 + view->controller().firstContentPage());
    view->settle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageIndex() == 3 && view->getTopVisiblePosition(); }, 5000));
    // Read once, before the first resize. All steps are compared with this one character, so a
    // small drift at each change would add up and show.
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    // The first four entries are single resizes that are each laid out to the end; the last is a
    // run of six sizes in quick succession, of which only the final one is checked.
    const QList<QList<QSize>> steps = {
        {QSize(340, 640)}, {QSize(620, 640)}, {QSize(480, 520)}, {QSize(480, 640)},
        {QSize(460, 640), QSize(440, 640), QSize(420, 640), QSize(400, 640), QSize(380, 640), QSize(360, 640)},
    };
    for (const QList<QSize> &step : steps) {
        const QSize size = step.last();
        SCOPED_TRACE(QStringLiteral("%1 step(s) to %2x%3").arg(step.size()).arg(size.width()).arg(size.height()).toStdString());
        for (const QSize s : step) {
            view->resize(s);
            // Lets the event loop handle this resize without waiting for the chapter to be
            // measured, so the next size can arrive in the middle of the work.
            QTest::qWait(5);
        }
        // wholeMeasured could still be true from before the resize, so the content width must
        // match the new size as well: a width of 340 has to give 300.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return wholeMeasured(*view) && view->pageContentSize().width() == size.width() - 40.0; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->isNodeVisible(top->nodeId, top->offset, top->offset + 1); },
                                    5000))
            << top->nodeId.toStdString() << "/" << top->offset << " page " << view->pageIndex();
        EXPECT_EQ(view->currentChapterPath(), resolver->spine()[chapter]);
    }
}

TEST_F(PagedViewTest, AParagraphContinuedFromThePageBeforeIsTheTopAndAJumpTarget)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    const int chapter = chapterWithPages(*view, 6);
    ASSERT_GE(chapter, 0);
    // A page whose first lines continue a paragraph begun on the page before.
    std::optional<int> page;
    QString node;
    // Starts at 1 because page 0 has no page before it. The loop ends as soon as a page is found,
    // which leaves the view on that page for the checks that follow.
    for (int p = 1; p < view->pageCount() && !page; ++p) {
        // dragTo counts pager items, not pages, so the offset of the chapter's first page has to
        // be added.
        view->dragTo(p + view->controller().firstContentPage());
        view->settle();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->pageIndex() == p && !view->visibleParagraphs().isEmpty(); },
                                    5000));
        node = view->visibleParagraphs().first().nodeId;
        // The first paragraph shown on page p begins on a lower page, so its text runs over the
        // page break.
        if (view->controller()._findPageForNodeId(node) < p)
            page = p;
    }
    ASSERT_TRUE(page) << "no paragraph runs over a page break";

    // The top is that paragraph at the first character shown, not the next
    // paragraph starting on the page.
    const auto top = view->getTopVisiblePosition();
    ASSERT_TRUE(top);
    EXPECT_EQ(top->nodeId, node);
    EXPECT_GT(top->offset, 0);
    // rangeRects gives rectangles just for text on the page shown. The character at the offset has
    // one and the character before it has none, which fixes the offset to the exact page break.
    EXPECT_FALSE(view->rangeRects(node, top->offset, top->offset + 1).isEmpty());
    EXPECT_TRUE(view->rangeRects(node, top->offset - 1, top->offset).isEmpty()) << "the character before is on the page before";

    // A jump to that character shows this page; a jump to the paragraph's
    // start shows the page it begins on.
    QSignalSpy answered(view.get(), &ReadingView::jumpToNodeFinished);
    view->jumpToNode(node, 0);
    // wait() counts a signal only if it arrives after the call. That works here because a jump is
    // answered in a later turn and not inside jumpToNode.
    ASSERT_TRUE(answered.wait(6000));
    EXPECT_EQ(view->pageIndex(), *view->controller()._findPageForNodeId(node));
    // The two jumps differ in the offset alone: offset 0 leads to the page where the paragraph
    // begins, and there the continued text must not be visible.
    EXPECT_TRUE(view->rangeRects(node, top->offset, top->offset + 1).isEmpty());
    view->jumpToNode(node, top->offset);
    ASSERT_TRUE(answered.wait(6000));
    EXPECT_EQ(view->pageIndex(), *page);
    EXPECT_TRUE(view->isNodeVisible(node, top->offset, top->offset + 1));
    // Another chapter first: the pending jump lands on the same page.
    view->jumpToChapter(resolver->spine()[chapter + 1]);
    ASSERT_TRUE(waitChapter(*view, resolver->spine()[chapter + 1]));
    // The paragraph's chapter is no longer the current one, so node and offset have to be kept
    // until that chapter is loaded and cut into pages.
    view->jumpToNode(node, top->offset);
    ASSERT_TRUE(answered.wait(6000));
    ASSERT_TRUE(waitChapter(*view, resolver->spine()[chapter]));
    EXPECT_EQ(view->pageIndex(), *page);
}

TEST_F(PagedViewTest, TapsReachTheHighlightAndThePicture)
{
    auto view = makeView(kEnglish, 5);
    ASSERT_TRUE(waitMeasured(*view));
    QTest::qWait(20);
    const QList<VisibleParagraph> shown = view->visibleParagraphs();
    ASSERT_GE(shown.size(), 2);
    const QString node = shown[1].nodeId;
    // The view reads this list when marksChanged is emitted below. Offsets 4 to 20 are used again
    // for rangeRects, so the click falls on this highlight.
    highlights = {Highlight{QStringLiteral("h-1"), node, 4, node, 20, 0xFFFFEB3B, std::nullopt, std::nullopt}};
    emit sources.marksChanged();
    const QList<QRectF> rects = view->rangeRects(node, 4, 20);
    ASSERT_FALSE(rects.isEmpty());
    for (const QRectF &r : rects)
        EXPECT_TRUE(QRectF(view->rect()).contains(r)) << "in view coordinates";
    QSignalSpy tapped(view.get(), &ReadingView::highlightTapped);
    // Clicks the middle of the first rectangle because a range over several lines has several; the
    // middle of them all together could miss the marked text.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, rects.first().center().toPoint());
    ASSERT_EQ(tapped.count(), 1);
    EXPECT_EQ(tapped.first().at(0).value<Highlight>().id, QStringLiteral("h-1"));
    EXPECT_EQ(tapped.first().at(2).toString(), view->currentChapterPath());

    // A click outside the text area reaches nothing.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    // The point (2, 2) lies in the padding, 20 px wide and 16 px high, so the count stays at 1.
    EXPECT_EQ(tapped.count(), 1);

    // The cover is a picture.
    view->jumpToChapter(resolver->spine().first());
    ASSERT_TRUE(waitChapter(*view, resolver->spine().first()));
    QSignalSpy image(view.get(), &ReadingView::imageTapped);
    const QPointF at(view->width() / 2.0, view->height() / 3.0);
    // Until the picture is decoded it may still be laid out at its declared size.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto hit = view->hitTest(at);
            return hit && hit->target == LayoutHitTarget::image && hit->imageOpenable;
        },
        5000));
    // The same point as hit-tested above, in whole pixels: (240, 213) in a view of 480 x 640.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(view->width() / 2, view->height() / 3));
    ASSERT_EQ(image.count(), 1);
    // The signal's first argument carries the picture's bytes, which a receiver can open without
    // asking the book again.
    EXPECT_FALSE(image.first().at(0).toByteArray().isEmpty());
}

TEST_F(PagedViewTest, MarksOfAChapter)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    auto view = makeView(kEnglish, 0);
    const QString c1 = sharedBook(kEnglish).spine()[1];
    const QString c2 = sharedBook(kEnglish).spine()[2];
    auto lookup = [](const QString &uuid, const QString &json) {
        DictionaryLookupSyncRecord r;
        r.uuid = uuid;
        r.term = QStringLiteral("word");
        r.contextJson = json;
        return r;
    };
    // Of these five, just "here" may become a mark. The others are in another chapter, lack
    // endNodeId, give an offset as a string instead of a number, or are not JSON. arg() replaces
    // both %1 in a text, so start and end name the same paragraph.
    lookups = {
        lookup("here", QStringLiteral(R"({"startNodeId":"%1_2","endNodeId":"%1_2","startOffsetInNode":1,"endOffsetInNode":4})").arg(c1)),
        lookup("elsewhere", QStringLiteral(R"({"startNodeId":"%1_2","endNodeId":"%1_2","startOffsetInNode":1,"endOffsetInNode":4})").arg(c2)),
        lookup("no-end", QStringLiteral(R"({"startNodeId":"%1_2","startOffsetInNode":1,"endOffsetInNode":4})").arg(c1)),
        lookup("text-offset", QStringLiteral(R"({"startNodeId":"%1_2","endNodeId":"%1_2","startOffsetInNode":"1","endOffsetInNode":4})").arg(c1)),
        lookup("broken", QStringLiteral("{not json")),
    };
    readAloud = {true, c1 + QStringLiteral("_3"), 5, 9};
    QStringList ids;
    for (const Highlight &h : view->_highlightsForChapter(c1))
        ids << h.id;
    // The order counts as well: the lookup, with "dict_" before its uuid, comes first and the
    // read-aloud mark last.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("dict_here"), QStringLiteral("tts_play_highlight")}));
    EXPECT_TRUE(view->_highlightsForChapter(QStringLiteral("OEBPS/other.html")).isEmpty());
}

TEST_F(PagedViewTest, MentionsAreStoredOnceEveryPageOfTheChapterWasSeen)
{
    auto view = makeView(kEnglish, 0);
    ASSERT_TRUE(waitMeasured(*view));
    TempDocuments home;
    AppDatabase db(QueryExecutor::forFile(QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite"))));
    BookMentionResourceService store;
    sources.bookMentionResources = &store;
    sources.database = &db;
    // A chapter the view does not show, so only these calls report its pages.
    const QString path = resolver->spine().last();
    // The store finds a chapter by book, path and this hash, so the test has to compute it from
    // the same plain texts as the view, or peekCached would find nothing.
    const QString hash = BookMentionResourceService::contentHashForParagraphs(resolver->getChapterParagraphPlainTexts(path));
    // Returns -1 while nothing is stored, which keeps that apart from a stored chapter with 0
    // mentions. The cache is grouped by paragraph, so the sizes of the groups are added up.
    auto stored = [&]() -> qsizetype {
        const auto cached = store.peekCached(QStringLiteral("book-1"), path, hash);
        if (!cached)
            return -1;
        qsizetype n = 0;
        for (const auto &records : *cached)
            n += records.size();
        return n;
    };
    auto mention = [&](int p, int s) {
        return BookMentionRecord{path + QStringLiteral("_%1").arg(p), s, s + 4, QStringLiteral("Title"),
                                 BookMentionSource::titleBracket, QDateTime::currentDateTimeUtc(), std::nullopt};
    };
    view->_onPageBookMentionsCollected(path, 0, 3, {mention(1, 0)});
    // Page 1 reports mention(1, 0) again, as happens when a paragraph runs over a page break. It
    // must count once although its time stamp may differ, so the total after page 2 is 2, not 3.
    view->_onPageBookMentionsCollected(path, 1, 3, {mention(1, 0), mention(4, 2)});
    EXPECT_EQ(stored(), -1) << "page 2 not seen yet";
    view->_onPageBookMentionsCollected(path, 2, 3, {});
    EXPECT_EQ(stored(), -1) << "stored in a later turn, not inside the page's build";
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored() == 2; }, 2000));
    // The row is waited for separately, since a filled cache does not show that the database write
    // is done. The test sets no user, and the row is filed under "guest".
    ASSERT_TRUE(QTest::qWaitFor([&] { return db.getChapterResources(QStringLiteral("book-1"), QStringLiteral("guest")).size() == 1u; }));
    // Page 2 was already reported, without mentions. Reporting it again with one must store the
    // chapter anew, now with 3.
    view->_onPageBookMentionsCollected(path, 2, 3, {mention(7, 1)});
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored() == 3; }, 2000)) << "a mention found later is stored with the others";

    // A new cut of the chapter (another text size): pages seen before count no more.
    view->_onChapterPagesChanged(path);
    view->_onPageBookMentionsCollected(path, 0, 5, {mention(9, 0)});
    // Gives a store made too early time to happen; without the wait the check below would pass
    // even if one were queued.
    QTest::qWait(50);
    EXPECT_EQ(stored(), 3) << "four pages of the new cut not seen yet";
    // Pages 1 to 4 complete the cut of 5. The new total is 4, the three from before and mention(9,
    // 0): a new cut forgets which pages were seen but keeps the mentions.
    for (int page = 1; page < 5; ++page)
        view->_onPageBookMentionsCollected(path, page, 5, {});
    EXPECT_TRUE(QTest::qWaitFor([&] { return stored() == 4; }, 2000));
    // The store is destroyed before the view, as locals go in reverse order of their declaration,
    // so the view must not find the pointer any more.
    sources.bookMentionResources = nullptr;
}

} // namespace

namespace {

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage has undefined pixels until it is filled. The last test looks for exactly this
    // colour in the painted page.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One chapter: a paragraph, two pictures and a paragraph. The second
// picture's header promises 300 x 300 pixels that are not there.
QByteArray bookWithALyingPicture()
{
    const QByteArray honest = pngOf(200, 100);
    const QByteArray full = pngOf(300, 300);
    ZipBuilder zip;
    // The EPUB container format wants the mimetype entry first in the archive and uncompressed, so
    // it is added before all others.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true);
    zip.add(QStringLiteral("META-INF/container.xml"),
            "<?xml version=\"1.0\"?><container version=\"1.0\" "
            "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
            "full-path=\"c.opf\" media-type=\"application/oebps-package+xml\"/></rootfiles></container>");
    zip.add(QStringLiteral("honest.png"), honest);
    // Keeps the PNG up to 8 bytes into its first IDAT data. The header chunk with width and height
    // comes earlier and stays whole, so the size can be read but the pixels cannot be decoded.
    zip.add(QStringLiteral("lying.png"), full.left(full.indexOf("IDAT") + 12));
    zip.add(QStringLiteral("c1.xhtml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
            "<title>c</title></head><body><p>Before the pictures.</p><div><img src=\"honest.png\" alt=\"h\"/></div>"
            "<div><img src=\"lying.png\" alt=\"l\"/></div><p>After the pictures.</p></body></html>");
    zip.add(QStringLiteral("c.opf"),
            "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
            "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Pictures</dc:title></metadata>"
            "<manifest><item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
            "<item id=\"h\" href=\"honest.png\" media-type=\"image/png\"/>"
            "<item id=\"l\" href=\"lying.png\" media-type=\"image/png\"/></manifest>"
            "<spine><itemref idref=\"c1\"/></spine></package>");
    return zip.build();
}

} // namespace

// Pictures are measured from their headers and decoded when their page is
// painted; a header the pixels do not bear out has the chapter measured again.
TEST_F(PagedViewTest, APictureWhoseHeaderLiesIsMeasuredAgainWhenPainted)
{
    // This book exists only in memory, so it goes round sharedBook and makeView; `resolver` has to
    // be set by hand, and the view runs on its own clock.
    resolver = new EpubV2Resolver(qApp); // a child of the application: deleted with its queued work
    QCoro::waitFor(resolver->load(bookWithALyingPicture()));
    PaginatedHorizontalReaderView::Options options;
    options.bookUuid = QStringLiteral("book-2");
    auto view = std::make_unique<PaginatedHorizontalReaderView>(resolver, &sources, options);
    view->resize(480, 640);
    view->setAttribute(Qt::WA_DontShowOnScreen, true);
    view->show();
    ASSERT_TRUE(waitMeasured(*view));
    // Taken as soon as the measuring ends, while the height still includes the 300 px the broken
    // picture claims. It is the value the later drop is compared with.
    const qreal fromHeaders = view->controller().current().contentHeight;
    // The broken picture ends as the small placeholder, far less than 300 px high.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->controller().current().contentHeight < fromHeaders - 150; }, 5000))
        << "measured from the headers: " << fromHeaders;
    // The honest picture keeps its size and is shown.
    const QImage shown = view->grab().toImage();
    bool cyan = false;
    // Looking at every fourth pixel is enough, since a picture of 200 x 100 covers many such
    // points. An exact match of colours works because the picture is one flat colour.
    for (int y = 0; y < shown.height() && !cyan; y += 4)
        for (int x = 0; x < shown.width() && !cyan; x += 4)
            cyan = shown.pixelColor(x, y) == QColor(Qt::darkCyan);
    EXPECT_TRUE(cyan);
}
