#pragma once

#include "core/database/tables/book.h"
#include "platform/window_registry.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class AIConfigManager;
class AppDatabase;
class DictionaryLookupManager;
class GeneralSettingsManager;
class HighlightManager;
class HttpClient;
class ReaderSettingsManager;
class AppDatabase;
class ThemeManager;
class UISettingsManager;

// The per-user stores a sign-in or sign-out switches and reloads.
struct BookServiceStores
{
    GeneralSettingsManager *generalSettings = nullptr;
    UISettingsManager *uiSettings = nullptr;
    ThemeManager *themes = nullptr;
    HighlightManager *highlights = nullptr;
    DictionaryLookupManager *lookups = nullptr;
    ReaderSettingsManager *readerSettings = nullptr;
    AIConfigManager *aiConfig = nullptr;
    AppDatabase *database = nullptr;
};

// The library state of one window: the current user, books being opened,
// import of files into the library, and the account figures. changed() on
// every change. In the main window it tells the reader windows about
// sign-in and sign-out; in a reader window (isReaderWindow) it never does.
class BookService : public QObject
{
    Q_OBJECT
public:
    // The local side of deleteAllAccountData, provided by the window's
    // database owner: the stored files of the user's books, the removal of
    // the user's rows, and the reload of the highlight and look-up stores.
    struct LocalData
    {
        std::function<QStringList(const QString &userId)> bookFilesOfUser;
        std::function<void(const QString &userId)> clearAllUserData;
        std::function<QCoro::Task<>(const QString &userId)> reloadStores;
    };

    // Cloud deletions that failed; the sequence still clears the local data.
    struct DeleteOutcome
    {
        int failedCloudDeletions = 0;
        bool operator==(const DeleteOutcome &) const = default;
    };

    BookService(AppDatabase &database, QString documentsFolder, QObject *parent = nullptr);

    void setStores(const BookServiceStores &stores) { _stores = stores; }
    void setWindowMessaging(WindowRegistry *registry, WindowId windowId);
    void setApiBaseUrl(const QString &apiBaseUrl) { _apiBaseUrl = apiBaseUrl; }
    // The client used for the back end (the window's checked client); owned
    // by the window context.
    void setHttpClient(HttpClient *client);
    HttpClient *httpClient() const { return _httpClient; }
    void setIsReaderWindow(bool value) { _isReaderWindow = value; }
    bool isReaderWindow() const { return _isReaderWindow; }

    QString currentUserId() const { return _currentUserId; }
    // Sets the current user without the sign-in switch of onUserLogin (no
    // rows moved, no stores reloaded); empty means "guest".
    void setCurrentUserId(const QString &userId);
    void setLocalData(LocalData local) { _local = std::move(local); }

    QCoro::Task<> onUserLogin(const QString &emailOrLegacyId, const QString &userId = {},
                              bool moveGuestData = true);
    QCoro::Task<> onUserLogout(const QString &userId);

    // Book opening state: set while a reader window is on its way.
    void markBookOpening(const QString &bookUuid);
    void setBookOpened(const QString &bookUuid);
    bool isBookOpening(const QString &bookUuid) const { return _openingBooks.contains(bookUuid); }

    // (book, imported now): (none, false) for a missing file or any failure;
    // a library book with the same content is reused.
    QCoro::Task<std::pair<std::optional<Book>, bool>> importOrReuseFromPath(const QString &path);

    QCoro::Task<> syncBookToCloud(const Book &book, const QString &idToken);
    QCoro::Task<> fetchUserStorage(const QString &idToken);
    QJsonObject userStorage() const { return _userStorage; }

    // Deletes every cloud book, the cloud highlights and look-ups, the local
    // book files and database rows of the current user, announcing each
    // step through progress. A failed cloud book list stops before anything
    // is deleted (raised); single cloud deletions that fail are logged and
    // counted in the outcome. The sign-in state is not touched.
    QCoro::Task<DeleteOutcome> deleteAllAccountData(QString idToken, std::function<void(const QString &)> progress);

signals:
    void changed();

private:
    QCoro::Task<Book> _importFile(const QString &path, const QString &md5);
    void _reownRows(const QString &fromUserId, const QString &toUserId);
    QCoro::Task<> _reloadStores();
    void _broadcast(const QString &method, const QString &argument, const char *failurePrefix);

    AppDatabase &_database;
    QString _documentsFolder;
    BookServiceStores _stores;
    QPointer<WindowRegistry> _registry;
    WindowId _windowId = WindowRegistry::mainWindowId;
    QString _apiBaseUrl;
    HttpClient *_httpClient = nullptr;
    bool _isReaderWindow = false;
    QString _currentUserId = QStringLiteral("guest");
    QSet<QString> _openingBooks;
    QJsonObject _userStorage;
    LocalData _local;
};
