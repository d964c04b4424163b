/*
 * Puts a null-tolerant layer between the screen and the catalogue service. The service is held by
 * QPointer, so a destroyed one reads as missing, and only getCatalogCount() opens the catalogue;
 * search() does not.
 */
#include "features/aozora_bunko/aozora_repository.h"

#include "catalogues/aozora/aozora_database_service.h"

AozoraRepository::AozoraRepository(AozoraDatabaseService &service)
    : _service(&service)
{
}

AozoraRepository::AozoraRepository(AozoraDatabaseService *service)
    : _service(service)
{
}

QCoro::Task<bool> AozoraRepository::isInstalled()
{
    // A local copy lets the coroutine go on without reading the repository's member.
    QPointer<AozoraDatabaseService> service = _service;
    if (!service)
        co_return false;
    co_return co_await service->isDbReady();
}

QCoro::Task<QList<AozoraBook>> AozoraRepository::search(QString query,
                                                        std::optional<AozoraContentLengthFilter> contentLength)
{
    if (!_service || !_service->isInitialized())
        co_return QList<AozoraBook>();
    const AozoraBookFilters filters{query, contentLength};
    co_return co_await _service->searchBooks(filters);
}

QCoro::Task<int> AozoraRepository::getCatalogCount()
{
    QPointer<AozoraDatabaseService> service = _service;
    if (!service)
        co_return 0;
    if (!service->isInitialized()) {
        const bool installed = co_await service->isDbReady();
        // The service may have been destroyed during the await, so the pointer is tested again
        // before use.
        if (service && installed)
            co_await service->initialize();
    }
    // Tested once more, because initialize() also suspends and may leave the service closed.
    if (!service || !service->isInitialized())
        co_return 0;
    co_return co_await service->getTotalBookCount();
}
