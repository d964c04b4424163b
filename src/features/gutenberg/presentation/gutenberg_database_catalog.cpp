/*
 * Answers the screen's catalogue requests from the Gutenberg service, which it holds through a
 * guarded pointer and does not own. Searches go through a GutenbergRepository, the other requests
 * straight to the service.
 */
#include "features/gutenberg/presentation/gutenberg_database_catalog.h"

#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "features/gutenberg/gutenberg_repository.h"

#include <stdexcept>

GutenbergDatabaseCatalog::GutenbergDatabaseCatalog(GutenbergDatabaseService *service)
    : _service(service)
{
}

GutenbergDatabaseService &GutenbergDatabaseCatalog::_require() const
{
    // Callers are coroutines, so this exception is stored in their task and reaches whoever awaits
    // it, not the line that made the call.
    if (!_service)
        throw std::runtime_error(GutenbergDatabaseService::notInitializedError.toStdString());
    return *_service;
}

QCoro::Task<GutenbergSearchResult> GutenbergDatabaseCatalog::fetchBooks(GutenbergBookFilters filters, bool isAdmin,
                                                                       int page, QString query)
{
    // The repository lives in this coroutine's frame, so it outlasts the awaited search that runs
    // on it.
    GutenbergRepository repository(_require());
    QCoro::Task<GutenbergSearchResult> fetching = repository.fetchBooks(filters, isAdmin, page, query);
    GutenbergSearchResult result = co_await fetching;
    co_return result;
}

QCoro::Task<qint64> GutenbergDatabaseCatalog::totalAvailableBooksCount(bool isAdmin)
{
    QCoro::Task<qint64> counting = _require().totalAvailableBooksCount(isAdmin);
    const qint64 count = co_await counting;
    co_return count;
}

QCoro::Task<QStringList> GutenbergDatabaseCatalog::availableCategories()
{
    QCoro::Task<QStringList> loading = _require().availableCategories();
    QStringList options = co_await loading;
    co_return options;
}

QCoro::Task<QStringList> GutenbergDatabaseCatalog::availableBookshelves()
{
    QCoro::Task<QStringList> loading = _require().availableBookshelves();
    QStringList options = co_await loading;
    co_return options;
}

QCoro::Task<bool> GutenbergDatabaseCatalog::isInstalled()
{
    // A destroyed service raises here too; it is not reported as false, which is kept for a
    // service that answers that its database is not ready.
    QCoro::Task<bool> checking = _require().isDbReady();
    const bool installed = co_await checking;
    co_return installed;
}
