/*
 * Derives the back-end addresses from the configuration, keeping the built-in resource host when
 * none is configured. A configured host replaces the gaiji folder too, so the separate gaiji
 * setting has to be applied after it to win.
 */
#include "core/network/backend_endpoints.h"

#include "core/config/app_config.h"

#include <QUrl>

const QString BackendEndpoints::defaultResourceHostUrl = QStringLiteral("https://resources.quorvel.app");

BackendEndpoints BackendEndpoints::fromConfig(const AppConfig &config)
{
    BackendEndpoints endpoints;
    endpoints.apiBaseUrl = config.apiBaseUrl();
    if (const QUrl host = config.resourceHostUrl(); !host.isEmpty()) {
        endpoints.resourceHostUrl = host.toString();
        // Strips repeated slashes as well: a host ending in "//" loses both, and the appended
        // folder path supplies the single separator.
        while (endpoints.resourceHostUrl.endsWith(QLatin1Char('/')))
            endpoints.resourceHostUrl.chop(1);
        // The image shards live on the resource host unless named apart.
        endpoints.gaijiBaseUrl = endpoints.resourceHostUrl + QStringLiteral("/aozora_gaiji");
    }
    if (const QUrl gaiji = config.gaijiBaseUrl(); !gaiji.isEmpty()) {
        endpoints.gaijiBaseUrl = gaiji.toString();
        while (endpoints.gaijiBaseUrl.endsWith(QLatin1Char('/')))
            endpoints.gaijiBaseUrl.chop(1);
    }
    return endpoints;
}
