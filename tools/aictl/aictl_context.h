#pragma once
// quorvel-aictl: what every command shares. The common options choose the
// run's folders, the settings user and where the providers and the back end
// are; secrets come only from the environment (QUORVEL_AI_KEY,
// QUORVEL_ID_TOKEN) and live in memory. The tool works on a private copy of
// the preferences file, so nothing it does (loading moves keys, saving
// stamps) reaches the user's own file or keyring.

#include "core/network/ai_endpoints.h"

#include <QStringList>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

class AIConfigManager;
class HttpClient;
class InMemorySecureStorage;
class PreferencesStore;

class AictlContext
{
public:
    // Takes the common options out of args and sets the run's XDG folders
    // when --home is given; null (with the reason) when they are malformed.
    static std::unique_ptr<AictlContext> parse(QStringList &args, QString *usageError);

    ~AictlContext();

    // Opens the preferences copy, the in-memory keyring and the manager of
    // the settings user; false (with the reason) when that fails.
    bool open(QString *error);

    AIConfigManager &manager() const { return *_manager; }
    PreferencesStore &preferences() const { return *_preferences; }
    InMemorySecureStorage &keyring() const { return *_keyring; }
    std::shared_ptr<HttpClient> http() const { return _http; }
    const AiEndpoints &endpoints() const { return _endpoints; }
    QString userId() const { return _userId; }
    QString apiBase() const { return _apiBase; }
    // QUORVEL_AI_KEY and QUORVEL_ID_TOKEN; empty when unset.
    QString aiKey() const;
    QString idToken() const;

private:
    AictlContext() = default;

    AiEndpoints _endpoints;
    QString _userId;
    QString _apiBase;
    QTemporaryDir _workDir;
    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<InMemorySecureStorage> _keyring;
    std::shared_ptr<HttpClient> _http;
    std::unique_ptr<AIConfigManager> _manager;
};

namespace aictl {

// Prints one JSON value on its own line on standard output.
void printJson(const nlohmann::ordered_json &value);
// Takes "--name VALUE" out of args; none when absent. A missing VALUE is a
// usage error (reported through ok).
std::optional<QString> takeOption(QStringList &args, const QString &name, bool *ok);

} // namespace aictl
