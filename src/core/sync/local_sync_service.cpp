/*
 * Holds the account service, HTTP client and database that synchronisation works over, and lets
 * the first two be swapped.
 */
#include "core/sync/local_sync_service.h"

#include "features/auth/auth_service.h"


LocalSyncService::LocalSyncService(AuthService *authService, HttpClient *httpClient,
                                   AppDatabase *database, QObject *parent)
    : QObject(parent)
    , _authService(authService)
    , _httpClient(httpClient)
    , _database(database)
{
}

void LocalSyncService::updateDependencies(AuthService *authService, HttpClient *httpClient)
{
    // Held by QPointer, so it turns null when the service is destroyed; the raw client pointer
    // below does not.
    _authService = authService;
    _httpClient = httpClient;
}
