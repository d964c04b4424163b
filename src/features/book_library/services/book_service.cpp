#include "features/book_library/services/book_service.h"

#include "core/database/app_database.h"
#include "core/network/http_client.h"
#include "core/utils/hash_utils.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "features/reader/data/services/dictionary_lookup_manager.h"
#include "features/reader/data/services/highlight_manager.h"
#include "features/reader/data/services/reader_settings_manager.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUrlQuery>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <stdexcept>

BookService::BookService(AppDatabase &database, QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _database(database)
    , _documentsFolder(std::move(documentsFolder))
{
}

void BookService::setWindowMessaging(WindowRegistry *registry, WindowId windowId)
{
    _registry = registry;
    _windowId = windowId;
}

void BookService::setHttpClient(HttpClient *client)
{
    if (_httpClient == client)
        return;
    _httpClient = client;
    emit changed();
}

// --- account switch ----------------------------------------------------------

void BookService::_reownRows(const QString &fromUserId, const QString &toUserId)
{
    // Rows that would clash with rows the user already has keep their owner:
    // nothing is overwritten or lost.
    _database.transaction([&] {
        for (const TableDescriptor *table : _database.allSchemaEntities()) {
            bool hasUserColumn = false;
            for (const ColumnDescriptor &column : table->columns())
                hasUserColumn |= column.sqlName == QStringLiteral("user_id");
            if (!hasUserColumn)
                continue;
            _database.customStatement(
                QStringLiteral("UPDATE OR IGNORE \"%1\" SET user_id = ? WHERE user_id = ?").arg(table->actualTableName()),
                {SqlValue(toUserId), SqlValue(fromUserId)}, {table->actualTableName()});
        }
    });
}

QCoro::Task<> BookService::_reloadStores()
{
    QPointer<BookService> self(this);
    const BookServiceStores stores = _stores;
    const QString user = _currentUserId;
    if (stores.uiSettings)
        co_await stores.uiSettings->load();
    if (stores.themes)
        co_await stores.themes->init(stores.database);
    if (stores.highlights)
        co_await stores.highlights->init(&_database, user);
    if (stores.lookups)
        co_await stores.lookups->init(&_database, user);
    if (stores.readerSettings)
        co_await stores.readerSettings->init(stores.database);
    if (!self)
        co_return;
}

QCoro::Task<> BookService::onUserLogin(const QString &emailOrLegacyId, const QString &userId, bool moveGuestData)
{
    QPointer<BookService> self(this);
    const QString effective = userId.trimmed().isEmpty() ? emailOrLegacyId.trimmed() : userId.trimmed();
    if (effective.isEmpty())
        throw std::invalid_argument("onUserLogin: empty user id");
    if (!userId.trimmed().isEmpty() && emailOrLegacyId.trimmed() != effective)
        _reownRows(emailOrLegacyId.trimmed(), effective);
    _currentUserId = effective;
    if (moveGuestData && effective != QStringLiteral("guest")) {
        _reownRows(QStringLiteral("guest"), effective);
        if (_stores.generalSettings)
            co_await _stores.generalSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (_stores.uiSettings)
            co_await _stores.uiSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (_stores.aiConfig)
            co_await _stores.aiConfig->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
    }
    if (_stores.generalSettings)
        co_await _stores.generalSettings->setActiveSettingsUserId(effective);
    if (!self)
        co_return;
    if (_stores.aiConfig)
        co_await _stores.aiConfig->setActiveSettingsUserId(effective);
    if (!self)
        co_return;
    co_await _reloadStores();
    if (!self)
        co_return;
    emit changed();
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogin"), emailOrLegacyId + QLatin1Char(':') + effective,
                   "Failed to broadcast login to sub-windows: ");
}

QCoro::Task<> BookService::onUserLogout(const QString &userId)
{
    QPointer<BookService> self(this);
    // The user's rows stay theirs; the guest simply no longer sees them.
    _currentUserId = QStringLiteral("guest");
    _openingBooks.clear();
    _userStorage = {};
    if (_stores.generalSettings)
        co_await _stores.generalSettings->setActiveSettingsUserId(_currentUserId);
    if (!self)
        co_return;
    if (_stores.aiConfig)
        co_await _stores.aiConfig->setActiveSettingsUserId(_currentUserId);
    if (!self)
        co_return;
    co_await _reloadStores();
    if (!self)
        co_return;
    emit changed();
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogout"), userId, "Failed to broadcast logout to sub-windows: ");
}

void BookService::_broadcast(const QString &method, const QString &argument, const char *failurePrefix)
{
    if (!_registry) {
        qCWarning(lcLibrary).noquote() << failurePrefix + QStringLiteral("no window registry");
        return;
    }
    for (const WindowEntry &entry : _registry->windows()) {
        if (entry.id == _windowId)
            continue;
        if (!_registry->sendMessage(_windowId, entry.id, method, argument))
            qCWarning(lcLibrary).noquote() << failurePrefix + QStringLiteral("window %1 is gone").arg(entry.id);
    }
}

// --- opening state -----------------------------------------------------------

void BookService::markBookOpening(const QString &bookUuid)
{
    if (bookUuid.isEmpty() || _openingBooks.contains(bookUuid))
        return;
    _openingBooks.insert(bookUuid);
    emit changed();
}

void BookService::setBookOpened(const QString &bookUuid)
{
    if (_openingBooks.remove(bookUuid))
        emit changed();
}

// --- import ------------------------------------------------------------------

QCoro::Task<Book> BookService::_importFile(const QString &path, const QString &md5)
{
    QPointer<BookService> self(this);
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    QString format;
    if (suffix == QStringLiteral("epub"))
        format = QStringLiteral("epub");
    else if (suffix == QStringLiteral("pdf"))
        format = QStringLiteral("pdf");
    else
        throw std::runtime_error(QStringLiteral("unsupported file type: .%1").arg(suffix).toStdString());

    const QString uuid = UuidUtils::v4();
    const QString folder = QDir(_documentsFolder).filePath(QStringLiteral("books/") + uuid);
    const QString target = QDir(folder).filePath(QStringLiteral("book.") + format);
    // Copying a large book must not hold up the window.
    QFuture<QString> copying = QtConcurrent::run([path, folder, target]() -> QString {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot create the book folder");
        if (!QFile::copy(path, target)) {
            QDir(folder).removeRecursively();
            return QStringLiteral("cannot copy the book file");
        }
        return {};
    });
    const QString copyError = co_await copying;
    if (!self)
        throw std::runtime_error("the library went away during the import");
    if (!copyError.isEmpty())
        throw std::runtime_error(copyError.toStdString());

    QString title = info.completeBaseName().trimmed().left(255);
    if (title.isEmpty())
        title = info.fileName().left(255);
    BooksCompanion others;
    others.sourceMd5 = std::optional<QString>(md5);
    others.userId = _currentUserId;
    std::optional<Book> book;
    QString failure;
    try {
        const qint64 id = _database.insert(_database.books(),
                                           BooksCompanion::insert(uuid, title, target, format, others));
        book = _database.selectSingle(_database.books(), Where::eq(QStringLiteral("id"), id));
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!book) {
        QDir(folder).removeRecursively();
        throw std::runtime_error(failure.toStdString());
    }
    co_return *book;
}

QCoro::Task<std::pair<std::optional<Book>, bool>> BookService::importOrReuseFromPath(const QString &path)
{
    using Result = std::pair<std::optional<Book>, bool>;
    QPointer<BookService> self(this);
    if (!QFileInfo(path).isFile()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("importOrReuseFromPath: file does not exist: ") + path;
        co_return Result{std::nullopt, false};
    }
    QString failure;
    try {
        QFuture<QString> hashing = QtConcurrent::run([path] { return HashUtils::md5HexOfFile(path); });
        const QString md5 = co_await hashing;
        if (!self)
            co_return Result{std::nullopt, false};
        if (md5.isEmpty())
            throw std::runtime_error("cannot read the file");
        const auto existing = _database.select(_database.books(),
                                               Where::eq(QStringLiteral("source_md5"), md5)
                                                   && Where::eq(QStringLiteral("user_id"), _currentUserId),
                                               QStringLiteral("id ASC"), 1);
        if (!existing.empty())
            co_return Result{existing.front(), false};
        Book book = co_await _importFile(path, md5);
        if (!self)
            co_return Result{std::nullopt, false};
        emit changed();
        co_return Result{book, true};
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    qCWarning(lcLibrary).noquote() << QStringLiteral("importOrReuseFromPath failed for ") + path + QStringLiteral(": ")
            + failure;
    co_return Result{std::nullopt, false};
}

// --- cloud -------------------------------------------------------------------

QCoro::Task<> BookService::syncBookToCloud(const Book &book, const QString &idToken)
{
    Q_UNUSED(idToken);
    // The upload protocol of book files is not part of this build.
    throw std::runtime_error(
        QStringLiteral("cloud upload of \"%1\" is not available in this build").arg(book.title).toStdString());
    co_return;
}

QCoro::Task<> BookService::fetchUserStorage(const QString &idToken)
{
    QPointer<BookService> self(this);
    if (!_httpClient || _apiBaseUrl.isEmpty()) {
        qCWarning(lcLibrary) << "Failed to fetch user storage: no HTTP client";
        co_return;
    }
    HttpRequest request;
    request.url = QUrl(_apiBaseUrl + QStringLiteral("/v1/user/storage"));
    request.setHeader("Authorization", "Bearer " + idToken.toUtf8());
    request.timeout = std::chrono::milliseconds(15000);
    HttpResponse response;
    QString failure;
    try {
        response = co_await _httpClient->fetch(request);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (failure.isNull() && response.statusCode() != 200)
        failure = QStringLiteral("HTTP %1").arg(response.statusCode());
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to fetch user storage: ") + failure;
        co_return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject()) {
        qCWarning(lcLibrary) << "Failed to fetch user storage: the answer is not a JSON object";
        co_return;
    }
    _userStorage = document.object();
    emit changed();
}

void BookService::setCurrentUserId(const QString &userId)
{
    const QString normalised = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    if (normalised == _currentUserId)
        return;
    _currentUserId = normalised;
    emit changed();
}

QCoro::Task<BookService::DeleteOutcome> BookService::deleteAllAccountData(QString idToken,
                                                                          std::function<void(const QString &)> progress)
{
    QPointer<BookService> self(this);
    HttpClient *http = _httpClient;
    if (!http)
        throw std::runtime_error("Exception: No HTTP client for the cloud deletion");
    const QString base = _apiBaseUrl;
    const QByteArray bearer = "Bearer " + idToken.toUtf8();
    const auto report = [&progress](const QString &text) {
        if (progress)
            progress(text);
    };
    DeleteOutcome outcome;

    report(QStringLiteral("Fetching cloud books metadata..."));
    HttpRequest list;
    list.url = QUrl(base + QStringLiteral("/v1/book/meta"));
    list.setHeader("Authorization", bearer);
    const HttpResponse listed = co_await http->fetch(list);
    if (listed.statusCode() != 200)
        throw std::runtime_error("Exception: Failed to fetch cloud book list: " + listed.body.toStdString());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(listed.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw std::runtime_error("Exception: Failed to read the cloud book list: " + parseError.errorString().toStdString());
    const QJsonArray books = doc.array();
    const int total = books.size();
    report(QStringLiteral("Found %1 books in the cloud.").arg(total));

    for (int i = 0; i < total; ++i) {
        const QJsonObject book = books.at(i).toObject();
        const QJsonValue idValue = book.value("id");
        const QString id = idValue.isDouble() ? QString::number(idValue.toInteger()) : idValue.toString();
        if (id.isEmpty())
            continue;
        const QString title = book.value("title").isString() ? book.value("title").toString()
                              : book.value("title").isDouble() ? QString::number(book.value("title").toDouble())
                                                               : QStringLiteral("Unknown Title");
        report(QStringLiteral("Deleting cloud book (%1/%2): %3...").arg(i + 1).arg(total).arg(title));
        HttpRequest remove;
        remove.method = "DELETE";
        QUrl url(base + QStringLiteral("/v1/book/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("everywhere"), QStringLiteral("true"));
        url.setQuery(query);
        remove.url = url;
        remove.setHeader("Authorization", bearer);
        const HttpResponse removed = co_await http->fetch(remove);
        if (removed.statusCode() != 200 && removed.statusCode() != 204) {
            ++outcome.failedCloudDeletions;
            qCWarning(lcLibrary).noquote() << "Failed to delete cloud book " + id + ": " + QString::fromUtf8(removed.body);
        }
    }

    report(QStringLiteral("Clearing cloud highlights and dictionary lookups..."));
    HttpRequest clear;
    clear.method = "DELETE";
    clear.url = QUrl(base + QStringLiteral("/v1/sync/clear"));
    clear.setHeader("Authorization", bearer);
    const HttpResponse cleared = co_await http->fetch(clear);
    if (cleared.statusCode() != 200 && cleared.statusCode() != 204) {
        ++outcome.failedCloudDeletions;
        qCWarning(lcLibrary).noquote() << "Failed to clear cloud sync records: " + QString::fromUtf8(cleared.body);
    }
    if (!self)
        co_return outcome;

    const QString userId = _currentUserId;
    report(QStringLiteral("Clearing local book files..."));
    if (_local.bookFilesOfUser) {
        for (const QString &path : _local.bookFilesOfUser(userId)) {
            if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
                qCWarning(lcLibrary).noquote() << "Failed to delete book file: " + path;
        }
    }
    report(QStringLiteral("Clearing database records..."));
    if (_local.clearAllUserData)
        _local.clearAllUserData(userId);
    if (_local.reloadStores) {
        auto reload = _local.reloadStores;
        co_await reload(userId);
    }
    if (!self)
        co_return outcome;
    emit changed();
    report(QStringLiteral("All books deleted successfully!"));
    co_return outcome;
}
