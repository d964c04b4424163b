/*
 * Builds the surroundings the book library tests share: a fresh database, a documents folder, a
 * clock the test moves by hand and a book service wired to them. Tests inherit the fixture, add
 * books through it and then call the service. Database row and file on disk are made together, so
 * both sides agree unless a test asks for no file.
 */
#pragma once

#include "core/database/app_database.h"
#include "core/utils/uuid_utils.h"
#include "database_books/books_test_support.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"

#include <QDir>
#include <QFile>

#include <memory>

// A window's book service over a fresh database and documents folder, with
// timers that fire as the test moves the clock.
struct LibraryFixture
{
    FreshDatabase fresh;
    AppDatabase &db = *fresh.db;
    QString documents = fresh.home.documentsFolder();
    FakeClock clock;
    FakeTimerSource timers{clock};
    CachedFileExistence existence{clock};
    // Must stay the last member: makeService uses the database, folder, timers and existence cache
    // above it, and the service is destroyed before them.
    std::unique_ptr<BookService> books = makeService();

    std::unique_ptr<BookService> makeService()
    {
        auto service = std::make_unique<BookService>(db, documents, &timers);
        service->setFileExistence(&existence);
        return service;
    }

    QString booksFolder() const { return QDir(documents).filePath(QStringLiteral("books")); }
    QString folderOf(const QString &uuid) const { return QDir(booksFolder()).filePath(uuid); }

    // A book row with its file written under <documents>/books/<uuid>/.
    Book addBook(const QString &uuid = UuidUtils::v4(), BooksCompanion others = {},
                 const QString &fileName = QStringLiteral("book.epub"), const QByteArray &content = "EPUB")
    {
        const QString folder = folderOf(uuid);
        QDir().mkpath(folder);
        const QString file = QDir(folder).filePath(fileName);
        // Null content means a row without a file, while empty content still writes a file of 0
        // bytes.
        if (!content.isNull()) {
            // The file name may contain a subfolder, so the file's own parent is created too.
            QDir().mkpath(QFileInfo(file).absolutePath());
            QFile out(file);
            EXPECT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        if (!others.userId.present())
            others.userId = QStringLiteral("guest");
        const qint64 id = db.addBook(
            BooksCompanion::insert(uuid, QStringLiteral("Title ") + uuid.left(8), file, QStringLiteral("epub"), others));
        return db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id));
    }

    // Looks at the uuid alone, so a record of any user counts.
    bool syncRowOf(const QString &uuid)
    {
        return !db.select(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid)).empty();
    }

    Book reload(const Book &book) { return db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), book.id)); }
};

inline void writeFile(const QString &path, const QByteArray &content = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    // A fatal assertion leaves only this function; the calling test runs on without the file.
    ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
    out.write(content);
}
