#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <optional>

// Keeps one running program per user. A second launch hands its file paths
// (possibly none) to the running program over a local socket that only the
// same user can open, and exits; the running program then opens the files,
// or shows its main window when there are none.
//
// Message: one line of UTF-8 JSON, a list of absolute paths, at most
// kMaxRequestBytes long; the answer is the line "ok". A peer that sends more
// without ending its line is dropped.
//
// The socket lives in a folder only this user may enter, so that no other
// local user can take its name first: $XDG_RUNTIME_DIR, or else a folder of
// our own (mode 0700) in the temporary folder. When neither is safe to use
// the program runs without the hand-over.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxRequestBytes = 1 << 20;

    // The socket of the user's default place; none (no hand-over, no
    // listening) when defaultServerName() finds no safe folder.
    explicit SingleInstanceGuard(QObject *parent = nullptr);
    // serverName: a full socket path or a bare name (Qt's own folder).
    explicit SingleInstanceGuard(QString serverName, QObject *parent = nullptr);

    // The socket path in the user's private folder, from the environment.
    static std::optional<QString> defaultServerName();
    // "<runtimeDir>/quorvel-<uid>" when runtimeDir is private to the user,
    // else "<tempDir>/quorvel-<uid>/instance" after making that folder with
    // mode 0700; none when the folder found there is not private (logged).
    static std::optional<QString> serverNameIn(const QString &runtimeDir, const QString &tempDir);
    // A folder (not a link to one) owned by this user that nobody else may
    // read, write or enter.
    static bool isPrivateFolder(const QString &path);

    const QString &serverName() const { return _serverName; }
    // True when a running program took the paths.
    bool handOver(const QStringList &paths, int timeoutMs = 3000);
    // Starts listening; false when the socket cannot be made.
    bool listen();
    QString errorString() const { return _server.errorString(); }
    // The paths of one request line (empty strings dropped); none when the
    // line is not a JSON list.
    static std::optional<QStringList> parseRequest(const QByteArray &line);

signals:
    // Paths from a second launch; empty for a launch without files.
    void filesReceived(const QStringList &paths);

private:
    void _accept();

    QString _serverName;
    QLocalServer _server;
};
