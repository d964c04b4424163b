// Shared main of every test program: an offscreen QApplication named like
// the program, with HOME and the XDG folders pointed at a temporary folder so
// that no test ever touches the real user's files.
#include <QApplication>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gmock/gmock.h>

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

    QApplication app(argc, argv);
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
