#pragma once

// The --documents option of the tools that start a window: DIR is the
// documents folder (the one holding quorvel.sqlite, as quorvel-bookctl takes
// it). The program's data home becomes a folder whose "quorvel" entry is
// DIR; its preferences and caches stay in DIR/<runFolder>. Call before the
// application object exists.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

namespace tools {

inline void useDocumentsFolder(const QString &documents, const QString &runFolder, QTemporaryDir &dataHome)
{
    const QString folder = QDir(documents).absolutePath();
    QDir().mkpath(folder);
    QString data = QFileInfo(folder).absolutePath();
    if (QFileInfo(folder).fileName() != u"quorvel") {
        data = dataHome.path();
        QFile::link(folder, QDir(data).filePath(QStringLiteral("quorvel")));
    }
    const QString own = QDir(folder).filePath(runFolder);
    qputenv("HOME", own.toUtf8());
    qputenv("XDG_DATA_HOME", data.toUtf8());
    qputenv("XDG_CONFIG_HOME", (own + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (own + QStringLiteral("/.cache")).toUtf8());
}

// Whether DIR is a home of its own (it holds .local/share/quorvel), the form
// quorvel-reader took first.
inline bool isHomeWithLibrary(const QString &dir)
{
    return QFileInfo(QDir(dir).filePath(QStringLiteral(".local/share/quorvel"))).isDir();
}

} // namespace tools
