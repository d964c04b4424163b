#include "core/database/database_write_sharing.h"

#include "core/database/app_database.h"
#include "platform/window_shared_state.h"

DatabaseWriteSharing::DatabaseWriteSharing(AppDatabase &database, WindowSharedState &state, QObject *parent)
    : QObject(parent)
    , _database(database)
    , _filePath(database.executor().path())
{
    connect(&database, &AppDatabase::tablesUpdated, this, [this, &state](const QSet<QString> &tables) {
        if (!_relaying)
            state.announceTableWrites(_filePath, tables, &_database);
    });
    // Queued: another window's watched reads refresh after the writer's call
    // has returned, not inside it.
    connect(
        &state, &WindowSharedState::tablesWritten, this,
        [this](const QString &filePath, const QSet<QString> &tables, const QObject *writer) {
            if (writer == &_database || filePath != _filePath || tables.isEmpty())
                return;
            _relaying = true;
            emit _database.tablesUpdated(tables);
            _relaying = false;
            emit tablesWrittenElsewhere(tables);
        },
        Qt::QueuedConnection);
    // Direct: the connection must be closed before the repair locks the file.
    connect(&state, &WindowSharedState::libraryRepairChanged, this, [this](const QString &filePath, bool running) {
        if (filePath != _filePath)
            return;
        if (running)
            _database.suspendForRepair();
        else
            _database.resumeAfterRepair();
    });
}
