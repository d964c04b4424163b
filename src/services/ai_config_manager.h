#pragma once

#include "platform/window_shared_state.h"

#include "core/network/ai_endpoints.h"
#include "core/network/http_request.h"
#include "core/utils/write_failure.h"
#include "services/ai_config.h"
#include "services/ai_config_settings_link.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AuthAccess;
class ClientHeaders;
class GeneralSettingsManager;
class HttpClient;
class PreferencesStore;
class UISettingsManager;

// What the settings cloud copy needs beyond the AI settings. The window
// context hands these over once the managers exist (they are made after the
// AI configuration). The embedding choice travels as provider and model
// names; applying one must not start another exchange.
struct AIConfigCloudLinks
{
    AuthAccess *auth = nullptr;
    ClientHeaders *clientHeaders = nullptr;
    QString apiBaseUrl;
    UISettingsManager *ui = nullptr;
    GeneralSettingsManager *general = nullptr;
    std::function<QPair<QString, QString>()> embeddingChoice;
    std::function<QCoro::Task<>(const QString &provider, const QString &model)> applyEmbeddingChoice;
};

// How the last exchange with the back end ended.
struct AIConfigCloudSyncResult
{
    bool sent = false;
    int status = 0;
    bool changed = false;
    bool applied = false;
    bool aiApplied = false;
};
class SecureStorage;

// The AI provider settings of one window for its settings user, the model
// lists the providers offer, and the check every AI request goes through.
//
// Where things live:
// - per-user preference keys "<key>__owner__<user>" hold the active provider
//   and model and each provider's fields ("ai_provider_<name>_<field>");
//   older versions kept a guest's settings under unscoped legacy keys, read
//   only while the guest has no scoped AI key at all;
// - API keys never go to the preferences file: they live in the keyring
//   (scope "quorvel-ai-keys", entry name = the preference key they would
//   have had). A key an older version wrote to the file is moved into the
//   keyring on load. Without a keyring a key saved now lives in memory for
//   this run only, in the process's WindowSharedState: every window of the
//   process uses it;
// - fetched model ids per provider live in memory only.
//
// changed() fires after every load, save and configuration change, and
// after a background list fetch or refresh round that changed a list. The
// main window forwards it to the reader windows, which reload from the
// shared preferences file and the keyring; reader windows never fetch.
// Once shareWith() is called, a write of AI settings or a session key by
// another window of the process reloads this one too (whichever window
// wrote), so no window keeps a stale copy.
class AIConfigManager : public QObject, public AIConfigSettingsLink
{
    Q_OBJECT
public:
    static const QString keyringScope;
    static constexpr std::chrono::milliseconds defaultRefreshInterval{std::chrono::minutes(5)};

    AIConfigManager(PreferencesStore &preferences, SecureStorage &keyring, std::shared_ptr<HttpClient> http,
                    AiEndpoints endpoints = {}, std::chrono::milliseconds refreshInterval = defaultRefreshInterval,
                    QObject *parent = nullptr);
    ~AIConfigManager() override;

    // Takes the process's session keys and hears the other windows' writes.
    void shareWith(WindowSharedState &state);

    // Loads everything for the settings user. With fetchModels (the main
    // window) the lists of the configured providers are fetched once and the
    // local providers' lists refreshed periodically; reloadFromStorage
    // re-reads the preferences file first (another window wrote it).
    QCoro::Task<> loadConfig(bool fetchModels, bool reloadFromStorage = false);
    // Sign-in and sign-out: loads the new user's settings from disk.
    QCoro::Task<> setActiveSettingsUserId(const QString &userId);
    // Moves the guest's AI settings and keys to a signing-in user.
    QCoro::Task<> transferGuestSettingsToUser(const QString &userId);

    QCoro::Task<AIConfig> configForProvider(AIProvider provider);
    // Both answer why the preferences file could not take the change; the
    // configuration in force is then loaded again (and changed() told).
    QCoro::Task<std::optional<WriteFailure>> updateConfig(const AIConfig &config, bool rememberModelSelection = true);
    QCoro::Task<std::optional<WriteFailure>> saveProviderConfig(const AIConfig &config);
    bool isProviderConfigured(AIProvider provider) const;
    // The provider's configuration as loaded or last saved; none before
    // the first load.
    std::optional<AIConfig> storedConfig(AIProvider provider) const;
    // False once the keyring answered that it is not there (during the
    // last load or a later key save): keys typed now last for this run only.
    bool isKeyringAvailable() const { return !_keyringMissing; }

    QStringList modelsForProvider(AIProvider provider) const;
    QList<AIModelOption> getCombinedModelOptions() const;
    // The ids fetched so far for one provider (empty before any fetch).
    QStringList fetchedModels(AIProvider provider) const;

    // One request to the provider; failures raise with the provider's text.
    QCoro::Task<QStringList> fetchAvailableModels(AIProvider provider);
    // fetchAvailableModels, storing the result (an empty list on failure,
    // which is then raised again) and notifying.
    QCoro::Task<QStringList> refreshModelsForProvider(AIProvider provider);
    QCoro::Task<QList<LmStudioModelInfo>> fetchLmStudioModels();
    QCoro::Task<QStringList> fetchOpenAICompatibleModels(AIProvider provider);
    QCoro::Task<QStringList> fetchGoogleAIModels();
    static QList<LmStudioModelInfo> parseLmStudioModels(const QByteArray &body);
    static QStringList parseOpenAICompatibleModelIds(const QByteArray &body);
    static QStringList parseGoogleAIModelIds(const QByteArray &body);
    static bool isOpenAIModelSupported(const QString &modelId);
    static const QStringList &googleExcludedModelIds();

    // The configuration an AI request uses: a model must be chosen and, for
    // OpenAI, still be offered. Raises std::runtime_error with the user's text.
    QCoro::Task<AIConfig> resolveConfigForRequest(const AIConfig &config) const;
    static AIConfig checkConfigForRequest(const AIConfig &config);

    void startLocalModelsBackgroundSync();
    void stopLocalModelsBackgroundSync();
    bool isLocalModelsBackgroundSyncRunning() const { return _refreshTimer.isActive(); }

    // Change stamps of the per-user settings copy ("settings_last_updated",
    // "ai_config_last_updated"); each trigger stamps now, then exchanges the
    // copy with the back end when a user is signed in (failures swallowed).
    QString activeSettingsUserId() const override { return _activeSettingsUserId; }
    QCoro::Task<> triggerSettingsSync() override;
    QCoro::Task<> triggerAiConfigSync();
    void setCloudLinks(AIConfigCloudLinks links);
    // One exchange of the settings copy ("/v1/settings/sync"), given the
    // identity token; the newer side wins. Catches its own failures.
    // Exchanges run one at a time: a call while one runs marks one more
    // exchange to follow it and returns at once.
    QCoro::Task<> syncWithCloud(QString idToken);
    // The exchange for the signed-in user; false (nothing sent) without a
    // token. Called after sign-in and by "Sync now".
    QCoro::Task<bool> syncNow();
    AIConfigCloudSyncResult lastCloudSyncResult() const { return _lastCloudSync; }

    // The active provider's configuration with the active model.
    AIConfig currentConfig() const { return _current; }
    AIProvider provider() const { return _current.provider; }
    QString activeModel() const { return _current.modelName; }
    bool isFetchingModelLists() const { return _fetchModelLists; }
    const AiEndpoints &endpoints() const { return _endpoints; }

    // Transfer time-out of the list requests (30 s unless set).
    void setRequestTimeout(std::chrono::milliseconds timeout) { _requestTimeout = timeout; }

    static QString normalizeSettingsUserId(const QString &userId);

signals:
    void changed();

private:
    QString _scopedPrefKey(const QString &key) const;
    QString _scopedPrefKey(const QString &key, const QString &userId) const;
    static QString _providerBasePrefKey(AIProvider provider, const QString &field);
    QString _providerPrefKey(AIProvider provider, const QString &field) const;

    QCoro::Task<bool> _hasScopedConfig();
    QCoro::Task<AIConfig> _configFromPrefs(AIProvider provider, bool legacyFallback);
    // A local provider's base URL as requests need it (http:// added to an
    // address of this machine or network); an unusable one leaves the
    // provider not configured.
    void _useBaseUrl(AIConfig &config) const;
    // Stores one provider's configuration (fields, key) and keeps it; true
    // when it became configured now.
    // A write of the preferences that fails sets failure, and the key is
    // then not stored either.
    QCoro::Task<bool> _storeProviderConfig(AIConfig &config, std::optional<WriteFailure> &failure);
    QCoro::Task<std::optional<WriteFailure>> _putBackValuesInForce(const WriteFailure &failure);
    void _afterProviderSaved(AIProvider provider, bool becameConfigured);
    void _stamp(bool aiConfig);

    // The signed-in user's ID token; empty when there is none.
    QCoro::Task<QString> _getCloudIdToken();
    QCoro::Task<> _tryAutoSync();
    QCoro::Task<QByteArray> _cloudSettingsBody();
    QCoro::Task<> _exchangeWithCloud(QString idToken);
    QCoro::Task<bool> _applyCloudAiSettings(const nlohmann::json &settings);
    QCoro::Task<> _applyCloudOtherSettings(const nlohmann::json &settings);

    // API keys: memory (this run, no keyring) → keyring → the preferences
    // file (only while the keyring refused to take an older file's key).
    QCoro::Task<std::optional<QString>> _readSecret(const QString &entry);
    QCoro::Task<> _storeSecret(const QString &entry, const QString &value);
    QCoro::Task<> _moveSecret(const QString &fromEntry, const QString &toEntry);
    QCoro::Task<> _migratePlaintextKeys();

    HttpRequest _listRequest(const AIConfig &config, const QString &path) const;
    QCoro::Task<QByteArray> _fetchListBody(AIProvider provider, HttpRequest request);
    void _startBackgroundFetch(AIProvider provider);
    QCoro::Task<> _backgroundFetch(AIProvider provider);
    QCoro::Task<> _refreshRound();
    // Stores a fetched list; true when it differs from the stored one.
    bool _storeModels(AIProvider provider, const QStringList &models);

    PreferencesStore &_preferences;
    SecureStorage &_keyring;
    std::shared_ptr<HttpClient> _http;
    AiEndpoints _endpoints;
    std::chrono::milliseconds _requestTimeout;

    std::map<AIProvider, AIConfig> _configs;
    AIConfig _current;
    std::map<AIProvider, QStringList> _fetchedModels;
    QString _activeSettingsUserId = QStringLiteral("guest");
    std::optional<QString> _sessionKey(const QString &entry) const;
    void _setSessionKey(const QString &entry, const std::optional<QString> &value);
    void _scheduleReloadForOtherWindow();

    // Keys saved while the keyring could not take them, by entry name: this
    // manager's own until shareWith() hands it the process's.
    WindowSharedState _ownSessionKeys;
    WindowSharedState *_sessionKeys = &_ownSessionKeys;
    bool _reloadScheduled = false;
    // Keyring answers of this load, by entry (none: not there).
    QHash<QString, std::optional<QString>> _loadSecrets;
    // Set when the keyring failed to answer during this load.
    bool _keyringUnavailable = false;
    // Set when the keyring answered Unavailable (not merely an error).
    bool _keyringMissing = false;

    QTimer _refreshTimer;
    bool _refreshRunning = false;
    bool _initialFetchDone = false;
    bool _fetchModelLists = false;

    AIConfigCloudLinks _cloud;
    bool _cloudSyncRunning = false;
    bool _cloudSyncPending = false;
    QString _cloudSyncToken;
    AIConfigCloudSyncResult _lastCloudSync;
};
