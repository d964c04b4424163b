#pragma once

#include "catalogues/aozora/aozora_book.h"
#include "catalogues/aozora/aozora_book_filters.h"
#include "services/library_index_installer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class AssetManager;
class HttpClient;
class QueryRow;
class SqliteConnection;

// The Aozora Bunko catalogue: a separate SQLite file
// "<documents>/aozora/aozora_works_index_clean.db" with one table, works, one
// row per work and author. One service per window context.
//
//   not installed ─install─► installed, closed ─initialize─► open
//        ▲                          ▲   │                      │
//        └──────── uninstall ───────┼───┴──── dispose / new ───┘
//                                   └──────── installation
//
// Queries never raise: without an open catalogue or on a failure they log
// and answer an empty list, none or 0. initialize and downloadAndInstall
// raise. A failed installation leaves the service closed and the previous
// file in place (LibraryIndexInstaller replaces it only with a checked one).
class AozoraDatabaseService : public QObject
{
    Q_OBJECT
public:
    static const QString resourceId; // "aozora_works_index"
    static const QString notInstalledError;
    static constexpr int resultLimit = 400;

    // documentsFolder: where "aozora/" lives (the platform's documents folder
    // when empty). http: the client of the download (a new plain one when null).
    AozoraDatabaseService(AssetManager &assets, std::shared_ptr<HttpClient> http, QString documentsFolder = {},
                          QObject *parent = nullptr);
    ~AozoraDatabaseService() override;

    // The catalogue file's path; creates its folder.
    QString databasePath() const;
    bool isInitialized() const { return _initialized && _db; }

    QCoro::Task<bool> isDbReady();
    QCoro::Task<> initialize();
    QCoro::Task<QList<AozoraBook>> searchBooks(AozoraBookFilters filters);
    QCoro::Task<QList<AozoraBook>> getLatestBooks();
    QCoro::Task<std::optional<AozoraBook>> getBookById(QString workId);
    QCoro::Task<int> getTotalBookCount();
    // The installation; progress records go to onProgress as they happen.
    QCoro::Task<> downloadAndInstall(LibraryIndexInstaller::ProgressCallback onProgress);
    QCoro::Task<> uninstall();
    void dispose();

    // Tests shorten the download's stall limit.
    void setTransferTimeout(std::chrono::milliseconds timeout) { _installer.setTransferTimeout(timeout); }
    void setMaxDownloadBytes(qint64 bytes) { _installer.setMaxDownloadBytes(bytes); }

    // The query with every old kanji form of the table replaced by its modern form.
    static QString normalizeQuery(QString query);
    // x wrapped in one SQL replace() per pair of the table, first pair
    // innermost: the normalisation as plain SQL.
    static QString normalizedSql(const QString &column);
    // The same normalisation as one SQL function, "aozora_normalize(x)",
    // registered on the catalogue's connection: one pass over the text
    // instead of fifteen replace() calls per column and row.
    static const QString normalizeFunctionName;
    static void registerNormalizeFunction(SqliteConnection &connection);

private:
    void _open();
    QList<AozoraBook> _searchBooks(const AozoraBookFilters &filters);
    QList<AozoraBook> _latestBooks();
    std::optional<AozoraBook> _bookById(const QString &workId);
    int _totalBookCount();
    static QList<AozoraBook> _groupRows(const std::vector<QueryRow> &rows);

    QString _documentsFolder;
    LibraryIndexInstaller _installer;
    std::unique_ptr<SqliteConnection> _db;
    bool _initialized = false;
};
