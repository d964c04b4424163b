/*
 * Fills the application's settings from a JSON file below the resource root, with built-in
 * defaults behind it and environment variables for services on the local machine. load() reads the
 * identity overrides, tries the development file and then the general one, and falls back to the
 * defaults if neither is accepted. The API override comes last because it depends on the address
 * those steps chose.
 */
#include "core/config/app_config.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <optional>

// These defaults serve twice: for a single key absent from an accepted file, and for all four
// settings when no file is accepted.
const QString AppConfig::defaultEnv = QStringLiteral("dev");
const QString AppConfig::defaultApiBaseUrl = QStringLiteral("https://api.quorvel.app");
const QString AppConfig::defaultAwsRegion = QStringLiteral("ap-northeast-3");
const QString AppConfig::defaultAwsAccountId = QStringLiteral("418272790631");

AppConfig::AppConfig(QString resourceRoot)
    : _resourceRoot(std::move(resourceRoot))
{
}

namespace {

// A loopback http(s) address from the environment variable, else empty.
QUrl loopbackUrlFrom(const char *variable)
{
    // An unset variable gives an empty string, which makes an invalid URL and so ends in the empty
    // result below.
    const QUrl url(qEnvironmentVariable(variable), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    // QUrl returns an IPv6 host without its brackets, hence the plain "::1" in the comparison.
    const QString host = url.host();
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") && host != QLatin1String("::1"))
        return {};
    return url;
}

} // namespace

QCoro::Task<> AppConfig::load()
{
    _loadIdentityOverrides();
    // The general file is read only when the development one is rejected; the two are never
    // merged.
    if (!_loadFile(QStringLiteral("assets/config_dev.json")) && !_loadFile(QStringLiteral("assets/config.json"))) {
        _env = defaultEnv;
        _apiBaseUrl = defaultApiBaseUrl;
        _awsRegion = defaultAwsRegion;
        _awsAccountId = defaultAwsAccountId;
    }
    // A back end on this machine named by the files (development, tests)
    // stays; the environment only replaces a remote one.
    const QString fileHost = QUrl(_apiBaseUrl).host();
    const bool fileIsLocal = fileHost == QLatin1String("127.0.0.1") || fileHost == QLatin1String("localhost")
                             || fileHost == QLatin1String("::1");
    if (const QUrl api = loopbackUrlFrom("QUORVEL_API_BASE_URL"); !api.isEmpty() && !fileIsLocal) {
        _apiBaseUrl = api.toString();
        // Strips every trailing slash, so an address ending in "/v1//" ends in "/v1".
        while (_apiBaseUrl.endsWith(QLatin1Char('/')))
            _apiBaseUrl.chop(1);
    }
    // Nothing above awaits; this statement makes the function a coroutine, which its Task return
    // type needs.
    co_return;
}

// Each load assigns all four, so a variable that is unset or not a loopback address leaves its URL
// empty.
void AppConfig::_loadIdentityOverrides()
{
    _identityConfigUrl = loopbackUrlFrom("QUORVEL_IDENTITY_CONFIG_URL");
    _userPoolEndpoint = loopbackUrlFrom("QUORVEL_USER_POOL_ENDPOINT");
    _gaijiBaseUrl = loopbackUrlFrom("QUORVEL_GAIJI_BASE_URL");
    _resourceHostUrl = loopbackUrlFrom("QUORVEL_RESOURCE_HOST_URL");
}

// Accepts a file as a whole or not at all; on false the members are untouched and load() can try
// the next source.
bool AppConfig::_loadFile(const QString &relativePath)
{
    QFile file(QDir(_resourceRoot).filePath(relativePath));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();

    // parse() with exceptions off answers a discarded value on bad input.
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // Also turns away valid JSON whose top level is an array or a plain value.
    if (!doc.is_object())
        return false;

    // nullopt: present but not a string, which rejects the whole file.
    auto read = [&doc](const char *key, const QString &fallback) -> std::optional<QString> {
        const auto it = doc.find(key);
        if (it == doc.end())
            return fallback;
        if (!it->is_string())
            return std::nullopt;
        return QString::fromStdString(it->get<std::string>());
    };
    const auto env = read("env", defaultEnv);
    const auto apiBaseUrl = read("api_base_url", defaultApiBaseUrl);
    const auto awsRegion = read("aws_region", defaultAwsRegion);
    const auto awsAccountId = read("aws_account_id", defaultAwsAccountId);
    // An account id written as a JSON number instead of a string is enough to reject the file.
    if (!env || !apiBaseUrl || !awsRegion || !awsAccountId)
        return false;

    _env = *env;
    _apiBaseUrl = *apiBaseUrl;
    _awsRegion = *awsRegion;
    _awsAccountId = *awsAccountId;
    return true;
}
