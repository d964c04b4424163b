// The connection graph's screen: header, empty state, Read Next list,
// playback bar, the hover card and its actions, taps and the connection
// dialog, over a temporary library on fake timers.
#include "resource_world.h"

#include "core/utils/timer_wait.h"
#include "features/books/book_service.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_connection_graph_screen.h"
#include "features/book_mentions/book_connection_playback_bar.h"
#include "features/book_mentions/book_connection_read_next_list.h"
#include "features/book_mentions/book_connection_tooltip_card.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_mention_occurrence_tile.h"
#include "features/book_mentions/book_picker_dialog.h"
#include "features/book_mentions/book_relation_pill.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "features/book_mentions/connection_management_dialog.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSlider>
#include <QToolButton>
#include <QVariantAnimation>

namespace {

// Book and mention days are counted from here, so day 10 is 2024-03-11. Noon UTC keeps the
// calendar date the same under any time zone shift of less than twelve hours.
const QDateTime kScreenDay0(QDate(2024, 3, 1), QTime(12, 0), Qt::UTC);
// The rows the tests write and the screen's own reads must share this user id, or the screen would
// load a library without them.
const QString kGuest = QStringLiteral("guest");

// Fixture that holds one screen over the base class's database and host widget. Member order
// matters: the clock must exist before the timers built on it, the timers before the book service
// that takes their address, and the screen is declared after the services it uses. The counter at
// the end depends on nothing.
struct GraphScreenWorld : ResourceWorld
{
    // Starts 60 days after day 0, on 2024-04-30, so the books and mentions that tests date up to
    // ten days after day 0 lie in the past.
    FakeClock clock{kScreenDay0.addDays(60)};
    // Runs off the fake clock, so the hover delay and the card's grace pass when a test calls
    // advanceMs, not while it waits in real time.
    FakeTimerSource timers{clock};
    std::unique_ptr<BookService> books = std::make_unique<BookService>(db, docs.root(), &timers);
    std::unique_ptr<BookConnectionGraphScreen> screen;
    // Counts the calls of mention() so that each one writes a resource with its own id: r1, r2 and
    // so on.
    int resources = 0;

    // Runs before the base class is torn down, while the host and the database still exist. Open
    // dialogs are rejected first, while the screen that opened them is alive. The screen then goes
    // before the host it was created under, so the unique_ptr stays its one owner.
    ~GraphScreenWorld() override
    {
        for (QDialog *d : host->findChildren<QDialog *>())
            d->reject();
        screen.reset();
    }

    // Takes the base class's services and replaces the user lookup, so that what the screen reads
    // and writes belongs to the guest user of the test rows.
    BookResourceDialogServices screenServices()
    {
        BookResourceDialogServices s = dialogServices();
        s.mentions.currentUserId = [] { return kGuest; };
        return s;
    }

    // Adds a library row created on the given day and reads it back. The path under the documents
    // folder is recorded, but no file is written there, so a tile for such a book has no text to
    // show. The result is dereferenced unchecked, so the insert must have succeeded.
    Book book(const QString &uuid, const QString &title, int day = 0)
    {
        db.addBook(BooksCompanion::insert(uuid, title, docs.root() + QStringLiteral("/") + uuid + QStringLiteral(".epub"),
                                          QStringLiteral("epub"),
                                          {.createdAt = kScreenDay0.addDays(day), .userId = kGuest}));
        return *db.getBookByUuid(uuid, kGuest);
    }

    // One chapter resource of `bookUuid` with a record per title.
    void mention(const QString &bookUuid, const QStringList &titles, int day = 1,
                 const QString &chapter = QStringLiteral("OEBPS/ch1.xhtml"))
    {
        QList<BookMentionRecord> records;
        int at = 0;
        for (const QString &title : titles) {
            BookMentionRecord r;
            // The running index gives every record its own paragraph, so the same title listed
            // twice yields two records at different places: ..._0 and ..._1.
            r.paragraphNodeId = chapter + QStringLiteral("_%1").arg(at);
            r.start = 0;
            // The range covers the whole title with its brackets: 《Dune》 is stored as 0 to 6.
            r.end = int(title.size());
            r.title = title;
            r.detectedAt = kScreenDay0.addDays(day);
            records << r;
            ++at;
        }
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r%1").arg(++resources), bookUuid, chapter, QStringLiteral("book_mentions"),
            {.userId = kGuest, .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }

    // Builds and shows a fresh screen. On a second call the new screen is constructed before the
    // assignment deletes the old one, so pointers taken from the old screen or its graph are dead
    // afterwards. Rows and theme should be in place before the call, because the first loads run
    // here.
    BookConnectionGraphScreen *make(QSize size = QSize(900, 640))
    {
        screen = std::make_unique<BookConnectionGraphScreen>(screenServices(), books.get(), timers, clock, host.get());
        screen->resize(size);
        screen->show();
        QCoreApplication::processEvents(); // the pull, then the second load
        // Without fit-in the view transform depends on the widget's size and not on where the
        // nodes are, so pinning one node does not shift the screen points of the others.
        graph()->setFitIn(false);
        return screen.get();
    }
    BookConnectionGraph *graph() const { return screen->graph(); }

    // Puts a node at a world point and stops it there.
    void pin(const QString &id, const QPointF &world)
    {
        // The id must name a node of the current model, since the index is used unchecked. Tests
        // pin again before they aim at a node after a reload.
        auto &node = graph()->model().nodes()[size_t(graph()->model().indexOf(id))];
        node.position = world;
        // Leftover velocity would carry the node away from the pinned point on the next tick.
        node.velocity = QPointF();
    }
    // Gives the node's centre in the graph widget's pixels, ready for a mouse event. It is a value
    // of the moment: take it after pinning and before anything that moves the node.
    QPointF screenPoint(const QString &id) const
    {
        return graph()->viewTransform().map(graph()->model().nodes()[size_t(graph()->model().indexOf(id))].position);
    }
    void rest()
    {
        // Steps the layout in 16 ms frames until the graph stops ticking. The cap of 2000 steps,
        // 32 seconds of fake time, ends the loop even if the layout does not settle.
        for (int i = 0; i < 2000 && graph()->isTicking(); ++i)
            clock.advanceMs(16);
    }

    static void mouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
    {
        // Qt expects a move to name no button that caused it, with held buttons passed apart, so
        // the type decides between NoButton and LeftButton. The event goes straight to the widget
        // and is handled before the call returns.
        QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
    void tap(const QPointF &pos)
    {
        // Press and release share one point with no move between them, which makes this a tap and
        // not a pan. The release reports no held buttons because the left one is already up.
        mouse(graph(), QEvent::MouseButtonPress, pos, Qt::LeftButton);
        mouse(graph(), QEvent::MouseButtonRelease, pos, Qt::NoButton);
    }

    // Reads the guest's stored row afresh from the database, so callers see what was really
    // written and not what a widget shows. The key is the lower-case title without brackets, such
    // as dune. It yields nullopt when no row has that key.
    std::optional<MentionedBook> guestRow(const QString &titleKey)
    {
        for (const MentionedBook &r : db.getMentionedBooks(kGuest)) {
            if (r.titleKey == titleKey)
                return r;
        }
        return std::nullopt;
    }
    // Keeps the model's order, which has the books ahead of the mentions, so callers can compare
    // the list directly. The prefix tells the kinds apart: book:a, mention:dune.
    QStringList nodeIds() const
    {
        QStringList ids;
        for (const auto &node : graph()->model().nodes())
            ids << node.id;
        return ids;
    }
    // Runs the event loop for up to five seconds until the screen's open dialog is a T. A dialog
    // of another type casts to null and the wait goes on. On a timeout the failure is recorded and
    // null returned, so callers assert the result before they use it.
    template<typename T>
    T *waitForOpen()
    {
        T *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (found = qobject_cast<T *>(screen->openDialog())) != nullptr; }, 5000));
        return found;
    }
};

// --- placement ------------------------------------------------------------------------------

TEST(TooltipCardPlacement, BesideTheNodeWithinTheView)
{
    struct Case
    {
        const char *name;
        QPointF point;
        // Counts in screen pixels, already scaled by the view, like the point and the view's size.
        double radius;
        QSize view;
        // The card's top left corner in the coordinates of the view.
        QPoint expected;
    };
    // The expected values follow from a card of 300 by 320 with a gap of 12 to the node. On the
    // right x is 100 + 5 + 12 = 117, and y is 100 - 40 = 60. At x 700 the right side would end at
    // 1017, past 800, so the card goes left: 700 - 5 - 12 - 300 = 383. The lowest y is 600 - 320 -
    // 8 = 272. In a view smaller than the card the lower bound of 8 wins over the negative upper
    // one.
    const Case cases[] = {
        {"room on the right", {100, 100}, 5, {800, 600}, {117, 60}},
        {"near the right edge: left of the node", {700, 100}, 5, {800, 600}, {383, 60}},
        {"left side off the view: clamped to 8", {250, 100}, 5, {500, 600}, {8, 60}},
        {"beyond the right edge: clamped to width - 308", {900, 100}, 5, {800, 600}, {492, 60}},
        {"near the bottom: moved up", {100, 550}, 5, {800, 600}, {117, 272}},
        {"near the top: never above 8", {100, 20}, 5, {800, 600}, {117, 8}},
        {"a view smaller than the card", {100, 100}, 5, {200, 200}, {8, 8}},
        {"the screen radius counts", {100, 100}, 20, {800, 600}, {132, 60}},
    };
    // One expectation serves the whole table, so the case's name in the message tells which row
    // failed.
    for (const Case &c : cases)
        EXPECT_EQ(BookConnectionTooltipCard::placement(c.point, c.radius, c.view), c.expected) << c.name;
}

// --- header, empty state -----------------------------------------------------------------

TEST_F(GraphScreenWorld, EmptyLibraryShowsTheEmptyState)
{
    // The database holds no books or mentions yet, so the load has nothing to draw.
    make();
    EXPECT_TRUE(screen->isEmptyShown());
    EXPECT_EQ(screen->emptyState()->findChild<QLabel *>(QStringLiteral("emptyTitle"))->text(),
              QStringLiteral("Book Connections"));
    EXPECT_EQ(screen->emptyState()->findChild<QLabel *>(QStringLiteral("emptyText"))->text(),
              QStringLiteral("Start reading to weave your library web! Open a book to see the connections come to "
                             "life."));
    saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_empty_light"));
    // The theme goes onto the host before the next make(), so the second screen is built under the
    // dark theme from the start.
    AppTheme::apply(host.get(), AppTheme::dark());
    make();
    saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_empty_dark"));
    AppTheme::apply(host.get(), AppTheme::light());

    // Written to the database after the screen has loaded, so the screen learns of it through the
    // refresh. One book without any mention is enough to end the empty state, and the check needs
    // no wait because the click loads at once.
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    screen->refreshButton()->click();
    EXPECT_FALSE(screen->isEmptyShown());
}

// Alpha mentions Dune and Emma and Beta stands alone, which makes four nodes: two books and two
// titles. Dune is favoured beforehand, so the favourites filter has one title to keep and one to
// drop.
TEST_F(GraphScreenWorld, HeaderTogglesAndTheirTooltips)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    book(QStringLiteral("b"), QStringLiteral("Beta"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("《Emma》")});
    // The key is the mention's title without its brackets and in lower case: 《Dune》 is found under
    // dune. A key in any other form would not match the node.
    db.setMentionedBookStatus(kGuest, QStringLiteral("dune"), QStringLiteral("Dune"), QStringLiteral("favored"));
    make();
    auto *title = screen->findChild<QLabel *>(QStringLiteral("bookConnectionTitle"));
    EXPECT_EQ(title->text(), QStringLiteral("Book Connections"));
    EXPECT_EQ(screen->findChild<QLabel *>(QStringLiteral("bookConnectionSubtitle"))->text(),
              QStringLiteral("Titles mentioned inside the books of your library"));
    EXPECT_EQ(screen->graphViewButton()->text(), QStringLiteral("Graph view"));
    EXPECT_EQ(screen->readNextButton()->text(), QStringLiteral("Read Next list"));
    EXPECT_EQ(screen->refreshButton()->toolTip(), QStringLiteral("Refresh graph"));

    // make() turned fit-in off: the button follows the graph.
    EXPECT_FALSE(screen->fitInButton()->isChecked());
    EXPECT_EQ(screen->fitInButton()->toolTip(), QStringLiteral("Fit in mode is off — tap to enable"));
    screen->fitInButton()->click();
    EXPECT_TRUE(graph()->fitIn());
    // Compared straight after the click, with no tick or wait between, so the new transform must
    // already be in force.
    EXPECT_EQ(graph()->viewTransform(), graph()->model().fitTransform(graph()->size())) << "fits at once";
    EXPECT_EQ(screen->fitInButton()->toolTip(), QStringLiteral("Fit in mode is on — tap to disable"));
    screen->fitInButton()->click();
    EXPECT_EQ(graph()->viewTransform(), BookConnectionGraphModel::centredTransform(graph()->size())) << "centred";
    // Panning leaves fit-in mode; the button says so.
    screen->fitInButton()->click();
    // The left button stays down through a move of 35 by 25 pixels, which is what sets this apart
    // from a tap.
    mouse(graph(), QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton);
    mouse(graph(), QEvent::MouseMove, QPointF(40, 30), Qt::LeftButton);
    mouse(graph(), QEvent::MouseButtonRelease, QPointF(40, 30), Qt::NoButton);
    EXPECT_FALSE(graph()->fitIn());
    EXPECT_FALSE(screen->fitInButton()->isChecked());

    // Taken after the steps on fit-in, so that the filter and the refresh can be shown to cost
    // exactly one load apiece.
    const int loads = graph()->loadCount();
    EXPECT_EQ(screen->favoredOnlyButton()->toolTip(), QStringLiteral("Showing all found books — tap to show favorites only"));
    EXPECT_EQ(nodeIds().size(), 4);
    screen->favoredOnlyButton()->click();
    EXPECT_EQ(graph()->loadCount(), loads + 1);
    EXPECT_EQ(screen->favoredOnlyButton()->toolTip(), QStringLiteral("Showing favorited found books — tap to show all"));
    // The filter drops the title that is not favoured, here Emma. Books stay, even Beta, which has
    // no connection at all.
    EXPECT_EQ(nodeIds(), (QStringList{QStringLiteral("book:a"), QStringLiteral("book:b"), QStringLiteral("mention:dune")}));
    screen->refreshButton()->click();
    EXPECT_EQ(graph()->loadCount(), loads + 2);

    EXPECT_FALSE(screen->isShowingReadNext());
    screen->readNextButton()->click();
    EXPECT_TRUE(screen->isShowingReadNext());
    // The legend and the playback bar explain and drive the graph, so they are hidden with it; the
    // legend is checked again after the switch back.
    EXPECT_FALSE(screen->legend()->isVisible());
    EXPECT_FALSE(screen->playbackBar()->isVisible());
    screen->graphViewButton()->click();
    EXPECT_FALSE(screen->isShowingReadNext());
    EXPECT_TRUE(screen->legend()->isVisible());
    QStringList legend;
    // findChildren walks the children in order, so the comparison below checks the order of the
    // legend's entries as well as their wording.
    for (QLabel *label : screen->legend()->findChildren<QLabel *>(QStringLiteral("legendText")))
        legend << label->text();
    EXPECT_EQ(legend, (QStringList{QStringLiteral("Library book"), QStringLiteral("Mentioned title"),
                                   QStringLiteral("Read next (not yet in library)"),
                                   QStringLiteral("Read next, now in your library")}));
}

// --- Read Next ------------------------------------------------------------------------------

TEST_F(GraphScreenWorld, ReadNextListsFavouredTitlesAndBooksByCount)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    book(QStringLiteral("b"), QStringLiteral("Beta"));
    book(QStringLiteral("c"), QStringLiteral("Gamma"));
    // Counts add up over both books: Emma once here and twice in Gamma, Dune and Beta once in
    // each. 《Beta》 matches the title of a library book, so its mentions belong to the node book:b
    // and no node mention:beta is made.
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("《Emma》"), QStringLiteral("《Beta》")});
    mention(QStringLiteral("c"), {QStringLiteral("《Emma》"), QStringLiteral("《Emma》"), QStringLiteral("《Beta》"),
                                  QStringLiteral("《Dune》")});
    make();
    // Nothing is favoured yet, so the mentions in the graph do not reach the list and the hint
    // takes its place.
    EXPECT_TRUE(screen->readNextList()->rowIds().isEmpty());
    ASSERT_TRUE(screen->readNextList()->emptyLabel());
    EXPECT_EQ(screen->readNextList()->emptyLabel()->text(),
              QStringLiteral("Favorite a found title to add it to your Read Next list."));

    // The key is stored as the title too, in lower case. The dialog opened further down still
    // reads Emma, so its label comes from the mention itself and not from this row.
    for (const QString &key : {QStringLiteral("dune"), QStringLiteral("emma"), QStringLiteral("beta")})
        db.setMentionedBookStatus(kGuest, key, key, QStringLiteral("favored"));
    // The statuses went straight into the database, past the screen, so a load is needed before
    // the list can show them.
    screen->refreshButton()->click();
    // Emma 3, Beta (a library book now) 2, Dune 2: by count, ties in graph order.
    EXPECT_EQ(screen->readNextList()->rowIds(),
              (QStringList{QStringLiteral("mention:emma"), QStringLiteral("book:b"), QStringLiteral("mention:dune")}));
    // A favoured title that is in the library is listed under its book's id, and its row carries
    // one more label than that of a plain mention.
    QWidget *beta = screen->readNextList()->row(QStringLiteral("book:b"));
    ASSERT_TRUE(beta);
    ASSERT_TRUE(beta->findChild<QLabel *>(QStringLiteral("readNextInLibrary")));
    EXPECT_EQ(beta->findChild<QLabel *>(QStringLiteral("readNextInLibrary"))->text(), QStringLiteral("In your library"));
    EXPECT_EQ(beta->findChild<QLabel *>(QStringLiteral("readNextCount"))->text(), QStringLiteral("Found 2 times"));
    QWidget *emma = screen->readNextList()->row(QStringLiteral("mention:emma"));
    EXPECT_FALSE(emma->findChild<QLabel *>(QStringLiteral("readNextInLibrary")));
    EXPECT_EQ(emma->findChild<QLabel *>(QStringLiteral("readNextCount"))->text(), QStringLiteral("Found 3 times"));

    screen->showReadNext(true);
    saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_read_next_light"));

    // A row acts as its node: the mention's own dialog.
    QTest::mouseClick(emma, Qt::LeftButton, {}, QPoint(20, 10));
    // The dialog comes up through the event loop, so it is polled for and not expected right after
    // the click.
    auto *dialog = waitForOpen<BookExtractionResultDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Book Mention: Emma"));
    // One occurrence from Alpha and two from Gamma: the mention's dialog gathers them across
    // books.
    EXPECT_EQ(dialog->occurrences().size(), 3);
    // Read while the dialog is still open, because closing it is what brings the reload. The rows
    // found above belong to the load before it and are not used again.
    const int loads = graph()->loadCount();
    dialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));

    AppTheme::apply(host.get(), AppTheme::dark());
    make();
    screen->showReadNext(true);
    saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_read_next_dark"));
    AppTheme::apply(host.get(), AppTheme::light());
}

// --- taps ------------------------------------------------------------------------------------

TEST_F(GraphScreenWorld, TapsOpenTheirDialogsAndTheGraphReloadsAfter)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    // The same title twice in one book makes one mention node with two occurrences, joined to the
    // book by one arrow.
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("《Dune》")});
    make();
    // The nodes stand 400 world units apart on one level, so a tap on one does not touch the other
    // and the middle of the arrow is clear of both.
    pin(QStringLiteral("book:a"), QPointF(800, 1000));
    pin(QStringLiteral("mention:dune"), QPointF(1200, 1000));

    // A book node: its stored mentions, nothing scanned.
    int loads = graph()->loadCount();
    tap(screenPoint(QStringLiteral("book:a")));
    auto *bookDialog = waitForOpen<BookExtractionResultDialog>();
    ASSERT_TRUE(bookDialog);
    ASSERT_TRUE(bookDialog->book());
    EXPECT_EQ(bookDialog->book()->uuid, QStringLiteral("a"));
    EXPECT_FALSE(bookDialog->runsScanOnOpen());
    EXPECT_TRUE(QTest::qWaitFor([&] { return bookDialog->isLoaded(); }, 5000));
    EXPECT_EQ(bookDialog->occurrences().size(), 2);
    // Opening and loading the dialog leave the graph as it is; the one further load comes when the
    // dialog closes.
    EXPECT_EQ(graph()->loadCount(), loads);
    bookDialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));

    // A mention node: its label and occurrences.
    pin(QStringLiteral("book:a"), QPointF(800, 1000));
    // The reload may have moved the nodes, so both are put back before the next screen point is
    // taken.
    pin(QStringLiteral("mention:dune"), QPointF(1200, 1000));
    loads = graph()->loadCount();
    tap(screenPoint(QStringLiteral("mention:dune")));
    auto *mentionDialog = waitForOpen<BookExtractionResultDialog>();
    ASSERT_TRUE(mentionDialog);
    // A mention belongs to no single book, so this dialog has none, unlike the one opened from a
    // book node.
    EXPECT_FALSE(mentionDialog->book());
    EXPECT_EQ(mentionDialog->titleText(), QStringLiteral("Book Mention: Dune"));
    // Index 1 is the mention, since the one book comes first in the model.
    EXPECT_EQ(mentionDialog->occurrences(), graph()->model().nodes()[1].occurrences);
    mentionDialog->reject();
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));

    // Between the two: the arrow.
    pin(QStringLiteral("book:a"), QPointF(800, 1000));
    pin(QStringLiteral("mention:dune"), QPointF(1200, 1000));
    loads = graph()->loadCount();
    // The view transform scales and shifts, so the mean of the two screen points is the screen
    // point of the world's middle, (1000, 1000), on the arrow.
    tap((screenPoint(QStringLiteral("book:a")) + screenPoint(QStringLiteral("mention:dune"))) / 2);
    auto *edgeDialog = waitForOpen<ConnectionManagementDialog>();
    ASSERT_TRUE(edgeDialog);
    EXPECT_EQ(edgeDialog->windowTitle(), QStringLiteral("Alpha → Dune"));
    EXPECT_EQ(edgeDialog->titleText(), QStringLiteral("Alpha → Dune"));
    // Closed by its own button and not rejected like the two dialogs before it; the graph must
    // reload in this case too.
    edgeDialog->closeButton()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));
}

// --- hover and the card ---------------------------------------------------------------------

TEST_F(GraphScreenWorld, HoverShowsTheRingThenTheCardWhichWaitsForThePointer)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》")});
    make();
    // The layout must be at rest before nodes are pinned, because the clock is advanced below and
    // a running layout would move them from under the pointer.
    rest();
    pin(QStringLiteral("mention:dune"), QPointF(1000, 1000));
    pin(QStringLiteral("book:a"), QPointF(600, 1300));
    graph()->update();
    const QPointF at = screenPoint(QStringLiteral("mention:dune"));
    mouse(graph(), QEvent::MouseMove, at, Qt::NoButton);
    // The model's radius is in world units; the horizontal scale m11 turns it into the pixels that
    // the ring and the card's placement work in.
    const double r = BookConnectionGraphModel::radiusOf(graph()->model().nodes()[1]) * graph()->viewTransform().m11();
    // A square of 14 pixels that starts 6 pixels right of the node's edge and is centred on it
    // vertically, hence y less 7.
    EXPECT_EQ(graph()->hoverIndicatorRect(), QRectF(at.x() + r + 6, at.y() - 7, 14, 14));
    // Half of the 500 ms the pointer has to rest: the ring is there and the card is not. The
    // second 250 ms below complete the delay.
    clock.advanceMs(250);
    saveWidgetSnapshot(graph(), QStringLiteral("connection_screen_hover_ring"));
    EXPECT_FALSE(screen->tooltipCard());
    clock.advanceMs(250);
    EXPECT_TRUE(graph()->hoverIndicatorRect().isEmpty()) << "the ring goes when the card comes";
    ASSERT_TRUE(screen->tooltipCard());
    EXPECT_EQ(screen->tooltipCard()->nodeId(), QStringLiteral("mention:dune"));
    // Uses the same point and the scaled radius, so the card must sit where the placement table
    // would put it for this view.
    EXPECT_EQ(screen->tooltipCard()->pos(), BookConnectionTooltipCard::placement(at, r, graph()->size()));
    EXPECT_LE(screen->tooltipCard()->height(), BookConnectionTooltipCard::kMaxHeight);
    EXPECT_EQ(screen->tooltipCard()->width(), BookConnectionTooltipCard::kWidth);

    // The pointer goes over the card: it stays.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // The enter event is delivered by hand, as no real pointer moves here. It is what tells the
    // card that it is being hovered.
    QCoreApplication::sendEvent(screen->tooltipCard(), &enter);
    // A move on the graph after the card was entered, followed by the full grace, must not take
    // the card away.
    mouse(graph(), QEvent::MouseMove, at + QPointF(20, 0), Qt::NoButton);
    clock.advanceMs(BookConnectionGraphScreen::kCardGraceMs);
    ASSERT_TRUE(screen->tooltipCard());
    // It leaves the card: the card goes.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(screen->tooltipCard(), &leave);
    // Real event processing is given a chance here, since the card's removal after the leave event
    // is not expected within the call.
    EXPECT_TRUE(waitFor([&] { return !screen->tooltipCard(); }));

    // Straight off the node, the card goes after the grace.
    mouse(graph(), QEvent::MouseMove, at, Qt::NoButton);
    clock.advanceMs(500);
    ASSERT_TRUE(screen->tooltipCard());
    // The pointer leaves the node without touching the card. The card must outlive this move, or
    // nobody could reach its buttons across the gap between node and card.
    mouse(graph(), QEvent::MouseMove, QPointF(5, 5), Qt::NoButton);
    ASSERT_TRUE(screen->tooltipCard());
    clock.advanceMs(BookConnectionGraphScreen::kCardGraceMs);
    EXPECT_FALSE(screen->tooltipCard());

    // Every load takes the card away.
    screen->showTooltipFor(QStringLiteral("mention:dune"));
    ASSERT_TRUE(screen->tooltipCard());
    // The nodes may be different after a load, so a card about one of the old ones does not stay
    // up. It is gone by the time refresh() returns.
    graph()->refresh();
    EXPECT_FALSE(screen->tooltipCard());
}

// Goes through three cards in turn: a title with a verdict and more occurrences than fit, a
// favoured title with one occurrence, and a library book. showTooltipFor brings them up directly,
// without a pointer or the hover delay.
TEST_F(GraphScreenWorld, TheCardShowsVerdictCountTilesAndActions)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    // Seven records of Dune followed by one of Emma, all in the same chapter.
    mention(QStringLiteral("a"), QStringList(7, QStringLiteral("《Dune》")) << QStringLiteral("《Emma》"));
    // The stored text opens with a small JSON object whose score feeds the pill: 5 shows as
    // Recommend and (+5). The sentence after it is the reasoning.
    db.saveMentionedBookRecommendation(kGuest, QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": 5} A classic."));
    db.setMentionedBookStatus(kGuest, QStringLiteral("emma"), QStringLiteral("Emma"), QStringLiteral("favored"));
    make();

    screen->showTooltipFor(QStringLiteral("mention:dune"));
    BookConnectionTooltipCard *card = screen->tooltipCard();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->relationPill());
    EXPECT_EQ(card->relationPill()->labelText(), QStringLiteral("Recommend"));
    EXPECT_EQ(card->relationPill()->countText(), QStringLiteral("(+5)"));
    EXPECT_EQ(card->countText(), QStringLiteral("Found 7 times"));
    const auto tiles = card->findChildren<BookMentionOccurrenceTile *>();
    // Five tiles are the most this card shows; the other two of the seven occurrences are summed
    // up as +2.
    ASSERT_EQ(tiles.size(), 5);
    EXPECT_EQ(card->moreText(), QStringLiteral("+2"));
    // Without the book's file the chapter is named after its own path: OEBPS/ch1.xhtml gives ch1.
    EXPECT_EQ(tiles[0]->headingText(), QStringLiteral("Alpha · ch1"));
    // No book file here: the tiles say so.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tiles[0]->isLoading(); }, 5000));
    EXPECT_EQ(tiles[0]->contextText(), QStringLiteral("Context unavailable — book file is not on this device."));
    using Action = BookConnectionTooltipCard::Action;
    ASSERT_TRUE(card->actionButton(Action::favor));
    EXPECT_EQ(card->actionButton(Action::favor)->toolTip(), QStringLiteral("Favorite this found book"));
    EXPECT_EQ(card->actionButton(Action::dismiss)->toolTip(), QStringLiteral("Dismiss this found book"));
    EXPECT_EQ(card->actionButton(Action::associate)->toolTip(), QStringLiteral("Associate with a book"));
    // The title has no linked book, so the card offers to associate one and not to unlink. In the
    // same way it offers favor and not unfavor.
    EXPECT_FALSE(card->actionButton(Action::unlink));
    EXPECT_FALSE(card->actionButton(Action::unfavor));

    screen->showTooltipFor(QStringLiteral("mention:emma"));
    // Fetched again because the new call replaced the card; the earlier pointer and its tiles must
    // not be used any more.
    card = screen->tooltipCard();
    // No recommendation was saved for Emma, so there is no pill at all rather than an empty one.
    EXPECT_FALSE(card->relationPill());
    EXPECT_EQ(card->countText(), QStringLiteral("Found 1 time"));
    // One occurrence fits whole, so the text for the remainder is empty and not +0.
    EXPECT_EQ(card->moreText(), QString());
    ASSERT_TRUE(card->actionButton(Action::unfavor));
    EXPECT_EQ(card->actionButton(Action::unfavor)->toolTip(), QStringLiteral("Remove from favorites"));

    screen->showTooltipFor(QStringLiteral("book:a"));
    EXPECT_FALSE(screen->tooltipCard()->actionButton(Action::favor)) << "books have no verdict buttons";
}

// A card of one occurrence is as tall as what it shows: no scroll bar of its
// own, its buttons whole.
TEST_F(GraphScreenWorld, ACardOfOneOccurrenceFitsItsContent)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》")});
    db.saveMentionedBookRecommendation(kGuest, QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": 2} A classic."));
    make();
    // The first card waits for the occurrence's context; the second finds it
    // loaded.
    for (const char *when : {"first", "again"}) {
        SCOPED_TRACE(when);
        // Takes down the card of the first round, so that the second round builds a new one. In
        // the first round there is nothing to hide.
        screen->hideTooltip();
        screen->showTooltipFor(QStringLiteral("mention:dune"));
        BookConnectionTooltipCard *card = screen->tooltipCard();
        ASSERT_TRUE(card);
        auto *tile = card->findChild<BookMentionOccurrenceTile *>();
        ASSERT_TRUE(tile);
        // The tile's height can change when its text arrives, so measuring has to wait for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !tile->isLoading(); }, 5000));
        // Lets the layout events posted by the finished tile run before sizes are read.
        QCoreApplication::processEvents();
        auto *scroll = card->findChild<QScrollArea *>(QStringLiteral("tooltipCardScroll"));
        ASSERT_TRUE(scroll);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        EXPECT_LT(card->height(), BookConnectionTooltipCard::kMaxHeight);
        // The visible part of the scroll area in the card's coordinates. The buttons are mapped to
        // the same coordinates below, and contains() holds only if the whole button lies inside.
        const QRect view(scroll->viewport()->mapTo(card, QPoint(0, 0)), scroll->viewport()->size());
        using Action = BookConnectionTooltipCard::Action;
        for (const Action action : {Action::favor, Action::dismiss, Action::associate}) {
            QToolButton *button = card->actionButton(action);
            ASSERT_TRUE(button);
            EXPECT_TRUE(view.contains(QRect(button->mapTo(card, QPoint(0, 0)), button->size())))
                << "button " << int(action) << " is cut off";
        }
    }
}

// Each action takes the real path: hover, card, button. Favour, unfavour and dismiss write at
// once; unlink and associate go through dialogs first.
TEST_F(GraphScreenWorld, CardActionsWriteClearTheHoverAndReload)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    book(QStringLiteral("z"), QStringLiteral("Zeta"));
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("《Emma》"), QStringLiteral("《Kim》")});
    // Kim is linked to a book that is not in the library (any more).
    db.setMentionedBookLink(kGuest, QStringLiteral("kim"), QStringLiteral("Kim"), std::nullopt, QStringLiteral("gone"));
    // Kim's link names a book that does not exist here, so Kim remains a mention node, yet one
    // whose card offers Unlink.
    make();
    using Action = BookConnectionTooltipCard::Action;
    // Hovers a node until its card appears and clicks one of its buttons. By the time the click
    // returns, hover, selection and card must be cleared, even for actions that still have a
    // dialog to show.
    const auto act = [&](const QString &id, Action action) {
        // Done on every call, as the reload after the action before may have changed the nodes.
        pin(id, QPointF(1000, 1000));
        mouse(graph(), QEvent::MouseMove, screenPoint(id), Qt::NoButton);
        clock.advanceMs(500);
        EXPECT_EQ(graph()->hoveredNodeId(), id);
        EXPECT_TRUE(screen->tooltipCard());
        // The checks here are not fatal, so a missing card or button is reported and the click
        // skipped instead of dereferencing null.
        QToolButton *button = screen->tooltipCard() ? screen->tooltipCard()->actionButton(action) : nullptr;
        EXPECT_TRUE(button);
        if (button)
            button->click();
        EXPECT_EQ(graph()->hoveredNodeId(), QString()) << "hover cleared before the action";
        EXPECT_EQ(graph()->selectedNodeId(), QString());
        EXPECT_FALSE(screen->tooltipCard());
    };

    int loads = graph()->loadCount();
    act(QStringLiteral("mention:dune"), Action::favor);
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->status, QStringLiteral("favored"));
    // The status service must agree with the database row, since other parts read the status
    // through it.
    EXPECT_EQ(statuses.statusOf(kGuest, QStringLiteral("dune")), QStringLiteral("favored"));
    // No wait: the write and the reload both finish within the click.
    EXPECT_EQ(graph()->loadCount(), loads + 1);
    EXPECT_TRUE(graph()->model().nodes()[size_t(graph()->model().indexOf(QStringLiteral("mention:dune")))].isFavored);
    act(QStringLiteral("mention:dune"), Action::unfavor);
    // Taking a favourite back sets the row to active; the row itself stays.
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->status, QStringLiteral("active"));

    // Dismissing removes the node on the reload that follows.
    act(QStringLiteral("mention:emma"), Action::dismiss);
    EXPECT_EQ(guestRow(QStringLiteral("emma"))->status, QStringLiteral("dismissed"));
    EXPECT_FALSE(nodeIds().contains(QStringLiteral("mention:emma")));

    // Unlink asks first.
    loads = graph()->loadCount();
    // The card is gone at once, but the link is cleared and the graph reloaded after the question
    // is answered.
    act(QStringLiteral("mention:kim"), Action::unlink);
    QDialog *ask = waitForDialog(QStringLiteral("unlinkMentionedBookDialog"));
    ASSERT_TRUE(ask);
    ask->findChild<QPushButton *>(QStringLiteral("unlinkConfirm"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));
    // A missing link and an empty one both count as cleared.
    EXPECT_FALSE(guestRow(QStringLiteral("kim"))->linkedBookUuid.value_or(QString()).size());

    // Associate links to a picked book; Dune then points at that book.
    loads = graph()->loadCount();
    act(QStringLiteral("mention:dune"), Action::associate);
    QDialog *choice = waitForDialog(QStringLiteral("associateBookDialog"));
    ASSERT_TRUE(choice);
    choice->findChild<QPushButton *>(QStringLiteral("associatePick"))->click();
    auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
    ASSERT_TRUE(picker);
    // The search ignores case, so zeta finds Zeta and leaves one row to pick.
    picker->searchField()->setText(QStringLiteral("zeta"));
    ASSERT_EQ(picker->list()->count(), 1);
    // Emits the signal that a click on the row would send, so the test does not depend on where
    // the row is drawn.
    emit picker->list()->itemClicked(picker->list()->item(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return graph()->loadCount() == loads + 1; }, 5000));
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->linkedBookUuid, QStringLiteral("z"));
    // With the link in place Dune's mentions point at the node of Zeta, so the title no longer has
    // a node of its own.
    EXPECT_FALSE(nodeIds().contains(QStringLiteral("mention:dune")));
}

// --- the connection dialog -------------------------------------------------------------------

TEST_F(GraphScreenWorld, ConnectionDialogKeepsItsOwnStatusesAndClosesAfterAssociating)
{
    book(QStringLiteral("a"), QStringLiteral("Alpha"));
    book(QStringLiteral("b"), QStringLiteral("Beta"));
    book(QStringLiteral("z"), QStringLiteral("Zeta"));
    // Both kinds of brackets reduce to the same key, dune. Alpha has two occurrences and Beta one,
    // so the node counts three while the arrow from Alpha counts two.
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》"), QStringLiteral("『Dune』")});
    mention(QStringLiteral("b"), {QStringLiteral("《Dune》")});
    db.saveMentionedBookRecommendation(kGuest, QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": -2} Heavy going."));
    make();
    const auto &nodes = graph()->model().nodes();
    // Source and target are copies, so they stay valid when a later refresh replaces the model's
    // nodes; the reference above is not used after that.
    const auto source = nodes[size_t(graph()->model().indexOf(QStringLiteral("book:a")))];
    const auto target = nodes[size_t(graph()->model().indexOf(QStringLiteral("mention:dune")))];

    // Built directly and not through a tap, so its own state can be watched without the screen
    // reloading around it. It borrows the screen's context loader, so the screen must outlive it.
    auto dialog = std::make_unique<ConnectionManagementDialog>(screenServices(), source, target,
                                                               screen->contextLoader(), host.get());
    dialog->show();
    // Read after show(), so the one pull expected below must come from the event loop while the
    // dialog loads.
    const int pullsBefore = pulls;
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded(); }, 5000));
    EXPECT_EQ(pulls, pullsBefore + 1) << "pulled on open";
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Alpha → Dune"));
    EXPECT_EQ(dialog->occurrences().size(), 2) << "only the source book's mentions";
    EXPECT_EQ(dialog->findChildren<BookMentionOccurrenceTile *>().size(), 2);
    EXPECT_EQ(dialog->countText(), QStringLiteral("Found 2 times"));
    ASSERT_TRUE(dialog->relationPill());
    EXPECT_EQ(dialog->relationPill()->labelText(), QStringLiteral("Oppose"));
    EXPECT_EQ(dialog->relationPill()->countText(), QStringLiteral("(-2)"));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("connectionOccurrences"))->width(),
              ConnectionManagementDialog::kListWidth);
    saveWidgetSnapshot(dialog.get(), QStringLiteral("connection_dialog_light"));

    EXPECT_EQ(dialog->favorButton()->text(), QStringLiteral("Favorite this found book"));
    // The dialog's own statuses, the database row and the button's label must all have changed
    // when the click returns. The graph is not reloaded in between, so the dialog cannot lean on
    // it.
    dialog->favorButton()->click();
    EXPECT_EQ(dialog->statuses().value(QStringLiteral("dune")), QStringLiteral("favored"));
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->status, QStringLiteral("favored"));
    EXPECT_EQ(dialog->favorButton()->text(), QStringLiteral("Remove from favorites"));
    dialog->favorButton()->click();
    EXPECT_EQ(dialog->status(), QStringLiteral("active"));
    dialog->dismissButton()->click();
    EXPECT_EQ(dialog->status(), QStringLiteral("dismissed"));
    EXPECT_EQ(dialog->dismissButton()->text(), QStringLiteral("Restore"));
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->status, QStringLiteral("dismissed"));
    // The same button undoes the dismissal, and the status returns to active.
    dialog->dismissButton()->click();
    EXPECT_EQ(dialog->status(), QStringLiteral("active"));
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->status, QStringLiteral("active"));

    // Associating closes it.
    EXPECT_EQ(dialog->linkButton()->text(), QStringLiteral("Associate with a book"));
    // Set up before the click, so that no finished signal can slip by uncounted.
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->linkButton()->click();
    QDialog *choice = waitForDialog(QStringLiteral("associateBookDialog"));
    ASSERT_TRUE(choice);
    choice->findChild<QPushButton *>(QStringLiteral("associatePick"))->click();
    auto *picker = waitForDialog<BookPickerDialog>(QStringLiteral("bookPickerDialog"));
    ASSERT_TRUE(picker);
    picker->searchField()->setText(QStringLiteral("zeta"));
    emit picker->list()->itemClicked(picker->list()->item(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 5000));
    EXPECT_EQ(guestRow(QStringLiteral("dune"))->linkedBookUuid, QStringLiteral("z"));

    // The arrow to a linked book: Unlink, which clears the dialog's link.
    graph()->refresh();
    // After the link, Dune's occurrences hang on book:z, so the arrow from Alpha now ends there.
    // The node must be taken from the refreshed model.
    const auto linked = graph()->model().nodes()[size_t(graph()->model().indexOf(QStringLiteral("book:z")))];
    auto second = std::make_unique<ConnectionManagementDialog>(screenServices(), source, linked,
                                                               screen->contextLoader(), host.get());
    second->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->isLoaded(); }, 5000));
    EXPECT_EQ(second->titleText(), QStringLiteral("Alpha → Zeta"));
    // The target is a book, yet the dialog still knows the mentioned title behind the arrow.
    // Unlinking needs that key, because the link is stored with the title and not with the book.
    EXPECT_EQ(second->titleKey(), QStringLiteral("dune"));
    EXPECT_EQ(second->linkedBookUuid(), QStringLiteral("z"));
    EXPECT_EQ(second->linkButton()->text(), QStringLiteral("Unlink"));
    second->linkButton()->click();
    QDialog *ask = waitForDialog(QStringLiteral("unlinkMentionedBookDialog"));
    ASSERT_TRUE(ask);
    ask->findChild<QPushButton *>(QStringLiteral("unlinkConfirm"))->click();
    // Unlinking leaves this dialog open and clears its link in place, whereas associating closed
    // the first one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second->linkedBookUuid(); }, 5000));
    EXPECT_FALSE(guestRow(QStringLiteral("dune"))->linkedBookUuid.value_or(QString()).size());
    EXPECT_EQ(second->linkButton()->text(), QStringLiteral("Associate with a book"));

    AppTheme::apply(host.get(), AppTheme::dark());
    // Reuses the copy of the Dune node from before the link, which fits again now that the link
    // has been cleared.
    auto dark = std::make_unique<ConnectionManagementDialog>(screenServices(), source, target, screen->contextLoader(),
                                                             host.get());
    dark->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dark->isLoaded(); }, 5000));
    saveWidgetSnapshot(dark.get(), QStringLiteral("connection_dialog_dark"));
    AppTheme::apply(host.get(), AppTheme::light());
}

// --- playback ----------------------------------------------------------------------------------

TEST_F(GraphScreenWorld, PlaybackButtonSliderAndDate)
{
    // The two creation days span the playback: day 0 is 2024-03-01 and day 10 is 2024-03-11.
    book(QStringLiteral("a"), QStringLiteral("Alpha"), 0);
    book(QStringLiteral("b"), QStringLiteral("Beta"), 10);
    make();
    BookConnectionPlaybackBar *bar = screen->playbackBar();
    EXPECT_EQ(BookConnectionPlaybackBar::dateText(QDateTime(QDate(2024, 3, 5), QTime(12, 0))), QStringLiteral("2024-03-05"));
    EXPECT_EQ(bar->button()->text(), QStringLiteral("Play"));
    // Before any playback the bar stands at the end of the span.
    EXPECT_EQ(bar->dateLabel()->text(), QStringLiteral("2024-03-11"));
    // With a fixed-width font the label does not jitter as the digits change.
    EXPECT_EQ(bar->dateLabel()->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

    bar->button()->click();
    EXPECT_TRUE(graph()->isPlaying());
    EXPECT_EQ(bar->button()->text(), QStringLiteral("Pause"));
    // Dragging stops the playback and shows the date.
    bar->slider()->setValue(bar->slider()->maximum() * 4 / 10);
    EXPECT_FALSE(graph()->isPlaying());
    EXPECT_EQ(bar->dateLabel()->text(), QStringLiteral("2024-03-05"));
    // Four tenths of ten days is four days after day 0. Multiplying the slider's maximum before
    // dividing keeps the integer arithmetic from losing the fraction.
    EXPECT_EQ(graph()->model().playbackDate(), kScreenDay0.addDays(4));
    EXPECT_EQ(bar->button()->text(), QStringLiteral("Play"));

    // Play goes on from there; at the end the button offers a replay.
    bar->button()->click();
    auto *animation = graph()->findChild<QVariantAnimation *>();
    ASSERT_TRUE(animation);
    // Play resumes at the slider's place and not at the start. The animation runs on real time,
    // hence a tolerance and not an exact match.
    EXPECT_NEAR(animation->currentTime(), 0.4 * BookConnectionGraph::kPlaybackMs, 20);
    // Jumps to the end instead of waiting for the playback to run its length.
    animation->setCurrentTime(BookConnectionGraph::kPlaybackMs);
    EXPECT_FALSE(graph()->isPlaying());
    EXPECT_EQ(bar->button()->text(), QStringLiteral("Replay"));
    EXPECT_EQ(bar->dateLabel()->text(), QStringLiteral("2024-03-11"));
    bar->button()->click();
    EXPECT_TRUE(graph()->isPlaying());
    // A replay starts over, so a few milliseconds at most should have passed.
    EXPECT_LT(animation->currentTime(), 50);
    // Ends the running animation before the fixture is torn down.
    graph()->stopPlayback();
}

// --- pictures ----------------------------------------------------------------------------------

TEST_F(GraphScreenWorld, PicturesOfTheGraphAndTheCard)
{
    // One book on disk, so that its tile shows the text around the title.
    const Book shelf = book(QStringLiteral("b1"), QStringLiteral("Sanshiro"));
    // Writes a real book at the path its library row already names, so both the scanner and the
    // tile can open it.
    MentionBooks::write(shelf.filePath,
                        MentionBooks::build(shelf.title, {{QStringLiteral("ch1.xhtml"), QStringLiteral("One"),
                                                           {QStringLiteral("He took 《Dune》 from the shelf and "
                                                                           "read until dawn.")}}}));
    // Its mentions as a scan stores them.
    std::unique_ptr<BookResourceScanner> scanner = QCoro::waitFor(BookResourceScanner::open(shelf, &mentionService));
    ASSERT_TRUE(scanner);
    // Both callbacks are left empty, so the scan has no progress receiver and no condition to ask.
    const BookResourceScanner::ProgressCallback none;
    const std::function<bool()> always;
    ASSERT_EQ(QCoro::waitFor(scanner->extractAllBookMentions(&db, none, always, kGuest)).size(), 1);
    // The scanner is done with the book before the screen's tiles read the same file.
    scanner.reset();
    for (int i = 0; i < 8; ++i)
        book(QStringLiteral("x%1").arg(i), QStringLiteral("Library book %1").arg(i), i);
    // The remainder spreads three titles over eight books: Title 0 in 0, 3 and 6, Title 1 in 1, 4
    // and 7, Title 2 in 2 and 5. Dune is in all eight and in Sanshiro, so it has nine occurrences.
    // Each detection falls one day after its book was added.
    for (int i = 0; i < 8; ++i)
        mention(QStringLiteral("x%1").arg(i), {QStringLiteral("《Title %1》").arg(i % 3), QStringLiteral("《Dune》")}, i + 1);
    db.setMentionedBookStatus(kGuest, QStringLiteral("title 1"), QStringLiteral("Title 1"), QStringLiteral("favored"));
    db.saveMentionedBookRecommendation(kGuest, QStringLiteral("dune"), QStringLiteral("Dune"),
                                       QStringLiteral("{\"score\": 4} Worth it."));
    for (const bool dark : {false, true}) {
        AppTheme::apply(host.get(), dark ? AppTheme::dark() : AppTheme::light());
        make(QSize(1000, 700));
        // make() turned this off; the picture needs the whole graph in view.
        graph()->setFitIn(true);
        // The picture should show the settled layout and not a frame on the way to it.
        rest();
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_graph") + suffix);
        screen->showTooltipFor(QStringLiteral("mention:dune"));
        BookConnectionTooltipCard *card = screen->tooltipCard();
        ASSERT_TRUE(card);
        const auto tiles = card->findChildren<BookMentionOccurrenceTile *>();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return std::none_of(tiles.begin(), tiles.end(), [](auto *t) { return t->isLoading(); }); }, 5000));
        // Gives the card real time to lay itself out around the loaded text before it is drawn.
        QTest::qWait(20);
        // The wait above also succeeds on an empty list, so this has to hold before the first tile
        // is used.
        ASSERT_FALSE(tiles.isEmpty());
        // The chapter as the book's contents name it.
        EXPECT_EQ(tiles[0]->headingText(), QStringLiteral("Sanshiro · One"));
        // The emphasised part is the stored range of the mention, brackets included, found again
        // in the chapter's text.
        EXPECT_EQ(tiles[0]->emphasisedText(), QStringLiteral("《Dune》"));
        EXPECT_TRUE(tiles[0]->contextText().contains(QStringLiteral("He took 《Dune》 from the shelf")))
            << tiles[0]->contextText().toStdString();
        saveWidgetSnapshot(screen.get(), QStringLiteral("connection_screen_card") + suffix);
    }
    AppTheme::apply(host.get(), AppTheme::light());
}

} // namespace
