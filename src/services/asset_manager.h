#pragma once

#include "core/network/backend_endpoints.h"
#include "core/utils/resource_entry.h"

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class Clock;
#include "core/network/http_client.h"
class PreferencesStore;

// The window's view of "resources_index.json" on the resource host: which
// packages exist and where each is downloaded from.
//
// The index text is cached in the preferences ("resource_index_cache",
// "resource_index_cache_time", shared by all windows) and used while it is
// less than 15 minutes old. The first load of a window context drops that
// cache, so a fresh start always fetches; later loads (after a failed fetch)
// may take a copy another window stored meanwhile.
//
// One load runs at a time: a call made while a load runs waits for that load
// and gets its outcome, so no caller mistakes a running load for an empty
// index.
class AssetManager : public QObject
{
    Q_OBJECT
public:
    static const QString cacheKey;
    static const QString cacheTimeKey;
    static constexpr qint64 cacheLifetimeMs = 15 * 60 * 1000;

    AssetManager(PreferencesStore &preferences, BackendEndpoints endpoints, const Clock &clock,
                 std::unique_ptr<HttpClient> client = nullptr, QObject *parent = nullptr);
    ~AssetManager() override;

    // Raises when the index can be neither fetched nor parsed; the previous
    // list stays then.
    QCoro::Task<> loadIndex(bool force = false);

    bool isLoaded() const { return _loaded; }
    bool isLoading() const { return _loading; }
    QString rootPath() const { return _rootPath; }
    QString indexUrl() const;
    QList<ResourceEntry> resources() const { return _resources; }

    QList<ResourceEntry> getDictionaryResources() const;
    std::optional<ResourceEntry> getResource(const QString &id) const;
    // Root (one trailing slash dropped), "/", relative path; "" when the
    // entry has no path.
    QString getDownloadUrl(const ResourceEntry &entry) const;

signals:
    // A load finished; the error text is empty on success.
    void indexLoadSettled(const QString &error);

private:
    QCoro::Task<> _load(bool force);
    // Replaces root and list only when the whole text reads.
    void _parseIndex(const QByteArray &text);

    PreferencesStore &_preferences;
    BackendEndpoints _endpoints;
    const Clock &_clock;
    std::unique_ptr<HttpClient> _client;
    QString _rootPath;
    QList<ResourceEntry> _resources;
    bool _loaded = false;
    bool _loading = false;
    bool _cacheDropped = false;
};
