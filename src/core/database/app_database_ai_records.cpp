// Reader-agent threads, saved AI chat sessions and reading sessions: per-user
// history that is never synchronised through dirty marks. Reading sessions
// carry their own upload flag and feed the local daily summary.
//
// Reading session life cycle (function performing each transition):
//
//   (none) ──insertReadingSession──▶ Running ──updateReadingSessionHeartbeat──┐
//                                       │  ▲──────────────────────────────────┘
//                                       │ finishReadingSession, or
//                                       │ finishOrphanReadingSessions when the
//                                       ▼ last heartbeat is older than 60 s
//                                    Finished ──markReadingSessionsUploaded──▶ Uploaded
//
// Only Finished sessions are uploaded and counted in the daily summary.

#include "core/database/app_database.h"
#include "core/database/key_chunks.h"
#include "core/database/record_queries.h"

using namespace RecordQueries;

namespace {
// Requires both columns to match, so that one account's rows for a book are never listed or
// cleared together with another account's rows for the same book.
Where ofBookAndUser(const QString &bookUuid, const QString &userId)
{
    return Where::eq(QStringLiteral("book_uuid"), bookUuid) && Where::eq(QStringLiteral("user_id"), userId);
}
} // namespace

// --- agent threads and AI chat sessions ------------------------------------------------

void AppDatabase::upsertAgentChatThread(const AgentChatThreadsCompanion &thread)
{
    upsert(_agentChatThreads, thread);
}

// Puts the most recently changed thread first, so a thread that is saved again with a newer
// updated_at moves to the front.
std::vector<AgentChatThread> AppDatabase::getAgentChatThreadsForBook(const QString &bookUuid, const QString &userId)
{
    return select(_agentChatThreads, ofBookAndUser(bookUuid, userId), QStringLiteral("\"updated_at\" DESC"));
}

void AppDatabase::upsertAiChatSessionRecord(const AiChatSessionRecordsCompanion &record)
{
    upsert(_aiChatSessionRecords, record);
}

// Sorts by creation, oldest first, the opposite direction to the agent threads; saving a session
// again leaves its place unchanged as long as created_at stays the same.
std::vector<AiChatSessionRecord> AppDatabase::getAiChatSessionRecordsForBook(const QString &bookUuid,
                                                                             const QString &userId)
{
    return select(_aiChatSessionRecords, ofBookAndUser(bookUuid, userId), QStringLiteral("\"created_at\" ASC"));
}

// Selects by id alone, without a user condition, so the caller must already hold the id of the
// right account's session.
void AppDatabase::deleteAiChatSessionRecord(const QString &id)
{
    deleteWhere(_aiChatSessionRecords, Where::eq(QStringLiteral("id"), id));
}

// Covers all books of the user; the overload-like sibling for one book narrows the same delete
// with ofBookAndUser.
void AppDatabase::clearAiChatSessionRecordsForUser(const QString &userId)
{
    deleteWhere(_aiChatSessionRecords, Where::eq(QStringLiteral("user_id"), userId));
}

void AppDatabase::clearAiChatSessionRecordsForBook(const QString &bookUuid, const QString &userId)
{
    deleteWhere(_aiChatSessionRecords, ofBookAndUser(bookUuid, userId));
}

// --- reading sessions ----------------------------------------------------------------------

qint64 AppDatabase::insertReadingSession(const ReadingSessionRecordsCompanion &session)
{
    // A plain insert, not an upsert: a session is created once, and later changes go through the
    // heartbeat and finish updates. Those find the row by uuid, not by the number returned here.
    return insert(_readingSessionRecords, session);
}

// activeSeconds is the running total and replaces the stored value: passing 30 and then 60 leaves
// 60, not 90. Moving last_active_at forward is what keeps the start-up recovery of other windows
// away from this session. is_finished is not written, so a late heartbeat does not reopen a
// finished session.
void AppDatabase::updateReadingSessionHeartbeat(const QString &uuid, qint64 activeSeconds,
                                                const QDateTime &lastActiveAt, double endProgress)
{
    update(_readingSessionRecords,
           ReadingSessionRecordsCompanion{
               .lastActiveAt = lastActiveAt, .activeSeconds = activeSeconds, .endProgress = endProgress},
           Where::eq(QStringLiteral("uuid"), uuid));
}

// Sets the totals, the end and the finished flag in one update, so a row never appears as finished
// without its end time. last_active_at and end_at get the same instant, which matches the state
// the orphan recovery produces. The upload flag is left alone.
void AppDatabase::finishReadingSession(const QString &uuid, qint64 activeSeconds, const QDateTime &endAt,
                                       double endProgress)
{
    update(_readingSessionRecords,
           ReadingSessionRecordsCompanion{.lastActiveAt = endAt,
                                          .endAt = endAt,
                                          .activeSeconds = activeSeconds,
                                          .endProgress = endProgress,
                                          .isFinished = true},
           Where::eq(QStringLiteral("uuid"), uuid));
}

void AppDatabase::finishOrphanReadingSessions()
{
    // Every window recovers orphans at start-up, and other windows may be
    // reading right now: a session counts as left behind only once its
    // heartbeat has stopped for twice the tracker's heartbeat interval.
    const qint64 cutoff = RowSupport::dateTimeToSeconds(QDateTime::currentDateTime()) - kOrphanReadingSessionSeconds;
    // With 60 s allowed and a clock at 1000 the cutoff is 940: a heartbeat at 939 ends the
    // session, one at exactly 940 does not. The end is the last heartbeat and not the current
    // time, so the gap until recovery is not taken for reading. Sessions of all users are covered.
    customStatement(QStringLiteral("UPDATE reading_session_records\n"
                                   "SET end_at = last_active_at, is_finished = 1\n"
                                   "WHERE is_finished = 0 AND last_active_at < ?"),
                    {cutoff}, {_readingSessionRecords.actualTableName()});
}

// Unlike the overload without arguments, this one ignores the age of the heartbeat, so the caller
// must know that nobody is still running the named sessions. Rows already finished are skipped,
// which keeps their end time and makes a repeated call harmless.
int AppDatabase::finishOrphanReadingSessions(const QStringList &uuids)
{
    if (uuids.isEmpty())
        return 0;
    int finished = 0;
    // A long list needs several statements; the transaction makes them take effect together, so a
    // failure halfway does not leave part of the list finished.
    transaction([&] {
        // Each chunk gets one placeholder per key: three uuids give "?, ?, ?", and the chunk
        // itself supplies the three values.
        for (const std::vector<SqlValue> &chunk : KeyChunks::split(uuids)) {
            QStringList marks;
            for (size_t i = 0; i < chunk.size(); ++i)
                marks << QStringLiteral("?");
            finished += customStatement(QStringLiteral("UPDATE reading_session_records\n"
                                                       "SET end_at = last_active_at, is_finished = 1\n"
                                                       "WHERE is_finished = 0 AND uuid IN (")
                                            + marks.join(QStringLiteral(", ")) + QLatin1Char(')'),
                                        chunk, {_readingSessionRecords.actualTableName()});
        }
    });
    return finished;
}

// Covers all users and includes sessions that another window may be running right now, so the
// result is not by itself a list of orphans.
QStringList AppDatabase::getUnfinishedReadingSessionUuids()
{
    QStringList uuids;
    for (const ReadingSessionRecord &row :
         select(_readingSessionRecords, Where::eq(QStringLiteral("is_finished"), false), QStringLiteral("\"start_at\" ASC")))
        uuids << row.uuid;
    return uuids;
}

// Leaves out running sessions because their totals still change with each heartbeat. The oldest
// start comes first.
std::vector<ReadingSessionRecord> AppDatabase::getFinishedUnuploadedReadingSessions(const QString &userId)
{
    return select(_readingSessionRecords,
                  Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_finished"), true)
                      && Where::eq(QStringLiteral("is_uploaded"), false),
                  QStringLiteral("\"start_at\" ASC"));
}

// Call this only after the upload succeeded: a marked session drops out of
// getFinishedUnuploadedReadingSessions and is not offered again. The daily summary ignores the
// flag and keeps counting it.
void AppDatabase::markReadingSessionsUploaded(const QStringList &uuids)
{
    if (uuids.isEmpty())
        return;
    update(_readingSessionRecords, ReadingSessionRecordsCompanion{.isUploaded = true},
           inTexts(QStringLiteral("uuid"), uuids));
}

// A session belongs entirely to the day on which it started: one running from 23:50 to 00:20 adds
// all its seconds to the first day. Two finished sessions of 600 s and 900 s on one day give an
// open count of 2 and 1500 seconds. Days without a finished session have no row, so a caller
// drawing a calendar must fill the gaps.
std::vector<ReadingDayStatRow> AppDatabase::getLocalReadingDailyStats(const QString &bookUuid, const QString &userId)
{
    // Days are local days of the machine: SQLite converts with the process's
    // time zone.
    const auto rows = customSelect(QStringLiteral("SELECT date(start_at, 'unixepoch', 'localtime') AS day,\n"
                                                  "COUNT(*) AS open_count,\n"
                                                  "SUM(active_seconds) AS reading_seconds\n"
                                                  "FROM reading_session_records\n"
                                                  "WHERE book_uuid = ? AND user_id = ? AND is_finished = 1\n"
                                                  "GROUP BY day\n"
                                                  "ORDER BY day ASC"),
                                   {bookUuid, userId});
    std::vector<ReadingDayStatRow> result;
    result.reserve(rows.size());
    for (const QueryRow &row : rows) {
        // The names read here are the aliases of the SELECT above, so both must be changed
        // together.
        result.push_back(ReadingDayStatRow{.day = row.readString(QStringLiteral("day")),
                                           .openCount = row.readInt(QStringLiteral("open_count")),
                                           .readingSeconds = row.readInt(QStringLiteral("reading_seconds"))});
    }
    return result;
}
