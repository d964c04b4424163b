/*
 * Holds the active user's AI settings in memory, stores them per user and provider, exchanges them
 * with the cloud and collects model lists for the pickers. loadConfig() fills _configs and
 * _current from the preferences and the keyring; a save passes through _storeProviderConfig(),
 * then stamps the time, syncs and emits changed(). API keys go to the keyring, or into state
 * shared between windows when the keyring refuses them. Waits can outlast the manager, so
 * coroutines that go on to use members test a QPointer to it first.
 */
#include "services/ai_config_manager.h"

#include "core/network/client_headers.h"
#include "core/network/auth_access.h"
#include "core/network/http_client.h"
#include "core/utils/log_categories.h"
#include "core/utils/time_utils.h"
#include "platform/preferences_store.h"
#include "platform/secure_storage.h"
#include "services/ai_base_url.h"
#include "services/ai_config_sync_dto.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"

#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

// Names the group of session secrets that belongs to this class. Inside it, entries carry the same
// names as in the keyring.
const QString AIConfigManager::keyringScope = QStringLiteral("quorvel-ai-keys");

namespace {

// Both names are normally extended with the user id by _scopedPrefKey(). The bare forms are read
// only for a guest who has no scoped settings yet.
const QString kProviderKey = QStringLiteral("ai_provider");
const QString kActiveModelKey = QStringLiteral("ai_active_model");
// Two times are kept because AI settings and other settings can be newer on different sides. A
// plain settings change moves only the first stamp, an AI change moves both.
const QString kSettingsStamp = QStringLiteral("settings_last_updated");
const QString kAiConfigStamp = QStringLiteral("ai_config_last_updated");
// The legacy names know no provider and no user: one value serves every provider that falls back
// to it.
const QString kLegacyApiKey = QStringLiteral("ai_apiKey");
const QString kLegacyBaseUrl = QStringLiteral("ai_baseUrl");
const QString kLegacyModelName = QStringLiteral("ai_modelName");
const QString kLegacyTemperature = QStringLiteral("ai_temperature");
const QString kLegacyMaxTokens = QStringLiteral("ai_maxTokens");
const QString kPreferredGoogleModel = QStringLiteral("gemini-3.1-flash-lite");

// The fields whose presence marks a user's own AI configuration.
const QStringList &scopedFieldNames()
{
    // maxResponseLength is not in the list, so a stored value of that field alone does not count
    // as an own configuration.
    static const QStringList fields{QStringLiteral("baseUrl"),     QStringLiteral("apiKey"),
                                    QStringLiteral("modelName"),   QStringLiteral("temperature"),
                                    QStringLiteral("maxTokens"),   QStringLiteral("isConfigured")};
    return fields;
}

// Preference names under which an older version may have written a key in
// the clear.
bool isApiKeyPreference(const QString &key)
{
    // Matches "ai_apiKey", "ai_provider_openai_apiKey" and
    // "ai_provider_openai_apiKey__owner__guest", but not "ai_provider_openai_baseUrl". The
    // provider part accepts letters only, so a provider name with a digit would not be recognised.
    static const QRegularExpression pattern(QStringLiteral("^(ai_provider_[A-Za-z]+_apiKey(__owner__.*)?|ai_apiKey)$"));
    return pattern.match(key).hasMatch();
}

// Base URL without surrounding space and one trailing "/".
QString trimmedBase(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// Drops repeats through the set, then sorts by character code, which puts upper case before lower
// case.
QStringList sortedUnique(const QStringList &ids)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            result << id;
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// The last argument of parse() turns exceptions off. Malformed text, an array or a bare value all
// come back as a null JSON value, so callers need a single is_object() test.
nlohmann::json parseObject(const QByteArray &body)
{
    nlohmann::json json = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return nlohmann::json();
    return json;
}

// The list under `name` of a JSON object body; none for any other shape.
std::optional<nlohmann::json> listMember(const QByteArray &body, const char *name)
{
    nlohmann::json json = parseObject(body);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find(name);
    if (it == json.end() || !it->is_array())
        return std::nullopt;
    // The list is moved out because the object that owns it ends with this function.
    return std::move(*it);
}

// A member of another type counts as absent: for {"id": 5} the result is none. Without the type
// test, get() would throw.
std::optional<QString> stringMember(const nlohmann::json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// The LM Studio list in the order it was read, keyed by id.
class LmStudioModelMap
{
public:
    // Entries with the same trimmed id are merged at the place of the first one. A given name
    // replaces the earlier name, a missing one keeps it, and loaded never turns back to false.
    // Adding "m" as loaded without a name and then "m" named "My M" as not loaded leaves one
    // entry, "My M", loaded.
    void add(const QString &rawId, const std::optional<QString> &displayName, bool loaded)
    {
        const QString id = rawId.trimmed();
        if (id.isEmpty())
            return;
        // The iterator is read until the last statement, so the list must not grow before that.
        const auto existing = std::find_if(_models.begin(), _models.end(),
                                           [&](const LmStudioModelInfo &model) { return model.id == id; });
        LmStudioModelInfo info;
        info.id = id;
        const QString givenName = displayName ? displayName->trimmed() : QString();
        if (!givenName.isEmpty())
            info.displayName = givenName;
        else if (existing != _models.end())
            info.displayName = existing->displayName;
        else
            info.displayName = id;
        info.isLoaded = loaded || (existing != _models.end() && existing->isLoaded);
        if (existing != _models.end())
            *existing = info;
        else
            _models << info;
    }

    // Loaded models come first, then the order is by display name. The sort is stable, so equal
    // names keep the order in which they were read.
    QList<LmStudioModelInfo> sorted() const
    {
        QList<LmStudioModelInfo> result = _models;
        std::stable_sort(result.begin(), result.end(), [](const LmStudioModelInfo &a, const LmStudioModelInfo &b) {
            if (a.isLoaded != b.isLoaded)
                return a.isLoaded;
            return a.displayName < b.displayName;
        });
        return result;
    }

private:
    QList<LmStudioModelInfo> _models;
};

// Accepts two shapes of entry. A plain string counts as a loaded model whatever assumeLoaded says;
// an object is examined field by field, and anything else is skipped.
void readLmStudioEntries(const nlohmann::json &list, bool assumeLoaded, LmStudioModelMap &models)
{
    if (!list.is_array())
        return;
    for (const nlohmann::json &entry : list) {
        if (entry.is_string()) {
            models.add(QString::fromStdString(entry.get<std::string>()), std::nullopt, true);
            continue;
        }
        if (!entry.is_object())
            continue;
        // An absent or null type is accepted. A type that is present must be the string "llm", so
        // an entry marked "embedding" is left out.
        const auto type = entry.find("type");
        if (type != entry.end() && !type->is_null() && !(type->is_string() && type->get<std::string>() == "llm"))
            continue;
        const std::optional<QString> displayName = stringMember(entry, "display_name");
        // The first of "id", "key" and "selected_variant" that holds a string names the model. An
        // entry with none of them can still contribute its loaded instances.
        std::optional<QString> id = stringMember(entry, "id");
        if (!id)
            id = stringMember(entry, "key");
        if (!id)
            id = stringMember(entry, "selected_variant");
        // Loaded instances stand in for the entry itself. With key "a/b" and one instance "a/b:2",
        // only "a/b:2" is listed, as loaded.
        bool instanceAdded = false;
        const auto instances = entry.find("loaded_instances");
        if (instances != entry.end() && instances->is_array()) {
            for (const nlohmann::json &instance : *instances) {
                if (!instance.is_object())
                    continue;
                const std::optional<QString> instanceId = stringMember(instance, "id");
                if (!instanceId || instanceId->trimmed().isEmpty())
                    continue;
                models.add(*instanceId, displayName, true);
                instanceAdded = true;
            }
        }
        // Reached with no usable instance, for example when "loaded_instances" is an empty array:
        // then the entry's own id is listed and assumeLoaded decides its state.
        if (!instanceAdded && id)
            models.add(*id, displayName, assumeLoaded);
    }
}

// Stamps are in UTC because they are compared with times from the server and from other machines.
QString nowStamp()
{
    return TimeUtils::toUtcIso8601(QDateTime::currentDateTimeUtc());
}

} // namespace

// Reads nothing from storage: until loadConfig() has run, _current is the quorvelAI default and no
// provider counts as configured. The initial _current is built from _endpoints, so _endpoints has
// to be declared before it in the class.
AIConfigManager::AIConfigManager(PreferencesStore &preferences, SecureStorage &keyring,
                                 std::shared_ptr<HttpClient> http, AiEndpoints endpoints,
                                 std::chrono::milliseconds refreshInterval, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _keyring(keyring)
    , _http(std::move(http))
    , _endpoints(std::move(endpoints))
    , _requestTimeout(HttpRequest::defaultTimeout)
    , _current(AIConfig::defaults(AIProvider::quorvelAI, _endpoints))
{
    for (AIProvider provider : AIProviders::all())
        _fetchedModels[provider] = {};
    // Only the interval is set here. The timer starts in loadConfig(), and only when that load is
    // allowed to fetch lists.
    _refreshTimer.setInterval(refreshInterval);
    connect(&_refreshTimer, &QTimer::timeout, this, [this] { _refreshRound(); });
}

AIConfigManager::~AIConfigManager() = default;

// Brings in changes made outside this manager: session keys set by another window, and preferences
// beginning with "ai_" that changed elsewhere. Both lead to the same deferred reload. Each call
// adds connections, so it is meant for one call per manager, and before keys are loaded, since
// keys held in another state are not carried over.
void AIConfigManager::shareWith(WindowSharedState &state)
{
    _sessionKeys = &state;
    connect(&state, &WindowSharedState::sessionSecretChanged, this,
            [this](const QString &scope, const QString &, const QObject *writer) {
                // Changes this manager wrote itself are ignored; otherwise storing a session key
                // would make it reload its own save.
                if (scope == keyringScope && writer != this)
                    _scheduleReloadForOtherWindow();
            });
    connect(&_preferences, &PreferencesStore::changedElsewhere, this, [this](const QString &key) {
        if (key.startsWith(QLatin1String("ai_")))
            _scheduleReloadForOtherWindow();
    });
}

std::optional<QString> AIConfigManager::_sessionKey(const QString &entry) const
{
    return _sessionKeys->sessionSecret(keyringScope, entry);
}

// Passing this as the writer is what lets the handler in shareWith() recognise its own changes.
// Callers pass an unset value to drop the entry.
void AIConfigManager::_setSessionKey(const QString &entry, const std::optional<QString> &value)
{
    _sessionKeys->setSessionSecret(keyringScope, entry, value, this);
}

// Several keys of one save arrive one by one: one reload after them.
void AIConfigManager::_scheduleReloadForOtherWindow()
{
    if (_reloadScheduled)
        return;
    _reloadScheduled = true;
    // A delay of zero runs the reload after the events already being handled, so changes that
    // arrive together cost one load.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the load starts, so a change that arrives while the load waits schedules
        // another one.
        _reloadScheduled = false;
        // The pointer is a parameter and not a capture: parameters are kept in the coroutine's
        // frame, while captures belong to the lambda object, which is gone by the time a wait
        // ends.
        [](QPointer<AIConfigManager> self) -> QCoro::Task<> {
            QString failure;
            // Nobody awaits this task, so a failure has to be caught and logged here or it would
            // pass unnoticed.
            try {
                if (self)
                    co_await self->loadConfig(self->_fetchModelLists, true);
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
            if (!failure.isNull())
                qCWarning(lcAi).noquote() << QStringLiteral("Failed to reload the AI configuration: ") + failure;
        }(QPointer<AIConfigManager>(this));
    });
}

// Blank ids become "guest", and " u1 " becomes "u1". The result is part of stored names, so each
// path to storage has to normalise in the same way.
QString AIConfigManager::normalizeSettingsUserId(const QString &userId)
{
    const QString trimmed = userId.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("guest") : trimmed;
}

QString AIConfigManager::_scopedPrefKey(const QString &key) const
{
    return _scopedPrefKey(key, _activeSettingsUserId);
}

// For user "u1", "ai_provider" becomes "ai_provider__owner__u1".
QString AIConfigManager::_scopedPrefKey(const QString &key, const QString &userId) const
{
    return key + QStringLiteral("__owner__") + normalizeSettingsUserId(userId);
}

// Gives the name without a user, such as "ai_provider_openai_apiKey". _providerPrefKey() adds the
// active user, and for API keys that full name is also the keyring entry.
QString AIConfigManager::_providerBasePrefKey(AIProvider provider, const QString &field)
{
    return QStringLiteral("ai_provider_") + AIProviders::name(provider) + QLatin1Char('_') + field;
}

QString AIConfigManager::_providerPrefKey(AIProvider provider, const QString &field) const
{
    return _scopedPrefKey(_providerBasePrefKey(provider, field));
}

// --- API keys -------------------------------------------------------------

QCoro::Task<std::optional<QString>> AIConfigManager::_readSecret(const QString &entry)
{
    // A session key wins over all other places, because it is there when the keyring refused it
    // and may be newer than what the keyring holds. After it come the answers remembered in this
    // load, the keyring and last the preferences.
    if (const std::optional<QString> remembered = _sessionKey(entry))
        co_return remembered;
    // Each entry is asked once per load: keyring calls go over the bus.
    const auto known = _loadSecrets.constFind(entry);
    // Tests for the entry and not for its value: a key known to be missing is remembered too, as
    // an unset value.
    if (known != _loadSecrets.constEnd())
        co_return *known;
    if (!_keyringUnavailable) {
        QPointer<AIConfigManager> self(this);
        SecureStorage &keyring = _keyring;
        const SecureStorageResult result = co_await keyring.read(entry);
        // The manager may have gone during the wait, so no member may be used before this test.
        if (!self)
            co_return std::nullopt;
        if (result.ok() && result.value) {
            _loadSecrets.insert(entry, result.value);
            co_return result.value;
        }
        // The fallback value is remembered as well, so the keyring is not asked again about an
        // entry it does not have. Failures are not remembered per entry; the flag below covers
        // them.
        if (result.status == SecureStorageResult::Status::NotFound)
            _loadSecrets.insert(entry, _preferences.getString(entry));
        // One failed answer per load is enough: a keyring that does not
        // answer is not asked again (each call may wait on the bus).
        if (result.status == SecureStorageResult::Status::Unavailable
            || result.status == SecureStorageResult::Status::Error)
            _keyringUnavailable = true;
        // Marks a keyring that is unavailable, as opposed to one that answered with an error. A
        // later successful write clears it.
        if (result.status == SecureStorageResult::Status::Unavailable)
            _keyringMissing = true;
    }
    // Only there while the keyring refused to take a key of an older file.
    co_return _preferences.getString(entry);
}

// Ends in one of three states: an empty value removes the key everywhere, a key the keyring
// accepts is held there alone, and a refused key lives on as a session key.
QCoro::Task<> AIConfigManager::_storeSecret(const QString &entry, const QString &value)
{
    // Without this, _readSecret() would go on returning the value remembered before the change.
    _loadSecrets.remove(entry);
    QPointer<AIConfigManager> self(this);
    SecureStorage &keyring = _keyring;
    // An empty key is a request to delete, so all three places are cleared and not just the
    // keyring.
    if (value.isEmpty()) {
        _setSessionKey(entry, std::nullopt);
        _preferences.remove(entry);
        co_await keyring.remove(entry);
        co_return;
    }
    const SecureStorageResult result = co_await keyring.write(entry, value);
    if (!self)
        co_return;
    if (result.ok()) {
        _keyringMissing = false;
        // The session copy has to go once the keyring has the key, since _readSecret() looks there
        // first and would keep returning the previous value.
        _setSessionKey(entry, std::nullopt);
        _preferences.remove(entry);
        co_return;
    }
    if (result.status == SecureStorageResult::Status::Unavailable)
        _keyringMissing = true;
    // No keyring: the key serves this run and is written nowhere. A different
    // key of an older file must not come back on the next start.
    _setSessionKey(entry, value);
    // An equal value may stay: it is the same key, and _migratePlaintextKeys() tries again on the
    // next load to move it into the keyring.
    if (_preferences.contains(entry) && _preferences.getString(entry) != value)
        _preferences.remove(entry);
    qCWarning(lcAi).noquote() << QStringLiteral("The keyring did not take the API key %1; it is kept for this session only: %2")
                                     .arg(entry, result.error);
}

// A key can sit in the session state, the preferences or the keyring, so each is moved separately.
// An unset source leaves the target as it is.
QCoro::Task<> AIConfigManager::_moveSecret(const QString &fromEntry, const QString &toEntry)
{
    _loadSecrets.remove(fromEntry);
    _loadSecrets.remove(toEntry);
    QPointer<AIConfigManager> self(this);
    SecureStorage &keyring = _keyring;
    // The target is set before the source is cleared, so there is no moment at which the shared
    // state holds the key under neither name.
    if (const std::optional<QString> moved = _sessionKey(fromEntry)) {
        _setSessionKey(toEntry, moved);
        _setSessionKey(fromEntry, std::nullopt);
    }
    if (_preferences.contains(fromEntry)) {
        if (const std::optional<QString> value = _preferences.getString(fromEntry))
            _preferences.setString(toEntry, *value);
        _preferences.remove(fromEntry);
    }
    const SecureStorageResult stored = co_await keyring.read(fromEntry);
    // Nothing to move from the keyring, or it did not answer. What the session state and the
    // preferences held has been moved by now.
    if (!self || !stored.ok() || !stored.value)
        co_return;
    const QString value = *stored.value;
    const SecureStorageResult written = co_await keyring.write(toEntry, value);
    if (!self)
        co_return;
    // When the keyring does not take the key under its new name, the key serves the new owner as a
    // session key.
    if (!written.ok())
        _setSessionKey(toEntry, value);
    co_await keyring.remove(fromEntry);
}

// Runs at the start of each load, so a key that could not be moved last time gets another try.
QCoro::Task<> AIConfigManager::_migratePlaintextKeys()
{
    QPointer<AIConfigManager> self(this);
    SecureStorage &keyring = _keyring;
    // The names are copied first because the loop removes entries from the store it walks over.
    const QStringList keys = _preferences.keys();
    for (const QString &key : keys) {
        if (!isApiKeyPreference(key))
            continue;
        const std::optional<QString> value = _preferences.getString(key);
        if (!value)
            continue;
        // An empty value holds no key, so it is dropped without a call to the keyring.
        if (value->isEmpty()) {
            _preferences.remove(key);
            continue;
        }
        const QString secret = *value;
        // The preference name is reused as the keyring entry, which is why _readSecret() finds the
        // key in either place under one name.
        const SecureStorageResult result = co_await keyring.write(key, secret);
        if (!self)
            co_return;
        // The plain copy goes only after the keyring has accepted the key. After a refusal the
        // copy stays where _readSecret() looks last.
        if (result.ok()) {
            _preferences.remove(key);
        } else {
            qCWarning(lcAi).noquote()
                << QStringLiteral("Failed to move the API key %1 into the keyring; it stays in the preferences file: %2")
                       .arg(key, result.error);
        }
    }
}

// --- Loading ----------------------------------------------------------------

QCoro::Task<bool> AIConfigManager::_hasScopedConfig()
{
    // The cheap lookups in the preferences come first; the loop below may have to wait for the
    // keyring.
    if (_preferences.contains(_scopedPrefKey(kProviderKey)) || _preferences.contains(_scopedPrefKey(kActiveModelKey)))
        co_return true;
    QPointer<AIConfigManager> self(this);
    for (AIProvider provider : AIProviders::all()) {
        for (const QString &field : scopedFieldNames()) {
            const QString key = _providerPrefKey(provider, field);
            if (_preferences.contains(key))
                co_return true;
            // A key moved into the keyring leaves no trace in the preferences, so a missing
            // preference does not prove that there is no key.
            if (field == QStringLiteral("apiKey")) {
                const std::optional<QString> secret = co_await _readSecret(key);
                // This false says nothing about the configuration; callers test their own pointer
                // before they use it.
                if (!self)
                    co_return false;
                if (secret)
                    co_return true;
            }
        }
    }
    co_return false;
}

QCoro::Task<AIConfig> AIConfigManager::_configFromPrefs(AIProvider provider, bool legacyFallback)
{
    QPointer<AIConfigManager> self(this);
    const AIConfig defaults = AIConfig::defaults(provider, _endpoints);
    AIConfig config = defaults;

    // Only local servers have an address the user can set. The others use their endpoint from the
    // defaults, even if an address is stored for them.
    if (AIProviders::isLocal(provider)) {
        if (const auto stored = _preferences.getString(_providerPrefKey(provider, QStringLiteral("baseUrl"))))
            config.baseUrl = *stored;
        else if (const auto legacy = legacyFallback ? _preferences.getString(kLegacyBaseUrl) : std::nullopt)
            config.baseUrl = *legacy;
    }

    const QString keyEntry = _providerPrefKey(provider, QStringLiteral("apiKey"));
    std::optional<QString> apiKey = co_await _readSecret(keyEntry);
    if (!self)
        co_return defaults;
    // Only an absent key leads to the legacy one. An empty string that was stored counts as
    // present and is kept.
    if (!apiKey && legacyFallback) {
        apiKey = co_await _readSecret(kLegacyApiKey);
        if (!self)
            co_return defaults;
    }
    if (apiKey)
        config.apiKey = *apiKey;

    if (const auto stored = _preferences.getDouble(_providerPrefKey(provider, QStringLiteral("temperature"))))
        config.temperature = *stored;
    else if (const auto legacy = legacyFallback ? _preferences.getDouble(kLegacyTemperature) : std::nullopt)
        config.temperature = *legacy;

    // The store returns 64-bit integers while the configuration holds an int, so the stored number
    // has to fit that range.
    if (const auto stored = _preferences.getInt(_providerPrefKey(provider, QStringLiteral("maxTokens"))))
        config.maxTokens = static_cast<int>(*stored);
    else if (const auto legacy = legacyFallback ? _preferences.getInt(kLegacyMaxTokens) : std::nullopt)
        config.maxTokens = static_cast<int>(*legacy);

    if (const auto stored = _preferences.getString(_providerPrefKey(provider, QStringLiteral("modelName"))))
        config.modelName = *stored;
    else if (const auto legacy = legacyFallback ? _preferences.getString(kLegacyModelName) : std::nullopt)
        config.modelName = *legacy;

    // This field and isConfigured have no legacy name, so they come from the scoped value or the
    // default.
    if (const auto stored = _preferences.getInt(_providerPrefKey(provider, QStringLiteral("maxResponseLength"))))
        config.maxResponseLength = static_cast<int>(*stored);
    if (const auto stored = _preferences.getBool(_providerPrefKey(provider, QStringLiteral("isConfigured"))))
        config.isConfigured = *stored;
    // Has to come after isConfigured has been read, because an unusable address switches it off.
    if (AIProviders::isLocal(provider))
        _useBaseUrl(config);
    co_return config;
}

void AIConfigManager::_useBaseUrl(AIConfig &config) const
{
    // Older versions stored what was typed: "localhost:1234" of this machine
    // works with http:// added; any other address without a scheme never
    // reached its server, and counts as not configured (the settings say why).
    const AiBaseUrl checked = AiBaseUrl::check(config.baseUrl);
    if (checked.isUsable()) {
        // An address can pass the check without giving a URL; then the configuration keeps its
        // text.
        if (!checked.url.isEmpty())
            config.baseUrl = checked.url;
        return;
    }
    // A provider that is not configured anyway gives no warning, or one would appear on each load.
    if (config.isConfigured)
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to use the %1 base URL: %2")
                                         .arg(AIProviders::displayName(config.provider),
                                              AiBaseUrl::problemText(checked.problem));
    config.isConfigured = false;
}

// Rebuilds the in-memory state in a fixed order: keys are moved into the keyring, the legacy
// fallback is decided, each provider is read, and then the active provider and model are chosen.
// fetchModels also decides whether model lists are refreshed from then on. reloadFromStorage first
// rereads the preferences, which picks up what others have written.
QCoro::Task<> AIConfigManager::loadConfig(bool fetchModels, bool reloadFromStorage)
{
    QPointer<AIConfigManager> self(this);
    if (reloadFromStorage)
        _preferences.reload();
    // These three belong to one load. Resetting them gives a keyring that failed last time a new
    // chance, and has to happen before the first key is read.
    _keyringUnavailable = false;
    _keyringMissing = false;
    _loadSecrets.clear();
    co_await _migratePlaintextKeys();
    if (!self)
        co_return;

    // Legacy values belong to no user, so their fields are offered to the guest alone, and only
    // while the guest has no scoped setting. Once one exists, mixing in legacy fields could bring
    // back values that were replaced.
    const bool guest = _activeSettingsUserId == QStringLiteral("guest");
    bool legacyFallback = false;
    if (guest) {
        const bool scoped = co_await _hasScopedConfig();
        if (!self)
            co_return;
        legacyFallback = !scoped;
    }

    // Filled apart and put in force in one step, because the loop may wait: readers in between see
    // the previous complete set and not half of a new one.
    std::map<AIProvider, AIConfig> configs;
    for (AIProvider provider : AIProviders::all()) {
        const AIConfig config = co_await _configFromPrefs(provider, legacyFallback);
        if (!self)
            co_return;
        configs[provider] = config;
    }
    _configs = configs;

    std::optional<QString> providerName = _preferences.getString(_scopedPrefKey(kProviderKey));
    if (!providerName && legacyFallback)
        providerName = _preferences.getString(kProviderKey);
    // A missing or unknown provider name falls back to quorvelAI, which is usable without setup.
    const AIProvider active =
        providerName ? AIProviders::fromName(*providerName).value_or(AIProvider::quorvelAI) : AIProvider::quorvelAI;

    // The first value found wins: the scoped active model, its legacy form, the legacy model name,
    // the provider's own model, then its default. For a scoped guest on openai with no active
    // model but a provider model "gpt-5.1", the result is "gpt-5.1". An empty stored value also
    // counts as found.
    std::optional<QString> model = _preferences.getString(_scopedPrefKey(kActiveModelKey));
    if (!model && legacyFallback)
        model = _preferences.getString(kActiveModelKey);
    if (!model && (legacyFallback || active == AIProvider::lmStudio))
        model = _preferences.getString(kLegacyModelName);
    if (!model)
        model = _preferences.getString(_providerPrefKey(active, QStringLiteral("modelName")));
    if (!model)
        model = AIConfig::defaults(active, _endpoints).modelName;
    // The active model may differ from the provider's own model: _current carries the selection,
    // _configs what the settings hold.
    _current = _configs[active].copyWith({.modelName = *model});

    // Kept so that later reloads, for another window or another user, follow the same choice.
    _fetchModelLists = fetchModels;
    if (!fetchModels) {
        stopLocalModelsBackgroundSync();
    } else {
        // The first full fetch happens once per manager. Later loads leave the lists to the timer,
        // to saves and to explicit refreshes.
        if (!_initialFetchDone) {
            _initialFetchDone = true;
            for (AIProvider provider : AIProviders::all()) {
                if (isProviderConfigured(provider))
                    _startBackgroundFetch(provider);
            }
        }
        // Starting a timer that is already running restarts its interval, so each load delays the
        // next round.
        startLocalModelsBackgroundSync();
    }
    emit changed();
}

// The id has to change before the load, since the scoped names are built from it.
QCoro::Task<> AIConfigManager::setActiveSettingsUserId(const QString &userId)
{
    _activeSettingsUserId = normalizeSettingsUserId(userId);
    // A reader window keeps to its rule of never fetching lists.
    co_await loadConfig(_fetchModelLists, true);
}

// Moves the guest's values to the user. Where the guest has a value it replaces the user's; where
// it has none, the user's stays. The values in memory are not touched, so they need a load
// afterwards, such as the one in setActiveSettingsUserId().
QCoro::Task<> AIConfigManager::transferGuestSettingsToUser(const QString &userId)
{
    const QString user = normalizeSettingsUserId(userId);
    if (user == QStringLiteral("guest"))
        co_return;
    QPointer<AIConfigManager> self(this);
    const QString guest = QStringLiteral("guest");
    QString failure;
    try {
        auto moveString = [&](const QString &from, const QString &to) {
            if (const std::optional<QString> value = _preferences.getString(from))
                _preferences.setString(to, *value);
            _preferences.remove(from);
        };
        // Both stamps move along, so the next exchange judges the settings by the time of their
        // last change and not by the time of the transfer.
        for (const QString &key : {kProviderKey, kActiveModelKey, kSettingsStamp, kAiConfigStamp})
            moveString(_scopedPrefKey(key, guest), _scopedPrefKey(key, user));
        for (AIProvider provider : AIProviders::all()) {
            // Returns source and target: for "baseUrl" of openai and user "u1" these are
            // "ai_provider_openai_baseUrl__owner__guest" and
            // "ai_provider_openai_baseUrl__owner__u1".
            auto keys = [&](const QString &field) {
                const QString base = _providerBasePrefKey(provider, field);
                return std::make_pair(_scopedPrefKey(base, guest), _scopedPrefKey(base, user));
            };
            const auto [fromUrl, toUrl] = keys(QStringLiteral("baseUrl"));
            moveString(fromUrl, toUrl);
            const auto [fromKey, toKey] = keys(QStringLiteral("apiKey"));
            // The key needs its own routine because it may be in the keyring or the session state
            // and not in the preferences.
            co_await _moveSecret(fromKey, toKey);
            if (!self)
                co_return;
            const auto [fromModel, toModel] = keys(QStringLiteral("modelName"));
            moveString(fromModel, toModel);
            const auto [fromTemperature, toTemperature] = keys(QStringLiteral("temperature"));
            if (const std::optional<double> value = _preferences.getDouble(fromTemperature))
                _preferences.setDouble(toTemperature, *value);
            _preferences.remove(fromTemperature);
            const auto [fromTokens, toTokens] = keys(QStringLiteral("maxTokens"));
            if (const std::optional<qint64> value = _preferences.getInt(fromTokens))
                _preferences.setInt(toTokens, *value);
            _preferences.remove(fromTokens);
            const auto [fromConfigured, toConfigured] = keys(QStringLiteral("isConfigured"));
            if (const std::optional<bool> value = _preferences.getBool(fromConfigured))
                _preferences.setBool(toConfigured, *value);
            _preferences.remove(fromConfigured);
        }
    } catch (const std::exception &error) {
        // The transfer stops at the first exception; fields moved before it stay with the user.
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isNull())
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to transfer guest config to user: ") + failure;
}

// Answers from memory when it can. Otherwise it reads storage by the same fallback rule as
// loadConfig() and keeps the result, so it also works before the first load.
QCoro::Task<AIConfig> AIConfigManager::configForProvider(AIProvider provider)
{
    const auto it = _configs.find(provider);
    if (it != _configs.end()) {
        const AIConfig config = it->second;
        co_return config;
    }
    QPointer<AIConfigManager> self(this);
    bool legacyFallback = false;
    if (_activeSettingsUserId == QStringLiteral("guest")) {
        const bool scoped = co_await _hasScopedConfig();
        // The endpoints are members and may be gone with the manager, so the placeholder result is
        // built from empty ones.
        if (!self)
            co_return AIConfig::defaults(provider, AiEndpoints());
        legacyFallback = !scoped;
    }
    const AIConfig config = co_await _configFromPrefs(provider, legacyFallback);
    if (self)
        _configs[provider] = config;
    co_return config;
}

// Looks in memory only: none means the provider has not been read yet, not that nothing is stored
// for it.
std::optional<AIConfig> AIConfigManager::storedConfig(AIProvider provider) const
{
    const auto it = _configs.find(provider);
    if (it == _configs.end())
        return std::nullopt;
    return it->second;
}

// A provider that has not been read counts as not configured, so before the first load this is
// false unless configForProvider() has read it.
bool AIConfigManager::isProviderConfigured(AIProvider provider) const
{
    const auto it = _configs.find(provider);
    return it != _configs.end() && it->second.isConfigured;
}

// --- Saving -----------------------------------------------------------------

QCoro::Task<bool> AIConfigManager::_storeProviderConfig(AIConfig &config, std::optional<WriteFailure> &failure)
{
    // The configuration is normalised in place, so the caller's object ends up equal to what was
    // stored. The result is true when the provider went from not configured to configured; failure
    // receives the first write that did not succeed.
    QPointer<AIConfigManager> self(this);
    const AIProvider provider = config.provider;
    // A local address is trimmed and checked, which may switch isConfigured off. For other
    // providers the caller's address is replaced by the endpoint, so it cannot be changed through
    // a save.
    if (AIProviders::isLocal(provider)) {
        const QString trimmed = config.baseUrl.trimmed();
        config.baseUrl = trimmed.isEmpty() ? AIConfig::defaults(provider, _endpoints).baseUrl : trimmed;
        _useBaseUrl(config);
    } else {
        config.baseUrl = AIConfig::defaults(provider, _endpoints).baseUrl;
    }
    config.apiKey = config.apiKey.trimmed();
    config.modelName = config.modelName.trimmed();

    // Keeps the first failure and ignores later ones. The empty WriteFailure makes a failed write
    // count even when the store gives no reason. The remaining fields are still attempted.
    const auto written = [&](bool stored) {
        if (!stored && !failure)
            failure = _preferences.lastWriteFailure().value_or(WriteFailure{});
    };
    written(_preferences.setString(_providerPrefKey(provider, QStringLiteral("baseUrl")), config.baseUrl));
    written(_preferences.setString(_providerPrefKey(provider, QStringLiteral("modelName")), config.modelName));
    written(_preferences.setDouble(_providerPrefKey(provider, QStringLiteral("temperature")), config.temperature));
    written(_preferences.setInt(_providerPrefKey(provider, QStringLiteral("maxTokens")), config.maxTokens));
    written(_preferences.setInt(_providerPrefKey(provider, QStringLiteral("maxResponseLength")),
                                config.maxResponseLength));
    written(_preferences.setBool(_providerPrefKey(provider, QStringLiteral("isConfigured")), config.isConfigured));
    // Stops before the key is touched, so a failed save leaves the stored key and the values in
    // memory as they were.
    if (failure)
        co_return false;
    const QString keyEntry = _providerPrefKey(provider, QStringLiteral("apiKey"));
    const QString apiKey = config.apiKey;
    co_await _storeSecret(keyEntry, apiKey);
    if (!self)
        co_return false;

    // Read before the entry is replaced, or the change to configured could not be seen any more.
    const auto previous = _configs.find(provider);
    const bool wasConfigured = previous != _configs.end() && previous->second.isConfigured;
    _configs[provider] = config;
    // This also takes over the model name of the saved configuration. updateConfig() sets the
    // active model again afterwards when it has to differ.
    if (provider == _current.provider)
        _current = config;
    co_return config.isConfigured && !wasConfigured;
}

// Reads the new state from _configs, so it has to follow _storeProviderConfig(). A provider
// switched off loses its fetched list; one just switched on gets a first fetch if this window
// fetches lists; one that was already on keeps its list.
void AIConfigManager::_afterProviderSaved(AIProvider provider, bool becameConfigured)
{
    if (!isProviderConfigured(provider))
        _fetchedModels[provider].clear();
    else if (becameConfigured && _fetchModelLists)
        _startBackgroundFetch(provider);
}

void AIConfigManager::_stamp(bool aiConfig)
{
    // Taken once, so that both stamps of an AI change are equal.
    const QString now = nowStamp();
    _preferences.setString(_scopedPrefKey(kSettingsStamp), now);
    if (aiConfig)
        _preferences.setString(_scopedPrefKey(kAiConfigStamp), now);
}

// The common end of a failed save: logs the reason, reads back what storage now holds, and hands
// the failure on for the caller to report.
QCoro::Task<std::optional<WriteFailure>> AIConfigManager::_putBackValuesInForce(const WriteFailure &failure)
{
    // A copy in this coroutine's own frame, so the result does not depend on the caller's object
    // after the wait.
    const WriteFailure kept = failure;
    qCWarning(lcAi).noquote() << QStringLiteral("Failed to save the AI settings: ") + kept.detail;
    // What the file holds (some fields may have reached it) is in force.
    co_await loadConfig(_fetchModelLists);
    co_return kept;
}

// Saves one provider without making it the active one. The result is unset on success.
QCoro::Task<std::optional<WriteFailure>> AIConfigManager::saveProviderConfig(const AIConfig &config)
{
    QPointer<AIConfigManager> self(this);
    AIConfig saved = config;
    std::optional<WriteFailure> failure;
    const bool became = co_await _storeProviderConfig(saved, failure);
    if (!self)
        co_return failure;
    // Fields are written one by one, so a failure can leave some of them new. The reload makes
    // memory agree with the file again.
    if (failure)
        co_return co_await _putBackValuesInForce(*failure);
    _afterProviderSaved(saved.provider, became);
    // Listeners are told only after the exchange, so if it brought in a newer server copy they
    // already see that.
    co_await triggerAiConfigSync();
    // The save itself succeeded, so no failure is reported even though the manager has gone.
    if (!self)
        co_return std::nullopt;
    // Other processes (the developer tool) read the file.
    _preferences.reload();
    emit changed();
    co_return std::nullopt;
}

// Saves a provider and makes it the active one. With rememberModelSelection the given model
// becomes both the stored selection and the provider's own model; without it both stored models
// stay as they are.
QCoro::Task<std::optional<WriteFailure>> AIConfigManager::updateConfig(const AIConfig &config,
                                                                      bool rememberModelSelection)
{
    QPointer<AIConfigManager> self(this);
    const AIProvider provider = config.provider;
    // Noted now because _storeProviderConfig() may replace _current.
    const AIProvider previousProvider = _current.provider;
    const QString previousModel = _current.modelName;
    const QString model = config.modelName.trimmed();

    std::optional<WriteFailure> failure;
    // The model is not written once the provider name has failed. Nothing of the provider's own
    // settings has been stored at this point.
    if (!_preferences.setString(_scopedPrefKey(kProviderKey), AIProviders::name(provider))
        || (rememberModelSelection && !_preferences.setString(_scopedPrefKey(kActiveModelKey), model)))
        failure = _preferences.lastWriteFailure().value_or(WriteFailure{});
    if (failure)
        co_return co_await _putBackValuesInForce(*failure);

    AIConfig saved = config;
    // The caller's model name is exchanged for the stored one, so changing an address or a key
    // does not change the provider's model.
    if (!rememberModelSelection) {
        const AIConfig stored = co_await configForProvider(provider);
        if (!self)
            co_return std::nullopt;
        saved.modelName = stored.modelName;
    }
    const bool became = co_await _storeProviderConfig(saved, failure);
    if (!self)
        co_return failure;
    if (failure)
        co_return co_await _putBackValuesInForce(*failure);

    // Without remembering, the selection survives only within the same provider. If openai was
    // active with "gpt-5.1", saving openai again keeps "gpt-5.1", while switching to googleAI
    // leaves the active model empty, since a model of one provider means nothing to another.
    QString activeModel;
    if (rememberModelSelection)
        activeModel = model;
    else if (previousProvider == provider)
        activeModel = previousModel;
    // Reads from _configs and not from the argument, because that entry holds the trimmed and
    // checked values.
    _current = _configs[provider].copyWith({.modelName = activeModel});
    _afterProviderSaved(provider, became);

    co_await triggerAiConfigSync();
    if (!self)
        co_return std::nullopt;
    _preferences.reload();
    emit changed();
    co_return std::nullopt;
}

// For settings outside the AI configuration. The stamp is written even when no token is available,
// so a later exchange still knows how recent the change is.
QCoro::Task<> AIConfigManager::triggerSettingsSync()
{
    QPointer<AIConfigManager> self(this);
    _stamp(false);
    co_await _tryAutoSync();
    if (!self)
        co_return;
}

// Like triggerSettingsSync(), but also moves the AI stamp, which keeps an older AI copy on the
// server from replacing this change.
QCoro::Task<> AIConfigManager::triggerAiConfigSync()
{
    QPointer<AIConfigManager> self(this);
    _stamp(true);
    co_await _tryAutoSync();
    if (!self)
        co_return;
}

// --- Settings cloud copy ----------------------------------------------------

void AIConfigManager::setCloudLinks(AIConfigCloudLinks links)
{
    // The links are replaced as a whole. They are optional one by one: the code tests each before
    // use and leaves out the part of the exchange that needs it.
    _cloud = std::move(links);
}

// An empty text stands both for no account service and for no token; callers take either as not
// signed in.
QCoro::Task<QString> AIConfigManager::_getCloudIdToken()
{
    AuthAccess *auth = _cloud.auth;
    if (!auth)
        co_return QString();
    const std::optional<QString> token = co_await auth->getIdToken();
    co_return token.value_or(QString());
}

// Being signed out is normal here, so it ends without a message.
QCoro::Task<> AIConfigManager::_tryAutoSync()
{
    QPointer<AIConfigManager> self(this);
    const QString token = co_await _getCloudIdToken();
    if (!self || token.isEmpty())
        co_return;
    co_await syncWithCloud(token);
}

// True means that an exchange was started or queued, not that it succeeded; the outcome is in
// _lastCloudSync. False means there was no token.
QCoro::Task<bool> AIConfigManager::syncNow()
{
    QPointer<AIConfigManager> self(this);
    const QString token = co_await _getCloudIdToken();
    if (!self || token.isEmpty())
        co_return false;
    co_await syncWithCloud(token);
    co_return true;
}

// The token is taken by value because the coroutine may still need it after the caller's text is
// gone.
QCoro::Task<> AIConfigManager::syncWithCloud(QString idToken)
{
    // An older exchange finishing after a newer one would re-apply an older
    // server copy, so they run one after the other; triggers while one runs
    // fold into a single follow-up.
    _cloudSyncToken = idToken;
    // This caller returns at once and does not wait for the follow-up. Three triggers during one
    // exchange lead to a single further exchange, with the token of the last.
    if (_cloudSyncRunning) {
        _cloudSyncPending = true;
        co_return;
    }
    QPointer<AIConfigManager> self(this);
    _cloudSyncRunning = true;
    do {
        // Cleared before the exchange, so that a trigger arriving during it is seen by the loop
        // condition.
        _cloudSyncPending = false;
        const QString token = _cloudSyncToken;
        // Standard exceptions are handled inside this call, so a failed exchange still gets to the
        // end of the loop and the running flag is released.
        co_await _exchangeWithCloud(token);
        if (!self)
            co_return;
    } while (_cloudSyncPending);
    _cloudSyncRunning = false;
}

namespace {

// Settings that were never stamped count as the oldest possible, so a dated server copy wins over
// them.
QString cloudStampOrEpoch(const PreferencesStore &preferences, const QString &key)
{
    const std::optional<QString> stored = preferences.getString(key);
    if (!stored || stored->isEmpty())
        return QStringLiteral("1970-01-01T00:00:00.000Z");
    return *stored;
}

// An unreadable stamp is treated like a missing one and gives the epoch.
QDateTime cloudStampTime(const QString &text)
{
    return TimeUtils::parseIso8601(text).value_or(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
}

std::string cloudText(const QString &text)
{
    return text.toStdString();
}

// Each text is both the JSON field name and the base of the preference name, so renaming one
// affects the server format and the stored settings alike.
const char *const kCloudPanelBoolKeys[] = {"show_floating_toolbar", "show_left_panel", "show_right_panel"};
const char *const kCloudPanelNumberKeys[] = {"left_panel_width", "right_panel_width"};

} // namespace

// Collects everything the exchange sends. API keys and other provider fields pass through
// AIConfigSyncDto, which determines their form; the remaining settings come from the preferences
// and from the linked managers.
QCoro::Task<QByteArray> AIConfigManager::_cloudSettingsBody()
{
    QPointer<AIConfigManager> self(this);
    const QString user = normalizeSettingsUserId(_activeSettingsUserId);
    const bool signedIn = user != QStringLiteral("guest");
    // The user's key; a signed-in user without one still has the unscoped key
    // older versions wrote.
    auto userKey = [&](const QString &base) {
        // For user "u1" with only a bare "left_panel_width" stored, the bare name is read. Once a
        // scoped value exists it wins, and the guest uses scoped names only.
        const QString scoped = _scopedPrefKey(base);
        if (signedIn && !_preferences.contains(scoped) && _preferences.contains(base))
            return base;
        return scoped;
    };

    nlohmann::ordered_json providers = nlohmann::ordered_json::object();
    for (AIProvider provider : AIProviders::all()) {
        // A provider with neither field stored is left out, so defaults are not sent as if the
        // user had chosen them.
        const bool stored = _preferences.contains(_providerPrefKey(provider, QStringLiteral("modelName"))) ||
                            _preferences.contains(_providerPrefKey(provider, QStringLiteral("isConfigured")));
        if (!stored)
            continue;
        const AIConfig config = co_await configForProvider(provider);
        if (!self)
            co_return {};
        providers[cloudText(AIProviders::name(provider))] = AIConfigSyncDto::fromConfig(config).toJson();
    }

    nlohmann::ordered_json settings;
    settings["ai_providers"] = providers;
    settings["main_provider"] = cloudText(AIProviders::name(_current.provider));
    settings["active_model"] = cloudText(_current.modelName);
    if (_cloud.embeddingChoice) {
        const auto [provider, model] = _cloud.embeddingChoice();
        settings["embedding_config"] = {{"provider", cloudText(provider)}, {"modelName", cloudText(model)}};
    }
    settings["ai_config_updated_at"] = cloudText(cloudStampOrEpoch(_preferences, _scopedPrefKey(kAiConfigStamp)));
    if (_cloud.ui)
        settings["ui_settings"] = {{"ui_language", cloudText(_cloud.ui->languageCode())}};

    // Panels count as shown when nothing is stored, and the widths default to 250 and 300, so the
    // reader fields are present in every body.
    nlohmann::ordered_json reader = nlohmann::ordered_json::object();
    for (const char *name : kCloudPanelBoolKeys)
        reader[name] = _preferences.getBool(userKey(QString::fromLatin1(name))).value_or(true);
    reader["left_panel_width"] = _preferences.getDouble(userKey(QStringLiteral("left_panel_width"))).value_or(250.0);
    reader["right_panel_width"] =
        _preferences.getDouble(userKey(QStringLiteral("right_panel_width"))).value_or(300.0);
    settings["reader_settings"] = reader;

    nlohmann::ordered_json templates = nlohmann::ordered_json::array();
    for (const QString &item :
         _preferences.getStringList(userKey(QStringLiteral("reader_ai_prompt_templates"))).value_or(QStringList()))
        templates.push_back(cloudText(item));
    settings["prompt_templates"] = templates;

    if (_cloud.general)
        settings["general_settings"] = {{"auto_cloud_sync", _cloud.general->autoCloudSync()},
                                        {"is_asked_auto_cloud_sync", _cloud.general->isAskedAutoCloudSync()},
                                        {"brief_ai_responses", _cloud.general->briefAiResponses()},
                                        {"aux_language", cloudText(_cloud.general->auxLanguage())}};

    const QDateTime settingsTime = cloudStampTime(cloudStampOrEpoch(_preferences, _scopedPrefKey(kSettingsStamp)));
    const QDateTime aiTime = cloudStampTime(cloudStampOrEpoch(_preferences, _scopedPrefKey(kAiConfigStamp)));
    nlohmann::ordered_json body;
    body["settings"] = settings;
    // The body carries the later of the two times: with settings changed at 10:00 and AI settings
    // at 12:00 it says 12:00. The AI time also travels separately, as "ai_config_updated_at".
    body["updated_at"] = cloudText(TimeUtils::toUtcIso8601(std::max(settingsTime, aiTime)));
    // Text that is not valid UTF-8 is replaced character by character; with the default handler
    // dump() would throw and stop the whole exchange.
    co_return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Sends the local settings and applies the answer when the server reports a change and its copy is
// newer. AI settings are judged by their own time, so one side can win for AI and the other for
// the rest. Standard exceptions end in a log line and are not passed on.
QCoro::Task<> AIConfigManager::_exchangeWithCloud(QString idToken)
{
    QPointer<AIConfigManager> self(this);
    // Reset first, so that an early end is not mistaken for the result of the previous exchange.
    _lastCloudSync = {};
    QString failure;
    try {
        const QByteArray body = co_await _cloudSettingsBody();
        if (!self)
            co_return;
        QString base = _cloud.apiBaseUrl.trimmed();
        // Takes off every trailing slash, since the path added below begins with one.
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(base + QStringLiteral("/v1/settings/sync"));
        request.timeout = _requestTimeout;
        request.setHeader("Authorization", "Bearer " + idToken.toUtf8());
        request.setHeader("Content-Type", "application/json");
        if (_cloud.clientHeaders) {
            const QList<QPair<QByteArray, QByteArray>> headers = co_await _cloud.clientHeaders->buildClientHeaders();
            if (!self)
                co_return;
            for (const auto &[name, value] : headers)
                request.setHeader(name, value);
        }
        request.body = body;
        // The client is held by this coroutine as well, so it outlives a manager that is destroyed
        // during the request.
        const std::shared_ptr<HttpClient> http = _http;
        const HttpResponse response = co_await http->fetch(request);
        if (!self)
            co_return;
        // Set before the status is judged: an answer of 500 is recorded as sent with status 500,
        // while an exception before this point leaves sent at its initial value.
        _lastCloudSync.sent = true;
        _lastCloudSync.status = response.statusCode();
        if (response.statusCode() != 200)
            throw std::runtime_error("the server answered with status " + std::to_string(response.statusCode()));

        const nlohmann::json answer = nlohmann::json::parse(response.body.toStdString());
        if (!answer.is_object())
            throw std::runtime_error("the answer is not a JSON object");
        const auto changedField = answer.find("changed");
        // A missing field or one that is not a boolean counts as no change, so the local settings
        // stay.
        _lastCloudSync.changed =
            changedField != answer.end() && changedField->is_boolean() && changedField->get<bool>();
        if (!_lastCloudSync.changed)
            co_return;
        // "settings" is a JSON document held in a string, which is why it is checked as text and
        // then parsed a second time.
        const auto settingsText = answer.find("settings");
        const auto updatedAt = answer.find("updated_at");
        if (settingsText == answer.end() || !settingsText->is_string() || updatedAt == answer.end() ||
            !updatedAt->is_string())
            throw std::runtime_error("the answer lacks \"settings\" or \"updated_at\"");
        const nlohmann::json settings = nlohmann::json::parse(settingsText->get<std::string>());
        if (!settings.is_object())
            throw std::runtime_error("the settings are not a JSON object");
        const std::optional<QDateTime> serverTime =
            TimeUtils::parseIso8601(QString::fromStdString(updatedAt->get<std::string>()));
        if (!serverTime)
            throw std::runtime_error("unreadable \"updated_at\"");

        // The local times are read again after the request: a change the user made while it ran
        // has a newer stamp and must not be overwritten. With equal times the local values stay
        // too.
        const QDateTime localSettings = cloudStampTime(cloudStampOrEpoch(_preferences, _scopedPrefKey(kSettingsStamp)));
        const QDateTime localAi = cloudStampTime(cloudStampOrEpoch(_preferences, _scopedPrefKey(kAiConfigStamp)));
        if (*serverTime <= std::max(localSettings, localAi))
            co_return;

        // Without a readable AI time of its own, the server's AI settings are taken to be as
        // recent as the whole copy.
        QDateTime serverAiTime = *serverTime;
        if (const auto it = settings.find("ai_config_updated_at"); it != settings.end() && it->is_string())
            if (const auto parsed = TimeUtils::parseIso8601(QString::fromStdString(it->get<std::string>())))
                serverAiTime = *parsed;
        bool aiApplied = false;
        // Suppose the local AI settings are from 12:00 and the server copy is from 13:00 with AI
        // settings from 11:00. The other settings are applied and the AI settings are kept; the
        // local settings stamp becomes 13:00 plus one millisecond, so the next body is newer than
        // the server's copy.
        if (serverAiTime > localAi) {
            aiApplied = co_await _applyCloudAiSettings(settings);
            if (!self)
                co_return;
        }
        co_await _applyCloudOtherSettings(settings);
        if (!self)
            co_return;

        // Stamps are written after both parts have been applied. If one of them throws, the old
        // stamps remain and the next exchange still finds the server copy newer.
        const QString serverStamp = TimeUtils::toUtcIso8601(*serverTime);
        if (aiApplied) {
            // The server's time is stored and not the current one, so both sides then hold equal
            // times and neither looks newer.
            _preferences.setString(_scopedPrefKey(kSettingsStamp), serverStamp);
            _preferences.setString(_scopedPrefKey(kAiConfigStamp), serverStamp);
        } else {
            // The local AI settings are newer: the next exchange must carry
            // them to the server.
            _preferences.setString(_scopedPrefKey(kSettingsStamp), TimeUtils::toUtcIso8601(serverTime->addMSecs(1)));
        }
        _lastCloudSync.applied = true;
        _lastCloudSync.aiApplied = aiApplied;
        _preferences.reload();
        emit changed();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!failure.isEmpty())
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to sync settings with cloud: ") + failure;
}

// Writes the server's AI settings to storage and to memory. False is returned only when the
// manager went away during a wait.
QCoro::Task<bool> AIConfigManager::_applyCloudAiSettings(const nlohmann::json &settings)
{
    QPointer<AIConfigManager> self(this);
    // The list is accepted under either name; "ai_providers" is preferred.
    auto providers = settings.find("ai_providers");
    if (providers == settings.end())
        providers = settings.find("providers");
    if (providers != settings.end() && providers->is_object()) {
        for (const auto &[name, entry] : providers->items()) {
            const std::optional<AIProvider> provider = AIProviders::fromName(QString::fromStdString(name));
            // Names this program does not know are passed over, so the rest of the copy still
            // applies.
            if (!provider)
                continue;
            // An entry that is not an object is handled as an empty one. The provider is always
            // taken from the map key, whatever the entry itself says.
            nlohmann::json object = entry.is_object() ? entry : nlohmann::json::object();
            object["provider"] = name;
            AIConfig config = AIConfigSyncDto::toConfig(object, _endpoints);
            // A response length stored on this machine wins over the one from the server copy.
            if (const auto stored =
                    _preferences.getInt(_providerPrefKey(*provider, QStringLiteral("maxResponseLength"))))
                config.maxResponseLength = static_cast<int>(*stored);
            _preferences.setString(_providerPrefKey(*provider, QStringLiteral("baseUrl")), config.baseUrl);
            _preferences.setString(_providerPrefKey(*provider, QStringLiteral("modelName")), config.modelName);
            _preferences.setDouble(_providerPrefKey(*provider, QStringLiteral("temperature")), config.temperature);
            _preferences.setInt(_providerPrefKey(*provider, QStringLiteral("maxTokens")), config.maxTokens);
            _preferences.setBool(_providerPrefKey(*provider, QStringLiteral("isConfigured")), config.isConfigured);
            const QString keyEntry = _providerPrefKey(*provider, QStringLiteral("apiKey"));
            const QString apiKey = config.apiKey;
            // _storeSecret() treats an empty key as a deletion, so an entry that yields no key
            // removes the local one.
            co_await _storeSecret(keyEntry, apiKey);
            if (!self)
                co_return false;
            _configs[*provider] = config;
            // Address, key and the other fields are refreshed, but the selected model stays until
            // "main_provider" below decides on it.
            if (*provider == _current.provider)
                _current = config.copyWith({.modelName = _current.modelName});
        }
    }
    // Follows the provider loop because it builds _current from the entries just stored. An
    // unknown provider name becomes quorvelAI, and a missing "active_model" leaves the selection
    // empty.
    if (const auto main = settings.find("main_provider"); main != settings.end() && main->is_string()) {
        const AIProvider provider =
            AIProviders::fromName(QString::fromStdString(main->get<std::string>())).value_or(AIProvider::quorvelAI);
        QString model;
        if (const auto it = settings.find("active_model"); it != settings.end() && it->is_string())
            model = QString::fromStdString(it->get<std::string>());
        _preferences.setString(_scopedPrefKey(kProviderKey), AIProviders::name(provider));
        _preferences.setString(_scopedPrefKey(kActiveModelKey), model);
        AIConfig base = _configs.count(provider) ? _configs[provider] : AIConfig::defaults(provider, _endpoints);
        _current = base.copyWith({.modelName = model});
    }
    if (const auto embedding = settings.find("embedding_config");
        embedding != settings.end() && embedding->is_object() && _cloud.applyEmbeddingChoice) {
        // These values apply when the object lacks a field or holds another type there.
        QString provider = QStringLiteral("local");
        QString model;
        if (const auto it = embedding->find("provider"); it != embedding->end() && it->is_string())
            provider = QString::fromStdString(it->get<std::string>());
        if (const auto it = embedding->find("modelName"); it != embedding->end() && it->is_string())
            model = QString::fromStdString(it->get<std::string>());
        co_await _cloud.applyEmbeddingChoice(provider, model);
        if (!self)
            co_return false;
    }
    co_return true;
}

// Each block stands alone: a missing section, a field of the wrong type or an absent link is
// skipped and leaves the local value in place. The setters may wait, so the pointer is tested
// after each of them.
QCoro::Task<> AIConfigManager::_applyCloudOtherSettings(const nlohmann::json &settings)
{
    QPointer<AIConfigManager> self(this);
    if (const auto ui = settings.find("ui_settings"); ui != settings.end() && ui->is_object() && _cloud.ui) {
        if (const auto it = ui->find("ui_language"); it != ui->end() && it->is_string()) {
            const QString code = QString::fromStdString(it->get<std::string>());
            co_await _cloud.ui->updateLanguage(code, false);
            if (!self)
                co_return;
        }
    }
    if (const auto reader = settings.find("reader_settings"); reader != settings.end() && reader->is_object()) {
        // Values are written under the scoped name, which from then on hides a bare one that
        // _cloudSettingsBody() might have read.
        for (const char *name : kCloudPanelBoolKeys)
            if (const auto it = reader->find(name); it != reader->end() && it->is_boolean())
                _preferences.setBool(_scopedPrefKey(QString::fromLatin1(name)), it->get<bool>());
        for (const char *name : kCloudPanelNumberKeys)
            if (const auto it = reader->find(name); it != reader->end() && it->is_number())
                _preferences.setDouble(_scopedPrefKey(QString::fromLatin1(name)), it->get<double>());
    }
    // The whole list is replaced, so an empty array clears the local templates.
    if (const auto templates = settings.find("prompt_templates"); templates != settings.end() && templates->is_array()) {
        QStringList items;
        // An item that is not a string is kept as its JSON text: the object {"a":1} is stored as
        // the text {"a":1}.
        for (const auto &item : *templates)
            items << (item.is_string() ? QString::fromStdString(item.get<std::string>())
                                       : QString::fromStdString(item.dump()));
        _preferences.setStringList(_scopedPrefKey(QStringLiteral("reader_ai_prompt_templates")), items);
    }
    if (const auto general = settings.find("general_settings");
        general != settings.end() && general->is_object() && _cloud.general) {
        GeneralSettingsManager *manager = _cloud.general;
        if (const auto it = general->find("auto_cloud_sync"); it != general->end() && it->is_boolean()) {
            co_await manager->setAutoCloudSync(it->get<bool>(), false);
            if (!self)
                co_return;
        }
        if (const auto it = general->find("is_asked_auto_cloud_sync"); it != general->end() && it->is_boolean()) {
            co_await manager->setIsAskedAutoCloudSync(it->get<bool>());
            if (!self)
                co_return;
        }
        if (const auto it = general->find("brief_ai_responses"); it != general->end() && it->is_boolean()) {
            co_await manager->setBriefAiResponses(it->get<bool>(), false);
            if (!self)
                co_return;
        }
        if (const auto it = general->find("aux_language"); it != general->end() && it->is_string()) {
            const QString code = QString::fromStdString(it->get<std::string>());
            co_await manager->setAuxLanguage(code, false);
            if (!self)
                co_return;
        }
    }
}

// --- Model lists ------------------------------------------------------------

QStringList AIConfigManager::fetchedModels(AIProvider provider) const
{
    const auto it = _fetchedModels.find(provider);
    return it == _fetchedModels.end() ? QStringList() : it->second;
}

// Nothing is offered for a provider that is not configured. Otherwise built-in and fetched names
// are joined without repeats and sorted.
QStringList AIConfigManager::modelsForProvider(AIProvider provider) const
{
    if (!isProviderConfigured(provider))
        return {};
    QStringList models = AIProviders::builtInModels(provider);
    for (const QString &id : fetchedModels(provider)) {
        if (!models.contains(id))
            models << id;
    }
    // The filter covers built-in and fetched names alike, so a built-in name gets no special
    // treatment here.
    if (provider == AIProvider::openai) {
        QStringList supported;
        for (const QString &id : models) {
            if (isOpenAIModelSupported(id))
                supported << id;
        }
        std::sort(supported.begin(), supported.end());
        return supported;
    }
    std::sort(models.begin(), models.end());
    // removeOne() is true only if the model was in the list, so it moves to the front when offered
    // and is never added on its own.
    if (provider == AIProvider::googleAI && models.removeOne(kPreferredGoogleModel))
        models.prepend(kPreferredGoogleModel);
    return models;
}

// Builds the entries of the model picker from all configured providers. Each carries a full
// configuration with its own model, so choosing one needs no further lookup.
QList<AIModelOption> AIConfigManager::getCombinedModelOptions() const
{
    QList<AIModelOption> options;
    QSet<QString> keys;
    // The key joins provider and model, so the same model under two providers stays as two
    // entries.
    auto add = [&](const AIModelOption &option) {
        if (keys.contains(option.key()))
            return;
        keys.insert(option.key());
        options << option;
    };
    for (AIProvider provider : AIProviders::all()) {
        if (!isProviderConfigured(provider))
            continue;
        // at() cannot fail here, since isProviderConfigured() has just found the entry.
        const AIConfig config = _configs.at(provider);
        for (const QString &model : modelsForProvider(provider))
            add(AIModelOption{provider, model, config.copyWith({.modelName = model})});
    }
    // Keeps the selected model in the picker while its list has not been fetched yet or no longer
    // names it. If the lists already have it, add() ignores this one.
    const QString currentModel = _current.modelName.trimmed();
    if (_current.isConfigured && !currentModel.isEmpty())
        add(AIModelOption{_current.provider, currentModel, _current.copyWith({.modelName = currentModel})});
    // Groups follow the display name and not the order of the enum: "Default(Free)", "Google AI",
    // "LM Studio", "Ollama(Beta)", "OpenAI(Beta)".
    std::stable_sort(options.begin(), options.end(), [](const AIModelOption &a, const AIModelOption &b) {
        const QString nameA = AIProviders::displayName(a.provider);
        const QString nameB = AIProviders::displayName(b.provider);
        if (nameA != nameB)
            return nameA < nameB;
        return a.modelName < b.modelName;
    });
    return options;
}

// Decides by name alone. "gpt-5.1" and "gpt-5.1-mini" pass; "gpt-5.1-codex", "gpt-5.1-2025-11-13"
// and "gpt-5.1-nano" do not.
bool AIConfigManager::isOpenAIModelSupported(const QString &modelId)
{
    // The version must be followed by the end, "-" or "_". In "gpt-4o" an "o" follows the 4, so
    // the pattern does not match and the name is refused.
    static const QRegularExpression version(QStringLiteral("^gpt-(\\d+(?:\\.\\d+)?)(?=$|[-_])"));
    static const QRegularExpression datedSuffix(QStringLiteral("\\d{4}-\\d{2}-\\d{2}$"));
    const QRegularExpressionMatch match = version.match(modelId);
    if (!match.hasMatch())
        return false;
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    // The bound itself is excluded: 5 is refused and 5.1 passes.
    if (!ok || number <= 5)
        return false;
    if (modelId.endsWith(QStringLiteral("latest")) || modelId.endsWith(QStringLiteral("nano")))
        return false;
    if (datedSuffix.match(modelId).hasMatch())
        return false;
    for (const char *word : {"codex", "search", "transcribe", "4o"}) {
        if (modelId.contains(QLatin1String(word)))
            return false;
    }
    return true;
}

// The names are compared whole and without the "models/" prefix, so each variant needs its own
// line: "gemini-2.0-flash" does not cover "gemini-2.0-flash-001".
const QStringList &AIConfigManager::googleExcludedModelIds()
{
    static const QStringList ids{
        QStringLiteral("gemini-2.0-flash"),
        QStringLiteral("gemini-2.0-flash-001"),
        QStringLiteral("gemini-2.5-flash"),
        QStringLiteral("gemini-2.5-pro"),
        QStringLiteral("gemini-2.0-flash-lite"),
        QStringLiteral("gemini-2.0-flash-lite-001"),
        QStringLiteral("gemini-2.5-flash-lite"),
        QStringLiteral("gemini-3.1-flash-lite-image"),
        QStringLiteral("gemini-flash-latest"),
        QStringLiteral("gemini-pro-latest"),
        QStringLiteral("gemma-4-26b-a4b-it"),
        QStringLiteral("gemma-4-31b-it"),
        QStringLiteral("gemini-2.5-flash-preview-tts"),
        QStringLiteral("gemini-2.5-pro-preview-tts"),
        QStringLiteral("gemini-3.1-flash-tts-preview"),
        QStringLiteral("lyria-3-clip-preview"),
        QStringLiteral("lyria-3-pro-preview"),
        QStringLiteral("gemini-2.5-flash-image"),
        QStringLiteral("gemini-3-pro-image-preview"),
        QStringLiteral("gemini-3-pro-image"),
        QStringLiteral("nano-banana-pro-preview"),
        QStringLiteral("gemini-3.1-flash-image-preview"),
        QStringLiteral("gemini-3.1-flash-image"),
        QStringLiteral("imagen-4.0-generate-001"),
        QStringLiteral("imagen-4.0-ultra-generate-001"),
        QStringLiteral("imagen-4.0-fast-generate-001"),
        QStringLiteral("veo-2.0-generate-001"),
        QStringLiteral("veo-3.0-generate-001"),
        QStringLiteral("veo-3.0-fast-generate-001"),
        QStringLiteral("veo-3.1-generate-preview"),
        QStringLiteral("veo-3.1-fast-generate-preview"),
        QStringLiteral("veo-3.1-lite-generate-preview"),
        QStringLiteral("gemini-embedding-001"),
        QStringLiteral("gemini-embedding-2-preview"),
        QStringLiteral("gemini-embedding-2"),
        QStringLiteral("aqa"),
        QStringLiteral("gemini-robotics-er-1.5-preview"),
        QStringLiteral("gemini-robotics-er-1.6-preview"),
        QStringLiteral("gemini-2.5-computer-use-preview-10-2025"),
        QStringLiteral("antigravity-preview-05-2026"),
        QStringLiteral("deep-research-max-preview-04-2026"),
        QStringLiteral("deep-research-preview-04-2026"),
        QStringLiteral("deep-research-pro-preview-12-2025"),
    };
    return ids;
}

// Reads {"data": [{"id": ...}]}. A body of another shape gives an empty list and no error, and
// entries without a usable id are skipped.
QStringList AIConfigManager::parseOpenAICompatibleModelIds(const QByteArray &body)
{
    const std::optional<nlohmann::json> data = listMember(body, "data");
    if (!data)
        return {};
    QStringList ids;
    for (const nlohmann::json &item : *data) {
        if (!item.is_object())
            continue;
        const std::optional<QString> id = stringMember(item, "id");
        if (id && !id->trimmed().isEmpty())
            ids << id->trimmed();
    }
    return sortedUnique(ids);
}

QStringList AIConfigManager::parseGoogleAIModelIds(const QByteArray &body)
{
    const std::optional<nlohmann::json> models = listMember(body, "models");
    if (!models)
        return {};
    QStringList ids;
    for (const nlohmann::json &item : *models) {
        if (!item.is_object())
            continue;
        const auto methods = item.find("supportedGenerationMethods");
        if (methods == item.end() || !methods->is_array())
            continue;
        // Only models that support "generateContent" can answer a chat, so those limited to other
        // methods are dropped.
        const bool generates = std::any_of(methods->begin(), methods->end(), [](const nlohmann::json &method) {
            return method.is_string() && method.get<std::string>() == "generateContent";
        });
        const std::optional<QString> name = stringMember(item, "name");
        if (!generates || !name || name->trimmed().isEmpty())
            continue;
        QString id = name->trimmed();
        // The API lists names such as "models/gemini-3.1-flash-lite". The prefix has seven
        // characters and has to go before the comparison with the excluded names.
        if (id.startsWith(QStringLiteral("models/")))
            id = id.mid(7);
        if (googleExcludedModelIds().contains(id) || id.contains(QStringLiteral("preview")))
            continue;
        ids << id;
    }
    return sortedUnique(ids);
}

// Understands two answers: entries under "data" are taken as loaded, entries under "models" only
// when they say so. Both feed one map, so a model named in both is listed once and counts as
// loaded.
QList<LmStudioModelInfo> AIConfigManager::parseLmStudioModels(const QByteArray &body)
{
    const nlohmann::json json = parseObject(body);
    if (!json.is_object())
        return {};
    LmStudioModelMap models;
    if (const auto data = json.find("data"); data != json.end())
        readLmStudioEntries(*data, true, models);
    if (const auto list = json.find("models"); list != json.end())
        readLmStudioEntries(*list, false, models);
    return models.sorted();
}

HttpRequest AIConfigManager::_listRequest(const AIConfig &config, const QString &path) const
{
    HttpRequest request;
    request.url = QUrl(trimmedBase(config.baseUrl) + path);
    request.timeout = _requestTimeout;
    // The bearer key of OpenAI-compatible servers and LM Studio, when set.
    const QString key = config.apiKey.trimmed();
    // Google AI is left out because fetchGoogleAIModels() sends its key in a header of its own.
    if (!key.isEmpty() && config.provider != AIProvider::googleAI)
        request.setHeader("Authorization", "Bearer " + key.toUtf8());
    return request;
}

QCoro::Task<QByteArray> AIConfigManager::_fetchListBody(AIProvider provider, HttpRequest request)
{
    // The client outlives this manager if the window closes mid-request.
    const std::shared_ptr<HttpClient> http = _http;
    const HttpResponse response = co_await http->fetch(request);
    // Any status outside 200 to 299 becomes an exception whose text holds the provider, the status
    // and the answer's body, which callers log or show.
    if (response.statusCode() < 200 || response.statusCode() > 299) {
        const QString text = AIProviders::displayName(provider) + QStringLiteral(" returned ")
                             + QString::number(response.statusCode()) + QStringLiteral(": ")
                             + QString::fromUtf8(response.body);
        throw std::runtime_error(text.toStdString());
    }
    co_return response.body;
}

// Serves openai and ollama. It does not look at isConfigured, so a list can also be requested for
// a provider that is still being set up.
QCoro::Task<QStringList> AIConfigManager::fetchOpenAICompatibleModels(AIProvider provider)
{
    const AIConfig config = co_await configForProvider(provider);
    const HttpRequest request = _listRequest(config, QStringLiteral("/models"));
    const QByteArray body = co_await _fetchListBody(provider, request);
    co_return parseOpenAICompatibleModelIds(body);
}

QCoro::Task<QStringList> AIConfigManager::fetchGoogleAIModels()
{
    const AIConfig config = co_await configForProvider(AIProvider::googleAI);
    const QString key = config.apiKey.trimmed();
    // Without a key the call ends here, before any request is sent.
    if (key.isEmpty())
        throw std::runtime_error("Google AI API key is required to list models.");
    // The key travels in a header: a URL ends up in error texts and logs.
    HttpRequest request = _listRequest(config, QStringLiteral("/models"));
    request.setHeader("x-goog-api-key", key.toUtf8());
    const QByteArray body = co_await _fetchListBody(AIProvider::googleAI, request);
    co_return parseGoogleAIModelIds(body);
}

// The path starts at "/api/v1", so the configured address is expected to be the server's root.
QCoro::Task<QList<LmStudioModelInfo>> AIConfigManager::fetchLmStudioModels()
{
    const AIConfig config = co_await configForProvider(AIProvider::lmStudio);
    const HttpRequest request = _listRequest(config, QStringLiteral("/api/v1/models"));
    const QByteArray body = co_await _fetchListBody(AIProvider::lmStudio, request);
    co_return parseLmStudioModels(body);
}

// Gives the names worth offering for a provider and lets errors pass to the caller. quorvelAI
// needs no request, as its models are built in.
QCoro::Task<QStringList> AIConfigManager::fetchAvailableModels(AIProvider provider)
{
    switch (provider) {
    case AIProvider::quorvelAI:
        co_return QStringList();
    case AIProvider::googleAI: {
        const QStringList ids = co_await fetchGoogleAIModels();
        co_return ids;
    }
    case AIProvider::openai: {
        const QStringList ids = co_await fetchOpenAICompatibleModels(provider);
        // Filtered here already, so _fetchedModels never receives an OpenAI name that the picker
        // would have to drop.
        QStringList supported;
        for (const QString &id : ids) {
            if (isOpenAIModelSupported(id))
                supported << id;
        }
        co_return supported;
    }
    case AIProvider::ollama: {
        const QStringList ids = co_await fetchOpenAICompatibleModels(provider);
        co_return ids;
    }
    case AIProvider::lmStudio: {
        const QList<LmStudioModelInfo> models = co_await fetchLmStudioModels();
        QStringList ids;
        // Models that are installed but not loaded are left out; fetchLmStudioModels() returns
        // those as well.
        for (const LmStudioModelInfo &model : models) {
            if (model.isLoaded)
                ids << model.id;
        }
        co_return ids;
    }
    }
    co_return QStringList();
}

// The result tells whether the list differs from the stored one, which lets callers emit changed()
// only when there is something new to show. A different order counts as a difference.
bool AIConfigManager::_storeModels(AIProvider provider, const QStringList &models)
{
    QStringList &stored = _fetchedModels[provider];
    if (stored == models)
        return false;
    stored = models;
    return true;
}

// The refresh whose caller waits for the result: the error is passed on after the list has been
// emptied, and changed() is emitted either way.
QCoro::Task<QStringList> AIConfigManager::refreshModelsForProvider(AIProvider provider)
{
    QPointer<AIConfigManager> self(this);
    QStringList models;
    std::exception_ptr failure;
    try {
        models = co_await fetchAvailableModels(provider);
    } catch (...) {
        // Held back and thrown again later, so that the stored list and the listeners are updated
        // first.
        failure = std::current_exception();
    }
    // Without the manager there is no list to update, but the caller still gets its result or its
    // error.
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return models;
    }
    _fetchedModels[provider] = failure ? QStringList() : models;
    emit changed();
    if (failure)
        std::rethrow_exception(failure);
    co_return models;
}

void AIConfigManager::_startBackgroundFetch(AIProvider provider)
{
    // The task is not awaited. It starts running with the call and goes on alone, so
    // _backgroundFetch() has to deal with its errors itself.
    _backgroundFetch(provider);
}

QCoro::Task<> AIConfigManager::_backgroundFetch(AIProvider provider)
{
    QPointer<AIConfigManager> self(this);
    QStringList models;
    QString failure;
    try {
        models = co_await fetchAvailableModels(provider);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // A failed background fetch keeps the list there was, unlike a refresh round, which empties
    // it.
    if (!failure.isNull()) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to fetch the model list of %1: %2")
                                         .arg(AIProviders::displayName(provider), failure);
        co_return;
    }
    // A provider switched off meanwhile keeps its empty list.
    if (isProviderConfigured(provider) && _storeModels(provider, models))
        emit changed();
}

// The first round comes one full interval after this call, not at once.
void AIConfigManager::startLocalModelsBackgroundSync()
{
    _refreshTimer.start();
}

void AIConfigManager::stopLocalModelsBackgroundSync()
{
    _refreshTimer.stop();
}

QCoro::Task<> AIConfigManager::_refreshRound()
{
    // A server that answers more slowly than the interval would otherwise have rounds running side
    // by side.
    if (_refreshRunning)
        co_return;
    _refreshRunning = true;
    QPointer<AIConfigManager> self(this);
    bool anyChange = false;
    for (AIProvider provider : {AIProvider::lmStudio, AIProvider::ollama}) {
        if (!isProviderConfigured(provider))
            continue;
        // Stays unset after a failure, which tells a server that did not answer from one that has
        // no models.
        std::optional<QStringList> models;
        QString failure;
        try {
            models = co_await fetchAvailableModels(provider);
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
        if (models) {
            // _storeModels() stands first on purpose: with anyChange in front, a change in the
            // first provider would skip storing the second provider's list.
            anyChange = _storeModels(provider, *models) || anyChange;
        } else {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to refresh the model list of %1: %2")
                                             .arg(AIProviders::displayName(provider), failure);
            // A local server that does not answer has nothing to offer, so its models leave the
            // picker until a later round finds them again.
            anyChange = _storeModels(provider, {}) || anyChange;
        }
    }
    _refreshRunning = false;
    // One signal covers both providers, and a round without changes gives none.
    if (anyChange)
        emit changed();
}

// --- Requests ---------------------------------------------------------------

QCoro::Task<AIConfig> AIConfigManager::resolveConfigForRequest(const AIConfig &config) const
{
    // Runs without a wait of its own; an exception from the check reaches whoever awaits the task.
    co_return checkConfigForRequest(config);
}

// The last check before a question is sent. Its error texts tell the user what to do, and the
// stored settings are not changed.
AIConfig AIConfigManager::checkConfigForRequest(const AIConfig &config)
{
    const QString model = config.modelName.trimmed();
    if (model.isEmpty())
        throw std::runtime_error("No active AI model is selected. Open AI settings and choose a model.");
    // Built-in names are exempt from the name filter: "gpt-4o" passes because it is built in,
    // "gpt-4.1" is refused because 4.1 is not above 5, and "gpt-5.1" passes the filter. Other
    // providers are not checked by name.
    if (!AIProviders::builtInModels(config.provider).contains(model) && config.provider == AIProvider::openai
        && !isOpenAIModelSupported(model)) {
        const QString text = QStringLiteral("Active model \"") + model
                             + QStringLiteral("\" is no longer available from OpenAI. Open AI settings to fix it or "
                                              "switch LLM.");
        throw std::runtime_error(text.toStdString());
    }
    // The copy is marked as configured whatever the input said, and carries the trimmed model
    // name.
    return config.copyWith({.modelName = model, .isConfigured = true});
}
