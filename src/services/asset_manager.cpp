/*
 * Loads the index of downloadable resources from the resource host and answers lookups from the
 * copy in memory. loadIndex() lets one load run at a time and shares its outcome with callers who
 * arrive meanwhile, while _load() fetches, parses and stores the text in the preferences. The
 * lookups read what the last successful parse left, so before a first load they find no entries.
 */
#include "services/asset_manager.h"

#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

const QString AssetManager::cacheKey = QStringLiteral("resource_index_cache");
const QString AssetManager::cacheTimeKey = QStringLiteral("resource_index_cache_time");

// A null client is replaced by a NetworkHttpClient. _rootPath is read from _endpoints because the
// parameter has been moved from by then, so _endpoints must stay declared before _rootPath.
AssetManager::AssetManager(PreferencesStore &preferences, BackendEndpoints endpoints, const Clock &clock,
                           std::unique_ptr<HttpClient> client, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _endpoints(std::move(endpoints))
    , _clock(clock)
    , _client(client ? std::move(client) : std::make_unique<NetworkHttpClient>())
    , _rootPath(_endpoints.resourceHostUrl)
{
}

AssetManager::~AssetManager() = default;

QString AssetManager::indexUrl() const
{
    QString host = _endpoints.resourceHostUrl;
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return host + QStringLiteral("/resources_index.json");
}

QCoro::Task<> AssetManager::loadIndex(bool force)
{
    if (_loaded && !force)
        co_return;
    QPointer<AssetManager> self(this);
    if (_loading) {
        // A caller who arrives during a load waits for that load's signal, even when it asked for
        // force, and raises the same error text. An empty text means success.
        const QString error = co_await qCoro(this, &AssetManager::indexLoadSettled);
        if (!error.isEmpty())
            throw std::runtime_error(error.toStdString());
        co_return;
    }

    _loading = true;
    QString error;
    try {
        co_await _load(force);
    } catch (const std::exception &failure) {
        // The failure is kept as text rather than passed straight on, so that the flag is cleared
        // and the waiting callers are told in this case too.
        error = QString::fromUtf8(failure.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    // The manager may have been destroyed during the await; from here on its members and its
    // signal must not be touched.
    if (!self)
        co_return;
    if (!error.isEmpty())
        qCWarning(lcApp).noquote() << "AssetManager: Error loading resource index: " + error;
    // The flag is cleared before the signal, so a waiter that resumes inside the emit can start a
    // new load instead of waiting for one that has ended.
    _loading = false;
    emit indexLoadSettled(error);
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

QCoro::Task<> AssetManager::_load(bool force)
{
    // The first load of each manager removes the index stored earlier, so that load goes to the
    // server. The flag keeps later loads from removing what this one stores.
    if (!_cacheDropped) {
        _cacheDropped = true;
        _preferences.remove(cacheKey);
        _preferences.remove(cacheTimeKey);
    }

    if (!force) {
        const std::optional<QString> cached = _preferences.getString(cacheKey);
        const std::optional<qint64> cachedAt = _preferences.getInt(cacheTimeKey);
        const qint64 nowMs = _clock.now().toMSecsSinceEpoch();
        if (cached && cachedAt && nowMs - *cachedAt < cacheLifetimeMs) {
            qCInfo(lcApp).noquote() << "AssetManager: Loading resource index from local cache";
            _parseIndex(cached->toUtf8());
            _loaded = true;
            co_return;
        }
    }

    const QString url = indexUrl();
    qCInfo(lcApp).noquote() << "AssetManager: Fetching resource index from " + url;
    QPointer<AssetManager> self(this);
    const QUrl indexLocation(url);
    const HttpResponse response = co_await _client->get(indexLocation);
    if (!self)
        co_return;
    // Only 200 counts as success; another 2xx status, such as 204, is raised as a failure too.
    if (response.statusCode() != 200)
        throw std::runtime_error(
            QStringLiteral("Failed to fetch resource index: HTTP %1").arg(response.statusCode()).toStdString());
    // Parsing comes before storing because it raises on a malformed body: the preferences then
    // never receive that text and _loaded keeps its value.
    _parseIndex(response.body);
    _preferences.setString(cacheKey, QString::fromUtf8(response.body));
    _preferences.setInt(cacheTimeKey, _clock.now().toMSecsSinceEpoch());
    _loaded = true;
    qCInfo(lcApp).noquote() << QStringLiteral("AssetManager: Loaded %1 resources (root: %2)")
                                   .arg(_resources.size())
                                   .arg(_rootPath);
}

void AssetManager::_parseIndex(const QByteArray &text)
{
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value and is
    // raised below with a message of our own.
    const nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded())
        throw std::runtime_error("resource index is not JSON");
    if (!doc.is_object())
        throw std::runtime_error("resource index is not a JSON object");
    const auto section = doc.find("cloudflare_resources");
    if (section == doc.end() || !section->is_object())
        throw std::runtime_error("resource index has no \"cloudflare_resources\" object");

    // A missing or null "root_path" keeps the present root, which starts as the resource host URL.
    // A value of another type is an error.
    QString rootPath = _rootPath;
    const auto root = section->find("root_path");
    if (root != section->end() && !root->is_null()) {
        if (!root->is_string())
            throw std::runtime_error("resource index \"root_path\" is not a string");
        rootPath = QString::fromStdString(root->get<std::string>());
    }

    // A missing or null "resources" gives an empty list, which replaces the earlier entries.
    QList<ResourceEntry> resources;
    const auto list = section->find("resources");
    if (list != section->end() && !list->is_null()) {
        if (!list->is_array())
            throw std::runtime_error("resource index \"resources\" is not an array");
        for (const nlohmann::json &element : *list)
            resources.append(ResourceEntry::fromJson(element));
    }

    // Both members are assigned only after everything has been read, so an error above leaves the
    // earlier root and entries together and usable.
    _rootPath = rootPath;
    _resources = resources;
}

QList<ResourceEntry> AssetManager::getDictionaryResources() const
{
    QList<ResourceEntry> dictionaries;
    for (const ResourceEntry &entry : _resources) {
        if (entry.type == QLatin1String("dictionary"))
            dictionaries.append(entry);
    }
    return dictionaries;
}

std::optional<ResourceEntry> AssetManager::getResource(const QString &id) const
{
    // If two entries share an id, the first in index order wins.
    for (const ResourceEntry &entry : _resources) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

QString AssetManager::getDownloadUrl(const ResourceEntry &entry) const
{
    // An entry without a relative path has no download address, and callers get an empty string.
    if (entry.relativePath.isEmpty())
        return QString();
    QString root = _rootPath;
    // One trailing slash is dropped so the join has a single one: root "files/" and path "a/b.zip"
    // give "files/a/b.zip".
    if (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    return root + QLatin1Char('/') + entry.relativePath;
}
