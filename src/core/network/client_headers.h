#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The headers that identify this build of the app to the back end:
// "X-Client-Platform" and "X-Client-Version". One per window context; the
// version is looked up once and kept for the context's life, a failed
// look-up included ("Unknown" is not retried).
class ClientHeaders
{
public:
    struct AppInfo
    {
        QString version;
        QString buildNumber;
    };
    // Stands in for the app-information plugin; may raise.
    using AppInfoLookup = std::function<AppInfo()>;

    // The back end keys its client handling on this platform name.
    static const QByteArray platform;

    // Reads the version and build number this program was built with.
    ClientHeaders();
    explicit ClientHeaders(AppInfoLookup lookup);

    // "<version>+<build>", or "Unknown" when the app information could not
    // be read.
    QCoro::Task<QString> getClientAppVersion();
    // The two headers, in this order: platform, version.
    QCoro::Task<QList<QPair<QByteArray, QByteArray>>> buildClientHeaders();

private:
    AppInfoLookup _lookup;
    std::optional<QString> _cachedVersion;
};
