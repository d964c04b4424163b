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
// Message: one line of UTF-8 JSON, a list of absolute paths; the answer is
// the line "ok".
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceGuard(QString serverName = defaultServerName(), QObject *parent = nullptr);

    // "quorvel-" and the user's numeric id.
    static QString defaultServerName();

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
