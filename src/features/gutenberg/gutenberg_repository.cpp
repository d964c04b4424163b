/*
 * Runs one page of a catalogue search: the service is opened first, then searched, and its answer
 * is reduced to the books and the total.
 */
#include "features/gutenberg/gutenberg_repository.h"

#include "catalogues/gutenberg/gutenberg_database_service.h"

#include <stdexcept>

GutenbergRepository::GutenbergRepository(GutenbergDatabaseService &service)
    : _service(&service)
{
}

QCoro::Task<GutenbergSearchResult> GutenbergRepository::fetchBooks(GutenbergBookFilters filters, bool isAdmin,
                                                                   int page, QString query)
{
    QPointer<GutenbergDatabaseService> service = _service;
    if (!service)
        throw std::runtime_error(GutenbergDatabaseService::notInitializedError.toStdString());
    co_await service->initialize();
    // The service can be destroyed while initialize() is suspended, so the guarded pointer is
    // tested again before use.
    if (!service)
        throw std::runtime_error(GutenbergDatabaseService::notInitializedError.toStdString());
    // Pages 0 and -3 both become 1.
    const int current = std::max(page, 1);
    const GutenbergDatabasePage found = co_await service->search(filters, isAdmin, current, query);
    co_return GutenbergSearchResult{found.books, found.total};
}
