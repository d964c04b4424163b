#include "../database/database_test_support.h"

#include "features/book_mentions/book_mention_status_cache.h"

#include <QSignalSpy>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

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
    QCoro::waitFor(cache.ensureLoaded(fresh.db.get(), QStringLiteral("u1")));
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(cache.statusOf(QStringLiteral("u1"), QStringLiteral("persuasion")), std::nullopt);
}
