// The reading activity: the duration text, the sixteen-week grid and its
// opacity steps, the tooltips, the loads per book and the local statistics
// of a started window.
#include "app/test_windows.h"
#include "core/database/app_database.h"
#include "features/book_library/presentation/widgets/reading_heatmap.h"
#include "features/book_library/presentation/widgets/reading_track_section.h"
#include "features/books/book_service.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QUuid>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace {

// Checks the heatmap and its section from pure calculation up to a real window. The layout,
// opacity and duration tests call static functions with fixed dates, so they need no event loop;
// the widget and load tests run one, because tooltips and answers arrive later. Load tests give
// the section a loader that returns a coroutine plus a function for today's date, and then watch
// what setBookUuid leads to. The last test writes sessions to a window's database and lets the
// section load them itself. Day entries are keyed through ReadingHeatmap::dayKey, the same text
// the grid uses to find them.
ReadingDayStat day(const QDate &date, qint64 opens, qint64 seconds)
{
    return ReadingDayStat{ReadingHeatmap::dayKey(date), opens, seconds};
}

TEST(ReadingTrackDuration, ShortTexts)
{
    // Values sit on both sides of each unit change. Zero and negative give 0m, 1 to 59 seconds
    // give <1m, and leftover seconds are dropped, so 3599 is 59m. Hours never roll over into days:
    // 90061 seconds is 25 hours, 1 minute and 1 second, shown as 25h 1m.
    const struct
    {
        qint64 seconds;
        const char *text;
    } cases[] = {{0, "0m"},        {-5, "0m"},       {1, "<1m"},         {59, "<1m"},       {60, "1m"},
                 {3599, "59m"},    {3600, "1h 0m"},  {3660, "1h 1m"},    {4320, "1h 12m"},  {90061, "25h 1m"}};
    for (const auto &c : cases)
        EXPECT_EQ(ReadingTrackSection::_formatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ReadingHeatmapLayout, SixteenWeeksFromMondayWithTheFutureBlank)
{
    // Wednesday 13 March 2024.
    const QDate wednesday(2024, 3, 13);
    // Guards the fixture: the expectations on blank cells below hold only if this date is the
    // third day of the week.
    ASSERT_EQ(wednesday.dayOfWeek(), 3);
    const auto columns = ReadingHeatmap::layoutCells({}, wednesday);
    ASSERT_EQ(columns.size(), 16);
    const auto &last = columns.last();
    ASSERT_EQ(last.size(), 7);
    EXPECT_EQ(last[0].date, QDate(2024, 3, 11));
    // Rows run from Monday at 0 to Sunday at 6. With today in row 2, rows 3 to 6 are still to come
    // and stay blank.
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(last[d].blank, d >= 3) << d;
    // The last column starts on this week's Monday and 15 full weeks precede it, so the first cell
    // lies 15 * 7 = 105 days earlier, on 27 November 2023.
    EXPECT_EQ(columns.first().first().date, QDate(2024, 3, 11).addDays(-105));
    for (const auto &column : columns.mid(0, 15)) {
        for (const auto &cell : column)
            EXPECT_FALSE(cell.blank);
    }

    // On a Monday the first Monday is 105 days back and the last column has
    // only today.
    const QDate monday(2024, 3, 11);
    const auto fromMonday = ReadingHeatmap::layoutCells({}, monday);
    EXPECT_EQ(ReadingHeatmap::firstMonday(monday), monday.addDays(-105));
    EXPECT_EQ(fromMonday.first().first().date, monday.addDays(-105));
    EXPECT_FALSE(fromMonday.last()[0].blank);
    EXPECT_TRUE(fromMonday.last()[1].blank);
    // On a Sunday the whole last column is drawn.
    const auto fromSunday = ReadingHeatmap::layoutCells({}, QDate(2024, 3, 17));
    EXPECT_FALSE(fromSunday.last()[6].blank);
    // Sunday the 17th belongs to the week that began on the 11th, so the grid starts on the same
    // day as it does for that Monday.
    EXPECT_EQ(fromSunday.first().first().date, QDate(2024, 3, 11).addDays(-105));
}

TEST(ReadingHeatmapLayout, DaysAreFoundByTheirTextAndALaterEntryWins)
{
    const QDate today(2024, 3, 13);
    // Today is listed twice, with 1 open and then 3. The entries are not added up: the cell holds
    // 3 opens and 900 seconds, not 4 and 960.
    const auto columns = ReadingHeatmap::layoutCells(
        {day(today, 1, 60), day(today.addDays(-1), 2, 120), day(today, 3, 900)}, today);
    const auto &wednesday = columns.last()[2];
    ASSERT_TRUE(wednesday.stat.has_value());
    EXPECT_EQ(wednesday.stat->openCount, 3);
    EXPECT_EQ(wednesday.stat->readingSeconds, 900);
    EXPECT_EQ(columns.last()[1].stat->openCount, 2);
    // A past day without an entry is not blank, it just has no stat. Blank is kept for days after
    // today.
    EXPECT_FALSE(columns.last()[0].stat.has_value());
    // The year is not padded to four digits, so year 987 gives a key with three.
    EXPECT_EQ(ReadingHeatmap::dayKey(QDate(987, 1, 2)), "987-01-02");
}

TEST(ReadingHeatmapLayout, FourOpacityStepsAgainstTheLargestDay)
{
    // Against a maximum of 1000 the steps change at a quarter, a half and three quarters, and a
    // value exactly on a limit takes the lower step: 750 gives 0.75 while 751 gives 1.0, and 250
    // gives 0.3 while 260 gives 0.5. Zero or negative time gives no opacity at all, which differs
    // from the faintest step.
    const struct
    {
        qint64 seconds;
        std::optional<double> opacity;
    } cases[] = {{751, 1.0}, {750, 0.75}, {500, 0.5}, {260, 0.5}, {250, 0.3}, {1, 0.3}, {0, std::nullopt},
                 {-3, std::nullopt}, {1000, 1.0}};
    for (const auto &c : cases)
        EXPECT_EQ(ReadingHeatmap::cellOpacity(c.seconds, 1000), c.opacity) << c.seconds;
    // With a maximum of 0 there is no ratio to form, and positive time gets the full step.
    EXPECT_EQ(ReadingHeatmap::cellOpacity(5, 0), 1.0);

    // A very long day outside the sixteen weeks still sets the maximum.
    const QDate today(2024, 3, 13);
    const QList<ReadingDayStat> days = {day(today.addDays(-300), 1, 40000), day(today, 1, 3600)};
    EXPECT_EQ(ReadingHeatmap::maxSeconds(days), 40000);
    // 3600 of 40000 is 0.09, below a quarter, so today gets the faintest step although it is the
    // longest day inside the grid.
    EXPECT_EQ(ReadingHeatmap::cellOpacity(3600, ReadingHeatmap::maxSeconds(days)), 0.3);
    // The maximum never drops below 0, even when the only entry is negative.
    EXPECT_EQ(ReadingHeatmap::maxSeconds({day(today, 1, -5)}), 0);
}

TEST(ReadingHeatmapWidget, ACellWithAStatShowsItsTooltipAfterTheDelayEvenWithoutReadingTime)
{
    QWidget host;
    host.resize(300, 120);
    auto *heatmap = new ReadingHeatmap(&host);
    heatmap->setGeometry(10, 10, 200, 80);
    host.show();
    QApplication::setActiveWindow(&host);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QDate today = QDate::currentDate();
    heatmap->setDays({day(today, 2, 0), day(today.addDays(-7), 3, 4320)}, today);

    const int todayRow = today.dayOfWeek() - 1;
    // Today has 2 opens but 0 seconds, so it gets no opacity. The tooltip expected below therefore
    // has to depend on the stat being present, not on the cell being coloured.
    EXPECT_EQ(ReadingHeatmap::cellOpacity(heatmap->columns().last()[todayRow].stat->readingSeconds,
                                          heatmap->scaleMax()),
              std::nullopt);
    QTest::mouseMove(heatmap, heatmap->cellRect(15, todayRow).center());
    // Read straight after the move, before the event loop runs again, so the tooltip must not
    // appear at once.
    EXPECT_TRUE(heatmap->shownTooltip().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heatmap->shownTooltip().isEmpty(); }, 3000));
    EXPECT_EQ(heatmap->shownTooltip(), ReadingHeatmap::dayKey(today) + " · 0m · ×2");

    QTest::mouseMove(heatmap, heatmap->cellRect(14, todayRow).center());
    // Waits for the new text rather than for any text, since the tooltip of the previous cell
    // could still be showing. Seven days back is the same row one column to the left, hence column
    // 14.
    ASSERT_TRUE(QTest::qWaitFor([&] { return heatmap->shownTooltip().contains("1h 12m"); }, 3000));
    EXPECT_EQ(heatmap->shownTooltip(), ReadingHeatmap::dayKey(today.addDays(-7)) + " · 1h 12m · ×3");

    // A cell without a stat has none.
    QTest::mouseMove(heatmap, heatmap->cellRect(3, 0).center());
    EXPECT_TRUE(heatmap->shownTooltip().isEmpty());
    // Waits longer than the tooltip delay, so that a tooltip that comes late would be caught as
    // well.
    QTest::qWait(ReadingHeatmap::kTooltipDelayMs + 100);
    EXPECT_TRUE(heatmap->shownTooltip().isEmpty());
}

TEST(ReadingHeatmapWidget, ANarrowGridShowsTheCurrentWeek)
{
    QWidget host;
    auto *heatmap = new ReadingHeatmap(&host);
    heatmap->setDays({}, QDate(2024, 3, 13));
    heatmap->resize(100, 77);
    // At 100 pixels the sixteen columns do not fit, and the offset pushes the surplus out on the
    // left so that the newest week stays in view. At 400 pixels they fit and the offset is 0.
    EXPECT_EQ(heatmap->scrollOffset(), heatmap->contentWidth() - 100);
    // QRect::right() is left + width - 1, which accounts for the extra 1; the gap remains free
    // after the last column.
    EXPECT_EQ(heatmap->cellRect(15, 0).right(), 100 - ReadingHeatmap::kGap - 1);
    heatmap->resize(400, 77);
    EXPECT_EQ(heatmap->scrollOffset(), 0);
}

// A load the test lets finish when it wants.
class Gate : public QObject
{
    Q_OBJECT
signals:
    // Carries no data; gatedStats waits for it. Because the class is declared in a .cpp file, the
    // moc output has to be included at the end of this file.
    void opened();
};

// Stays suspended until the gate opens, then answers. The stats are taken by value so that they
// live in the coroutine frame across the wait, while the gate is only pointed to and must outlive
// it. An emit that comes before the wait has begun is lost, so the load must be started first.
QCoro::Task<std::optional<BookReadingStats>> gatedStats(Gate *gate, BookReadingStats stats)
{
    co_await qCoro(gate, &Gate::opened);
    co_return stats;
}

BookReadingStats statsOf(qint64 opens, qint64 seconds, const QDate &today)
{
    BookReadingStats stats;
    stats.days = {day(today, opens, seconds)};
    stats.totalOpenCount = opens;
    stats.totalReadingSeconds = seconds;
    return stats;
}

TEST(ReadingTrackLoads, ASlowAnswerForThePreviousBookNeverReplacesTheNewBooks)
{
    const QDate today(2024, 3, 13);
    std::map<QString, std::unique_ptr<Gate>> gates;
    gates["a"] = std::make_unique<Gate>();
    gates["b"] = std::make_unique<Gate>();
    const std::map<QString, BookReadingStats> answers = {{"a", statsOf(5, 600, today)},
                                                          {"b", statsOf(2, 3660, today)}};
    // The loader captures the gates and answers by reference, so both are declared before the
    // section and outlive it. It looks up the gate on each call, which lets a later load of the
    // same book use a fresh gate.
    ReadingTrackSection section(
        [&](QString uuid) { return gatedStats(gates.at(uuid).get(), answers.at(uuid)); }, [today] { return today; });
    section.setBookUuid("a");
    EXPECT_TRUE(section.isLoading());
    EXPECT_FALSE(section.shownStats().has_value());
    section.setBookUuid("b");
    // The second book answers first, although it was asked for last.
    emit gates["b"]->opened();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.shownStats().has_value(); }, 3000));
    EXPECT_EQ(section.shownStats()->totalOpenCount, 2);
    EXPECT_EQ(section.opensChip()->text(), "2 opens");
    EXPECT_EQ(section.timeChip()->text(), "1h 1m");
    // Now the outdated load finishes. The two short waits give its answer a chance to reach the
    // section, which must still show 2 opens and not 5.
    emit gates["a"]->opened();
    QTest::qWait(0);
    QTest::qWait(0);
    EXPECT_EQ(section.shownStats()->totalOpenCount, 2);

    // While the next book loads, the last statistics stay.
    gates["a"] = std::make_unique<Gate>();
    section.setBookUuid("a");
    EXPECT_EQ(section.shownStats()->totalOpenCount, 2);
    emit gates["a"]->opened();
    // Reading the value without a check is fine here, because the old statistics stay in place
    // until the new ones replace them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.shownStats()->totalOpenCount == 5; }, 3000));
    // The same uuid again loads nothing.
    section.setBookUuid("a");
    EXPECT_FALSE(section.isLoading());
}

QCoro::Task<std::optional<BookReadingStats>> readyStats(std::optional<BookReadingStats> stats)
{
    co_return stats;
}

TEST(ReadingTrackLoads, NoSectionWithoutOpensOrWithoutAnAnswer)
{
    const QDate today(2024, 3, 13);
    // The total decides, not the list: a day with 3 opens is present but the total is 0, so the
    // section must stay hidden.
    BookReadingStats zero = statsOf(0, 0, today);
    zero.days = {day(today, 3, 50)}; // days, yet no opens in total
    const std::map<QString, std::optional<BookReadingStats>> answers = {
        {"zero", zero}, {"failed", std::nullopt}, {"never", BookReadingStats{}}, {"read", statsOf(1, 30, today)}};
    QWidget host;
    auto *section = new ReadingTrackSection([&](QString uuid) { return readyStats(answers.at(uuid)); },
                                            [today] { return today; }, &host);
    // The host has to be shown, since isVisible() is false for a child of a hidden window and the
    // check for a shown section could not pass.
    host.show();
    // The book with opens comes before each of the others, so every hidden case is a real change
    // from shown to hidden and not a leftover state.
    for (const char *uuid : {"read", "zero", "read", "failed", "read", "never"}) {
        section->setBookUuid(uuid);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isLoading(); }, 3000));
        const bool shown = QString::fromLatin1(uuid) == "read";
        EXPECT_EQ(section->isVisible(), shown) << uuid;
        EXPECT_EQ(section->shownStats().has_value(), shown) << uuid;
        if (shown) {
            // The text has no singular form.
            EXPECT_EQ(section->opensChip()->text(), "1 opens");
        }
    }
}

// The window's own loader reads the local finished sessions.
TEST(ReadingTrackLoads, TheWindowShowsTheLocalSessionsOfTheBook)
{
    TempDocuments docs;
    TestWindows windows;
    WindowContext *main = windows.startMain({}, false);
    ASSERT_NE(main, nullptr);
    AppDatabase &db = *main->database();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime now = QDateTime::currentDateTime();
    // Sessions over the weeks, more reading on later days, and an unfinished
    // one that does not count.
    int made = 0;
    // Steps of 3 from 101 end at 2, which gives 34 sessions within the 112 days of the grid. The
    // one 2 days back is the unfinished one, so made ends at 33.
    for (int daysBack = 101; daysBack >= 0; daysBack -= 3) {
        ReadingSessionRecordsCompanion session;
        session.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.bookUuid = uuid;
        session.userId = QStringLiteral("guest");
        const QDateTime start = now.addDays(-daysBack).addSecs(-3600);
        session.startAt = start;
        session.lastActiveAt = start.addSecs(600);
        session.endAt = std::optional<QDateTime>(start.addSecs(600));
        // The first term grows by 120 seconds per step and the remainder adds some unevenness: 101
        // days back gives -40 + 270 = 230 seconds, 5 days back gives 3800 + 450 = 4250.
        session.activeSeconds = qint64((100 - daysBack) * 40 + (daysBack % 7) * 90);
        session.isFinished = daysBack != 2;
        db.insertReadingSession(session);
        made += daysBack != 2 ? 1 : 0;
    }
    // Declared after the windows, so the host and the section it owns are destroyed before the
    // window context the section was built with.
    QWidget host;
    host.resize(360, 200);
    auto *section = new ReadingTrackSection(*main, &host);
    section->setGeometry(12, 12, 336, 176);
    host.show();
    section->setBookUuid(uuid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->shownStats().has_value(); }, 5000));
    EXPECT_EQ(section->shownStats()->totalOpenCount, made);
    EXPECT_EQ(section->opensChip()->text(), QStringLiteral("%1 opens").arg(made));
    EXPECT_EQ(section->heatmap()->today(), QDate::currentDate());
    saveWidgetSnapshot(&host, "reading-track-section");

    // A book never opened shows no section.
    section->setBookUuid(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Waits on the loading flag, because the previous book's statistics remain during the load and
    // would say nothing about its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isLoading(); }, 5000));
    EXPECT_FALSE(section->isVisible());
}

} // namespace

#include "reading_track_test.moc"
