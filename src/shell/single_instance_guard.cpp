/*
 * Lets a second launch pass its file paths to the instance already running, over a local socket
 * private to the user. A launch calls handOver() first and listen() only when that fails, because
 * listen() removes a socket it takes for abandoned. The request is one line holding a JSON list,
 * and the answer is the line "ok". On the listening side _accept() reads and answers the request,
 * then emits filesReceived.
 */
#include "shell/single_instance_guard.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

// Without a usable folder the name is empty, which makes both handOver() and listen() return
// false.
SingleInstanceGuard::SingleInstanceGuard(QObject *parent)
    : SingleInstanceGuard(defaultServerName().value_or(QString()), parent)
{
}

SingleInstanceGuard::SingleInstanceGuard(QString serverName, QObject *parent)
    : QObject(parent)
    , _serverName(std::move(serverName))
{
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::_accept);
}

std::optional<QString> SingleInstanceGuard::defaultServerName()
{
    const std::optional<QString> name =
        serverNameIn(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")), QDir::tempPath());
    if (!name)
        qCWarning(lcShell) << "SingleInstanceGuard: no private folder for the socket; running without the hand-over";
    return name;
}

// For user id 1000 the result is quorvel-1000 directly inside a private runtime folder, or else
// quorvel-1000/instance inside the temporary folder. The extra level is needed there because other
// users share the temporary folder.
std::optional<QString> SingleInstanceGuard::serverNameIn(const QString &runtimeDir, const QString &tempDir)
{
    const QString name = QStringLiteral("quorvel-%1").arg(::getuid());
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir) && isPrivateFolder(runtimeDir))
        return QDir(runtimeDir).filePath(name);
    if (tempDir.isEmpty())
        return std::nullopt;
    const QString folder = QDir(tempDir).filePath(name);
    const QByteArray encoded = QFile::encodeName(folder);
    // An existing folder, normally from an earlier run, is no error here but still has to pass the
    // check below.
    if (::mkdir(encoded.constData(), 0700) == 0) {
        // Ours from the start: the mode no longer depends on the umask.
        ::chmod(encoded.constData(), 0700);
    } else if (errno != EEXIST) {
        qCWarning(lcShell).noquote() << QStringLiteral("SingleInstanceGuard: cannot create %1: %2")
                                             .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    // Someone else's folder, a link, or one others may enter: a socket there
    // could be theirs.
    if (!isPrivateFolder(folder)) {
        qCWarning(lcShell).noquote()
            << QStringLiteral("SingleInstanceGuard: %1 is not a folder of this user's alone; not used").arg(folder);
        return std::nullopt;
    }
    return QDir(folder).filePath(QStringLiteral("instance"));
}

// Uses lstat() so that a symbolic link is judged itself and fails the folder test instead of being
// followed. The mask 077 covers all group and other bits: mode 0700 passes, 0750 does not. A
// missing path gives false.
bool SingleInstanceGuard::isPrivateFolder(const QString &path)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// Returns true only once the other instance has confirmed. The timeout applies to each wait
// separately, so the whole call can take longer than timeoutMs. An empty list is sent too, which
// still tells the other instance about the launch.
bool SingleInstanceGuard::handOver(const QStringList &paths, int timeoutMs)
{
    if (_serverName.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QJsonArray list;
    for (const QString &path : paths)
        list.append(path);
    // The newline ends the request. Compact JSON contains no raw line breaks, so even a path with
    // a newline in it stays within one line.
    socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer may arrive in pieces; a closed connection or a timeout ends the wait.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstanceGuard::listen()
{
    if (_serverName.isEmpty())
        return false;
    // Has to precede listen(), since the access rights are applied when the socket is created.
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (_server.listen(_serverName))
        return true;
    // A socket left behind by a program that crashed: nobody answers on it
    // (handOver failed before we got here), so it can go.
    QLocalServer::removeServer(_serverName);
    return _server.listen(_serverName);
}

void SingleInstanceGuard::_accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded)
                return;
            // An incomplete line stays in the socket's buffer until the next readyRead.
            if (!guarded->canReadLine()) {
                // A line that never ends would grow the buffer without bound.
                if (guarded->bytesAvailable() > kMaxRequestBytes) {
                    qCWarning(lcShell) << "SingleInstanceGuard: dropped a request longer than" << kMaxRequestBytes
                                       << "bytes";
                    guarded->abort();
                }
                return;
            }
            // One request per connection, one line long, bounded.
            const QByteArray line = guarded->readLine(kMaxRequestBytes + 1);
            // A line cut off by the limit has no newline at its end and is refused like malformed
            // JSON. The sender then gets no "ok", and its handOver() returns false.
            const std::optional<QStringList> paths =
                line.endsWith('\n') ? parseRequest(line) : std::optional<QStringList>();
            if (!paths) {
                qCWarning(lcShell) << "SingleInstanceGuard: ignored a request that is not a JSON list";
                guarded->disconnectFromServer();
                return;
            }
            // Answered before the signal is emitted, so the sender does not wait, and perhaps time
            // out, while the receivers open the files.
            guarded->write("ok\n");
            guarded->flush();
            guarded->disconnectFromServer();
            emit filesReceived(*paths);
        });
    }
}

// No value means the line is not a JSON list, while an empty list is a valid request. Entries that
// are not strings or are empty are skipped: ["a.epub", 3, ""] gives just a.epub.
std::optional<QStringList> SingleInstanceGuard::parseRequest(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isArray())
        return std::nullopt;
    QStringList paths;
    for (const QJsonValue &value : document.array()) {
        if (value.isString() && !value.toString().isEmpty())
            paths.append(value.toString());
    }
    return paths;
}
