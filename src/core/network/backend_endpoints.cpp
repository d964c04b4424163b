#include "core/network/backend_endpoints.h"

#include "core/config/app_config.h"

const QString BackendEndpoints::defaultResourceHostUrl = QStringLiteral("https://resources.quorvel.app");

BackendEndpoints BackendEndpoints::fromConfig(const AppConfig &config)
{
    BackendEndpoints endpoints;
    endpoints.apiBaseUrl = config.apiBaseUrl();
    return endpoints;
}
