#pragma once

#include "services/library_index_installer.h"
#include "catalogues/gutenberg/gutenberg_book_filters.h"
#include "catalogues/gutenberg/gutenberg_database_page.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AssetManager;
class Clock;
class HttpClient;
class SqliteConnection;
struct GutenbergSearchRequest;

// The Project Gutenberg catalogue: "<support>/public_library_index/
// gutenberg_index.db" (books with their languages, subjects, bookshelves,
// categories and formats). One service per window context.
//
// Listing rule of every search and count: an http(s) EPUB download exists,
// the book is not marked copyrighted and, for a non-administrator, its last
// contributor died at least 70 years before the current local year (or the
// year is unknown).
//
// Searches run on a one-shot worker with a read-only connection of its own
// (opened and closed per search; several may overlap). Everything else runs
// on the window's thread with the service's connection. States as the Aozora
// catalogue's: not installed → installed, closed → open → closed by
// dispose, uninstall or a new installation; the count cache lives while open.
class GutenbergDatabaseService : public QObject
{
    Q_OBJECT
public:
    static const QString resourceId; // "gutenberg_index"
    static const QString notInstalledError;
    static const QString notInitializedError;
    static constexpr int pageSize = 32;

    // supportFolder: the platform's application-support folder when empty.
    GutenbergDatabaseService(AssetManager &assets, std::shared_ptr<HttpClient> http, const Clock &clock,
                             QString supportFolder = {}, QObject *parent = nullptr);
    ~GutenbergDatabaseService() override;

    // The catalogue file's path; creates its folder.
    QString databasePath() const;
    bool isInitialized() const { return _initialized && _db; }

    QCoro::Task<bool> isDbReady();
    QCoro::Task<> initialize();
    // One page of 32 books; page below 1 counts as 1. Raises when closed or
    // when the worker's queries fail.
    QCoro::Task<GutenbergDatabasePage> search(GutenbergBookFilters filters, bool isAdmin, int page, QString query);
    // Books under the listing rule alone, cached per flag until dispose.
    QCoro::Task<qint64> totalAvailableBooksCount(bool isAdmin);
    QCoro::Task<QStringList> availableCategories();
    QCoro::Task<QStringList> availableBookshelves();
    // One book regardless of the listing rule.
    QCoro::Task<std::optional<GutenbergBook>> getBookById(qint64 id);
    QCoro::Task<> downloadAndInstall(LibraryIndexInstaller::ProgressCallback onProgress);
    QCoro::Task<> uninstall();
    void dispose();

    void setTransferTimeout(std::chrono::milliseconds timeout) { _installer.setTransferTimeout(timeout); }

    // Adds an index led by book_id to each child table that has none: the
    // listing rule and the page's lists look every book's rows up by it
    // (without one a count over 20,000 books scans the formats table per
    // book and takes seconds). The installation runs it on the new file.
    static void addChildIndexes(SqliteConnection &connection);

    // The listing rule's conditions (the death-year limit written as a number).
    QString listingRule(bool isAdmin) const;
    // The plain request a search hands to its worker.
    GutenbergSearchRequest buildSearchRequest(const GutenbergBookFilters &filters, bool isAdmin, int page,
                                              const QString &query) const;

private:
    void _open();
    void _requireOpen() const;
    QStringList _values(const QString &sql, int limit);

    QString _supportFolder;
    const Clock &_clock;
    LibraryIndexInstaller _installer;
    std::unique_ptr<SqliteConnection> _db;
    bool _initialized = false;
    QHash<bool, qint64> _countCache;
};
