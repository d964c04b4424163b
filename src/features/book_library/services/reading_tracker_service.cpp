/*
 * Finishes reading sessions left open in the database and notes whether the application is active.
 * Call init() first: until it has stored the database, recoverOrphanSessions() answers 0 and
 * changes nothing.
 */
#include "features/book_library/services/reading_tracker_service.h"

#include "core/database/app_database.h"
#include "features/auth/auth_service.h"

#include <QGuiApplication>

ReadingTrackerService::ReadingTrackerService(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> ReadingTrackerService::init(AppDatabase *database)
{
    // Later calls keep the first database and connect no second state handler.
    if (_database)
        co_return;
    _database = database;
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { _applicationActive = state == Qt::ApplicationActive; });
    }
    co_return;
}

QCoro::Task<int> ReadingTrackerService::recoverOrphanSessions()
{
    if (!_database)
        co_return 0;
    AppDatabase &db = *_database;
    // Sessions that are already finished keep their end_at.
    const int finished = db.customStatement(
        QStringLiteral("UPDATE reading_session_records SET end_at = last_active_at, is_finished = 1 "
                       "WHERE is_finished = 0"),
        {}, {QStringLiteral("reading_session_records")});
    co_return finished;
}
