#pragma once

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

// Deployment configuration of a window engine: which back end it talks to and
// where its identity pool lives. Read once, early in the start-up, from a JSON
// file among the app's resources; a window always ends up with usable values.
class AppConfig
{
public:
    static const QString defaultEnv;
    static const QString defaultApiBaseUrl;
    static const QString defaultAwsRegion;
    static const QString defaultAwsAccountId;

    // resourceRoot is the folder the "assets/..." paths are resolved in; the
    // app's compiled-in resources unless a test points it elsewhere.
    explicit AppConfig(QString resourceRoot = QStringLiteral(":/"));

    // Reads "assets/config_dev.json", else "assets/config.json", else takes
    // the defaults. A file that is missing, is not a JSON object or holds a
    // value that is not a string is rejected whole. A loopback address in
    // QUORVEL_API_BASE_URL replaces a remote back-end address (tests and
    // local development; other hosts are ignored, and a back end on this
    // machine named by the files stays). Never raises.
    QCoro::Task<> load();

    QString env() const { return _env; }
    QString apiBaseUrl() const { return _apiBaseUrl; }
    QString awsRegion() const { return _awsRegion; }
    QString awsAccountId() const { return _awsAccountId; }

    // Where the user-pool settings object and the user pool's API are served
    // from when not the cloud's own addresses; empty means the cloud's. Read
    // by load() from QUORVEL_IDENTITY_CONFIG_URL and QUORVEL_USER_POOL_ENDPOINT
    // so tests and local development can run a pool on this machine. Only
    // loopback addresses are taken: the environment must not be able to send
    // sign-ins to another host.
    QUrl identityConfigUrl() const { return _identityConfigUrl; }
    QUrl userPoolEndpoint() const { return _userPoolEndpoint; }
    // Where the external-character image shards of Aozora works are served
    // from when not the resource host's folder; empty means the resource
    // host's. Read by load() from QUORVEL_GAIJI_BASE_URL, loopback only.
    QUrl gaijiBaseUrl() const { return _gaijiBaseUrl; }
    // Where the resource index and the packages it names are served from
    // when not the service's resource host; empty means that host. Read by
    // load() from QUORVEL_RESOURCE_HOST_URL, loopback only, like the API's.
    QUrl resourceHostUrl() const { return _resourceHostUrl; }

private:
    bool _loadFile(const QString &relativePath);
    void _loadIdentityOverrides();

    QString _resourceRoot;
    // Before load() the engine counts as the developer set-up.
    QString _env = QStringLiteral("local");
    QString _apiBaseUrl = defaultApiBaseUrl;
    QString _awsRegion = defaultAwsRegion;
    QString _awsAccountId = defaultAwsAccountId;
    QUrl _identityConfigUrl;
    QUrl _userPoolEndpoint;
    QUrl _gaijiBaseUrl;
    QUrl _resourceHostUrl;
};
