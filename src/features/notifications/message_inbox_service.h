#pragma once

#include "core/network/backend_endpoints.h"
#include "features/notifications/public_message.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <memory>

class Clock;
class ClientHeaders;
#include "core/network/http_client.h"
class PreferencesStore;

// The main window's inbox of public messages. refresh() fetches the list
// (newest first) and answers the messages not seen yet; markSeen() remembers
// ids on this device ("seen_public_message_ids", not per user). Seen ids are
// never removed, so a message that comes back stays seen.
class MessageInboxService : public QObject
{
    Q_OBJECT
public:
    static const QString seenIdsKey;

    // Without a client the service makes its own default one: the inbox is
    // public and does not go through the checked client.
    MessageInboxService(PreferencesStore &preferences, BackendEndpoints endpoints, ClientHeaders &clientHeaders,
                        const Clock &clock, std::unique_ptr<HttpClient> client = nullptr,
                        QObject *parent = nullptr);
    ~MessageInboxService() override;

    // Raises "Failed to fetch public messages: <status>" for an answer that
    // is not 200, and on network or JSON errors; nothing changes then.
    QCoro::Task<QList<PublicMessage>> refresh();

    QList<PublicMessage> messages() const { return _messages; }
    int unreadCount() const;

    QCoro::Task<> markSeen(QList<PublicMessage> messages);
    QCoro::Task<> markAllSeen();

    QString messagesUrl() const;

signals:
    void changed();

private:
    PreferencesStore &_preferences;
    BackendEndpoints _endpoints;
    ClientHeaders &_clientHeaders;
    const Clock &_clock;
    std::unique_ptr<HttpClient> _client;
    QList<PublicMessage> _messages;
    QSet<QString> _seenIds;
};
