/*
 * Checks how dictionary look-ups stored as database rows become lists per user and per book. The
 * tests write rows straight into the table, let the manager load them through init or reload, and
 * compare the uuids it answers for a book. Rows change behind the manager's back, so each
 * expectation about new content follows a fresh load. A signal spy tells a real change from a
 * reload that found nothing new.
 */
#include "core/database/app_database.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "support/temp_documents.h"
#include "printers.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

DictionaryLookupSyncRecordsCompanion lookup(const QString &uuid, const QString &user,
                                            const std::optional<QString> &context, bool deleted = false)
{
    DictionaryLookupSyncRecordsCompanion row;
    row.uuid = uuid;
    row.userId = user;
    row.term = QStringLiteral("term-") + uuid;
    row.contextJson = context;
    row.isDeleted = deleted;
    return row;
}

std::optional<QString> contextOf(const QString &book)
{
    // The loads below group rows by bookUuid alone; the node and offset are the same in every
    // context made here.
    return QStringLiteral(R"({"bookUuid":"%1","startNodeId":"c.xhtml_1","startOffsetInNode":0})").arg(book);
}

QStringList uuids(const QList<DictionaryLookupSyncRecord> &records)
{
    QStringList out;
    for (const auto &r : records)
        out << r.uuid;
    return out;
}

TEST(DictionaryLookupManagerTest, GroupsTheUsersLiveLookupsByBook)
{
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    db.insert(db.dictionaryLookupSyncRecords(), lookup("a1", "guest", contextOf("A")));
    db.insert(db.dictionaryLookupSyncRecords(), lookup("b1", "guest", contextOf("B")));
    db.insert(db.dictionaryLookupSyncRecords(), lookup("a2", "guest", contextOf("A")));
    db.insert(db.dictionaryLookupSyncRecords(), lookup("a3", "guest", contextOf("A"), true)); // deleted
    db.insert(db.dictionaryLookupSyncRecords(), lookup("u1", "user-1", contextOf("A")));     // another user
    db.insert(db.dictionaryLookupSyncRecords(), lookup("n1", "guest", std::nullopt));        // no context
    db.insert(db.dictionaryLookupSyncRecords(), lookup("n2", "guest", QStringLiteral("{\"word\":1}"))); // no book
    // Text that is no JSON, and below it a bookUuid that is a number instead of a string. Both
    // rows must be skipped without stopping the load of the good ones.
    db.insert(db.dictionaryLookupSyncRecords(), lookup("n3", "guest", QStringLiteral("not json")));
    db.insert(db.dictionaryLookupSyncRecords(), lookup("n4", "guest", QStringLiteral("{\"bookUuid\":7}")));

    DictionaryLookupManager manager;
    QSignalSpy changed(&manager, &DictionaryLookupManager::changed);
    QCoro::waitFor(manager.init(&db, QStringLiteral("guest")));
    // The spy is attached before init, so one signal stands for the whole load of nine rows, not
    // one per row.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(uuids(manager.getLookups(QStringLiteral("A"))), (QStringList{"a1", "a2"}));
    EXPECT_EQ(uuids(manager.getLookups(QStringLiteral("B"))), (QStringList{"b1"}));
    EXPECT_TRUE(manager.getLookups(QStringLiteral("C")).isEmpty());
    // Rows n1 to n4 have no usable book, and they must not turn up under a missing or null book id
    // either.
    EXPECT_TRUE(manager.getLookups(std::nullopt).isEmpty());
    EXPECT_TRUE(manager.getLookups(QString()).isEmpty());

    // Nothing new: no notification.
    QCoro::waitFor(manager.reload());
    EXPECT_EQ(changed.count(), 1);

    // This changes the table only; the manager learns of it at the reload, which takes the list
    // from a1, a2 to a2 and the count to 2.
    db.softDeleteDictionaryLookupSyncRecord(QStringLiteral("a1"), QStringLiteral("guest"));
    QCoro::waitFor(manager.reload());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(uuids(manager.getLookups(QStringLiteral("A"))), (QStringList{"a2"}));

    QCoro::waitFor(manager.init(&db, QStringLiteral("user-1")));
    EXPECT_EQ(manager.userId(), "user-1");
    EXPECT_EQ(uuids(manager.getLookups(QStringLiteral("A"))), (QStringList{"u1"}));
    EXPECT_TRUE(manager.getLookups(QStringLiteral("B")).isEmpty());
}

// A user switch right after another: the store ends with the newest user's
// look-ups, and each switch swaps in a whole new set.
TEST(DictionaryLookupManagerTest, ConsecutiveSwitchesEndWithTheNewestUser)
{
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    db.transaction([&] {
        for (int i = 0; i < 2000; ++i)
            db.insert(db.dictionaryLookupSyncRecords(), lookup(QStringLiteral("old-%1").arg(i), "user-1", contextOf("A")));
    });
    // One row against the 2000 of user-1: a late result of the first load would be plain to see in
    // the final list.
    db.insert(db.dictionaryLookupSyncRecords(), lookup("new", "user-2", contextOf("A")));

    DictionaryLookupManager manager;
    QCoro::Task<> first = manager.init(&db, QStringLiteral("user-1"));
    QCoro::Task<> second = manager.init(&db, QStringLiteral("user-2"));
    QCoro::waitFor(second);
    // Awaited last, so that the older load has also finished before the list is checked.
    QCoro::waitFor(first);
    EXPECT_EQ(uuids(manager.getLookups(QStringLiteral("A"))), (QStringList{"new"}));
    QCoro::waitFor(manager.init(&db, QStringLiteral("user-1")));
    EXPECT_EQ(manager.getLookups(QStringLiteral("A")).size(), 2000);
}

} // namespace
