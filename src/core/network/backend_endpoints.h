#pragma once

#include <QString>

class AppConfig;

// Where the service's back end lives: the REST API (from the app
// configuration) and the host of downloadable resources. Services take these
// at construction so that tests can point them at a local server.
struct BackendEndpoints
{
    // The service's own resource host.
    static const QString defaultResourceHostUrl;

    QString apiBaseUrl;
    QString resourceHostUrl = defaultResourceHostUrl;
    // The folder of the Aozora external-character image shards
    // ("<gaiji base>/<shard>.zip").
    QString gaijiBaseUrl = defaultResourceHostUrl + QStringLiteral("/aozora_gaiji");

    static BackendEndpoints fromConfig(const AppConfig &config);

    bool operator==(const BackendEndpoints &) const = default;
};
