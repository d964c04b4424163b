#pragma once

#include "services/ai_service.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

struct AIChatSession
{
    QString id;
    QString title;
    QList<ChatMessage> messages;
    bool operator==(const AIChatSession &) const = default;
};

// The library chat's sessions of one user, kept in
// "ai_chat_sessions_<user>.json" in the documents folder.
class AIChatService : public QObject
{
    Q_OBJECT
public:
    explicit AIChatService(QString documentsFolder, QObject *parent = nullptr);

    // Reads the user's sessions; makes a first empty session when there is
    // none (also when the file is missing or unreadable, which is logged).
    QCoro::Task<> loadSessions(const QString &userId = QStringLiteral("guest"));
    // The sessions of another user after a change of account (the e-mail
    // is not part of the file name; the user id is).
    QCoro::Task<> reloadSessionsForUser(const QString &email, const QString &userId);

    QList<AIChatSession> sessions() const { return _sessions; }
    QString userId() const { return _userId; }
    QString sessionsFilePath(const QString &userId) const;

signals:
    void changed();

private:
    QString _documentsFolder;
    QString _userId = QStringLiteral("guest");
    QList<AIChatSession> _sessions;
};
