#pragma once

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class HttpClient;

// The window's book service, as far as the account pages need it: the
// current user and the deletion of all of that user's data. The library's
// own operations (import, sync, cloud copies) join it with the library.
class BookService : public QObject
{
    Q_OBJECT
public:
    // The local side of the deletion, provided by the window's database
    // owner: the stored files of the user's books, the removal of the user's
    // rows, and the reload of the highlight and look-up stores afterwards.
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

    BookService(std::shared_ptr<HttpClient> http, QString apiBaseUrl, LocalData local, QObject *parent = nullptr);

    QString currentUserId() const { return _currentUserId; }
    void setCurrentUserId(const QString &userId);
    void setHttpClient(std::shared_ptr<HttpClient> http) { _http = std::move(http); }

    // Deletes every cloud book, the cloud highlights and look-ups, the local
    // book files and database rows of the current user, announcing each
    // step through progress. A failed cloud book list stops before anything
    // is deleted (raised); single cloud deletions that fail are logged and
    // counted in the outcome. The sign-in state is not touched.
    QCoro::Task<DeleteOutcome> deleteAllAccountData(QString idToken, std::function<void(const QString &)> progress);

signals:
    void changed();

private:
    std::shared_ptr<HttpClient> _http;
    QString _apiBaseUrl;
    LocalData _local;
    QString _currentUserId = QStringLiteral("guest");
};
