#include "core/sync/local_sync_service.h"

#include "features/auth/auth_service.h"

#include <QNetworkAccessManager>

LocalSyncService::LocalSyncService(AuthService *authService, QNetworkAccessManager *httpClient,
                                   AppDatabase *database, QObject *parent)
    : QObject(parent)
    , _authService(authService)
    , _httpClient(httpClient)
    , _database(database)
{
}

void LocalSyncService::updateDependencies(AuthService *authService, QNetworkAccessManager *httpClient)
{
    _authService = authService;
    _httpClient = httpClient;
}
