/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the containing folder
 * instead when there is no session bus or the call fails. showItem returns before the reply comes,
 * so the second fallback runs later from the event loop.
 */
#include "platform/file_manager.h"

#include "core/utils/log_categories.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

namespace {

// Bounds the wait for a silent service: when it runs out, the call ends in an error and the folder
// is opened.
constexpr int kShowItemsTimeoutMs = 5000;

} // namespace

void FileManager::showItem(const QString &path, FolderOpener fallback)
{
    if (path.isEmpty())
        return;
    const QFileInfo file(path);
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    if (!fallback)
        fallback = [](const QUrl &url) { QDesktopServices::openUrl(url); };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallback(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)} << QString();
    // The application object owns the watcher because no FileManager instance exists to hold it;
    // it deletes itself once finished.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kShowItemsTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder, fallback](QDBusPendingCallWatcher *finished) {
                         // folder and fallback are captured by copy, as showItem's locals are gone
                         // by now.
                         if (finished->isError()) {
                             qCInfo(lcPlatform).noquote()
                                 << QStringLiteral("FileManager: no file manager on D-Bus, opening the folder: ")
                                        + finished->error().message();
                             fallback(folder);
                         }
                         finished->deleteLater();
                     });
}
