#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

class AppDatabase;
class AuthService;

// Reading sessions of one window. init() starts watching the application
// state; recoverOrphanSessions() closes sessions that an earlier run left
// open (the process ended while a book was being read).
class ReadingTrackerService : public QObject
{
    Q_OBJECT
public:
    explicit ReadingTrackerService(QObject *parent = nullptr);

    QCoro::Task<> init(AppDatabase *database);
    void setAuthService(AuthService *authService) { _authService = authService; }
    AuthService *authService() const { return _authService; }

    // Finishes every unfinished session: its end is its last activity.
    // Answers how many were finished.
    QCoro::Task<int> recoverOrphanSessions();

    bool isInitialized() const { return _database != nullptr; }
    bool isApplicationActive() const { return _applicationActive; }

private:
    AppDatabase *_database = nullptr;
    QPointer<AuthService> _authService;
    bool _applicationActive = true;
};
