#pragma once

#include "core/database/tables/book.h"
#include "catalogues/aozora/aozora_book.h"
#include "features/books/public_import/public_book_opener_view.h"
#include "features/books/public_import/public_book_opening.h"
#include "features/books/public_import/public_book_requests.h"
#include "catalogues/gutenberg/gutenberg_book.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class BookService;
class ClientHeaders;
class HttpClient;
class SignedInAccount;
class WindowRegistry;
class WindowServices;

// Brings a work of a public catalogue into the library and opens it: the
// service is asked to cache the work, the file is downloaded from there and
// imported (or a library book of the same source id is opened, first getting
// back its missing file), then the reader opens in a window of its own, else
// inside the screen's window. One per catalogue screen: it keeps the set of
// works being opened, so a second click on a running one is ignored.
//
// Each opening has its own HTTP client: a cancel closes it, which ends the
// running request at once, also one that never answers.
class PublicBookOpener : public QObject
{
    Q_OBJECT
public:
    struct Dependencies
    {
        BookService *books = nullptr;
        AppDatabase *database = nullptr;
        SignedInAccount *account = nullptr;
        // Starts the sign-in service when it is not running yet (null:
        // nothing to start).
        std::function<QCoro::Task<>()> startAccount;
        QString apiBaseUrl;
        // Null: no client headers.
        ClientHeaders *clientHeaders = nullptr;
        std::function<bool()> autoCloudSync;
        // Null: no reader window can be made.
        WindowRegistry *registry = nullptr;
        // Null: a NetworkHttpClient per opening.
        std::function<std::shared_ptr<HttpClient>()> makeHttpClient;
        std::chrono::milliseconds downloadStallTimeout = PublicBookRequests::downloadStallTimeout;
        // False: the book is brought into the library but no reader opens.
        bool openReader = true;
    };

    // The window's services.
    static Dependencies forWindow(WindowServices &services);

    PublicBookOpener(Dependencies dependencies, std::unique_ptr<PublicBookOpenerView> view,
                     QObject *parent = nullptr);
    // Cancels the openings still running: a closed screen leaves no
    // request or dialog behind.
    ~PublicBookOpener() override;

    // Never raise: every failure is shown and answered in the outcome.
    QCoro::Task<PublicBookOpening> openAozoraWork(AozoraBook work);
    QCoro::Task<PublicBookOpening> openGutenbergBook(GutenbergBook book);

    // "aozora:<work id>" / "gutenberg:<book id>".
    bool isOpening(const QString &sourceId) const { return _openings.contains(sourceId); }
    QSet<QString> openings() const { return _openings; }
    PublicBookOpenerView &view() const { return *_view; }

    // The current user's book of the source id: "aozora:" ids by cloud id,
    // "gutenberg:" ids by cloud id or source MD5 (the first found).
    std::optional<Book> findBySourceId(const QString &sourceId) const;

signals:
    void openingsChanged();

private:
    struct Session;
    enum class Kind { aozora, gutenberg };

    using Steps = std::function<QCoro::Task<>(QString token, std::shared_ptr<Session> session,
                                              std::shared_ptr<PublicBookOpening> outcome)>;

    // One opening: the set of works, sign-in, the dialog's session, the
    // catalogue's own steps, failure or cancel, and the id freed again.
    QCoro::Task<PublicBookOpening> _open(QString sourceId, bool refused, QString prompt, QString title,
                                         QString author, Steps steps);
    bool _begin(const QString &sourceId);
    void _end(const QString &sourceId);
    // The identity token; none after telling the user why not.
    QCoro::Task<std::optional<QString>> _signedInToken(QString prompt, std::shared_ptr<PublicBookOpening> outcome);
    // The dialog's close button; made outside the coroutines (GCC 12 loses
    // what a lambda made inside one captures).
    void _remember(const std::shared_ptr<Session> &session);
    static std::function<void()> _cancelOf(const std::shared_ptr<Session> &session);
    QCoro::Task<std::shared_ptr<Session>> _startSession(QString token, QString title, QString author);
    QCoro::Task<> _aozoraSteps(AozoraBook work, QString token, std::shared_ptr<Session> session,
                               std::shared_ptr<PublicBookOpening> outcome);
    QCoro::Task<> _gutenbergSteps(GutenbergBook book, QString token, std::shared_ptr<Session> session,
                                  std::shared_ptr<PublicBookOpening> outcome);
    QCoro::Task<QByteArray> _download(std::shared_ptr<Session> session, QString url, Kind kind);
    QCoro::Task<Book> _restoreAozoraBook(Book book, QByteArray zipBytes);
    QCoro::Task<> _restoreImportedBook(Book book, GutenbergBook catalogueBook, QString token,
                                       std::shared_ptr<Session> session);
    QCoro::Task<> _uploadWhenAutomatic(Book book, QString token);
    QCoro::Task<> _openReader(Book book, QString format);
    // Ends an opening that failed or was cancelled.
    void _fail(Session *session, PublicBookOpening &outcome, const std::exception_ptr &failure, const QString &title);
    QString _readerUserId() const;

    Dependencies _deps;
    std::unique_ptr<PublicBookOpenerView> _view;
    QSet<QString> _openings;
    std::vector<std::weak_ptr<Session>> _sessions;
};
