/*
 * Produces the identifying headers from an app-information lookup that is either built in or
 * passed to the constructor. buildClientHeaders() awaits getClientAppVersion(), which runs the
 * lookup on first use and answers from its cache afterwards. Lookup failures become a placeholder
 * version, so they do not stop the headers from being built.
 */
#include "core/network/client_headers.h"

#include "core/utils/log_categories.h"

#include <exception>
#include <stdexcept>

const QByteArray ClientHeaders::platform = QByteArrayLiteral("macOS");

namespace {

ClientHeaders::AppInfo builtInAppInfo()
{
    const ClientHeaders::AppInfo info{QStringLiteral(QUORVEL_VERSION), QStringLiteral(QUORVEL_BUILD_NUMBER)};
    // An empty build macro counts as a failed lookup; otherwise a half-filled text such as "1.2+"
    // could be sent.
    if (info.version.isEmpty() || info.buildNumber.isEmpty())
        throw std::runtime_error("no version or build number in this build");
    return info;
}

} // namespace

ClientHeaders::ClientHeaders()
    : ClientHeaders(builtInAppInfo)
{
}

ClientHeaders::ClientHeaders(AppInfoLookup lookup)
    : _lookup(std::move(lookup))
{
}

QCoro::Task<QString> ClientHeaders::getClientAppVersion()
{
    if (_cachedVersion)
        co_return *_cachedVersion;
    QString version;
    try {
        const AppInfo info = _lookup();
        // Version 1.2.0 with build 45 gives "1.2.0+45".
        version = info.version + QLatin1Char('+') + info.buildNumber;
    } catch (const std::exception &error) {
        qCWarning(lcNetwork) << "Failed to read the app version:" << error.what();
        version = QStringLiteral("Unknown");
    } catch (...) {
        // The lookup can be any callable, so it may throw something not derived from
        // std::exception.
        qCWarning(lcNetwork) << "Failed to read the app version: unknown error";
        version = QStringLiteral("Unknown");
    }
    _cachedVersion = version;
    co_return version;
}

QCoro::Task<QList<QPair<QByteArray, QByteArray>>> ClientHeaders::buildClientHeaders()
{
    const QString version = co_await getClientAppVersion();
    co_return QList<QPair<QByteArray, QByteArray>>{
        {QByteArrayLiteral("X-Client-Platform"), platform},
        {QByteArrayLiteral("X-Client-Version"), version.toUtf8()},
    };
}
