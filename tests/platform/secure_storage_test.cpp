/*
 * Runs the two secure stores through their asynchronous read, write and remove calls, waiting for
 * each task in turn. The in-memory store is checked for its normal cycle and for its switch to an
 * unavailable state. The keychain store is checked with no keyring within reach, where it has to
 * report a failure and leave no trace of the secret on disk.
 */
#include "platform/in_memory_secure_storage.h"
#include "platform/keychain_secure_storage.h"
#include "support/temp_documents.h"

#include <QDirIterator>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

using Status = SecureStorageResult::Status;

TEST(InMemorySecureStorageTest, ReadWriteDelete)
{
    InMemorySecureStorage storage(QStringLiteral("scope"));
    EXPECT_EQ(QCoro::waitFor(storage.read(QStringLiteral("token"))).status, Status::NotFound);
    EXPECT_TRUE(QCoro::waitFor(storage.write(QStringLiteral("token"), QStringLiteral("s3cret"))).ok());
    const auto read = QCoro::waitFor(storage.read(QStringLiteral("token")));
    EXPECT_EQ(read.status, Status::Ok);
    EXPECT_EQ(read.value, QStringLiteral("s3cret"));
    EXPECT_TRUE(QCoro::waitFor(storage.remove(QStringLiteral("token"))).ok());
    EXPECT_EQ(QCoro::waitFor(storage.read(QStringLiteral("token"))).status, Status::NotFound);
}

TEST(InMemorySecureStorageTest, UnavailableStoresNothing)
{
    InMemorySecureStorage storage;
    storage.setAvailable(false);
    EXPECT_EQ(QCoro::waitFor(storage.write(QStringLiteral("k"), QStringLiteral("v"))).status, Status::Unavailable);
    // The refused write must not be kept for later: once the store is available again, the key
    // reads as NotFound.
    EXPECT_EQ(storage.size(), 0);
    storage.setAvailable(true);
    EXPECT_EQ(QCoro::waitFor(storage.read(QStringLiteral("k"))).status, Status::NotFound);
}

// Without a session bus no keyring can answer: the keychain store must say so
// and must not leave the secret in any file (QtKeychain can fall back to a
// clear-text settings file; that fallback has to stay off).
TEST(KeychainSecureStorageTest, WithoutKeyringReportsUnavailableAndWritesNoFile)
{
    TempDocuments docs;
    const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    // The address names a socket inside the temporary folder that nothing creates, so connecting
    // to the session bus fails.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + docs.root().toUtf8() + "/no-bus");
    qunsetenv("DISPLAY");

    KeychainSecureStorage storage(QStringLiteral("quorvel-test"));
    const QString secret = QStringLiteral("never-in-clear-7f3a");
    const auto written = QCoro::waitFor(storage.write(QStringLiteral("token"), secret));
    EXPECT_NE(written.status, Status::Ok);
    // Callers get a reason along with the status, so the text must not be empty.
    EXPECT_FALSE(written.error.isEmpty());
    const auto read = QCoro::waitFor(storage.read(QStringLiteral("token")));
    EXPECT_FALSE(read.value.has_value());

    // Hidden files and subfolders are included, because settings files often have dotted names or
    // lie in nested config folders.
    QDirIterator it(docs.root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(secret.toUtf8())) << file.fileName().toStdString();
    }

    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
    if (!savedDisplay.isEmpty())
        qputenv("DISPLAY", savedDisplay);
}

} // namespace
