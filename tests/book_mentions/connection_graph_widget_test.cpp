// The connection graph widget over a temporary library: the ticker on fake
// timers, dragging, taps, hover, filter changes and its pictures.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/theme/app_theme.h"
#include "core/theme/color_scheme.h"
#include "core/utils/timer_wait.h"
#include "features/books/book_service.h"
#include "features/book_mentions/book_connection_graph.h"
#include "reader_stores/book_mention_record.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/widget_snapshot.h"

#include <QAnimationDriver>
#include <QHash>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Fixed base date that the books and mentions below count their days from. It is in UTC, so one
// day is exactly 86400000 ms and playback dates can be compared to the millisecond.
const QDateTime kWidgetDay0(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// A coroutine that takes plain pointers, which are copied into its own frame. It can therefore
// finish after the widget that started it has gone, as long as the fixture's timers and counter
// are still there.
QCoro::Task<> graphTestPull(TimerSource *timers, int *pulls)
{
    co_await TimerWait::pause(*timers, std::chrono::milliseconds(1000));
    // Counted after the pause, so the counter holds finished pulls, not started ones.
    ++*pulls;
}

// Qt's animations on a time the test moves (the playback runs on one).
class GraphTestAnimationDriver final : public QAnimationDriver
{
public:
    // Installing makes this object the time source of Qt's animations on the thread. A test has to
    // create it before it calls play(), and the destructor hands the animations back to Qt's
    // default driver.
    GraphTestAnimationDriver() { install(); }
    ~GraphTestAnimationDriver() override { uninstall(); }
    // Qt reads the animation time from here, so an animation moves only when advanceMs() raises
    // the counter, however long the test really takes.
    qint64 elapsed() const override { return _elapsed; }
    void advanceMs(qint64 ms)
    {
        // Started animations join the timer two queued calls later.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        // The time rises before advance(), because advance() makes the running animations read
        // elapsed(). In the opposite order they would see the old time and stay one call behind.
        _elapsed += ms;
        advance();
    }

private:
    qint64 _elapsed = 0;
};

struct GraphWidgetWorld : ::testing::Test
{
    // The order of these members matters. The executor opens a file in this directory, the
    // database uses the executor, the timers use the clock, and the book service uses the
    // database, the directory and the timers. They are destroyed in reverse order.
    QTemporaryDir dir;
    std::shared_ptr<QueryExecutor> executor = QueryExecutor::forFile(dir.path() + QStringLiteral("/library.sqlite"));
    AppDatabase db{executor};
    // The clock starts on day 30, later than the book dates used here, which reach day 29 at most.
    FakeClock clock{kWidgetDay0.addDays(30)};
    FakeTimerSource timers{clock};
    BookService books{db, dir.path(), &timers};
    // Counts the mention() calls, so that each one writes a chapter resource under its own id.
    int resources = 0;
    int pulls = 0;

    // Adds only a database row for the current user; no book file is written at the path. The day
    // moves createdAt on from the base date, which is what the playback tests show the book by.
    void addBook(const QString &uuid, const QString &title, const QString &format = QStringLiteral("epub"),
                 int day = 0, int rate = 0)
    {
        db.addBook(BooksCompanion::insert(uuid, title, dir.path() + QStringLiteral("/") + uuid, format,
                                          {.createdAt = kWidgetDay0.addDays(day), .rate = rate,
                                           .userId = books.currentUserId()}));
    }

    // Stores one chapter resource for the book, with the titles as a JSON list of mention records,
    // all detected on the same day. A title may appear twice in the list, as the favoured-only
    // test needs.
    void mention(const QString &bookUuid, const QStringList &titles, int day = 1)
    {
        QList<BookMentionRecord> records;
        int at = 0;
        for (const QString &title : titles) {
            BookMentionRecord r;
            r.paragraphNodeId = QStringLiteral("c_1");
            // Each record covers one position: three titles get 0 to 1, 1 to 2 and 2 to 3.
            // Repeated titles thus remain separate records with different ranges.
            r.start = at++;
            r.end = at;
            r.title = title;
            r.detectedAt = kWidgetDay0.addDays(day);
            records << r;
        }
        // Raised before use, so the first call writes r1 with c1.xhtml and the second r2 with
        // c2.xhtml. A second call for the same book adds to its mentions instead of replacing
        // them.
        const int number = ++resources;
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r%1").arg(number), bookUuid, QStringLiteral("c%1.xhtml").arg(number),
            QStringLiteral("book_mentions"),
            {.userId = books.currentUserId(), .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }

    // 30 books and 40 mentioned titles (one dismissed, some favoured, two
    // scored), every fifth book also mentioning another library book.
    void addMidSizedLibrary()
    {
        for (int i = 0; i < 30; ++i)
            addBook(QStringLiteral("b%1").arg(i), QStringLiteral("Library book number %1").arg(i),
                    QStringLiteral("epub"), i, i % 4);
        for (int i = 0; i < 30; ++i) {
            QStringList titles;
            for (int k = 0; k < 40; ++k) {
                // Picks every ninth title, from a start that shifts with the book. Book 0 mentions
                // 0, 9, 18, 27 and 36, and book 1 mentions 2, 11, 20, 29 and 38. Over nine
                // successive books the start takes each value from 0 to 8, so all 40 titles are
                // mentioned at least once.
                if ((i * 7 + k) % 9 == 0)
                    titles << QStringLiteral("《Mentioned title %1》").arg(k);
            }
            // Books 0, 5, 10, 15, 20 and 25 mention books 3, 8, 13, 18, 23 and 28. No two of them
            // mention each other, so these make six one-way links.
            if (i % 5 == 0)
                titles << QStringLiteral("《Library book number %1》").arg((i + 3) % 30);
            mention(QStringLiteral("b%1").arg(i), titles, i + 1);
        }
        // Favours seven titles: 0, 6, 12, 18, 24, 30 and 36. The first title argument is the
        // lower-case key and the second the text as shown; the key has to match the mentioned
        // title for the status to reach its node.
        for (int k = 0; k < 40; k += 6)
            db.setMentionedBookStatus(books.currentUserId(), QStringLiteral("mentioned title %1").arg(k),
                                      QStringLiteral("Mentioned title %1").arg(k), QStringLiteral("favored"));
        // The dismissed title gets no node, which is why the settle test counts 39 titles and not
        // 40.
        db.setMentionedBookStatus(books.currentUserId(), QStringLiteral("mentioned title 1"),
                                  QStringLiteral("Mentioned title 1"), QStringLiteral("dismissed"));
        // The score is read from the JSON at the front of the text. Here one title gets a positive
        // score and the next a negative one, so that both kinds of scored edge occur.
        db.saveMentionedBookRecommendation(books.currentUserId(), QStringLiteral("mentioned title 2"),
                                           QStringLiteral("Mentioned title 2"),
                                           QStringLiteral("{\"score\": 3} Worth it"));
        db.saveMentionedBookRecommendation(books.currentUserId(), QStringLiteral("mentioned title 3"),
                                           QStringLiteral("Mentioned title 3"), QStringLiteral("{\"score\": -2} Skip"));
    }

    // Builds the graph on the fixture's fake clock and timers. The constructor already loads, so
    // rows added before this call are in the first model. The widget is never shown; events are
    // sent to it directly.
    std::unique_ptr<BookConnectionGraph> make(std::function<QCoro::Task<>()> pull = {})
    {
        auto graph = std::make_unique<BookConnectionGraph>(&db, &books, timers, clock, nullptr, std::move(pull));
        graph->resize(800, 600);
        // With this view a world point (x, y) lies at pixel (x - 600, y - 700): the world centre
        // (1000, 1000) at (400, 300), and (800, 1000) at (200, 300). The pixel positions in the
        // tests below rest on this.
        graph->setFitIn(false); // world centre at (400, 300), scale 1
        return graph;
    }

    // Sends the event synchronously, so the new view can be checked on the next line. The angle is
    // in Qt's eighths of a degree, where 120 is one notch of a common wheel.
    static void wheel(QWidget *w, const QPointF &pos, int angle)
    {
        QWheelEvent event(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(w, &event);
    }

    // The world point at the widget's centre.
    static QPointF viewCentre(const BookConnectionGraph &graph)
    {
        return graph.viewTransform().inverted().map(QPointF(graph.width() / 2.0, graph.height() / 2.0));
    }

    // The buttons argument is the state after the event: left for a press or a drag, none for a
    // release or a plain hover. Qt expects a move to name no button of its own, hence the choice
    // for the third event argument.
    static void mouse(QWidget *w, QEvent::Type type, const QPointF &pos, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, w->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
};

TEST_F(GraphWidgetWorld, TicksWithTheFrameTimeAndRests)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    mention(QStringLiteral("a"), {QStringLiteral("《Beta》")});
    auto graph = make();
    ASSERT_EQ(graph->model().nodes().size(), 2u);
    EXPECT_TRUE(graph->isTicking());
    // A copy stepped alongside the widget's model. Equal positions show that the ticker passes the
    // expected step length and does nothing else to the layout.
    BookConnectionGraphModel expected = graph->model();
    clock.advanceMs(16);
    expected.step(1.0); // the first tick after a start
    EXPECT_EQ(graph->model().nodes()[0].position, expected.nodes()[0].position);
    clock.advanceMs(16);
    // A step is the time since the last frame divided by 16.7 ms, so 16 ms gives about 0.958. The
    // first tick has no earlier frame to measure from and counts as 1.0.
    expected.step(16 / 16.7);
    EXPECT_EQ(graph->model().nodes()[1].position, expected.nodes()[1].position);
    // The bound of 5000 frames is 80 seconds of fake time. A graph that never rests then fails the
    // check below instead of hanging the test.
    for (int i = 0; i < 5000 && graph->isTicking(); ++i)
        clock.advanceMs(16);
    EXPECT_FALSE(graph->isTicking());
    EXPECT_LT(graph->model().energy(), BookConnectionGraphModel::kRestEnergy);
    const int frames = graph->repaintCount();
    clock.advanceMs(1000);
    EXPECT_EQ(graph->repaintCount(), frames) << "a resting graph does not tick";
}

TEST_F(GraphWidgetWorld, DragClampsAndTapsWithinFivePixels)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    auto graph = make();
    auto &node = graph->model().nodes()[0];
    // At the world's centre the node lies under pixel (400, 300), where the press lands. The clock
    // is not moved in this test, so no layout step shifts the node between the events.
    node.position = QPointF(1000, 1000);
    node.velocity = QPointF();
    QSignalSpy taps(graph.get(), &BookConnectionGraph::nodeTapped);

    mouse(graph.get(), QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
    EXPECT_EQ(graph->model().draggedNode(), 0);
    mouse(graph.get(), QEvent::MouseMove, QPointF(500, 300), Qt::LeftButton);
    EXPECT_EQ(graph->model().nodes()[0].position, QPointF(1100, 1000));
    // A drag leaves the node with 0.35 of its last move as velocity: 100 to the right gives 35.
    EXPECT_EQ(graph->model().nodes()[0].velocity, QPointF(35, 0));
    mouse(graph.get(), QEvent::MouseMove, QPointF(1500, -800), Qt::LeftButton);
    EXPECT_EQ(graph->model().nodes()[0].position, QPointF(1990, 10)) << "clamped to [10, 1990]";
    // The pointer maps to (2100, -100), outside the world. The velocity follows the clamped move
    // and not the pointer's: from (1100, 1000) to (1990, 10) is 890 and -990.
    EXPECT_EQ(graph->model().nodes()[0].velocity, QPointF(890 * 0.35, -990 * 0.35));
    mouse(graph.get(), QEvent::MouseButtonRelease, QPointF(1500, -800), Qt::NoButton);
    EXPECT_EQ(graph->model().draggedNode(), -1);
    EXPECT_EQ(taps.count(), 0);

    // The limit is inclusive: a release 5 pixels from the press is a tap, one at 6 is a drag. Each
    // round puts the node back first, since even a tapping move drags it along.
    for (const auto &[moved, tapped] : {std::pair{5.0, true}, std::pair{6.0, false}}) {
        graph->model().nodes()[0].position = QPointF(1000, 1000);
        taps.clear();
        mouse(graph.get(), QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
        mouse(graph.get(), QEvent::MouseMove, QPointF(400 + moved, 300), Qt::LeftButton);
        mouse(graph.get(), QEvent::MouseButtonRelease, QPointF(400 + moved, 300), Qt::NoButton);
        EXPECT_EQ(taps.count(), tapped ? 1 : 0) << moved;
    }
    // The first round's tap selected the node, and the drag in the second round left that
    // selection alone.
    EXPECT_EQ(graph->selectedNodeId(), QStringLiteral("book:a"));
}

TEST_F(GraphWidgetWorld, HoverReportsAfterHalfASecond)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    auto graph = make();
    auto &node = graph->model().nodes()[0];
    node.position = QPointF(1000, 1000);
    node.velocity = QPointF();
    QSignalSpy hovers(graph.get(), &BookConnectionGraph::nodeHovered);
    // Two pixels right of and one below the node's centre: the pointer needs to be on the dot, not
    // exactly at its middle.
    mouse(graph.get(), QEvent::MouseMove, QPointF(402, 301), Qt::NoButton);
    EXPECT_EQ(graph->hoveredNodeId(), QStringLiteral("book:a"));
    // Checks both sides of the delay. Nothing is reported at 499 ms, and one more millisecond
    // brings the signal, although hoveredNodeId() changed at once.
    clock.advanceMs(499);
    EXPECT_EQ(hovers.count(), 0);
    clock.advanceMs(1);
    ASSERT_EQ(hovers.count(), 1);
    EXPECT_EQ(hovers.at(0).at(0).toString(), QStringLiteral("book:a"));
    mouse(graph.get(), QEvent::MouseMove, QPointF(100, 100), Qt::NoButton);
    EXPECT_EQ(graph->hoveredNodeId(), QString());
}

TEST_F(GraphWidgetWorld, ReloadsOnlyWhenTheFiltersChange)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("pdf"));
    auto graph = make();
    EXPECT_EQ(graph->loadCount(), 1);
    // The service announces a change, but the filters are the same as at the last load, so the
    // count stays at the one load made by the constructor.
    emit books.changed();
    EXPECT_EQ(graph->loadCount(), 1);
    // Filtering on pdf leaves only Beta, which shows that the second load really applied the
    // filter.
    books.toggleFilter(QStringLiteral("format"), QStringLiteral("pdf"));
    EXPECT_EQ(graph->loadCount(), 2);
    ASSERT_EQ(graph->model().nodes().size(), 1u);
    EXPECT_EQ(graph->model().nodes()[0].id, QStringLiteral("book:b"));
}

TEST_F(GraphWidgetWorld, LoadsAgainAfterThePullUnlessGone)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    // This lambda is not a coroutine itself; it only passes the pointers on. Nothing captured here
    // is needed once the pull has suspended.
    auto pull = [this] { return graphTestPull(&timers, &pulls); };
    auto graph = make(pull);
    EXPECT_EQ(graph->loadCount(), 1);
    clock.advanceMs(1000);
    // Lets queued events run before the counts are checked, in case the end of the pull takes
    // effect through the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(graph->loadCount(), 2);

    auto gone = make(pull);
    gone.reset();
    clock.advanceMs(1000); // the pull ends after the view is gone: nothing happens
    QCoreApplication::processEvents();
    // The second pull still runs to its end, as its pointers lead into the fixture. What must not
    // happen is that its end touches the destroyed widget.
    EXPECT_EQ(pulls, 2);
}

TEST_F(GraphWidgetWorld, PicturesLightAndDark)
{
    addMidSizedLibrary();
    for (const bool dark : {false, true}) {
        auto graph = make();
        AppTheme::apply(graph.get(), dark ? AppTheme::dark() : AppTheme::light());
        graph->resize(1200, 800);
        graph->setFitIn(true);
        // As the screen tool does: at most ten seconds of frames.
        for (int i = 0; i < 625 && graph->isTicking(); ++i)
            clock.advanceMs(16);
        EXPECT_GT(graph->model().nodes().size(), 50u);
        const QString path = saveWidgetSnapshot(graph.get(), dark ? QStringLiteral("connection_graph_dark")
                                                                  : QStringLiteral("connection_graph_light"));
        EXPECT_FALSE(path.isEmpty());
    }
}

TEST_F(GraphWidgetWorld, StopsOnTheFirstRestingFrameAndRunsWhileANodeIsHeld)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    mention(QStringLiteral("a"), {QStringLiteral("《Beta》")});
    auto graph = make();
    // Stepped in lockstep with the widget, so that the test can work out by itself which frame
    // should be the last.
    BookConnectionGraphModel mirror = graph->model();
    int frames = 0;
    for (;;) {
        clock.advanceMs(BookConnectionGraph::kFrameMs);
        mirror.step(frames == 0 ? 1.0 : BookConnectionGraph::kFrameMs / 16.7);
        ++frames;
        ASSERT_EQ(graph->model().nodes()[1].position, mirror.nodes()[1].position) << frames;
        // Checked before the ticking assertion, because the widget stops on this very frame. Every
        // earlier frame has to leave the ticker running.
        if (mirror.energy() < BookConnectionGraphModel::kRestEnergy)
            break;
        ASSERT_TRUE(graph->isTicking()) << "frame " << frames << " energy " << mirror.energy();
        ASSERT_LT(frames * BookConnectionGraph::kFrameMs, BookConnectionGraph::kSettleMs)
            << "two nodes rest on their own";
    }
    EXPECT_FALSE(graph->isTicking()) << "stopped on frame " << frames << ", the first below the rest energy";
    // A forced stop sets the velocities to zero, so some energy left over shows that the graph
    // stopped because it fell below the limit.
    EXPECT_GT(graph->model().energy(), 0) << "rested, not stopped by force";
    // One repaint for each tick, and none from elsewhere.
    EXPECT_EQ(graph->repaintCount(), frames);

    // Held longer than the settle time without moving: the ticker runs on,
    // and stops on the first frame after the release.
    const QPointF held = graph->viewTransform().map(graph->model().nodes()[0].position);
    mouse(graph.get(), QEvent::MouseButtonPress, held, Qt::LeftButton);
    ASSERT_EQ(graph->model().draggedNode(), 0);
    EXPECT_TRUE(graph->isTicking());
    // Twice the settle time would have stopped a graph that nobody holds. Time spent holding a
    // node must not count towards that limit.
    clock.advanceMs(2 * BookConnectionGraph::kSettleMs);
    EXPECT_TRUE(graph->isTicking());
    EXPECT_EQ(graph->model().nodes()[0].position, mirror.nodes()[0].position);
    mouse(graph.get(), QEvent::MouseButtonRelease, held, Qt::NoButton);
    const int before = graph->repaintCount();
    clock.advanceMs(BookConnectionGraph::kFrameMs);
    // Exactly one more frame runs after the release: the energy is already below the limit, so
    // that frame ends the ticking.
    EXPECT_EQ(graph->repaintCount(), before + 1);
    EXPECT_FALSE(graph->isTicking());
    // A velocity is left, so the last stop came from the low energy. Had the settle time been
    // charged for the holding, the nodes would have been halted with zero velocity.
    EXPECT_NE(graph->model().nodes()[1].velocity, QPointF()) << "rested, not halted";
}

TEST_F(GraphWidgetWorld, AMidSizedLibraryComesToRestWithinTheSettleTime)
{
    addMidSizedLibrary();
    auto graph = make();
    ASSERT_EQ(graph->model().nodes().size(), 69u) << "30 books and 39 titles";
    // The nine-step pattern gives 134 title mentions, of which three are of the dismissed title.
    // The other 131 and the six links between library books make 137.
    ASSERT_GT(graph->model().edges().size(), 100u);
    // The ticker stops on the first frame below the rest energy, or on the
    // frame that ends the settle time, with every node stopped where it is.
    const int limit = BookConnectionGraph::kSettleMs / BookConnectionGraph::kFrameMs;
    // The second round starts from the reload at the end of the first, so the settle time has to
    // begin anew and the first step has to be 1.0 again.
    for (int round = 0; round < 2; ++round) {
        BookConnectionGraphModel mirror = graph->model();
        int frames = 0;
        bool rested = false;
        while (graph->isTicking()) {
            ASSERT_LT(frames, limit) << "round " << round;
            clock.advanceMs(BookConnectionGraph::kFrameMs);
            mirror.step(frames == 0 ? 1.0 : BookConnectionGraph::kFrameMs / 16.7);
            ++frames;
            rested = mirror.energy() < BookConnectionGraphModel::kRestEnergy;
            // Holds the ticker to both conditions on every frame: it runs exactly as long as the
            // energy is not below the limit and frames are left.
            ASSERT_EQ(graph->isTicking(), !rested && frames < limit) << "round " << round << " frame " << frames;
        }
        EXPECT_LE(frames, limit);
        EXPECT_LT(graph->model().energy(), BookConnectionGraphModel::kRestEnergy);
        // The mirror is never halted, yet the places agree in both cases: a forced stop clears the
        // velocities and moves no node.
        for (size_t i = 0; i < mirror.nodes().size(); ++i)
            ASSERT_EQ(graph->model().nodes()[i].position, mirror.nodes()[i].position) << i;
        if (!rested) {
            EXPECT_EQ(graph->model().energy(), 0.0) << "stopped by the settle time: halted";
        }
        const int frameCount = graph->repaintCount();
        clock.advanceMs(1000);
        EXPECT_EQ(graph->repaintCount(), frameCount);
        // A reload keeps the places and moves again for at most as long.
        graph->refresh();
        ASSERT_TRUE(graph->isTicking());
    }
}

TEST_F(GraphWidgetWorld, PlaysTheGrowthBackOverEightSeconds)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("epub"), 10);
    mention(QStringLiteral("a"), {QStringLiteral("《Dune》")}, 4);
    auto graph = make();
    ASSERT_EQ(graph->model().nodes().size(), 3u);
    // Nodes apart, so that a click lands on one only.
    const QPointF places[] = {{800, 1000}, {1200, 1000}, {1000, 700}};
    for (int i = 0; i < 3; ++i) {
        graph->model().nodes()[size_t(i)].position = places[i];
        graph->model().nodes()[size_t(i)].velocity = QPointF();
    }
    const auto range = graph->model().playbackRange();
    ASSERT_TRUE(range);
    // The range runs from the earliest to the latest date in the graph: Alpha on day 0 and Beta on
    // day 10, with Dune's mention on day 4 between them.
    EXPECT_EQ(range->start, kWidgetDay0);
    EXPECT_EQ(range->end, kWidgetDay0.addDays(10));

    // Created after the graph but before play(), so the playback starts on the test's time.
    GraphTestAnimationDriver driver;
    QSignalSpy playing(graph.get(), &BookConnectionGraph::playingChanged);
    QSignalSpy dates(graph.get(), &BookConnectionGraph::playbackDateChanged);
    QSignalSpy taps(graph.get(), &BookConnectionGraph::nodeTapped);
    graph->play();
    EXPECT_TRUE(graph->isPlaying());
    ASSERT_EQ(playing.count(), 1);
    EXPECT_TRUE(playing.at(0).at(0).toBool());

    driver.advanceMs(2000); // a quarter: day 2.5
    ASSERT_TRUE(graph->model().playbackDate());
    // Two of eight seconds are 0.25 of ten days, which is 216000000 ms after the base date.
    EXPECT_EQ(*graph->model().playbackDate(), kWidgetDay0.addMSecs(qint64(0.25 * 10 * 86400000.0)));
    EXPECT_FALSE(dates.isEmpty());
    EXPECT_TRUE(graph->model().isNodeVisible(0));
    EXPECT_FALSE(graph->model().isNodeVisible(1)) << "Beta comes on day 10";
    EXPECT_FALSE(graph->model().isNodeVisible(2)) << "Dune on day 4";
    // A hidden node takes no taps.
    const QPointF beta = graph->viewTransform().map(places[1]);
    mouse(graph.get(), QEvent::MouseButtonPress, beta, Qt::LeftButton);
    mouse(graph.get(), QEvent::MouseButtonRelease, beta, Qt::NoButton);
    EXPECT_EQ(taps.count(), 0);

    driver.advanceMs(3000); // five eighths: day 6.25
    EXPECT_TRUE(graph->model().isNodeVisible(2));
    EXPECT_FALSE(graph->model().isNodeVisible(1));
    EXPECT_TRUE(graph->isPlaying());

    driver.advanceMs(3000);
    EXPECT_FALSE(graph->isPlaying());
    ASSERT_EQ(playing.count(), 2);
    EXPECT_FALSE(playing.at(1).at(0).toBool());
    // Playback that runs out leaves its date at the end of the range; it does not clear it.
    EXPECT_EQ(*graph->model().playbackDate(), kWidgetDay0.addDays(10));
    EXPECT_TRUE(graph->model().isNodeVisible(1));

    // Stopped halfway, the date stays where it was.
    graph->play();
    // A new play() starts at the beginning again, although the date stood at the end. Four of
    // eight seconds therefore give day 5.
    driver.advanceMs(4000);
    graph->stopPlayback();
    EXPECT_FALSE(graph->isPlaying());
    const auto stoppedAt = graph->model().playbackDate();
    driver.advanceMs(4000);
    // More animation time after the stop no longer moves the date.
    EXPECT_EQ(graph->model().playbackDate(), stoppedAt);
    EXPECT_EQ(*stoppedAt, kWidgetDay0.addDays(5));
    // Back to the end: everything shown.
    graph->setPlaybackDate(std::nullopt);
    EXPECT_TRUE(graph->model().isNodeVisible(1));
}

TEST_F(GraphWidgetWorld, PlaysNothingWithoutNodes)
{
    auto graph = make();
    QSignalSpy playing(graph.get(), &BookConnectionGraph::playingChanged);
    // An empty graph has no range to play, so the call neither starts nor signals.
    graph->play();
    EXPECT_FALSE(graph->isPlaying());
    EXPECT_EQ(playing.count(), 0);
}

TEST_F(GraphWidgetWorld, ZoomAndPanStayWithinTheirLimits)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    auto graph = make();
    auto &node = graph->model().nodes()[0];
    node.position = QPointF(1000, 1000);
    node.velocity = QPointF();
    graph->setFitIn(true);

    // The wheel zooms about the pointer and ends fit-in.
    const QPointF anchor(100, 120);
    // The world point under the pointer before the zoom. It has to be under the same pixel
    // afterwards, within rounding, whatever the new scale is.
    const QPointF under = graph->viewTransform().inverted().map(anchor);
    wheel(graph.get(), anchor, 120);
    EXPECT_FALSE(graph->fitIn());
    EXPECT_NEAR(graph->viewTransform().inverted().map(anchor).x(), under.x(), 1e-6);
    EXPECT_NEAR(graph->viewTransform().inverted().map(anchor).y(), under.y(), 1e-6);
    for (const auto &[angle, scale] : {std::pair{100000, BookConnectionGraph::kMaxScale},
                                       std::pair{-100000, BookConnectionGraph::kMinScale}}) {
        // About 833 notches in one event, far more than the scale allows, so the result is exactly
        // the limit and does not depend on the scale before it.
        wheel(graph.get(), QPointF(400, 300), angle);
        EXPECT_DOUBLE_EQ(graph->viewTransform().m11(), scale) << angle;
        EXPECT_DOUBLE_EQ(graph->viewTransform().m22(), scale) << angle;
    }

    // Panning far keeps the view's centre within the world and its margin.
    graph->setFitIn(true);
    // One whole pan with its own press and release. The press has to miss the node, or the gesture
    // would drag it and leave the view alone; the check on draggedNode() guards this.
    const auto pan = [&graph](const QPointF &from, const QPointF &to) {
        mouse(graph.get(), QEvent::MouseButtonPress, from, Qt::LeftButton);
        EXPECT_EQ(graph->model().draggedNode(), -1);
        mouse(graph.get(), QEvent::MouseMove, to, Qt::LeftButton);
        mouse(graph.get(), QEvent::MouseButtonRelease, to, Qt::NoButton);
    };
    pan(QPointF(20, 20), QPointF(30, 25));
    EXPECT_FALSE(graph->fitIn()) << "a pan ends fit-in";
    // Each pan covers 760 by 560 pixels, or 380 by 280 world units at scale 2. Forty of them would
    // move the view by 15200 and 11200, well past the 2000 wide world, so only the limit can stop
    // it.
    for (const double sign : {1.0, -1.0}) {
        for (int i = 0; i < 40; ++i)
            pan(QPointF(400 - sign * 380, 300 - sign * 280), QPointF(400 + sign * 380, 300 + sign * 280));
        // Dragging the world right and down moves the view towards its start.
        const double margin = BookConnectionGraph::kBoundaryMargin;
        // The limit holds for the view's centre and not its edges: from the margin before 0 to the
        // margin beyond 2000, the same on both axes.
        const double edge = sign > 0 ? -margin : 2000 + margin;
        EXPECT_NEAR(viewCentre(*graph).x(), edge, 1e-6) << sign;
        EXPECT_NEAR(viewCentre(*graph).y(), edge, 1e-6) << sign;
        EXPECT_DOUBLE_EQ(graph->viewTransform().m11(), 2.0) << "the scale stays";
    }

    // No panning while a node is dragged: the view stays, the node moves.
    graph->setFitIn(false);
    const QTransform before = graph->viewTransform();
    // Turning fit-in off has put the world's centre back at (400, 300) with scale 1, despite the
    // panning before. The press therefore hits the node.
    mouse(graph.get(), QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
    ASSERT_EQ(graph->model().draggedNode(), 0);
    mouse(graph.get(), QEvent::MouseMove, QPointF(450, 330), Qt::LeftButton);
    mouse(graph.get(), QEvent::MouseButtonRelease, QPointF(450, 330), Qt::NoButton);
    EXPECT_EQ(graph->viewTransform(), before);
    // At scale 1 the pointer's 50 and 30 pixels are the same distances in the world.
    EXPECT_EQ(graph->model().nodes()[0].position, QPointF(1050, 1030));
}

TEST_F(GraphWidgetWorld, FavouredOnlyKeepsTheFavouredTitlesAndTheirPlaces)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    // Dune is mentioned twice but yields a single node, as the id list below shows.
    mention(QStringLiteral("a"),
            {QStringLiteral("《Dune》"), QStringLiteral("《Emma》"), QStringLiteral("《Dune》")});
    db.setMentionedBookStatus(books.currentUserId(), QStringLiteral("emma"), QStringLiteral("Emma"),
                              QStringLiteral("favored"));
    auto graph = make();
    const auto ids = [&graph] {
        QStringList out;
        for (const auto &node : graph->model().nodes())
            out << node.id;
        return out;
    };
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("book:a"), QStringLiteral("mention:dune"),
                                  QStringLiteral("mention:emma")}));
    // Indexes change with each load: Emma is at 2 now and at 1 once Dune is gone. Nodes are
    // therefore looked up by id.
    const int emma = graph->model().indexOf(QStringLiteral("mention:emma"));
    graph->model().nodes()[size_t(emma)].position = QPointF(1234, 876);

    graph->setFavoredOnly(true);
    EXPECT_TRUE(graph->favoredOnly());
    EXPECT_EQ(graph->loadCount(), 2);
    EXPECT_EQ(ids(), (QStringList{QStringLiteral("book:a"), QStringLiteral("mention:emma")}));
    EXPECT_EQ(graph->model().nodes()[1].position, QPointF(1234, 876)) << "a surviving node keeps its place";
    // Only Alpha's edge to Emma is left; the one to Dune went with its node.
    ASSERT_EQ(graph->model().edges().size(), 1u);
    EXPECT_TRUE(graph->isTicking());
    graph->setFavoredOnly(true);
    EXPECT_EQ(graph->loadCount(), 2) << "no change, no load";

    graph->setFavoredOnly(false);
    EXPECT_EQ(graph->loadCount(), 3);
    EXPECT_EQ(ids().size(), 3);
}

// Compares the red, green and blue channels and returns the largest difference, from 0 for equal
// colours to 255. Alpha is ignored.
int graphTestColourDistance(const QColor &a, const QColor &b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

// The colour expected where a translucent one is painted on an opaque one. A red channel of 76 at
// alpha 0.32 over 255 gives 24.3 + 173.4, rounded to 198. The painter may round differently, so
// callers allow a small distance.
QColor graphTestBlend(const QColor &over, double alpha, const QColor &under)
{
    const auto mix = [alpha](int top, int bottom) { return int(std::lround(top * alpha + bottom * (1 - alpha))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

// The largest difference from the background inside `area`.
int graphTestInk(const QImage &image, const QRect &area, const QColor &background)
{
    // The loops include the bottom and right edges, as QRect counts them inside. The area must lie
    // within the image.
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            most = std::max(most, graphTestColourDistance(image.pixelColor(x, y), background));
    return most;
}

// Books Alpha (favoured) and Beta mention each other; Alpha mentions Emma
// (scored +3) and Kokoro (scored −2); Beta mentions Dune (favoured) and Mon.
// Laid out by hand on a view of scale 1 with the world's centre at (400, 300).
struct GraphPaintWorld : GraphWidgetWorld
{
    std::unique_ptr<BookConnectionGraph> graph;
    // The light theme's colours, read once in SetUp(). A test that applies another theme has to
    // read the surface again.
    ColorScheme colors;

    // The rows come first, because the graph loads them when it is made. Then follow the theme and
    // the hand-made places, which a later clock step would disturb; the paint tests leave the
    // clock alone.
    void SetUp() override
    {
        const QString user = books.currentUserId();
        addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
        addBook(QStringLiteral("b"), QStringLiteral("Beta"));
        // Coda's day 20 stretches the playback range for the growth test. The book is placed at
        // pixel (400, 800), below the 600 high view, so it stays out of the pictures.
        addBook(QStringLiteral("c"), QStringLiteral("Coda"), QStringLiteral("epub"), 20);
        mention(QStringLiteral("a"),
                {QStringLiteral("《Beta》"), QStringLiteral("《Emma》"), QStringLiteral("《Kokoro》")}, 2);
        mention(QStringLiteral("b"),
                {QStringLiteral("《Alpha》"), QStringLiteral("《Dune》"), QStringLiteral("《Mon》")}, 5);
        // Alpha is a library book, but its favoured status is stored under its title like that of
        // a mentioned one. Its node takes the favoured book colour from this.
        db.setMentionedBookStatus(user, QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("favored"));
        db.setMentionedBookStatus(user, QStringLiteral("dune"), QStringLiteral("Dune"), QStringLiteral("favored"));
        db.saveMentionedBookRecommendation(user, QStringLiteral("emma"), QStringLiteral("Emma"),
                                           QStringLiteral("{\"score\": 3} Worth it"));
        db.saveMentionedBookRecommendation(user, QStringLiteral("kokoro"), QStringLiteral("Kokoro"),
                                           QStringLiteral("{\"score\": -2} Skip"));
        graph = make();
        AppTheme::apply(graph.get(), AppTheme::light());
        colors = AppTheme::of(graph.get()).colorScheme;
        place(QStringLiteral("book:a"), {800, 1000});
        place(QStringLiteral("book:b"), {1000, 1000});
        place(QStringLiteral("book:c"), {1000, 1500}); // out of view
        place(QStringLiteral("mention:emma"), {800, 800});
        place(QStringLiteral("mention:kokoro"), {800, 1250});
        place(QStringLiteral("mention:dune"), {1250, 1000});
        place(QStringLiteral("mention:mon"), {1000, 750});
    }

    void place(const QString &id, const QPointF &world)
    {
        const int index = graph->model().indexOf(id);
        // A fatal assertion leaves only this helper. If an id is missing, the test is marked as
        // failed, but SetUp() goes on with the next node.
        ASSERT_GE(index, 0) << id.toStdString();
        graph->model().nodes()[size_t(index)].position = world;
        graph->model().nodes()[size_t(index)].velocity = QPointF();
    }

    // Paints the widget off screen. The sampled positions are widget coordinates, so they fit the
    // image only at a device pixel ratio of 1.
    QImage shot() { return graph->grab().toImage(); }
};

TEST_F(GraphPaintWorld, NodeColoursScoredEdgesAndArrowheads)
{
    const QImage image = shot();
    const QColor surface = colors.surface;
    // At pixel (200, 300) is Alpha's centre, at (400, 300) Beta's, at (650, 300) Dune's and at
    // (400, 50) Mon's. The dots are opaque there, so the colours have to match exactly.
    EXPECT_EQ(image.pixelColor(200, 300), QColor(0x43, 0xA0, 0x47)) << "a favoured book";
    EXPECT_EQ(image.pixelColor(400, 300), colors.primary) << "a book";
    EXPECT_EQ(image.pixelColor(650, 300), QColor(0xDA, 0xA5, 0x20)) << "a favoured title";
    EXPECT_EQ(image.pixelColor(400, 50), colors.secondary) << "a title";

    // Scored edges at alpha 0.32, wide enough to cover the sampled pixel.
    const QColor green = graphTestBlend(QColor(0x4C, 0xAF, 0x50), 0.32, surface);
    const QColor red = graphTestBlend(QColor(0xF4, 0x43, 0x36), 0.32, surface);
    EXPECT_LE(graphTestColourDistance(image.pixelColor(200, 200), green), 3) << "score +3: green";
    EXPECT_LE(graphTestColourDistance(image.pixelColor(200, 450), red), 3) << "score −2: red";

    // Arrowheads: beside the line, 6 back from the tip on the target's rim.
    // Alpha and Beta mention each other: one line, a head at each end.
    const double rim = 5.5 + 0.45;
    EXPECT_GT(graphTestColourDistance(image.pixelColor(int(400 - rim - 6), 301), surface), 15) << "at Beta";
    EXPECT_GT(graphTestColourDistance(image.pixelColor(int(200 + rim + 6), 301), surface), 15) << "at Alpha";
    EXPECT_GT(graphTestColourDistance(image.pixelColor(int(650 - 3.95 - 6), 301), surface), 15) << "at Dune";
    EXPECT_LE(graphTestColourDistance(image.pixelColor(int(400 + rim + 6), 301), surface), 3)
        << "none where Beta's edge to Dune starts";
    // The pair is drawn once: its line is no darker than a one-way line.
    EXPECT_LE(graphTestColourDistance(image.pixelColor(300, 300), image.pixelColor(525, 300)), 2);
    // Without this the comparison above would also pass if neither line was drawn.
    EXPECT_GT(graphTestColourDistance(image.pixelColor(300, 300), surface), 5);
}

TEST_F(GraphPaintWorld, HoveringShowsOnlyTheLabelsOfTheNodeAndItsNeighbours)
{
    const QColor surface = colors.surface;
    // Labels sit under their dots: 96 wide, from 5 below the rim.
    const QRect mon(352, 60, 96, 18);
    const QRect dune(602, 310, 96, 18);
    const QRect beta(352, 312, 96, 18);
    const QRect emma(152, 110, 96, 18);
    QImage image = shot();
    // All four labels have to show first, so that the low ink after hovering means hidden labels
    // and not badly placed boxes.
    for (const QRect &label : {mon, dune, beta, emma})
        EXPECT_GT(graphTestInk(image, label, surface), 40) << label.x() << "," << label.y();

    mouse(graph.get(), QEvent::MouseMove, QPointF(201, 300), Qt::NoButton);
    ASSERT_EQ(graph->hoveredNodeId(), QStringLiteral("book:a"));
    image = shot();
    EXPECT_GT(graphTestInk(image, beta, surface), 40) << "joined to Alpha";
    EXPECT_GT(graphTestInk(image, emma, surface), 40) << "joined to Alpha";
    // Only a faint edge (alpha 0.05) and the dot grid remain there.
    EXPECT_LT(graphTestInk(image, mon, surface), 15) << "not joined";
    EXPECT_LT(graphTestInk(image, dune, surface), 15) << "not joined";
}

// How far a label's ink stands out from the surface: the strongest colour
// that at least three of its pixels reach.
double graphTestLabelContrast(const QImage &image, const QRect &area, const QColor &surface)
{
    // Relative luminance as WCAG defines it: each channel is made linear, then weighted by how
    // bright it looks. White gives 1 and black 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](int v) {
            const double s = v / 255.0;
            return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
    };
    const double background = luminance(surface);
    // Counts how often each colour occurs, so that a stray pixel of smoothed text cannot decide
    // the result.
    QHash<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    // A ratio of 1 is that of a colour to itself, so an area without ink returns 1 and fails the
    // 4.5 limit.
    double best = 1;
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
        if (it.value() < 3)
            continue;
        const double l = luminance(QColor::fromRgb(it.key()));
        // The lighter of the two goes on top, so the same formula serves dark text on light and
        // light text on dark. Black on white gives 1.05 / 0.05 = 21.
        best = std::max(best, (std::max(l, background) + 0.05) / (std::min(l, background) + 0.05));
    }
    return best;
}

// Every label the graph draws reads at 4.5:1 on its surface in every theme:
// at rest, and the hovered node's and its neighbours' labels.
TEST_F(GraphPaintWorld, LabelsReadAtFourAndAHalfToOneInEveryTheme)
{
    const QRect mon(352, 60, 96, 18);
    const QRect dune(602, 310, 96, 18);
    const QRect beta(352, 312, 96, 18);
    const QRect alpha(152, 312, 96, 18);
    const QRect emma(152, 110, 96, 18);
    for (const char *id : {"light", "dark", "true_dark_red"}) {
        SCOPED_TRACE(id);
        AppTheme::apply(graph.get(), AppTheme::forThemeId(QString::fromLatin1(id)));
        const QColor surface = AppTheme::of(graph.get()).colorScheme.surface;
        // The widget is reused for each theme, and the round before ended with the pointer on
        // Alpha. Moving to an empty spot ends that hover, so the labels at rest are measured
        // without it.
        mouse(graph.get(), QEvent::MouseMove, QPointF(700, 580), Qt::NoButton);
        ASSERT_TRUE(graph->hoveredNodeId().isEmpty());
        QImage image = shot();
        for (const QRect &label : {mon, dune, beta, emma})
            EXPECT_GE(graphTestLabelContrast(image, label, surface), 4.5) << "at rest " << label.x() << "," << label.y();
        mouse(graph.get(), QEvent::MouseMove, QPointF(201, 300), Qt::NoButton);
        ASSERT_EQ(graph->hoveredNodeId(), QStringLiteral("book:a"));
        image = shot();
        // Mon and Dune are left out here, since their labels are hidden while Alpha is hovered.
        for (const QRect &label : {alpha, beta, emma})
            EXPECT_GE(graphTestLabelContrast(image, label, surface), 4.5) << "hovered " << label.x() << "," << label.y();
    }
}

TEST_F(GraphPaintWorld, AYoungNodeGrowsDuringPlayback)
{
    // Range day 0 to day 20: a growth window of two days. Dune dates from day 5.
    const QColor gold(0xDA, 0xA5, 0x20);
    // Dune is one day old at this date, half of the two-day window, while Alpha from day 0 is long
    // past it.
    graph->setPlaybackDate(kWidgetDay0.addDays(6));
    QImage image = shot();
    EXPECT_EQ(image.pixelColor(200, 300), QColor(0x43, 0xA0, 0x47)) << "older than the window: in full";
    const QColor half = image.pixelColor(650, 300);
    // Half grown means a colour clearly apart from both ends: not yet the full gold, but no longer
    // the bare surface.
    EXPECT_GT(graphTestColourDistance(half, gold), 20) << "half grown: faded";
    EXPECT_GT(graphTestColourDistance(half, colors.surface), 20);
    graph->setPlaybackDate(kWidgetDay0.addDays(4));
    image = shot();
    EXPECT_LE(graphTestColourDistance(image.pixelColor(650, 300), colors.surface), 15) << "not yet there";
    graph->setPlaybackDate(std::nullopt);
    EXPECT_EQ(shot().pixelColor(650, 300), gold) << "idle: everything in full";
}

} // namespace
