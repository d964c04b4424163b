#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// Shows a file in the desktop's file manager, selected, without waiting:
// the file manager's D-Bus service (org.freedesktop.FileManager1.ShowItems)
// when the session has one, else the file's folder through the desktop's
// URL handler. The path travels as a file URL argument, never through a
// shell.
class FileManager
{
public:
    // How a folder is opened when no file manager answers on D-Bus
    // (QDesktopServices::openUrl by default).
    using FolderOpener = std::function<void(const QUrl &folder)>;

    static void showItem(const QString &path, FolderOpener fallback = {});
};
