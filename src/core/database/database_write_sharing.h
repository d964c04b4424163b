#pragma once

#include <QObject>
#include <QSet>
#include <QString>

class AppDatabase;
class WindowSharedState;

// Lets the windows of one process hear each other's database writes. Each
// window has its own AppDatabase, whose watched reads re-run only after its
// own writes; this announces the database's commits in the process's
// WindowSharedState and re-emits the commits of the other connections to
// the same file as the database's tablesUpdated() (a turn later, queued),
// so its watched reads and listeners follow whichever window wrote.
// It also sets the database aside while another window of the process
// repairs the file (WindowSharedState::announceLibraryRepair), and opens it
// again, repaired, when the repair ends.
class DatabaseWriteSharing : public QObject
{
    Q_OBJECT
public:
    DatabaseWriteSharing(AppDatabase &database, WindowSharedState &state, QObject *parent = nullptr);

signals:
    // Tables another connection of the process wrote (after tablesUpdated).
    void tablesWrittenElsewhere(const QSet<QString> &tables);

private:
    AppDatabase &_database;
    QString _filePath;
    bool _relaying = false;
};
