/*
 * Tracks two catalogues in a fixed array and runs checks, installs and removals on them as
 * coroutines. checkAvailability gathers its answers in locals and stores them together at the end,
 * so a reader sees either the old result or the new one. Installing and uninstalling act through
 * the callables in CatalogueAccess and then run that check again, since it is what updates the
 * installed flags. The controller may be destroyed while a coroutine waits, so each one tests a
 * guarded pointer after waiting and before it touches a member.
 */
#include "features/book_library/presentation/widgets/library_collections_controller.h"

#include "core/network/http_client.h"
#include "core/network/network_http_client.h"
#include "core/utils/log_categories.h"
#include "core/utils/write_failure_error.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "services/asset_manager.h"

#include <stdexcept>

const QString LibraryCollectionsController::aozoraId = QStringLiteral("aozora");
const QString LibraryCollectionsController::gutenbergId = QStringLiteral("gutenberg");

namespace {

// Thrown by the install and uninstall helpers when the service is gone; for an install it ends up
// as the controller's errorMessage.
const char *const kCollectionsNoService = "The catalogue service is not available in this window.";

// Helpers outside the controller so that a call keeps its service only as a
// guarded pointer in its own frame.
template<typename Service>
QCoro::Task<bool> collectionsServiceIsInstalled(QPointer<Service> service)
{
    // A missing service counts as not installed, while the install and uninstall helpers below
    // throw for it.
    if (!service)
        co_return false;
    const bool ready = co_await service->isDbReady();
    co_return ready;
}

template<typename Service>
QCoro::Task<> collectionsServiceInstall(QPointer<Service> service, LibraryIndexInstaller::ProgressCallback onProgress)
{
    // The throw happens inside the coroutine, so the caller meets it at co_await, like a failed
    // download.
    if (!service)
        throw std::runtime_error(kCollectionsNoService);
    co_await service->downloadAndInstall(onProgress);
}

template<typename Service>
QCoro::Task<> collectionsServiceUninstall(QPointer<Service> service)
{
    if (!service)
        throw std::runtime_error(kCollectionsNoService);
    co_await service->uninstall();
}

template<typename Service>
LibraryCollectionsController::CatalogueAccess collectionsAccessOfService(Service *service)
{
    // Each callable keeps its own copy of the guarded pointer, so it may outlive the service. A
    // null service still gives callables that are set: install then fails with a message, whereas
    // an empty callable makes installLibrary return silently.
    const QPointer<Service> guarded(service);
    LibraryCollectionsController::CatalogueAccess access;
    access.isInstalled = [guarded] { return collectionsServiceIsInstalled<Service>(guarded); };
    access.install = [guarded](LibraryIndexInstaller::ProgressCallback onProgress) {
        return collectionsServiceInstall<Service>(guarded, std::move(onProgress));
    };
    access.uninstall = [guarded] { return collectionsServiceUninstall<Service>(guarded); };
    return access;
}

} // namespace

LibraryCollectionsController::CatalogueAccess LibraryCollectionsController::accessOf(AozoraDatabaseService *service)
{
    return collectionsAccessOfService(service);
}

LibraryCollectionsController::CatalogueAccess LibraryCollectionsController::accessOf(GutenbergDatabaseService *service)
{
    return collectionsAccessOfService(service);
}

LibraryCollectionsController::LibraryCollectionsController(AssetManager *assets, CatalogueAccess aozora,
                                                           CatalogueAccess gutenberg, std::shared_ptr<HttpClient> http,
                                                           QObject *parent)
    : QObject(parent)
    , _assets(assets)
    , _http(http ? std::move(http) : std::make_shared<NetworkHttpClient>())
{
    // The positions must match _indexOf: 0 for Aozora, 1 for Gutenberg.
    _catalogues[0].access = std::move(aozora);
    _catalogues[1].access = std::move(gutenberg);
}

LibraryCollectionsController::~LibraryCollectionsController() = default;

// Turns an id into its place in _catalogues. Callers must test for -1 before using it as an index,
// since the cast to size_t would make it a huge number.
int LibraryCollectionsController::_indexOf(const QString &id)
{
    if (id == aozoraId)
        return 0;
    if (id == gutenbergId)
        return 1;
    return -1;
}

QString LibraryCollectionsController::resourceIdOf(const QString &id)
{
    switch (_indexOf(id)) {
    case 0:
        return AozoraDatabaseService::resourceId;
    case 1:
        return GutenbergDatabaseService::resourceId;
    default:
        return {};
    }
}

bool LibraryCollectionsController::isAvailable(const QString &id) const
{
    const int index = _indexOf(id);
    // Unknown ids and catalogues not yet checked count as available; only a stored refusal makes
    // this false.
    return index < 0 || _catalogues[size_t(index)].available;
}

bool LibraryCollectionsController::isInstalled(const QString &id) const
{
    const int index = _indexOf(id);
    return index >= 0 && _catalogues[size_t(index)].installed;
}

std::optional<ResourceEntry> LibraryCollectionsController::resource(const QString &id) const
{
    const int index = _indexOf(id);
    return index < 0 ? std::nullopt : _catalogues[size_t(index)].resource;
}

bool LibraryCollectionsController::isComingSoon(const QString &id) const
{
    const int index = _indexOf(id);
    // A missing entry means "coming soon" only once a check has finished and the index was known.
    // Without the index the entry is missing too, but that tells nothing about the catalogue.
    return index >= 0 && _checked && _indexKnown && !_catalogues[size_t(index)].resource;
}

// Static and with its arguments by value, so the running probe owns what it needs and does not
// depend on the controller staying alive.
QCoro::Task<bool> LibraryCollectionsController::_probe(std::shared_ptr<HttpClient> http, QString url,
                                                       std::chrono::milliseconds timeout)
{
    HttpRequest request;
    // HEAD asks for the status without fetching the package itself.
    request.method = "HEAD";
    request.url = QUrl(url);
    request.timeout = timeout;
    bool available = true;
    try {
        const std::unique_ptr<HttpStreamedResponse> response = co_await http->send(request);
        // Only 403 counts as a refusal. A 404 or a 500, for example, still leaves the catalogue
        // available.
        available = response->statusCode() != 403;
    } catch (const std::exception &error) {
        // No answer says nothing about the country: the download may still work.
        qCInfo(lcCatalogue).noquote() << QStringLiteral("Availability probe of %1 failed: %2")
                                             .arg(request.loggableUrl(), QString::fromUtf8(error.what()));
    }
    co_return available;
}

QCoro::Task<> LibraryCollectionsController::checkAvailability()
{
    const QPointer<LibraryCollectionsController> self(this);
    // Each check takes the next number. If check 1 is still waiting when check 2 starts, check 1
    // later finds 2 here and drops its results.
    const int generation = ++_checkGeneration;
    // What is needed across the waits is copied out of the members, so it can be used without
    // going through this.
    const QPointer<AssetManager> assets = _assets;
    const std::shared_ptr<HttpClient> http = _http;
    const std::chrono::milliseconds timeout = _probeTimeout;
    std::array<bool, 2> available{true, true};
    std::array<std::optional<ResourceEntry>, 2> entries;
    std::array<bool, 2> installed{false, false};
    bool indexKnown = false;
    const QString ids[2] = {aozoraId, gutenbergId};

    bool indexRead = false;
    try {
        if (!assets)
            throw std::runtime_error("No resource index in this window.");
        co_await assets->loadIndex();
        indexRead = true;
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to check library availability: %1")
                                                .arg(QString::fromUtf8(error.what()));
    }
    // The controller may have been destroyed during the wait, so no member is touched before this
    // test.
    if (!self)
        co_return;
    if (assets) {
        // After a failed read the list of an earlier load, if any, still tells
        // the sizes; nothing is probed then.
        indexKnown = assets->isLoaded();
        for (size_t i = 0; i < 2; ++i)
            entries[i] = assets->getResource(resourceIdOf(ids[i]));
    }
    if (indexRead) {
        // Both probes start before either is awaited.
        std::array<std::optional<QCoro::Task<bool>>, 2> probes;
        for (size_t i = 0; i < 2; ++i) {
            // A catalogue without an entry or a path has nothing to probe and keeps the default,
            // available.
            if (entries[i] && !entries[i]->relativePath.isEmpty()) {
                const QString url = assets->getDownloadUrl(*entries[i]);
                // A QCoro task starts running when it is created, so storing both here lets them
                // wait side by side; with two slow answers the total is about the longer time, not
                // the sum.
                probes[i].emplace(_probe(http, url, timeout));
            }
        }
        for (size_t i = 0; i < 2; ++i) {
            if (probes[i])
                available[i] = co_await *probes[i];
        }
        if (!self)
            co_return;
    }
    // Whether a file exists does not depend on the network: asked even when
    // the index could not be read, so an installed catalogue stays usable.
    for (size_t i = 0; i < 2; ++i) {
        // Copied out of the member so that the callable survives if the controller is destroyed
        // during the wait.
        const auto isInstalled = _catalogues[i].access.isInstalled;
        if (!isInstalled)
            continue;
        try {
            QCoro::Task<bool> asked = isInstalled();
            // A throw here leaves installed at false for this catalogue and the loop goes on to
            // the next.
            installed[i] = co_await asked;
        } catch (const std::exception &error) {
            qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to check library availability: %1")
                                                    .arg(QString::fromUtf8(error.what()));
        }
        if (!self)
            co_return;
    }
    // Tested after the last wait: from here to the signal nothing suspends, so no other check can
    // slip in between.
    if (generation != _checkGeneration)
        co_return;
    for (size_t i = 0; i < 2; ++i) {
        _catalogues[i].available = available[i];
        _catalogues[i].installed = installed[i];
        _catalogues[i].resource = entries[i];
    }
    _indexKnown = indexKnown;
    _checked = true;
    emit changed();
}

QCoro::Task<> LibraryCollectionsController::installLibrary(QString id)
{
    const int index = _indexOf(id);
    // Unknown ids, a running installation and an empty callable all end here without a signal or
    // an error message.
    if (index < 0 || _installingId || !_catalogues[size_t(index)].access.install)
        co_return;
    const QPointer<LibraryCollectionsController> self(this);
    // Set before the first wait, so a second call already finds the installation running. The old
    // progress goes with it, so the tile does not start with the figures of the last run.
    _installingId = id;
    _progress.reset();
    emit changed();

    const auto install = _catalogues[size_t(index)].access.install;
    // Progress can still arrive after the page has closed, so the callback holds the guarded
    // pointer and ignores such calls.
    const LibraryIndexInstaller::ProgressCallback onProgress = [self](const LibraryIndexInstallProgress &progress) {
        if (!self)
            return;
        self->_progress = progress;
        emit self->changed();
    };
    QString failure;
    std::optional<WriteFailure> writeFailure;
    bool failed = false;
    try {
        QCoro::Task<> running = install(onProgress);
        co_await running;
    } catch (const WriteFailureError &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
        writeFailure = error.failure();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failed) {
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to install library index: %1").arg(failure);
        // Both fields are set together, so a plain download failure also clears the write cause of
        // an earlier one.
        _errorMessage = failure;
        _errorWriteFailure = writeFailure;
        emit changed();
    } else {
        // The check sets the installed flag while the id still marks the installation as running.
        // Clearing the id first would briefly show the catalogue as not installed and ready to
        // install again.
        co_await checkAvailability();
        if (!self)
            co_return;
    }
    // Reached after success and failure alike; without it every later install or uninstall would
    // be refused.
    _installingId.reset();
    emit changed();
}

QCoro::Task<> LibraryCollectionsController::uninstallLibrary(QString id)
{
    const int index = _indexOf(id);
    if (index < 0 || _installingId || !_catalogues[size_t(index)].access.uninstall)
        co_return;
    const QPointer<LibraryCollectionsController> self(this);
    const auto uninstall = _catalogues[size_t(index)].access.uninstall;
    try {
        QCoro::Task<> running = uninstall();
        co_await running;
    } catch (const std::exception &error) {
        // The check below shows the catalogue as still installed.
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to uninstall library index: %1")
                                                .arg(QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    // Runs whether the removal worked or not, so the flags follow what the service reports and not
    // what was asked for.
    co_await checkAvailability();
}
