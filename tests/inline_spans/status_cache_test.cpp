/*
 * Checks a per-user cache of book mention statuses against a fresh database in each test. Rows are
 * written straight to the database and then read through the cache's coroutines, which
 * QCoro::waitFor runs to their end before the next step. The cache announces changes through a
 * revision number and its signal, so the tests count signals as well as compare statuses. A
 * difference between database and cache is often intended: it shows whether a call read the rows
 * again.
 */
#include "../database/database_test_support.h"

#include "reader_stores/book_mention_status_cache.h"

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Writes one row behind the cache's back, passing key for both of the insert's last two text
// values. The uuid must differ for each row, while the same key may be used by several users.
void addMention(AppDatabase &db, const char *uuid, const char *user, const char *key, const char *status, bool deleted)
{
    MentionedBooksCompanion others;
    others.userId = QLatin1String(user);
    others.status = QLatin1String(status);
    others.isDeleted = deleted;
    db.insert(db.mentionedBooks(),
              MentionedBooksCompanion::insert(QLatin1String(uuid), QLatin1String(key), QLatin1String(key), others));
}

} // namespace

TEST(BookMentionStatusCache, LoadsAUserOnceAndSkipsDeletedRows)
{
    FreshDatabase fresh;
    addMention(*fresh.db, "m1", "u1", "dune", "favored", false);
    addMention(*fresh.db, "m2", "u1", "emma", "dismissed", false);
    addMention(*fresh.db, "m3", "u1", "gone", "dismissed", true);
    // The same key as u1's first row but another status: if the read did not filter by user,
    // "dune" could come out as dismissed.
    addMention(*fresh.db, "m4", "u2", "dune", "dismissed", false);

    BookMentionStatusCache cache;
    QSignalSpy revisions(&cache, &BookMentionStatusCache::revisionChanged);
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    EXPECT_EQ(cache.statusesFor(QStringLiteral("u1")),
              (QHash<QString, QString>{{QStringLiteral("dune"), QStringLiteral("favored")},
                                       {QStringLiteral("emma"), QStringLiteral("dismissed")}}));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u2"), QStringLiteral("dune")), std::nullopt); // not loaded yet
    EXPECT_EQ(revisions.count(), 1);

    // A later call for the same user returns at once, even after a change.
    addMention(*fresh.db, "m5", "u1", "persuasion", "active", false);
    // The new row is in the database but must stay unseen, which proves that no second read took
    // place.
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(cache.statusOf(QStringLiteral("u1"), QStringLiteral("persuasion")), std::nullopt);
}

TEST(BookMentionStatusCache, AFailedReadLeavesNoEntrySoTheNextCallReadsAgain)
{
    FreshDatabase fresh;
    addMention(*fresh.db, "m1", "u1", "dune", "favored", false);
    BookMentionStatusCache cache;
    QSignalSpy revisions(&cache, &BookMentionStatusCache::revisionChanged);

    // Installed after the row is written, because it throws for any statement that names the
    // table. The exception must not come out of ensureLoaded(), or waitFor() would pass it on and
    // fail the test.
    fresh.db->connection().setStatementHook([](const QString &sql) {
        if (sql.contains(QStringLiteral("mentioned_books")))
            throw std::runtime_error("disk I/O error");
    });
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    // An empty hook lifts the failure, so the second ensureLoaded() can succeed. It does read,
    // which shows that the failed attempt did not mark the user as loaded.
    fresh.db->connection().setStatementHook({});
    EXPECT_EQ(revisions.count(), 0);
    EXPECT_TRUE(cache.statusesFor(QStringLiteral("u1")).isEmpty());

    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u1"), QStringLiteral("dune")), QStringLiteral("favored"));
    EXPECT_EQ(revisions.count(), 1);
}

TEST(BookMentionStatusCache, SetStatusAndReloadMoveTheRevisionAndWhatIsRead)
{
    FreshDatabase fresh;
    addMention(*fresh.db, "m1", "u1", "dune", "favored", false);
    BookMentionStatusCache cache;
    QSignalSpy revisions(&cache, &BookMentionStatusCache::revisionChanged);

    // A user never loaded gets a map of their own.
    cache.setStatus(QStringLiteral("u2"), QStringLiteral("emma"), QStringLiteral("dismissed"));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u2"), QStringLiteral("emma")), QStringLiteral("dismissed"));
    EXPECT_EQ(cache.revision(), 1);
    // ...which does not stand in for reading that user's rows.
    addMention(*fresh.db, "m9", "u2", "dune", "favored", false);
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u2")));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u2"), QStringLiteral("dune")), QStringLiteral("favored"));
    // Revisions so far: 1 for the status set by hand, 2 for the load that followed. An entry made
    // by setStatus() does not count as loaded, otherwise "dune" would never be read.
    EXPECT_EQ(cache.revision(), 2);

    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    cache.setStatus(QStringLiteral("u1"), QStringLiteral("dune"), QStringLiteral("dismissed"));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u1"), QStringLiteral("dune")), QStringLiteral("dismissed"));
    // Loading u1 made it 3 and the change to "dune" 4. That change lives in the cache alone; the
    // row still says favored, which is what the reload below brings back.
    EXPECT_EQ(cache.revision(), 4);

    // A pull brought a new row: reload reads it and drops the unsaved change.
    addMention(*fresh.db, "m2", "u1", "persuasion", "favored", false);
    QCoro::waitFor(cache.reload(fresh.db.get(), QStringLiteral("u1")));
    EXPECT_EQ(cache.statusesFor(QStringLiteral("u1")),
              (QHash<QString, QString>{{QStringLiteral("dune"), QStringLiteral("favored")},
                                       {QStringLiteral("persuasion"), QStringLiteral("favored")}}));
    EXPECT_EQ(cache.revision(), 5);
    // The spy was attached before the first change, so its count equals the revision, and the last
    // signal carries the new number as its argument.
    EXPECT_EQ(revisions.count(), 5);
    EXPECT_EQ(revisions.last().first().toInt(), 5);
}

// Another window wrote the statuses: the users read so far are read again,
// and the views rebuild only when what they show changed.
TEST(BookMentionStatusCache, ReloadingTheLoadedUsersMovesTheRevisionOnlyOnAChange)
{
    FreshDatabase fresh;
    addMention(*fresh.db, "m1", "u1", "dune", "favored", false);
    addMention(*fresh.db, "m2", "u2", "emma", "favored", false);
    BookMentionStatusCache cache;
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    // Attached after the first load, so that load's signal is not counted and the expected numbers
    // start from 0.
    QSignalSpy revisions(&cache, &BookMentionStatusCache::revisionChanged);

    QCoro::waitFor(cache.reloadLoadedUsers(fresh.db.get()));
    EXPECT_EQ(revisions.count(), 0);

    // Changes the row directly in the database, as another window would; the cache learns of it
    // from the next reload.
    fresh.db->setMentionedBookStatus(QStringLiteral("u1"), QStringLiteral("dune"), QStringLiteral("Dune"),
                                     QStringLiteral("dismissed"));
    QCoro::waitFor(cache.reloadLoadedUsers(fresh.db.get()));
    EXPECT_EQ(cache.statusOf(QStringLiteral("u1"), QStringLiteral("dune")), QStringLiteral("dismissed"));
    EXPECT_EQ(revisions.count(), 1);
    // A user never read stays unread until a view asks for them.
    EXPECT_TRUE(cache.statusesFor(QStringLiteral("u2")).isEmpty());
}
