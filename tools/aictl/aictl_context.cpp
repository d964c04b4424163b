/*
 * Turns the common command-line options into the settings of one run, then opens the services on
 * top of them. parse() comes first, because it sets HOME and the XDG variables before open()
 * constructs a default PreferencesStore to learn where the preferences file is. open() copies that
 * file into the context's temporary folder and builds the store, keyring and HTTP client, which
 * the manager is then given. The accessors that dereference these objects are valid only after
 * open() has returned true.
 */
#include "aictl/aictl_context.h"

#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <iostream>

namespace aictl {

// The indent of -1 keeps the value on one line, and non-ASCII text is written as UTF-8 rather than
// escaped. Invalid UTF-8 is replaced instead of throwing, and endl flushes, so a reader gets each
// streamed line at once.
void printJson(const nlohmann::ordered_json &value)
{
    std::cout << value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
}

// Only the first occurrence is taken: from "--home", "/tmp/x", "chat" it answers "/tmp/x" and
// leaves "chat". ok is written only on failure, so one flag that starts true can collect the
// result of several calls.
std::optional<QString> takeOption(QStringList &args, const QString &name, bool *ok)
{
    const int at = args.indexOf(name);
    if (at < 0)
        return std::nullopt;
    if (at + 1 >= args.size()) {
        *ok = false;
        args.removeAt(at);
        return std::nullopt;
    }
    const QString value = args.at(at + 1);
    args.remove(at, 2);
    return value;
}

} // namespace aictl

namespace {

bool isHttpUrl(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
           && !url.host().isEmpty();
}

} // namespace

std::unique_ptr<AictlContext> AictlContext::parse(QStringList &args, QString *usageError)
{
    std::unique_ptr<AictlContext> context(new AictlContext);
    bool ok = true;
    const std::optional<QString> home = aictl::takeOption(args, QStringLiteral("--home"), &ok);
    const std::optional<QString> user = aictl::takeOption(args, QStringLiteral("--user"), &ok);
    const std::optional<QString> apiBase = aictl::takeOption(args, QStringLiteral("--api-base"), &ok);
    const std::optional<QString> openai = aictl::takeOption(args, QStringLiteral("--openai-base"), &ok);
    const std::optional<QString> google = aictl::takeOption(args, QStringLiteral("--google-base"), &ok);
    const std::optional<QString> hub = aictl::takeOption(args, QStringLiteral("--hub-base"), &ok);
    if (!ok) {
        *usageError = QStringLiteral("an option is missing its value");
        return nullptr;
    }
    for (const std::optional<QString> &url : {apiBase, openai, google, hub}) {
        if (url && !isHttpUrl(*url)) {
            *usageError = QStringLiteral("not an http(s) URL: ") + *url;
            return nullptr;
        }
    }
    if (home) {
        const QString root = QDir(*home).absolutePath();
        if (!QDir().mkpath(root)) {
            *usageError = QStringLiteral("cannot use the home folder: ") + root;
            return nullptr;
        }
        // The root was made absolute above, so these folders stay the same whatever the working
        // directory is.
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/.cache")).toUtf8());
    }
    context->_userId = user.value_or(QStringLiteral("guest"));
    context->_apiBase = apiBase.value_or(QString());
    if (openai)
        context->_endpoints.openAiApiBase = *openai;
    if (google)
        context->_endpoints.googleApiBase = *google;
    if (hub)
        context->_endpoints.modelHubBase = *hub;
    return context;
}

AictlContext::~AictlContext()
{
    // The manager uses the store, the keyring and the client.
    _manager.reset();
    // The client is null when open() was not called or failed early.
    if (_http)
        _http->close();
}

bool AictlContext::open(QString *error)
{
    if (!_workDir.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // The run's own preferences file, copied so that the tool changes nothing.
    const QString original = PreferencesStore().filePath();
    const QString copy = _workDir.filePath(QStringLiteral("preferences.ini"));
    // A missing preferences file is no error: the store then starts on a path where no file exists
    // yet.
    if (QFile::exists(original) && !QFile::copy(original, copy)) {
        *error = QStringLiteral("cannot read the preferences file: ") + original;
        return false;
    }
    _preferences = std::make_unique<PreferencesStore>(copy);
    _keyring = std::make_unique<InMemorySecureStorage>(AIConfigManager::keyringScope);
    _http = std::make_shared<NetworkHttpClient>();
    _manager = std::make_unique<AIConfigManager>(*_preferences, *_keyring, _http, _endpoints);
    // The user is set before open() returns, so commands never see the manager without it.
    waitForTask(_manager->setActiveSettingsUserId(_userId));
    return true;
}

QString AictlContext::aiKey() const
{
    return qEnvironmentVariable("QUORVEL_AI_KEY");
}

QString AictlContext::idToken() const
{
    return qEnvironmentVariable("QUORVEL_ID_TOKEN");
}
