#pragma once

#include <QObject>
#include <QPointer>

class AppDatabase;
class AuthService;
class HttpClient;

// The main window's cloud synchronisation of user data. It follows the
// window's current identity service and HTTP client through
// updateDependencies(); the sync rounds run over them.
class LocalSyncService : public QObject
{
    Q_OBJECT
public:
    LocalSyncService(AuthService *authService, HttpClient *httpClient, AppDatabase *database,
                     QObject *parent = nullptr);

    void updateDependencies(AuthService *authService, HttpClient *httpClient);

    AuthService *authService() const { return _authService; }
    HttpClient *httpClient() const { return _httpClient; }
    AppDatabase *database() const { return _database; }

private:
    QPointer<AuthService> _authService;
    HttpClient *_httpClient;
    AppDatabase *_database;
};
