#include "services/ai_chat_service.h"

#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace {

QString str(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

AIChatService::AIChatService(QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
{
}

QString AIChatService::sessionsFilePath(const QString &userId) const
{
    // The user id names a file: keep only characters that cannot leave the folder.
    QString safe;
    for (const QChar c : userId) {
        const bool allowed = c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char('@') || c == QLatin1Char('.');
        safe += allowed ? c : QLatin1Char('_');
    }
    if (safe.isEmpty() || safe.startsWith(QLatin1Char('.')))
        safe.prepend(QLatin1Char('_'));
    return QDir(_documentsFolder).filePath(QStringLiteral("ai_chat_sessions_%1.json").arg(safe));
}

QCoro::Task<> AIChatService::loadSessions(const QString &userId)
{
    _userId = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    QList<AIChatSession> sessions;
    QFile file(sessionsFilePath(_userId));
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcAi) << "Failed to load chat sessions:" << file.errorString();
        } else {
            const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
            if (!json.is_array()) {
                qCWarning(lcAi) << "Failed to load chat sessions: not a JSON list";
            } else {
                for (const auto &item : json) {
                    if (!item.is_object() || str(item, "id").isEmpty())
                        continue;
                    AIChatSession session{str(item, "id"), str(item, "title"), {}};
                    const auto messages = item.find("messages");
                    if (messages != item.end() && messages->is_array()) {
                        for (const auto &m : *messages) {
                            if (!m.is_object())
                                continue;
                            const auto isUser = m.find("isUser");
                            session.messages.append(
                                ChatMessage{isUser != m.end() && isUser->is_boolean() && isUser->get<bool>(),
                                            str(m, "content")});
                        }
                    }
                    sessions.append(session);
                }
            }
        }
    }
    if (sessions.isEmpty())
        sessions.append(AIChatSession{QUuid::createUuid().toString(QUuid::WithoutBraces), QString(), {}});
    _sessions = sessions;
    emit changed();
    co_return;
}

QCoro::Task<> AIChatService::reloadSessionsForUser(const QString &email, const QString &userId)
{
    Q_UNUSED(email);
    const QString user = userId;
    co_await loadSessions(user);
}
