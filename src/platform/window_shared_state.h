#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class WindowRegistry;

// What the windows of one process hear of each other. Every window has its
// own preferences view, database connection and services; a write through
// one of them is announced here, and the other windows' views re-emit it
// as their own change so that their managers and watched reads follow.
// The API keys held for the session when no keyring answers live here too:
// such a key is what every window of the process uses until it ends.
//
// Owned by the window registry (so by the host program), as its child; a
// window that runs without a registry has one of its own.
class WindowSharedState : public QObject
{
    Q_OBJECT
public:
    explicit WindowSharedState(QObject *parent = nullptr);

    // The registry's, made on first use.
    static WindowSharedState &of(WindowRegistry &registry);

    // A preferences view wrote (or removed) key of the INI file at filePath.
    void announcePreferenceWrite(const QString &filePath, const QString &key, const QObject *writer);
    // A database connection committed writes to tables of the file at filePath.
    void announceTableWrites(const QString &filePath, const QSet<QString> &tables, const QObject *writer);

    // A window starts (running) or ends a repair of the library file at
    // filePath: every other connection of the process to it is set aside
    // meanwhile. Delivered at once, so that they have let go of the file
    // when the call returns.
    void announceLibraryRepair(const QString &filePath, bool running);

    // Secrets kept in memory for this process only, by scope and entry.
    std::optional<QString> sessionSecret(const QString &scope, const QString &entry) const;
    // nullopt forgets the entry; emits sessionSecretChanged on a change.
    void setSessionSecret(const QString &scope, const QString &entry, const std::optional<QString> &value,
                          const QObject *writer = nullptr);

signals:
    void preferenceWritten(const QString &filePath, const QString &key, const QObject *writer);
    void tablesWritten(const QString &filePath, const QSet<QString> &tables, const QObject *writer);
    void libraryRepairChanged(const QString &filePath, bool running);
    void sessionSecretChanged(const QString &scope, const QString &entry, const QObject *writer);

private:
    QHash<QString, QHash<QString, QString>> _sessionSecrets;
};
