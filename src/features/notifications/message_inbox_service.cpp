#include "features/notifications/message_inbox_service.h"

#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"

#include <nlohmann/json.hpp>

#include <QPointer>

#include <algorithm>
#include <stdexcept>

const QString MessageInboxService::seenIdsKey = QStringLiteral("seen_public_message_ids");

MessageInboxService::MessageInboxService(PreferencesStore &preferences, BackendEndpoints endpoints,
                                         ClientHeaders &clientHeaders, const Clock &clock,
                                         std::unique_ptr<HttpClient> client, QObject *parent)
    : QObject(parent)
    , _preferences(preferences)
    , _endpoints(std::move(endpoints))
    , _clientHeaders(clientHeaders)
    , _clock(clock)
    , _client(client ? std::move(client) : std::make_unique<NetworkHttpClient>())
{
}

MessageInboxService::~MessageInboxService() = default;

QString MessageInboxService::messagesUrl() const
{
    return _endpoints.apiBaseUrl + QStringLiteral("/v1") + QStringLiteral("/public/messages");
}

QCoro::Task<QList<PublicMessage>> MessageInboxService::refresh()
{
    QPointer<MessageInboxService> self(this);
    const QList<QPair<QByteArray, QByteArray>> headers = co_await _clientHeaders.buildClientHeaders();
    if (!self)
        co_return {};
    HttpRequest request;
    request.url = QUrl(messagesUrl());
    request.headers = headers;
    const HttpResponse response = co_await _client->fetch(request);
    if (!self)
        co_return {};
    if (response.statusCode() != 200)
        throw std::runtime_error(
            QStringLiteral("Failed to fetch public messages: %1").arg(response.statusCode()).toStdString());

    const nlohmann::json body = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
    if (!body.is_array())
        throw std::runtime_error("Failed to fetch public messages: the answer is not a JSON array");

    // One bad element must not empty the inbox: it is skipped, the rest kept.
    const QDateTime now = _clock.now();
    QList<PublicMessage> fetched;
    for (const nlohmann::json &element : body) {
        try {
            fetched.append(PublicMessage::fromJson(element, now));
        } catch (const MalformedPublicMessage &error) {
            qCWarning(lcApp) << "MessageInboxService: skipped a public message:" << error.what();
        }
    }
    std::stable_sort(fetched.begin(), fetched.end(), [](const PublicMessage &a, const PublicMessage &b) {
        return a.createdAt > b.createdAt;
    });

    const QStringList stored = _preferences.getStringList(seenIdsKey).value_or(QStringList());
    _seenIds = QSet<QString>(stored.begin(), stored.end());

    QList<PublicMessage> unseen;
    for (const PublicMessage &message : fetched) {
        if (!_seenIds.contains(QString::number(message.id)))
            unseen.append(message);
    }
    _messages = fetched;
    emit changed();
    co_return unseen;
}

int MessageInboxService::unreadCount() const
{
    return static_cast<int>(std::count_if(_messages.begin(), _messages.end(), [this](const PublicMessage &message) {
        return !_seenIds.contains(QString::number(message.id));
    }));
}

QCoro::Task<> MessageInboxService::markSeen(QList<PublicMessage> messages)
{
    if (messages.isEmpty())
        co_return;
    for (const PublicMessage &message : messages)
        _seenIds.insert(QString::number(message.id));
    QStringList ids(_seenIds.begin(), _seenIds.end());
    // Numeric order keeps the stored list stable from one write to the next.
    std::sort(ids.begin(), ids.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    _preferences.setStringList(seenIdsKey, ids);
    emit changed();
}

QCoro::Task<> MessageInboxService::markAllSeen()
{
    const QList<PublicMessage> all = _messages;
    co_await markSeen(all);
}
