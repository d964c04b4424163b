#pragma once

#include "core/utils/resource_entry.h"
#include "core/utils/write_failure.h"
#include "services/library_index_installer.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AozoraDatabaseService;
class AssetManager;
class GutenbergDatabaseService;
class HttpClient;

// The state of the Explore page's catalogue tiles: whether each catalogue can
// be downloaded here, whether it is installed, its resource-index entry, and
// the one installation that may run.
//
//   unknown ─check─► not installed (available or not) ─install─► installing
//      ─check─► installed ─uninstall─► not installed
//
// Only one installation runs at a time: installLibrary and uninstallLibrary
// do nothing while one runs, so a second stream can never write into the
// first one's progress or clear its id early. An installation's failure is
// kept as errorMessage until the page has shown it.
class LibraryCollectionsController : public QObject
{
    Q_OBJECT
public:
    static const QString aozoraId;    // "aozora"
    static const QString gutenbergId; // "gutenberg"
    static constexpr std::chrono::milliseconds defaultProbeTimeout{10000};

    // What the page needs of one catalogue service. Tests hand in fakes.
    struct CatalogueAccess
    {
        std::function<QCoro::Task<bool>()> isInstalled;
        std::function<QCoro::Task<>(LibraryIndexInstaller::ProgressCallback)> install;
        std::function<QCoro::Task<>()> uninstall;
    };
    static CatalogueAccess accessOf(AozoraDatabaseService *service);
    static CatalogueAccess accessOf(GutenbergDatabaseService *service);

    // http: the client of the download probes (a plain one of its own when null).
    LibraryCollectionsController(AssetManager *assets, CatalogueAccess aozora, CatalogueAccess gutenberg,
                                 std::shared_ptr<HttpClient> http = nullptr, QObject *parent = nullptr);
    ~LibraryCollectionsController() override;

    void setProbeTimeout(std::chrono::milliseconds timeout) { _probeTimeout = timeout; }

    // The resource id of a catalogue id ("aozora_works_index", "gutenberg_index").
    static QString resourceIdOf(const QString &id);

    bool isChecked() const { return _checked; }
    // True until a probe answered 403.
    bool isAvailable(const QString &id) const;
    bool isInstalled(const QString &id) const;
    std::optional<ResourceEntry> resource(const QString &id) const;
    // The index was read and names no package for the catalogue.
    bool isComingSoon(const QString &id) const;
    std::optional<QString> installingId() const { return _installingId; }
    std::optional<LibraryIndexInstallProgress> progress() const { return _progress; }
    // The cause of the last failed installation, until cleared; when it was
    // a write that failed (a full disk, a folder that cannot be written),
    // errorWriteFailure says so.
    QString errorMessage() const { return _errorMessage; }
    std::optional<WriteFailure> errorWriteFailure() const { return _errorWriteFailure; }
    void clearErrorMessage()
    {
        _errorMessage.clear();
        _errorWriteFailure.reset();
    }

    // Reads the index, probes both downloads at once and asks both services
    // whether their files exist. A newer check supersedes a running one.
    QCoro::Task<> checkAvailability();
    QCoro::Task<> installLibrary(QString id);
    QCoro::Task<> uninstallLibrary(QString id);

signals:
    void changed();

private:
    struct Catalogue
    {
        CatalogueAccess access;
        bool available = true;
        bool installed = false;
        std::optional<ResourceEntry> resource;
    };

    static int _indexOf(const QString &id);
    // false only for an answer with status 403.
    static QCoro::Task<bool> _probe(std::shared_ptr<HttpClient> http, QString url,
                                    std::chrono::milliseconds timeout);

    QPointer<AssetManager> _assets;
    std::shared_ptr<HttpClient> _http;
    std::array<Catalogue, 2> _catalogues;
    std::chrono::milliseconds _probeTimeout = defaultProbeTimeout;
    bool _checked = false;
    bool _indexKnown = false;
    int _checkGeneration = 0;
    std::optional<QString> _installingId;
    std::optional<LibraryIndexInstallProgress> _progress;
    QString _errorMessage;
    std::optional<WriteFailure> _errorWriteFailure;
};
