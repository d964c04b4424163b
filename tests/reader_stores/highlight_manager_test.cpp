#include "core/database/app_database.h"
#include "features/reader/data/services/highlight_manager.h"
#include "support/temp_documents.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

HighlightSyncRecordsCompanion record(const QString &uuid, const QString &user, const QString &node, int offset,
                                     bool deleted = false)
{
    HighlightSyncRecordsCompanion row;
    row.uuid = uuid;
    row.userId = user;
    row.bookUuid = std::optional<QString>(QStringLiteral("book"));
    row.contentId = std::optional<QString>(QStringLiteral("ch1.xhtml"));
    row.type = QStringLiteral("highlight");
    row.color = std::optional<QString>(QStringLiteral("#80FF0000"));
    row.startNodeId = std::optional<QString>(node);
    row.startOffset = std::optional<qint64>(offset);
    row.endNodeId = std::optional<QString>(node);
    row.endOffset = std::optional<qint64>(offset + 3);
    row.isDeleted = deleted;
    return row;
}

// The store a window loads at start-up and again on every account switch.
TEST(HighlightManagerTest, LoadsTheUsersLiveHighlightsInParagraphOrder)
{
    TempDocuments docs;
    AppDatabase db(AppDatabase::openConnection());
    db.insert(db.highlightSyncRecords(), record("a", "guest", "ch1.xhtml_10", 0));
    db.insert(db.highlightSyncRecords(), record("b", "guest", "ch1.xhtml_9", 5));
    db.insert(db.highlightSyncRecords(), record("c", "guest", "ch1.xhtml_9", 1));
    db.insert(db.highlightSyncRecords(), record("d", "guest", "ch1.xhtml_2", 0, true));
    db.insert(db.highlightSyncRecords(), record("e", "user-1", "ch1.xhtml_1", 0));

    HighlightManager manager;
    QCoro::waitFor(manager.init(&db, "guest"));
    QStringList ids;
    for (const Highlight &h : manager.getHighlights("ch1.xhtml", QStringLiteral("book")))
        ids << h.id;
    // Index 9 before 10 (numbers, not text); deleted and other users' rows left out.
    EXPECT_EQ(ids, (QStringList{"c", "b", "a"}));
    EXPECT_EQ(manager.getHighlights("ch1.xhtml", QStringLiteral("book")).first().color, 0x80FF0000u);
    EXPECT_TRUE(manager.getHighlights("ch2.xhtml", QStringLiteral("book")).isEmpty());

    QCoro::waitFor(manager.init(&db, "user-1"));
    ASSERT_EQ(manager.getHighlights("ch1.xhtml", QStringLiteral("book")).size(), 1);
    EXPECT_EQ(manager.getHighlights("ch1.xhtml", QStringLiteral("book")).first().id, "e");
}

} // namespace
