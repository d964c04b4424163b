#pragma once

#include <QString>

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
    // value that is not a string is rejected whole. Never raises.
    QCoro::Task<> load();

    QString env() const { return _env; }
    QString apiBaseUrl() const { return _apiBaseUrl; }
    QString awsRegion() const { return _awsRegion; }
    QString awsAccountId() const { return _awsAccountId; }

private:
    bool _loadFile(const QString &relativePath);

    QString _resourceRoot;
    // Before load() the engine counts as the developer set-up.
    QString _env = QStringLiteral("local");
    QString _apiBaseUrl = defaultApiBaseUrl;
    QString _awsRegion = defaultAwsRegion;
    QString _awsAccountId = defaultAwsAccountId;
};
