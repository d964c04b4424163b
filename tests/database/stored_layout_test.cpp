// The column orders the salvage matches rows by are the orders migrations
// really leave: for a file of each older version, migrated, every table's
// stored order is one of them (and a new file's is today's).
#include "database_test_support.h"

#include "core/database/stored_layout.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QStringList storedOrderOf(SqliteConnection &connection, const QString &table)
{
    QStringList names;
    for (const QueryRow &row : connection.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table)))
        names << row.readString(QStringLiteral("name"));
    return names;
}

QStringList declaredOrderOf(const TableDescriptor &table)
{
    QStringList names;
    for (const ColumnDescriptor &column : table.columns())
        names << column.sqlName;
    return names;
}

class StoredLayouts : public ::testing::TestWithParam<const char *>
{
};

TEST_P(StoredLayouts, HoldTheOrderAMigratedFileStores)
{
    FreshDatabase f;
    QDir().mkpath(f.home.documentsFolder());
    const QString script = QString::fromLatin1(GetParam());
    if (!script.isEmpty())
        createOldFile(f.path(), script);
    AppDatabase &db = *f.db;
    for (const TableDescriptor *table : db.allSchemaEntities()) {
        const QString name = table->actualTableName();
        SCOPED_TRACE(name.toStdString());
        const QStringList stored = storedOrderOf(db.connection(), name);
        const auto layouts = StoredLayout::candidates(name, declaredOrderOf(*table), AppDatabase::kSchemaVersion);
        EXPECT_NE(std::find(layouts.begin(), layouts.end(), stored), layouts.end()) << stored.join(", ").toStdString();
        if (script.isEmpty()) {
            ASSERT_FALSE(layouts.empty());
            EXPECT_EQ(layouts.back(), stored);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Migrated, StoredLayouts,
                         ::testing::Values("", "v01", "v04", "v07", "v10", "v13", "v20", "v30", "v30_with_mentioned_books"),
                         [](const auto &info) {
                             const std::string name = info.param;
                             return name.empty() ? std::string("New") : name;
                         });

// A file of an older version that was not migrated holds the tables of its
// version only, in its version's order.
TEST(StoredLayouts, OfAnOlderFileAreThoseOfItsVersion)
{
    FreshDatabase reference;
    QStringList declared;
    for (const TableDescriptor *table : reference.db->allSchemaEntities()) {
        if (table->actualTableName() == u"books")
            declared = declaredOrderOf(*table);
    }
    TempDocuments home;
    const QString path = QDir(home.documentsFolder()).filePath(QStringLiteral("v20.sqlite"));
    QDir().mkpath(home.documentsFolder());
    createOldFile(path, QStringLiteral("v20"));
    SqliteConnection raw(path);
    const auto layouts = StoredLayout::candidates(QStringLiteral("books"), declared, 20);
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), storedOrderOf(raw, QStringLiteral("books"))), layouts.end());
    EXPECT_TRUE(StoredLayout::candidates(QStringLiteral("reading_session_records"), declared, 20).empty());
}

} // namespace
