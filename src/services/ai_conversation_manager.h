#pragma once

#include <QObject>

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

signals:
    void changed();

private:
    AppDatabase *_database = nullptr;
};
