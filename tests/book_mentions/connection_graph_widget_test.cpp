// The connection graph widget over a temporary library: the ticker on fake
// timers, dragging, taps, hover, filter changes and its pictures.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/theme/app_theme.h"
#include "core/utils/timer_wait.h"
#include "features/book_library/services/book_service.h"
#include "features/book_mentions/book_connection_graph.h"
#include "features/book_mentions/book_mention_record.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/widget_snapshot.h"

#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QDateTime kWidgetDay0(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

QCoro::Task<> graphTestPull(TimerSource *timers, int *pulls)
{
    co_await TimerWait::pause(*timers, std::chrono::milliseconds(1000));
    ++*pulls;
}

struct GraphWidgetWorld : ::testing::Test
{
    QTemporaryDir dir;
    std::shared_ptr<QueryExecutor> executor = QueryExecutor::forFile(dir.path() + QStringLiteral("/library.sqlite"));
    AppDatabase db{executor};
    FakeClock clock{kWidgetDay0.addDays(30)};
    FakeTimerSource timers{clock};
    BookService books{db, dir.path(), &timers};
    int resources = 0;
    int pulls = 0;

    void addBook(const QString &uuid, const QString &title, const QString &format = QStringLiteral("epub"),
                 int day = 0, int rate = 0)
    {
        db.addBook(BooksCompanion::insert(uuid, title, dir.path() + QStringLiteral("/") + uuid, format,
                                          {.createdAt = kWidgetDay0.addDays(day), .rate = rate,
                                           .userId = books.currentUserId()}));
    }

    void mention(const QString &bookUuid, const QStringList &titles, int day = 1)
    {
        QList<BookMentionRecord> records;
        int at = 0;
        for (const QString &title : titles) {
            BookMentionRecord r;
            r.paragraphNodeId = QStringLiteral("c_1");
            r.start = at++;
            r.end = at;
            r.title = title;
            r.detectedAt = kWidgetDay0.addDays(day);
            records << r;
        }
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            QStringLiteral("r%1").arg(++resources), bookUuid, QStringLiteral("c%1.xhtml").arg(resources),
            QStringLiteral("book_mentions"),
            {.userId = books.currentUserId(), .resourceValue = BookMentionRecord::listToJsonText(records)}));
    }

    std::unique_ptr<BookConnectionGraph> make(std::function<QCoro::Task<>()> pull = {})
    {
        auto graph = std::make_unique<BookConnectionGraph>(&db, &books, timers, clock, nullptr, std::move(pull));
        graph->resize(800, 600);
        graph->setFitIn(false); // world centre at (400, 300), scale 1
        return graph;
    }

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
    BookConnectionGraphModel expected = graph->model();
    clock.advanceMs(16);
    expected.step(1.0); // the first tick after a start
    EXPECT_EQ(graph->model().nodes()[0].position, expected.nodes()[0].position);
    clock.advanceMs(16);
    expected.step(16 / 16.7);
    EXPECT_EQ(graph->model().nodes()[1].position, expected.nodes()[1].position);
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
    node.position = QPointF(1000, 1000);
    node.velocity = QPointF();
    QSignalSpy taps(graph.get(), &BookConnectionGraph::nodeTapped);

    mouse(graph.get(), QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
    EXPECT_EQ(graph->model().draggedNode(), 0);
    mouse(graph.get(), QEvent::MouseMove, QPointF(500, 300), Qt::LeftButton);
    EXPECT_EQ(graph->model().nodes()[0].position, QPointF(1100, 1000));
    EXPECT_EQ(graph->model().nodes()[0].velocity, QPointF(35, 0));
    mouse(graph.get(), QEvent::MouseMove, QPointF(1500, -800), Qt::LeftButton);
    EXPECT_EQ(graph->model().nodes()[0].position, QPointF(1990, 10)) << "clamped to [10, 1990]";
    EXPECT_EQ(graph->model().nodes()[0].velocity, QPointF(890 * 0.35, -990 * 0.35));
    mouse(graph.get(), QEvent::MouseButtonRelease, QPointF(1500, -800), Qt::NoButton);
    EXPECT_EQ(graph->model().draggedNode(), -1);
    EXPECT_EQ(taps.count(), 0);

    for (const auto &[moved, tapped] : {std::pair{5.0, true}, std::pair{6.0, false}}) {
        graph->model().nodes()[0].position = QPointF(1000, 1000);
        taps.clear();
        mouse(graph.get(), QEvent::MouseButtonPress, QPointF(400, 300), Qt::LeftButton);
        mouse(graph.get(), QEvent::MouseMove, QPointF(400 + moved, 300), Qt::LeftButton);
        mouse(graph.get(), QEvent::MouseButtonRelease, QPointF(400 + moved, 300), Qt::NoButton);
        EXPECT_EQ(taps.count(), tapped ? 1 : 0) << moved;
    }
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
    mouse(graph.get(), QEvent::MouseMove, QPointF(402, 301), Qt::NoButton);
    EXPECT_EQ(graph->hoveredNodeId(), QStringLiteral("book:a"));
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
    emit books.changed();
    EXPECT_EQ(graph->loadCount(), 1);
    books.toggleFilter(QStringLiteral("format"), QStringLiteral("pdf"));
    EXPECT_EQ(graph->loadCount(), 2);
    ASSERT_EQ(graph->model().nodes().size(), 1u);
    EXPECT_EQ(graph->model().nodes()[0].id, QStringLiteral("book:b"));
}

TEST_F(GraphWidgetWorld, LoadsAgainAfterThePullUnlessGone)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    auto pull = [this] { return graphTestPull(&timers, &pulls); };
    auto graph = make(pull);
    EXPECT_EQ(graph->loadCount(), 1);
    clock.advanceMs(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(graph->loadCount(), 2);

    auto gone = make(pull);
    gone.reset();
    clock.advanceMs(1000); // the pull ends after the view is gone: nothing happens
    QCoreApplication::processEvents();
    EXPECT_EQ(pulls, 2);
}

TEST_F(GraphWidgetWorld, PicturesLightAndDark)
{
    for (int i = 0; i < 30; ++i)
        addBook(QStringLiteral("b%1").arg(i), QStringLiteral("Library book number %1").arg(i),
                QStringLiteral("epub"), i, i % 4);
    for (int i = 0; i < 30; ++i) {
        QStringList titles;
        for (int k = 0; k < 40; ++k) {
            if ((i * 7 + k) % 9 == 0)
                titles << QStringLiteral("《Mentioned title %1》").arg(k);
        }
        if (i % 5 == 0)
            titles << QStringLiteral("《Library book number %1》").arg((i + 3) % 30);
        mention(QStringLiteral("b%1").arg(i), titles, i + 1);
    }
    for (int k = 0; k < 40; k += 6)
        db.setMentionedBookStatus(books.currentUserId(), QStringLiteral("mentioned title %1").arg(k),
                                  QStringLiteral("Mentioned title %1").arg(k), QStringLiteral("favored"));
    db.setMentionedBookStatus(books.currentUserId(), QStringLiteral("mentioned title 1"),
                              QStringLiteral("Mentioned title 1"), QStringLiteral("dismissed"));
    db.saveMentionedBookRecommendation(books.currentUserId(), QStringLiteral("mentioned title 2"),
                                       QStringLiteral("Mentioned title 2"), QStringLiteral("{\"score\": 3} Worth it"));
    db.saveMentionedBookRecommendation(books.currentUserId(), QStringLiteral("mentioned title 3"),
                                       QStringLiteral("Mentioned title 3"), QStringLiteral("{\"score\": -2} Skip"));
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

} // namespace
