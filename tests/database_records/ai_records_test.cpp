/*
 * Checks how chat threads, chat sessions and reading sessions are stored, ordered and filtered by
 * book and owner. The reading session tests follow a row from insert through heartbeats and finish
 * to the uploaded flag, then cover sessions that were never finished and totals per local day.
 * Rows are mostly inserted out of order and mixed with those of another user, so that sorting and
 * filtering show in the id lists.
 */
#include "records_test_support.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

const QString kAiUser = QStringLiteral("user-1");
const QString kAiBook = QStringLiteral("book-a");

// Keeps the order of the rows, because the callers compare it with the order a query promises.
template <class Row>
QStringList idsOf(const std::vector<Row> &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids << row.id;
    return ids;
}

QStringList uuidsOf(const std::vector<ReadingSessionRecord> &rows)
{
    QStringList uuids;
    for (const auto &row : rows)
        uuids << row.uuid;
    return uuids;
}

// Builds a thread for kAiBook with empty JSON lists. The updatedAt argument replaces one given in
// `others`, while an owner given there is kept.
AgentChatThreadsCompanion thread(const QString &id, const QDateTime &updatedAt, AgentChatThreadsCompanion others = {})
{
    others.updatedAt = updatedAt;
    // Only an absent owner is filled in. Without the check the "user-2" thread would become
    // kAiUser's and appear in the list it is meant to be missing from.
    if (!others.userId.present())
        others.userId = kAiUser;
    return AgentChatThreadsCompanion::insert(id, kAiBook, QStringLiteral("What is this chapter about?"),
                                             QStringLiteral("[]"), QStringLiteral("[]"), QStringLiteral("[]"), others);
}

TEST(AgentThreadTest, UpsertAndNewestFirst)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertAgentChatThread(thread("t-old", at(1000), {.isFiction = QStringLiteral("fiction")}));
    db.upsertAgentChatThread(thread("t-new", at(3000)));
    db.upsertAgentChatThread(thread("t-mid", at(2000)));
    db.upsertAgentChatThread(thread("t-user2", at(4000), {.userId = QStringLiteral("user-2")}));
    // Inserted as old, new, mid, so this order can only come from the times. The other user's
    // thread is the newest at 4000 and still must not appear.
    EXPECT_EQ(idsOf(db.getAgentChatThreadsForBook(kAiBook, kAiUser)), QStringList({"t-new", "t-mid", "t-old"}));

    // A later upsert keeps the columns it does not carry (is_fiction).
    auto update = thread("t-old", at(5000), {.unreadAccessGranted = true});
    // Replaces the empty list that thread() put there, so the upsert has a changed column to
    // write.
    update.transcriptJson = QStringLiteral(R"([{"type":"user","text":"hi"}])");
    db.upsertAgentChatThread(update);
    const auto threads = db.getAgentChatThreadsForBook(kAiBook, kAiUser);
    // At 5000 the thread passes t-new at 3000 and moves to the front. The list still has three
    // entries, so the row was updated and not added again.
    ASSERT_EQ(idsOf(threads), QStringList({"t-old", "t-new", "t-mid"}));
    EXPECT_TRUE(threads.front().unreadAccessGranted);
    EXPECT_EQ(threads.front().isFiction, QStringLiteral("fiction"));
    EXPECT_EQ(threads.front().transcriptJson, QStringLiteral(R"([{"type":"user","text":"hi"}])"));
    EXPECT_TRUE(db.getAgentChatThreadsForBook(QStringLiteral("book-b"), kAiUser).empty());
}

TEST(AiChatSessionTest, OldestFirstDeleteAndClear)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The creation time sets the position in the list, and the calls below deliberately run out of
    // order.
    auto session = [&](const char *id, qint64 created, const QString &user = kAiUser) {
        db.upsertAiChatSessionRecord(AiChatSessionRecordsCompanion::insert(
            QString::fromLatin1(id), QStringLiteral("{}"), {.bookUuid = kAiBook, .userId = user, .createdAt = at(created)}));
    };
    session("s2", 2000);
    session("s1", 1000);
    session("s3", 3000);
    session("s-user2", 500, QStringLiteral("user-2"));
    EXPECT_EQ(idsOf(db.getAiChatSessionRecordsForBook(kAiBook, kAiUser)), QStringList({"s1", "s2", "s3"}));

    // Carries only the id and the new JSON. The row must keep its book, owner and creation time of
    // 2000, or it would not be found at index 1 below.
    db.upsertAiChatSessionRecord(AiChatSessionRecordsCompanion{.id = QStringLiteral("s2"), .sessionJson = QStringLiteral(R"({"m":1})")});
    EXPECT_EQ(db.getAiChatSessionRecordsForBook(kAiBook, kAiUser)[1].sessionJson, QStringLiteral(R"({"m":1})"));

    // Delete by id works for any owner.
    db.deleteAiChatSessionRecord(QStringLiteral("s-user2"));
    EXPECT_TRUE(db.getAiChatSessionRecordsForBook(kAiBook, QStringLiteral("user-2")).empty());
    db.deleteAiChatSessionRecord(QStringLiteral("s1"));
    EXPECT_EQ(idsOf(db.getAiChatSessionRecordsForBook(kAiBook, kAiUser)), QStringList({"s2", "s3"}));

    // Adds a row of another owner again, since the earlier one was deleted and the clear needs
    // something to leave behind.
    session("s-user2b", 500, QStringLiteral("user-2"));
    db.clearAiChatSessionRecordsForUser(kAiUser);
    EXPECT_TRUE(db.getAiChatSessionRecordsForBook(kAiBook, kAiUser).empty());
    // Counts the whole table: only s-user2b is left.
    EXPECT_EQ(db.select(db.aiChatSessionRecords()).size(), 1u);
}

ReadingSessionRecord sessionRow(AppDatabase &db, const QString &uuid)
{
    return db.selectSingle(db.readingSessionRecords(), Where::eq(QStringLiteral("uuid"), uuid));
}

TEST(ReadingSessionTest, InsertHeartbeatFinishUpload)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const qint64 rowId = db.insertReadingSession(
        ReadingSessionRecordsCompanion::insert("r1", kAiBook, at(10'000), at(10'000), {.userId = kAiUser}));
    EXPECT_GT(rowId, 0);
    ReadingSessionRecord row = sessionRow(db, "r1");
    EXPECT_EQ(row.activeSeconds, 0);
    EXPECT_EQ(row.startProgress, 0.0);
    EXPECT_EQ(row.endProgress, 0.0);
    EXPECT_EQ(row.endAt, std::nullopt);
    EXPECT_FALSE(row.isFinished);
    EXPECT_FALSE(row.isUploaded);
    // The uuid is unique, so a second insert fails loudly and does not overwrite the running
    // session.
    EXPECT_THROW(db.insertReadingSession(ReadingSessionRecordsCompanion::insert("r1", kAiBook, at(1), at(1))), DatabaseError);

    // The seconds are a running total, not an increment: 25 here and 40 at the finish give 40, not
    // 65.
    db.updateReadingSessionHeartbeat("r1", 25, at(10'030), 0.25);
    row = sessionRow(db, "r1");
    EXPECT_EQ(row.lastActiveAt, at(10'030));
    EXPECT_EQ(row.activeSeconds, 25);
    EXPECT_EQ(row.endProgress, 0.25);
    EXPECT_EQ(row.startAt, at(10'000));
    EXPECT_FALSE(row.isFinished);

    db.finishReadingSession("r1", 40, at(10'050), 0.3);
    row = sessionRow(db, "r1");
    EXPECT_EQ(row.lastActiveAt, at(10'050));
    // One time argument fills both the last activity and the end.
    EXPECT_EQ(row.endAt, at(10'050));
    EXPECT_EQ(row.activeSeconds, 40);
    EXPECT_EQ(row.endProgress, 0.3);
    EXPECT_TRUE(row.isFinished);

    // Unknown uuids change nothing and do not fail.
    EXPECT_NO_THROW(db.updateReadingSessionHeartbeat("nope", 1, at(1), 0.1));
    EXPECT_NO_THROW(db.finishReadingSession("nope", 1, at(1), 0.1));

    // Starts earlier than r1 but is inserted and finished after it. Its first place in the list
    // below therefore does not come from insertion order.
    db.insertReadingSession(ReadingSessionRecordsCompanion::insert("r0", kAiBook, at(5'000), at(5'000), {.userId = kAiUser}));
    db.finishReadingSession("r0", 10, at(5'010), 0.1);
    db.insertReadingSession(ReadingSessionRecordsCompanion::insert("r-running", kAiBook, at(1'000), at(1'000), {.userId = kAiUser}));
    // The running session is left out although it started first, because it has not been finished.
    EXPECT_EQ(uuidsOf(db.getFinishedUnuploadedReadingSessions(kAiUser)), QStringList({"r0", "r1"}));

    {
        StatementLog log(db);
        // An empty list must return before any SQL is sent.
        db.markReadingSessionsUploaded({});
        EXPECT_TRUE(log.statements.isEmpty());
    }
    db.markReadingSessionsUploaded({QStringLiteral("r0")});
    EXPECT_EQ(uuidsOf(db.getFinishedUnuploadedReadingSessions(kAiUser)), QStringList({"r1"}));
    EXPECT_TRUE(sessionRow(db, "r0").isUploaded);
}

TEST(ReadingSessionTest, OrphansAreOnlySessionsWithoutARecentHeartbeat)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Read once, so that the inserted times and the expected end times share the same base.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    struct Case
    {
        const char *uuid;
        const char *user;
        qint64 lastActiveAgo;
        bool closed;
    };
    // The cases leave a gap between 40 seconds, still open, and 120 seconds, closed. A slow test
    // run therefore does not push a case over the limit.
    const std::vector<Case> cases = {
        {"crashed-yesterday", "user-1", 86'400, true},
        {"stopped-two-minutes-ago", "user-2", 120, true},
        {"live-window", "user-1", 5, false},
        {"heartbeat-just-late", "guest", 40, false},
    };
    for (const auto &c : cases) {
        // Each session starts ten minutes before its last heartbeat. The live one is thus 605
        // seconds old and stays open, so the age of the start does not decide.
        db.insertReadingSession(ReadingSessionRecordsCompanion::insert(
            c.uuid, kAiBook, at(now - c.lastActiveAgo - 600), at(now - c.lastActiveAgo), {.userId = QString::fromLatin1(c.user)}));
    }
    // Takes no owner, and sessions of both user-1 and user-2 are expected to be closed.
    db.finishOrphanReadingSessions();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.uuid);
        const auto row = sessionRow(db, c.uuid);
        EXPECT_EQ(row.isFinished, c.closed);
        if (c.closed) {
            EXPECT_EQ(row.endAt, at(now - c.lastActiveAgo)); // the last heartbeat
        } else {
            EXPECT_EQ(row.endAt, std::nullopt);
        }
    }
    // A closed orphan counts as finished and is now due for upload like a normal session.
    EXPECT_EQ(uuidsOf(db.getFinishedUnuploadedReadingSessions(QStringLiteral("user-2"))), QStringList({"stopped-two-minutes-ago"}));
}

// Sets TZ for the process (and SQLite's localtime) while it lives.
struct ScopedTimeZone
{
    explicit ScopedTimeZone(const char *zone)
        : saved(qgetenv("TZ"))
        , hadValue(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        // The C library may keep using the old zone until tzset() makes it read TZ again.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // qgetenv returns an empty array both for an unset and for an empty variable, so the
        // separate flag decides between restoring and removing it.
        if (hadValue)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    }
    QByteArray saved;
    bool hadValue;
};

TEST(ReadingSessionTest, DailyStatsCountLocalDaysOfTheStart)
{
    // Declared before the database, so the zone is set before the database is created and restored
    // only after it is gone.
    ScopedTimeZone tokyo("Asia/Tokyo"); // UTC+9, no daylight saving
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // 2024-03-10 23:50 in Tokyo is 14:50 UTC; the UTC day is the same for
    // every session below, the local days are not.
    const qint64 march10_2350 = QDateTime(QDate(2024, 3, 10), QTime(14, 50), Qt::UTC).toSecsSinceEpoch();
    // Ends each session 20 minutes after its start, whatever its active seconds. A total built
    // from start and end would give 1200 for the first session instead of 600.
    auto finished = [&](const char *uuid, qint64 start, qint64 seconds, const QString &book = kAiBook,
                        const QString &user = kAiUser) {
        db.insertReadingSession(ReadingSessionRecordsCompanion::insert(uuid, book, at(start), at(start), {.userId = user}));
        db.finishReadingSession(uuid, seconds, at(start + 1200), 0.5);
    };
    finished("late-evening", march10_2350, 600); // ends after local midnight
    // Starts at 00:05 on March 11 in Tokyo, and the next one at 08:50 that day. Together they make
    // 2 sessions with 300 + 900 = 1200 seconds.
    finished("after-midnight", march10_2350 + 15 * 60, 300);
    finished("morning", march10_2350 + 9 * 3600, 900);
    // If the filter on book or user were missing, these 5000 seconds would swell the total of
    // March 10.
    finished("other-book", march10_2350, 5000, QStringLiteral("book-b"));
    finished("other-user", march10_2350, 5000, kAiBook, QStringLiteral("user-2"));
    // Has active seconds but was never finished, so it adds neither to the count nor to the
    // seconds.
    db.insertReadingSession(ReadingSessionRecordsCompanion::insert("running", kAiBook, at(march10_2350), at(march10_2350),
                                                                   {.userId = kAiUser, .activeSeconds = 7000}));

    // Each row holds the local day, the number of sessions and their active seconds. The session
    // that runs past midnight counts fully for the day it started.
    const std::vector<ReadingDayStatRow> expected = {
        {QStringLiteral("2024-03-10"), 1, 600},
        {QStringLiteral("2024-03-11"), 2, 1200},
    };
    EXPECT_EQ(db.getLocalReadingDailyStats(kAiBook, kAiUser), expected);
    EXPECT_TRUE(db.getLocalReadingDailyStats(QStringLiteral("unread-book"), kAiUser).empty());
}

} // namespace
