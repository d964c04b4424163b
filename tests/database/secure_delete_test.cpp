#include "database_test_support.h"

#include "core/database/sqlite_connection.h"

#include <gtest/gtest.h>

namespace {

// What the library deletes leaves no trace on the file's pages, whatever
// SQLite was built with: every connection turns secure deletion on. A
// repair that reads a damaged file page by page then never finds deleted
// rows on freed pages (or in a page's free space) and takes them for live.
TEST(SecureDeletion, DeletedRowsLeaveNoBytesInTheFile)
{
    FreshDatabase f;
    const QString marker = QStringLiteral("a book that was removed ");
    f.db->transaction([&] {
        for (int i = 0; i < 60; ++i) {
            BooksCompanion book = BooksCompanion::insert(QStringLiteral("removed-%1").arg(i), QStringLiteral("Removed"),
                                                         QString(), QStringLiteral("epub"));
            book.description = marker.repeated(20);
            f.db->addBook(book);
        }
        // One that stays, on a page of its own rows.
        f.db->addBook(BooksCompanion::insert(QStringLiteral("kept"), QStringLiteral("Kept"), QString(),
                                             QStringLiteral("epub")));
    });
    f.db->transaction([&] {
        for (const QString &table : {QStringLiteral("books"), QStringLiteral("book_sync_records")})
            f.db->customStatement(QStringLiteral("DELETE FROM %1 WHERE uuid LIKE 'removed-%'").arg(table), {}, {table});
        f.db->customStatement(QStringLiteral("DELETE FROM book_local_records WHERE book_uuid LIKE 'removed-%'"), {},
                              {QStringLiteral("book_local_records")});
    });
    f.db.reset();
    {
        SqliteConnection c(f.path(), SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    QFile file(f.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(marker.toUtf8())) << "deleted rows are still in the file";
    EXPECT_TRUE(bytes.contains("Kept"));
}

} // namespace
