/*
 * Runs the quorvel-dbtool program as a child process on a database file and checks the JSON schema
 * it prints. One test names a file that does not exist yet, the other a version 10 file, and both
 * expect the same version and table count. Without the program beside the test binary, runSchema
 * answers JSON null and the tests skip.
 */
#include "database_test_support.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs the dbtool program built beside this test; answers its JSON output.
nlohmann::json runSchema(const QString &file)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-dbtool");
    if (!QFileInfo::exists(tool))
        return nullptr;
    QProcess process;
    process.start(tool, {QStringLiteral("schema"), file});
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The wait is at
    // most 30 seconds.
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return nlohmann::json::parse(process.readAllStandardOutput().toStdString());
}

TEST(DbToolTest, SchemaOfANewFile)
{
    TempDocuments home;
    // The test does not create the folder x itself.
    const auto schema = runSchema(home.root() + QStringLiteral("/x/quorvel.sqlite"));
    if (schema.is_null())
        GTEST_SKIP() << "quorvel-dbtool not built";
    EXPECT_EQ(schema.at("userVersion"), 32);
    EXPECT_EQ(schema.at("journalMode"), "wal");
    const auto &tables = schema.at("tables");
    ASSERT_EQ(tables.size(), 19u);
    EXPECT_EQ(tables.front().at("name"), "books");
    EXPECT_EQ(tables.back().at("name"), "reading_session_records");
    const auto &id = tables.front().at("columns").front();
    EXPECT_EQ(id.at("name"), "id");
    EXPECT_EQ(id.at("type"), "INTEGER");
    EXPECT_EQ(id.at("notNull"), true);
    EXPECT_EQ(id.at("primaryKey"), 1);
    // The default is SQL text, so its quotes are part of the expected value.
    EXPECT_EQ(tables.front().at("columns").at(19).at("default"), "'guest'");
    EXPECT_TRUE(tables.front().at("sql").get<std::string>().starts_with("CREATE TABLE \"books\""));
}

TEST(DbToolTest, SchemaOfAnOldFileIsTheCurrentOne)
{
    TempDocuments home;
    const QString file = home.root() + QStringLiteral("/old.sqlite");
    createOldFile(file, QStringLiteral("v10"));
    const auto schema = runSchema(file);
    if (schema.is_null())
        GTEST_SKIP() << "quorvel-dbtool not built";
    EXPECT_EQ(schema.at("userVersion"), 32);
    const auto &tables = schema.at("tables");
    ASSERT_EQ(tables.size(), 19u);
    // The sum over the tables notices a column missing from any one of them.
    size_t columns = 0;
    for (const auto &table : tables)
        columns += table.at("columns").size();
    EXPECT_EQ(columns, 228u);
}

} // namespace
