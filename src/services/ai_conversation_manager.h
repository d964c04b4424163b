#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class AIConversationSession;
class AppDatabase;

// The reader's AI sessions anchored in book text, for one window. The
// start-up hands it the window's database before any screen exists.
class AIConversationManager : public QObject
{
    Q_OBJECT
public:
    explicit AIConversationManager(QObject *parent = nullptr);

    void setDatabase(AppDatabase *database) { _database = database; }
    AppDatabase *database() const { return _database; }
    // The owner of the conversations ("guest" when unset).
    void setCurrentUserId(const QString &userId) { _userId = userId; }
    QString currentUserId() const { return _userId.isEmpty() ? QStringLiteral("guest") : _userId; }

    // Adds the owner's stored sessions of the book, skipping ids already
    // loaded. A stored session that cannot be read is skipped and logged.
    void loadSessionsForBook(const QString &bookUuid);
    // The loaded sessions of the book, in load order.
    QList<AIConversationSession *> getSessionsForBook(const QString &bookUuid) const;
    // Expands that session and collapses all others.
    void expandSession(const QString &sessionId);

signals:
    void changed();

private:
    struct Entry
    {
        QString bookUuid;
        QPointer<AIConversationSession> session;
    };

    AppDatabase *_database = nullptr;
    QString _userId;
    QList<Entry> _sessions;
};
