#pragma once

#include <QObject>
#include <QPointer>

class AppDatabase;
class AuthService;
#include <QNetworkAccessManager>

// The main window's cloud synchronisation of user data. It follows the
// window's current identity service and HTTP client through
// updateDependencies(); the sync rounds run over them.
class LocalSyncService : public QObject
{
    Q_OBJECT
public:
    LocalSyncService(AuthService *authService, QNetworkAccessManager *httpClient, AppDatabase *database,
                     QObject *parent = nullptr);

    void updateDependencies(AuthService *authService, QNetworkAccessManager *httpClient);

    AuthService *authService() const { return _authService; }
    QNetworkAccessManager *httpClient() const { return _httpClient; }
    AppDatabase *database() const { return _database; }

private:
    QPointer<AuthService> _authService;
    QPointer<QNetworkAccessManager> _httpClient;
    AppDatabase *_database;
};
