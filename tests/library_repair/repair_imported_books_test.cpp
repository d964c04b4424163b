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
#include "support/temp_documents.h"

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
        ASSERT_GE(before.size(), 3u);
        repair_fixture::zeroPages(fresh.path(), {root});
    }

    // A book of the account that was never downloaded here, as a pull
    // leaves it: a books row without a file, a sync record, a local record
    // without a file.
    void addBookNeverDownloaded(const QString &uuid)
    {
        const QDateTime at = QDateTime::fromSecsSinceEpoch(1'700'000'000);
        db.applyPulledBookSyncRecords({BookSyncRecord{.uuid = uuid,
                                                      .userId = QStringLiteral("guest"),
                                                      .title = QStringLiteral("Only in the cloud"),
                                                      .format = QStringLiteral("epub"),
                                                      .createdAt = at,
                                                      .cloudFileId = QStringLiteral("cloud-") + uuid,
                                                      .updateTime = at,
                                                      .isDeleted = false,
                                                      .isSynced = true}});
    }

    QString uuidOfFormat(const QString &format) const
    {
        for (const auto &[uuid, columns] : before) {
            if (columns.at(QStringLiteral("format")) == SqlValue(format))
                return uuid;
        }
        return {};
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

// A PDF is kept as it was imported: its own digest is its source MD5. A
// source-md5 file beside it that says otherwise (copied from another
// book's folder, written over) is not trusted, and is counted.
TEST(RecoveryOfImportedBooks, APdfTakesItsOwnDigestOverASourceMd5FileThatDisagrees)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ImportedLibrary library;
    library.importAndDamage();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const QString pdf = library.uuidOfFormat(QStringLiteral("pdf"));
    const QString epub = library.uuidOfFormat(QStringLiteral("epub"));
    ASSERT_FALSE(pdf.isEmpty() || epub.isEmpty());
    // The EPUB's source MD5 in the PDF's folder.
    const SqlValue epubMd5 = library.before.at(epub).at(QStringLiteral("source_md5"));
    ASSERT_TRUE(BookFolders::writeSourceMd5(library.folderOf(pdf), std::get<QString>(epubMd5)));

    const LibraryRecovery recovery = LibraryRepair::recover(library.fresh.path(), QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    const auto after = booksOf(library.fresh.path());
    EXPECT_EQ(after.at(pdf).at(QStringLiteral("source_md5")), library.before.at(pdf).at(QStringLiteral("source_md5")));
    EXPECT_EQ(after.at(epub).at(QStringLiteral("source_md5")), epubMd5);
    EXPECT_EQ(recovery.sourceMd5FilesDisagreeing, 1);
    EXPECT_EQ(recovery.toJson()["sourceMd5FilesDisagreeing"], 1);
    EXPECT_TRUE(recovery.columnsNotRecovered.isEmpty());
    LibraryProblemPage page(LibraryProblemPage::Kind::damaged,
                            WriteFailure{WriteFailure::Reason::damaged, library.fresh.path(), {}}, QStringLiteral("light"),
                            nullptr);
    page.showRecovered(recovery, library.booksFolder());
    EXPECT_TRUE(page.message().contains(AppLocalizations::english().libraryRecoveredFingerprintsDisagreeing(1)))
        << page.message().toStdString();
}

// A book made again without a local record and without its digest: its
// source MD5 is counted lost only where its folder shows an import that
// kept one there (the file's name kept beside it, or a write of either cut
// short); otherwise nothing says it had one.
TEST(RecoveryOfImportedBooks, ABookWithoutALocalRecordIsCountedWithoutItsDigestOnlyWhereItsFolderShowsOne)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    const struct
    {
        const char *name;
        // Leaves in a book's folder what the case names, its digest gone.
        void (*leave)(const QString &folder);
        qint64 counted;
    } cases[] = {
        // (The PDF's digest is its file's own, whatever its folder holds.)
        {"the name of its file", [](const QString &) {}, 2},
        {"a write of its digest cut short",
         [](const QString &folder) {
             QFile::remove(BookFolders::sourceNamePath(folder));
             QFile part(BookFolders::sourceMd5Path(folder) + QStringLiteral(".part"));
             ASSERT_TRUE(part.open(QIODevice::WriteOnly));
         },
         2},
        {"nothing of an import that keeps digests",
         [](const QString &folder) { QFile::remove(BookFolders::sourceNamePath(folder)); }, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImportedLibrary library;
        library.importAndDamage();
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        {
            SqliteConnection connection(library.fresh.path(), SqliteConnection::OpenMode::readWrite);
            connection.executeScript(
                QStringLiteral("DELETE FROM book_local_records; PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        for (const auto &[uuid, columns] : library.before) {
            const QString folder = library.folderOf(uuid);
            ASSERT_TRUE(QFile::remove(BookFolders::sourceMd5Path(folder)));
            c.leave(folder);
        }
        ASSERT_FALSE(testing::Test::HasFatalFailure());

        const LibraryRecovery recovery = LibraryRepair::recover(library.fresh.path(), QDateTime::currentDateTime());
        ASSERT_TRUE(recovery.schemaRead);
        EXPECT_EQ(recovery.rebuilt.value(QStringLiteral("books")), 3);
        EXPECT_EQ(recovery.columnsNotRecovered.value(QStringLiteral("books.source_md5")), c.counted);
        // A write aside cut short is nobody's: Recover tidies it away.
        for (const auto &[uuid, columns] : library.before)
            EXPECT_TRUE(QDir(library.folderOf(uuid)).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    }
}

// What a book never had is not lost: a book of the account never
// downloaded here comes back as it was (no file, no source MD5), and
// nothing is counted as not recovered, so the page asks nothing of it.
TEST(RecoveryOfImportedBooks, ABookNeverDownloadedHereComesBackWithoutBeingCountedLost)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    ImportedLibrary library;
    const QString cloudOnly = QStringLiteral("0b7c3c58-2f0e-4b55-9a39-6b1b2c3d4e5f");
    library.addBookNeverDownloaded(cloudOnly);
    library.importAndDamage();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_EQ(library.before.size(), 4u);

    const LibraryRecovery recovery = LibraryRepair::recover(library.fresh.path(), QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(recovery.rebuilt.value(QStringLiteral("books")), 4);
    EXPECT_EQ(recovery.columnsNotRecovered, (QHash<QString, qint64>{}));
    auto after = booksOf(library.fresh.path());
    auto expected = library.before;
    for (auto *books : {&after, &expected}) {
        for (auto &[uuid, columns] : *books)
            columns.erase(QStringLiteral("id"));
    }
    EXPECT_EQ(after.at(cloudOnly), expected.at(cloudOnly));
}

// Libraries made by older versions and migrated, their books table's root
// lost: each book made again is counted for a column only where it had
// one that no copy held: a v13 book's cloud id and source MD5 lived only in
// its books row (its sync record lagged), as did a v20 book's place read
// aloud and its file (that book has no local record and nothing of an import
// that keeps digests in its folder, so whether it had a source MD5 is not
// known); a book from before source MD5s were kept had none, and the present
// version's books lack nothing.
TEST(RecoveryOfImportedBooks, OlderLibrariesCountOnlyColumnsTheirBooksHad)
{
    using repair_fixture::LibraryKind;
    using repair_fixture::LibrarySize;
    const LibrarySize small{.books = 6, .highlights = 12, .sessions = 4, .lookups = 4, .mentions = 4};
    const struct
    {
        LibraryKind kind;
        QHash<QString, qint64> notRecovered;
    } cases[] = {
        // Books from before source MD5s were stored never had one; their
        // sync records, made from their rows by the migration, hold the rest.
        {{"FromV01", "v01", false, false, small}, {}},
        {{"FromV04", "v04", false, false, small}, {}},
        {{"FromV07", "v07", false, false, small}, {}},
        {{"FromV10", "v10", false, false, small}, {}},
        // A v11 or v12 book had no source MD5 (v13 added it), but what is
        // left of it (a sync record of its own version, a local record,
        // nothing in its folder) is what a v13 book leaves, which had one:
        // a loss that cannot be ruled out is said rather than kept quiet.
        {{"FromV11", "v11", false, false, small},
         {{QStringLiteral("books.source_md5"), 1}, {QStringLiteral("books.cloud_id"), 1}}},
        {{"FromV12", "v12", false, false, small},
         {{QStringLiteral("books.source_md5"), 1}, {QStringLiteral("books.cloud_id"), 1}}},
        {{"FromV13", "v13", false, false, small},
         {{QStringLiteral("books.source_md5"), 1}, {QStringLiteral("books.cloud_id"), 1}}},
        {{"FromV20", "v20", false, false, small},
         {{QStringLiteral("books.file_path"), 1}, {QStringLiteral("books.tts_location"), 1}}},
        {{"Present", nullptr, false, false, small}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind.name);
        TempDocuments home;
        const QString folder = home.root() + QStringLiteral("/library");
        const QString path = folder + QStringLiteral("/quorvel.sqlite");
        repair_fixture::makeLibraryOfKind(folder, c.kind);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const auto before = booksOf(path);
        int root = 0;
        {
            SqliteConnection connection(path, SqliteConnection::OpenMode::readOnly);
            root = int(connection.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'books'"))
                           .front()
                           .readInt(QStringLiteral("rootpage")));
        }
        repair_fixture::zeroPages(path, {root});

        const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
        ASSERT_TRUE(recovery.schemaRead);
        EXPECT_EQ(recovery.rebuilt.value(QStringLiteral("books")), qint64(before.size()));
        EXPECT_EQ(recovery.columnsNotRecovered, c.notRecovered);
    }
}

// A table that is a copy of another lost whole: its rows are made again
// from the other, and a column no copy holds is counted (and said on the
// page in plain words) where the row had a value there, never where it is
// state the program makes again.
TEST(RecoveryOfImportedBooks, ColumnsNoCopyHoldsAreCountedWhereTheRowHadThem)
{
    const struct
    {
        const char *name;
        const char *lost;
        QHash<QString, qint64> notRecovered;
        // Makes the cloud book one as the step that split a library from
        // before the stored digests into sync records left it.
        bool migrated = false;
    } cases[] = {
        // A book whose file is in the account: where it lies there lived
        // only in its sync record.
        {"ASyncedBooksCloudFile", "book_sync_records",
         {{QStringLiteral("book_sync_records.cloud_file_path"), 1},
          {QStringLiteral("book_sync_records.cloud_file_size"), 1},
          {QStringLiteral("book_sync_records.cloud_file_format"), 1},
          {QStringLiteral("book_sync_records.cloud_file_status"), 1}}},
        // That step wrote no size or status: only its path and format are lost.
        {"AMigratedBooksCloudFile", "book_sync_records",
         {{QStringLiteral("book_sync_records.cloud_file_path"), 1},
          {QStringLiteral("book_sync_records.cloud_file_format"), 1}},
         true},
        // The reader's cache of a book and its screen state.
        {"TheReadersOwnState", "book_local_records", {}},
        {"Annotations", "annotations", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDocuments home;
        const QString folder = home.root() + QStringLiteral("/library");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/quorvel.sqlite");
        repair_fixture::makeLibrary(path, folder + QStringLiteral("/books"),
                                    {.books = 6, .highlights = 12, .sessions = 4, .lookups = 4, .mentions = 4});
        {
            SqliteConnection connection(path, SqliteConnection::OpenMode::readWrite);
            connection.executeScript(QStringLiteral(
                "UPDATE books SET cloud_id = 'cloud-1', is_synced = 1 WHERE uuid = 'book-0001';"
                "UPDATE book_sync_records SET cloud_file_id = 'cloud-1', cloud_file_path = 'books/cloud-1.epub', "
                "cloud_file_size = 3410, cloud_file_format = 'epub', cloud_file_status = 'uploaded', is_synced = 1 "
                "WHERE uuid = 'book-0001';"
                "UPDATE book_local_records SET cache_path = '/cache/book-0002.json', ui_state_json = '{}' "
                "WHERE book_uuid = 'book-0002';"
                "PRAGMA wal_checkpoint(TRUNCATE);"));
            if (c.migrated) {
                connection.executeScript(QStringLiteral(
                    "UPDATE books SET source_md5 = NULL WHERE uuid = 'book-0001';"
                    "UPDATE book_sync_records SET cloud_file_path = 'cloud-1', cloud_file_size = NULL, "
                    "cloud_file_status = NULL WHERE uuid = 'book-0001';"
                    "PRAGMA wal_checkpoint(TRUNCATE);"));
            }
        }
        const QString lost = QString::fromLatin1(c.lost);
        repair_fixture::zeroPages(path, repair_fixture::snapshot(path).tables.value(lost).pages);

        const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
        ASSERT_TRUE(recovery.schemaRead);
        EXPECT_GT(recovery.rebuilt.value(lost), 0);
        EXPECT_EQ(recovery.columnsNotRecovered, c.notRecovered);

        LibraryProblemPage page(LibraryProblemPage::Kind::damaged,
                                WriteFailure{WriteFailure::Reason::damaged, path, {}}, QStringLiteral("light"), nullptr);
        page.showRecovered(recovery, folder + QStringLiteral("/books"));
        const AppLocalizations &en = AppLocalizations::english();
        const QString said = en.libraryRecoveredWithoutDetails(en.libraryDetailCount(en.libraryDetailCloudCopy(), 1));
        EXPECT_EQ(page.message().contains(said), !c.notRecovered.isEmpty()) << page.message().toStdString();
    }
}

} // namespace
