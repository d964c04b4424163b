// Recover of a large damaged library: 3,000 books (each in its three
// tables), 30,000 highlights (each in two), the books table's root page
// zeroed, so that every books row is found on pages no tree reaches. Timed:
// what the damaged-library page's Recover does (the new file built, the
// files moved, the user's rows counted). The library is made once; each
// iteration recovers a fresh copy of the damaged file.
#include "core/database/app_database.h"
#include "core/database/library_repair.h"
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/book_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

constexpr int kBooks = 3000;
constexpr int kHighlights = 30000;

QString bookUuid(int i)
{
    return QStringLiteral("book-%1").arg(i, 5, 10, QLatin1Char('0'));
}

QDateTime stamp(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds);
}

// The library as the program writes it, with its books' folders (each with
// its source MD5, as an import keeps it).
void makeLibrary(const QString &path, const QString &booksFolder)
{
    {
        AppDatabase db(QueryExecutor::forFile(path));
        db.transaction([&] {
            for (int i = 0; i < kBooks; ++i) {
                const QString uuid = bookUuid(i);
                BooksCompanion book = BooksCompanion::insert(
                    uuid, QStringLiteral("Book %1").arg(i), QDir(booksFolder).filePath(uuid + QStringLiteral("/book.epub")),
                    QStringLiteral("epub"));
                book.author = QStringLiteral("Author %1").arg(i % 97);
                book.description = QStringLiteral("A description of book %1. ").arg(i).repeated(6);
                book.createdAt = stamp(i);
                book.progress = double(i % 10) / 10.0;
                book.sourceMd5 = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
                if (i % 5 == 0)
                    book.collection = QStringLiteral("Collection %1").arg(i % 7);
                db.addBook(book);
            }
            for (int j = 0; j < kHighlights; ++j) {
                const bool note = j % 2 == 0;
                db.upsertHighlightSyncRecord(
                    HighlightSyncRecord{.uuid = QStringLiteral("hl-%1").arg(j, 6, 10, QLatin1Char('0')),
                                        .userId = QStringLiteral("guest"),
                                        .bookUuid = bookUuid(j % kBooks),
                                        .contentId = QStringLiteral("OEBPS/ch%1.xhtml").arg(j % 20),
                                        .type = note ? QStringLiteral("note") : QStringLiteral("highlight"),
                                        .color = QStringLiteral("4294967040"),
                                        .highlightedText = QStringLiteral("the highlighted words of passage %1, ")
                                                               .arg(j)
                                                               .repeated(3),
                                        .noteContent = note ? std::optional<QString>(QStringLiteral("A note on %1").arg(j))
                                                            : std::nullopt,
                                        .startNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(j),
                                        .startOffset = j % 7,
                                        .endNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(j),
                                        .endOffset = 40,
                                        .createdAt = stamp(10'000 + j),
                                        .updateTime = stamp(50'000 + j),
                                        .isDeleted = false},
                    false);
            }
        });
    }
    SqliteConnection(path, SqliteConnection::OpenMode::readWrite)
        .executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    for (int i = 0; i < kBooks; ++i) {
        const QString folder = QDir(booksFolder).filePath(bookUuid(i));
        QDir().mkpath(folder);
        BookFolders::writeSourceMd5(folder, QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0')));
    }
}

// Zeroes the root page of the books table; answers it (0 when not found).
qint64 zeroBooksRoot(const QString &path)
{
    qint64 root = 0;
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::ownReadOnly);
        const auto rows = c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'books'"));
        if (rows.empty())
            return 0;
        root = rows.front().readInt(QStringLiteral("rootpage"));
    }
    QFile file(path);
    if (root <= 1 || !file.open(QIODevice::ReadWrite) || !file.seek((root - 1) * 4096))
        return 0;
    file.write(QByteArray(4096, '\0'));
    return root;
}

// The damaged library, made once for every benchmark of the program.
struct DamagedLibrary
{
    QTemporaryDir folder;
    QString file;
    QString books;
    qint64 bytes = 0;
    QString failure;

    DamagedLibrary()
    {
        file = folder.filePath(QStringLiteral("made.sqlite"));
        books = folder.filePath(QStringLiteral("books"));
        makeLibrary(file, books);
        bytes = QFileInfo(file).size();
        if (zeroBooksRoot(file) == 0)
            failure = QStringLiteral("the books table's root page not found");
    }
};

DamagedLibrary &damagedLibrary()
{
    static DamagedLibrary library;
    return library;
}

void BM_RecoverLargeLibrary(benchmark::State &state)
{
    DamagedLibrary &damaged = damagedLibrary();
    if (!damaged.failure.isEmpty()) {
        const std::string failure = damaged.failure.toStdString();
        state.SkipWithError(failure.c_str());
        return;
    }
    LibraryRepair::Recovery recovery;
    for (auto _ : state) {
        state.PauseTiming();
        // A folder of its own, as a user's: the library and its books.
        auto home = std::make_unique<QTemporaryDir>();
        const QString path = home->filePath(QStringLiteral("quorvel.sqlite"));
        QFile::copy(damaged.file, path);
        QFile::link(damaged.books, home->filePath(QStringLiteral("books")));
        state.ResumeTiming();
        recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
        if (recovery.schemaRead)
            LibrarySalvage::countFor(recovery, path, QStringLiteral("guest"));
        state.PauseTiming();
        home.reset();
        state.ResumeTiming();
    }
    if (recovery.books != kBooks || recovery.highlights + recovery.notes != kHighlights)
        state.SkipWithError("not every book and highlight came back");
    state.counters["libraryMB"] = double(damaged.bytes) / (1024.0 * 1024.0);
    state.counters["books"] = double(recovery.books);
    state.counters["highlights"] = double(recovery.highlights + recovery.notes);
}
BENCHMARK(BM_RecoverLargeLibrary)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
