#include "shell/single_instance_guard.h"

#include "core/utils/log_categories.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

SingleInstanceGuard::SingleInstanceGuard(QString serverName, QObject *parent)
    : QObject(parent)
    , _serverName(std::move(serverName))
{
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::_accept);
}

QString SingleInstanceGuard::defaultServerName()
{
    return QStringLiteral("quorvel-%1").arg(::getuid());
}

bool SingleInstanceGuard::handOver(const QStringList &paths, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(_serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QJsonArray list;
    for (const QString &path : paths)
        list.append(path);
    socket.write(QJsonDocument(list).toJson(QJsonDocument::Compact) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool SingleInstanceGuard::listen()
{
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
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QPointer<QLocalSocket> guarded(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, guarded] {
            if (!guarded || !guarded->canReadLine())
                return;
            // One request per connection, one line long, bounded.
            const std::optional<QStringList> paths = parseRequest(guarded->readLine(1 << 20));
            if (!paths) {
                qCWarning(lcShell) << "SingleInstanceGuard: ignored a request that is not a JSON list";
                guarded->disconnectFromServer();
                return;
            }
            guarded->write("ok\n");
            guarded->flush();
            guarded->disconnectFromServer();
            emit filesReceived(*paths);
        });
    }
}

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
