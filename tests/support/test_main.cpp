// Shared main of every test program: an offscreen QApplication named like
// the program, with HOME and the XDG folders pointed at a temporary folder so
// that no test ever touches the real user's files.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QNetworkProxyFactory>
#include <QThreadPool>

#include <gmock/gmock.h>

namespace {

class LoopbackOnlyProxyFactory : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        if (host.isEmpty() || host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost")
            || host == QLatin1String("::1"))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        qWarning().noquote() << QStringLiteral("A test asked for %1, which is not on this machine").arg(host);
        return {QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), 1)};
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quorvel-test-XXXXXX"));
    if (home.isValid()) {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/.cache")).toUtf8());
    }

    // Window start-ups configure their sign-in from the network: point them
    // at a closed port on this machine (offline) unless a test serves a pool.
    if (qEnvironmentVariableIsEmpty("QUORVEL_IDENTITY_CONFIG_URL"))
        qputenv("QUORVEL_IDENTITY_CONFIG_URL", "http://127.0.0.1:1/config.json");
    if (qEnvironmentVariableIsEmpty("QUORVEL_USER_POOL_ENDPOINT"))
        qputenv("QUORVEL_USER_POOL_ENDPOINT", "http://127.0.0.1:1/");
    // The library screen asks the back end for public messages at start.
    if (qEnvironmentVariableIsEmpty("QUORVEL_API_BASE_URL"))
        qputenv("QUORVEL_API_BASE_URL", "http://127.0.0.1:1");
    // Window start-ups load the resource index (dictionaries, catalogues).
    if (qEnvironmentVariableIsEmpty("QUORVEL_RESOURCE_HOST_URL"))
        qputenv("QUORVEL_RESOURCE_HOST_URL", "http://127.0.0.1:1");
    if (qEnvironmentVariableIsEmpty("QUORVEL_GAIJI_BASE_URL"))
        qputenv("QUORVEL_GAIJI_BASE_URL", "http://127.0.0.1:1/aozora_gaiji");

    // A program that records layout figures lays text out with the fonts its
    // folder's fonts.conf names, never with whatever else this machine has:
    // test_page_measure reads tests/page_measure/fonts.conf.
    if (qEnvironmentVariableIsEmpty("FONTCONFIG_FILE") && argc > 0) {
        const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
        if (program.startsWith(QLatin1String("test_"))) {
            const QString fonts =
                QStringLiteral(QUORVEL_SOURCE_DIR "/tests/") + program.mid(5) + QStringLiteral("/fonts.conf");
            if (QFileInfo::exists(fonts))
                qputenv("FONTCONFIG_FILE", QFile::encodeName(fonts));
        }
    }

    QApplication app(argc, argv);
    // Nothing a test does leaves this machine: a request for any other host
    // goes to a closed local port instead of resolving the name.
    QNetworkProxyFactory::setApplicationProxyFactory(new LoopbackOnlyProxyFactory);
    QApplication::setApplicationName(QStringLiteral("quorvel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quorvel Reader"));

    ::testing::InitGoogleMock(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Let background work a test left running (a chapter parse) end while
    // the application exists. Its queued continuation is not delivered here:
    // delivering every leftover event would restart work of objects the
    // tests left behind (network requests) during the teardown. Objects that
    // outlive the tests are children of the application, so each one drops
    // its queued events when the application deletes it; Qt 6.4 deadlocks
    // on queued continuations still undelivered at thread clean-up.
    QThreadPool::globalInstance()->waitForDone();
    return result;
}
