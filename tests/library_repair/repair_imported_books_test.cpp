// Books imported by the program (real EPUB, PDF and MOBI files), the only
// page of their books table lost: Recover makes each book again from its
// other copies with every column it had, its source MD5 read back from
// beside its file, so that opening the same file again finds the book with
// its highlights instead of adding a second copy. Where the MD5 cannot be
// found (a library imported before it was kept there), the recovery, the
// page and the tool say so.
#include "book_import/import_test_support.h"
#include "library_repair/repair_fixture.h"

#include "app/library_problem_page.h"
#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/book_folders.h"
#include "l10n/app_localizations.h"
#include "support/fixture_books.h"

#include <map>

namespace {

const char *const kSources[] = {
    "books/epub/Metamorphosis-jackson.epub",
    "books/pdf/pypdf-sample-006-pdflatex-outline.pdf",
    "books/mobi/jsebook-testbook-lady-susan.mobi",
};

// Every column of every book, by uuid, then by column name.
std::map<QString, std::map<QString, SqlValue>> booksOf(const QString &path)
{
    std::map<QString, std::map<QString, SqlValue>> books;
    const QStringList columns = repair_fixture::columnsOf(path, QStringLiteral("books"));
    for (const auto &values : repair_fixture::rowsOf(path, QStringLiteral("books"))) {
        std::map<QString, SqlValue> named;
        for (qsizetype i = 0; i < columns.size() && size_t(i) < values.size(); ++i)
            named[columns[i]] = values[size_t(i)];
        books[repair_fixture::columnOf(columns, QStringLiteral("uuid"), values)] = named;
    }
    return books;
}

struct ImportedLibrary : ImportFixture
{
    QStringList sources;

    // Imports the three books, gives each a highlight, and leaves the
    // library closed and checkpointed, its books table's page zeroed.
    void importAndDamage()
    {
        for (const char *source : kSources) {
            sources << incomingFixture(QString::fromLatin1(source));
            const TaskOutcome<Book> imported = import(sources.last());
            ASSERT_TRUE(imported.value) << imported.error.value_or(QString()).toStdString();
            db.upsertHighlightSyncRecord(HighlightSyncRecord{.uuid = UuidUtils::v4(),
                                                             .userId = QStringLiteral("guest"),
                                                             .bookUuid = imported.value->uuid,
                                                             .type = QStringLiteral("note"),
                                                             .highlightedText = QStringLiteral("words"),
                                                             .noteContent = QStringLiteral("a note"),
                                                             .createdAt = QDateTime::currentDateTime(),
                                                             .updateTime = QDateTime::currentDateTime(),
                                                             .isDeleted = false});
        }
        db.suspendForRepair();
        {
            SqliteConnection c(fresh.path(), SqliteConnection::OpenMode::readWrite);
            c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            root = int(c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'books'"))
                           .front()
                           .readInt(QStringLiteral("rootpage")));
        }
        before = booksOf(fresh.path());
        ASSERT_EQ(before.size(), 3u);
        repair_fixture::zeroPages(fresh.path(), {root});
    }

    int root = 0;
    std::map<QString, std::map<QString, SqlValue>> before;
};

TEST(RecoveryOfImportedBooks, EveryColumnComesBackAndTheSameFileOpensTheBookWithItsHighlights)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ImportedLibrary library;
    library.importAndDamage();
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    const LibraryRecovery recovery = LibraryRepair::recover(library.fresh.path(), QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(recovery.rebuilt.value(QStringLiteral("books")), 3);
    EXPECT_TRUE(recovery.columnsNotRecovered.isEmpty());
    EXPECT_TRUE(recovery.lost.isEmpty());
    // Every column but the row's id, which is new.
    auto after = booksOf(library.fresh.path());
    auto expected = library.before;
    for (auto *books : {&after, &expected}) {
        for (auto &[uuid, columns] : *books)
            columns.erase(QStringLiteral("id"));
    }
    EXPECT_EQ(after, expected);

    library.db.resumeAfterRepair();
    for (const QString &source : std::as_const(library.sources)) {
        SCOPED_TRACE(source.toStdString());
        const TaskOutcome<std::pair<std::optional<Book>, bool>> opened =
            awaitOutcome(library.books->importOrReuseFromPath(source));
        ASSERT_TRUE(opened.value && opened.value->first) << opened.error.value_or(QString()).toStdString();
        EXPECT_FALSE(opened.value->second) << "imported a second copy";
        EXPECT_TRUE(library.before.count(opened.value->first->uuid));
        EXPECT_EQ(library.db
                      .select(library.db.highlightSyncRecords(),
                              Where::eq(QStringLiteral("book_uuid"), opened.value->first->uuid))
                      .size(),
                  1u);
    }
    EXPECT_EQ(library.rows().size(), 3u);
}

// Books imported before their source MD5 was kept beside them: a PDF is
// kept as it was imported, so its MD5 is its file's; an EPUB (sanitised)
// and a MOBI (converted) lose it, and the page says what that means.
TEST(RecoveryOfImportedBooks, SaysWhichBooksCouldNotGetTheirSourceMd5Back)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ImportedLibrary library;
    library.importAndDamage();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    for (const auto &[uuid, columns] : library.before)
        QFile::remove(BookFolders::sourceMd5Path(library.folderOf(uuid)));

    const LibraryRecovery recovery = LibraryRepair::recover(library.fresh.path(), QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(recovery.columnsNotRecovered, (QHash<QString, qint64>{{QStringLiteral("books.source_md5"), 2}}));
    EXPECT_EQ(recovery.toJson()["columnsNotRecovered"], nlohmann::ordered_json({{"books.source_md5", 2}}));
    const auto after = booksOf(library.fresh.path());
    for (const auto &[uuid, columns] : library.before) {
        const bool pdf = columns.at(QStringLiteral("format")) == SqlValue(QStringLiteral("pdf"));
        EXPECT_EQ(after.at(uuid).at(QStringLiteral("source_md5")),
                  pdf ? columns.at(QStringLiteral("source_md5")) : SqlValue())
            << uuid.toStdString();
    }

    LibraryProblemPage page(LibraryProblemPage::Kind::damaged,
                            WriteFailure{WriteFailure::Reason::damaged, library.fresh.path(), {}}, QStringLiteral("light"),
                            nullptr);
    page.showRecovered(recovery, library.booksFolder());
    EXPECT_TRUE(page.message().contains(AppLocalizations::english().libraryRecoveredWithoutSourceMd5(2)))
        << page.message().toStdString();
}

} // namespace
