/*
 * Opens, queries, installs and removes the Gutenberg index, a SQLite file read through one
 * read-only connection. A search is turned into SQL conditions and bound values on the calling
 * thread and run on a worker, while counts, value lists and single books are read directly through
 * the shared connection. Search and count use the same listing rule, so a total matches what can
 * be listed. The catalogue must be opened first: search and count raise otherwise, and the other
 * reads answer with nothing. Closing also drops the cached totals, which belong to the file that
 * was open.
 */
#include "catalogues/gutenberg/gutenberg_database_service.h"

#include "core/database/sqlite_connection.h"
#include "core/network/network_http_client.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "catalogues/gutenberg/gutenberg_search_request.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

const QString GutenbergDatabaseService::resourceId = QStringLiteral("gutenberg_index");
const QString GutenbergDatabaseService::notInstalledError =
    QStringLiteral("Project Gutenberg index database is not installed.");
const QString GutenbergDatabaseService::notInitializedError = QStringLiteral("Gutenberg database is not initialized.");

namespace {

// A format row the listing rule accepts: an EPUB at an http(s) address.
// Bare column names, as a partial index's condition must be written.
const QString kListedEpubFormat =
    QStringLiteral("lower(mime_type) LIKE '%epub%' AND (url LIKE 'http://%' OR url LIKE 'https://%')");

// Both limits apply to the rows SQLite returns. _values() drops empty texts afterwards, so a list
// can be shorter than its limit even when more values exist.
constexpr int kCategoryLimit = 300;
constexpr int kBookshelfLimit = 500;

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

// A worker's answer: the page, or the text of what it raised.
struct SearchOutcome
{
    GutenbergDatabasePage page;
    QString error;
};

// Carries a failure back as text inside the outcome, so the future delivers a plain value whether
// the search worked or not.
SearchOutcome runOnWorker(const GutenbergSearchRequest &request)
{
    SearchOutcome outcome;
    try {
        outcome.page = request.run();
    } catch (const std::exception &error) {
        outcome.error = errorText(error);
        // search() takes an empty error for success, so an exception without a message needs a
        // text of its own.
        if (outcome.error.isEmpty())
            outcome.error = QStringLiteral("unknown error");
    } catch (...) {
        outcome.error = QStringLiteral("unknown error");
    }
    return outcome;
}

} // namespace

// A null client is allowed and gives the installer a NetworkHttpClient. The catalogue is not
// opened here; that is left to initialize() or to the end of an install.
GutenbergDatabaseService::GutenbergDatabaseService(AssetManager &assets, std::shared_ptr<HttpClient> http,
                                                   const Clock &clock, QString supportFolder, QObject *parent)
    : QObject(parent)
    , _supportFolder(std::move(supportFolder))
    , _clock(clock)
    , _installer(assets, http ? std::move(http) : std::make_shared<NetworkHttpClient>())
{
    // What a killed install left beside the catalogue.
    LibraryIndexInstaller::removeStaleTemporaries(databasePath());
}

GutenbergDatabaseService::~GutenbergDatabaseService() = default;

QString GutenbergDatabaseService::databasePath() const
{
    // An empty support folder stands for the platform's own; a given one keeps the catalogue
    // elsewhere.
    const QString support = _supportFolder.isEmpty() ? PlatformFolders::applicationSupportFolder() : _supportFolder;
    const QString folder = QDir(support).filePath(QStringLiteral("public_library_index"));
    // Asking for the path also creates its folder, so even isDbReady() leaves the folder on disk.
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("gutenberg_index.db"));
}

QCoro::Task<bool> GutenbergDatabaseService::isDbReady()
{
    // Tells only that the file exists. Whether it is a usable catalogue is found out by _open().
    co_return QFileInfo(databasePath()).isFile();
}

void GutenbergDatabaseService::_open()
{
    // Makes repeated calls harmless: an open connection is kept and the file is not checked again.
    if (_initialized && _db)
        return;
    try {
        const QString path = databasePath();
        if (!QFileInfo(path).isFile())
            throw std::runtime_error(notInstalledError.toStdString());
        // Held in a local until the check has passed. If the check raises, the connection is
        // closed on the way out and _db and _initialized stay as they were.
        auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::readOnly);
        // A file that is no catalogue fails here, in words, instead of each
        // query failing later with its SQL.
        LibraryIndexInstaller::checkOpenedCatalogue(*connection, QStringLiteral("Gutenberg"));
        _db = std::move(connection);
        _initialized = true;
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Failed to initialize Gutenberg SQLite database: " + errorText(error);
        // Rethrows the same exception object, so callers see its original type and text after it
        // has been logged.
        throw;
    }
}

QCoro::Task<> GutenbergDatabaseService::initialize()
{
    // Opens on the calling thread without suspending. An exception is kept in the task and raised
    // where the task is awaited.
    _open();
    co_return;
}

void GutenbergDatabaseService::_requireOpen() const
{
    if (!_db || !_initialized)
        throw std::runtime_error(notInitializedError.toStdString());
}

// Runs as the prepare step of an install, on the connection it is handed. The one from _open() is
// read-only and could not create indexes.
void GutenbergDatabaseService::addChildIndexes(SqliteConnection &connection)
{
    // The formats index also holds what the format filter reads, so it
    // never touches the table rows. The list tables keep plain book_id
    // indexes: equal keys stay in row order, so a book's languages, subjects
    // and bookshelves keep the catalogue's order.
    static const std::pair<const char *, const char *> kIndexes[] = {
        {"languages", "book_id"},
        {"subjects", "book_id"},
        {"bookshelves", "book_id"},
        {"formats", "book_id, mime_type, url"},
    };
    for (const auto &[table, columns] : kIndexes) {
        const std::vector<QueryRow> indexed = connection.select(
            QStringLiteral("SELECT 1 FROM pragma_index_list(?) AS list, pragma_index_info(list.name) AS info "
                           "WHERE info.seqno = 0 AND info.name = 'book_id' LIMIT 1"),
            {SqlValue(QString::fromLatin1(table))});
        if (indexed.empty()) {
            // For "languages" this gives CREATE INDEX languages_book_id_index ON
            // languages(book_id).
            connection.executeScript(
                QStringLiteral("CREATE INDEX %1_book_id_index ON %1(%2);").arg(QLatin1String(table), QLatin1String(columns)));
        }
    }
    // The books the listing rule accepts by format, so a search reads them
    // from one small index instead of testing every book's formats. The
    // condition is the listing rule's own text: SQLite uses a partial index
    // only for a query holding its terms.
    connection.executeScript(QStringLiteral("CREATE INDEX IF NOT EXISTS formats_listed_epub_index ON formats(book_id) WHERE ")
                             + kListedEpubFormat + QLatin1Char(';'));
}

// The rule holds no placeholders, so it can stand in front of other conditions without shifting
// their bound values. It names the columns of books in full and expects that table in the
// surrounding query.
QString GutenbergDatabaseService::listingRule(bool isAdmin) const
{
    QStringList conditions{
        QStringLiteral("books.id IN (SELECT book_id FROM formats WHERE ") + kListedEpubFormat
            + QLatin1Char(')'),
        QStringLiteral("books.copyright IS NOT 1"),
    };
    if (!isAdmin) {
        // Works in whole calendar years of local time. In 2025 the limit is 1955: a latest death
        // in 1955 is listed, one in 1956 is not, and a book with no known year is. Admins skip
        // this condition.
        const int year = _clock.now().toLocalTime().date().year() - 70;
        conditions.append(QStringLiteral("(books.latest_contributor_death_year IS NULL OR "
                                         "books.latest_contributor_death_year <= %1)")
                              .arg(year));
    }
    return conditions.join(QStringLiteral(" AND "));
}

GutenbergSearchRequest GutenbergDatabaseService::buildSearchRequest(const GutenbergBookFilters &filters, bool isAdmin,
                                                                    int page, const QString &query) const
{
    // Page numbers start at 1; zero and negative ones are read as the first page.
    const int current = std::max(page, 1);
    QStringList conditions{listingRule(isAdmin)};
    // Filled in step with the conditions: values are bound by position, so each condition with a
    // "?" must append its values right away and in the same order.
    std::vector<SqlValue> parameters;
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Words are joined by AND, while the five columns of one word are joined by OR. "mark whale"
    // thus finds a book with "mark" in the author label and "whale" in the title, and binds ten
    // values. A blank query adds no condition.
    for (const QString &term : query.trimmed().toLower().split(whitespace, Qt::SkipEmptyParts)) {
        conditions.append(QStringLiteral(
            "(CAST(books.id AS TEXT) LIKE ? OR lower(books.title) LIKE ? OR lower(books.author_label) LIKE ? OR "
            "lower(books.language_label) LIKE ? OR lower(books.summary) LIKE ?)"));
        const QString pattern = QLatin1Char('%') + term + QLatin1Char('%');
        // Five copies, one for each "?" of the condition above; the two numbers must change
        // together.
        for (int i = 0; i < 5; ++i)
            parameters.emplace_back(pattern);
    }
    if (filters.language) {
        // EXISTS rather than a join, because a join would return a book once for each matching
        // child row and upset the paging. Languages are compared for equality, not by pattern.
        conditions.append(QStringLiteral(
            "EXISTS (SELECT 1 FROM languages WHERE languages.book_id = books.id AND languages.language = ?)"));
        parameters.emplace_back(gutenberg_filter::searchValue(*filters.language));
    }
    // A term that is present replaces the category even when it is empty, and then no category
    // condition is added at all.
    const QString categoryTerm = filters.categoryTerm ? *filters.categoryTerm
        : filters.category                            ? gutenberg_filter::searchValue(*filters.category)
                                                      : QString();
    if (!categoryTerm.isEmpty()) {
        conditions.append(QStringLiteral(
            "(EXISTS (SELECT 1 FROM bookshelves WHERE bookshelves.book_id = books.id AND lower(bookshelves.bookshelf) "
            "LIKE ?) OR EXISTS (SELECT 1 FROM subjects WHERE subjects.book_id = books.id AND lower(subjects.subject) "
            "LIKE ?))"));
        const QString pattern = QLatin1Char('%') + categoryTerm.toLower() + QLatin1Char('%');
        // Bound twice, once for the bookshelves and once for the subjects; a match in either is
        // enough.
        parameters.emplace_back(pattern);
        parameters.emplace_back(pattern);
    }
    if (filters.bookshelfTerm && !filters.bookshelfTerm->isEmpty()) {
        conditions.append(QStringLiteral("EXISTS (SELECT 1 FROM bookshelves WHERE bookshelves.book_id = books.id AND "
                                         "lower(bookshelves.bookshelf) LIKE ?)"));
        parameters.emplace_back(QLatin1Char('%') + filters.bookshelfTerm->toLower() + QLatin1Char('%'));
    }
    // A threshold of zero means no limit, and the condition is left out.
    const int threshold = gutenberg_filter::threshold(filters.downloads);
    if (threshold > 0) {
        conditions.append(QStringLiteral("books.download_count >= ?"));
        parameters.emplace_back(qint64(threshold));
    }
    if (filters.format) {
        conditions.append(QStringLiteral(
            "EXISTS (SELECT 1 FROM formats WHERE formats.book_id = books.id AND lower(formats.mime_type) LIKE ?)"));
        parameters.emplace_back(QLatin1Char('%') + gutenberg_filter::searchValue(*filters.format).toLower()
                                + QLatin1Char('%'));
    }

    GutenbergSearchRequest request;
    request.databasePath = databasePath();
    request.conditions = conditions.join(QStringLiteral(" AND "));
    request.pageParameters = parameters;
    // Page size and offset come last, so their placeholders must follow those of the conditions.
    // Page 3 skips 2 * pageSize rows. The factor is widened to qint64 before multiplying, so a
    // large page number does not overflow int.
    request.pageParameters.emplace_back(qint64(pageSize));
    request.pageParameters.emplace_back(qint64(current - 1) * pageSize);
    return request;
}

QCoro::Task<GutenbergDatabasePage> GutenbergDatabaseService::search(GutenbergBookFilters filters, bool isAdmin,
                                                                    int page, QString query)
{
    _requireOpen();
    // Built before the worker starts, because the rule and the path are read from this object. The
    // lambda owns a copy of the request and touches no member of the service.
    const GutenbergSearchRequest request = buildSearchRequest(filters, isAdmin, page, query);
    QFuture<SearchOutcome> worker = QtConcurrent::run([request] { return runOnWorker(request); });
    const SearchOutcome outcome = co_await worker;
    // The worker's exception is raised again for the awaiting caller as a std::runtime_error with
    // the same text, whatever its type was.
    if (!outcome.error.isEmpty())
        throw std::runtime_error(outcome.error.toStdString());
    co_return outcome.page;
}

QCoro::Task<qint64> GutenbergDatabaseService::totalAvailableBooksCount(bool isAdmin)
{
    _requireOpen();
    // Cached separately for admins and others, as the listing rule differs between them. The
    // entries last until dispose().
    if (const auto cached = _countCache.constFind(isAdmin); cached != _countCache.constEnd())
        co_return *cached;
    const std::vector<QueryRow> rows =
        _db->select(QStringLiteral("SELECT COUNT(*) AS total FROM books WHERE ") + listingRule(isAdmin));
    // Stays 0 when there is no row or the value is no integer.
    qint64 total = 0;
    if (!rows.empty()) {
        const SqlValue &value = rows.front().value(QStringLiteral("total"));
        if (const auto *number = std::get_if<qint64>(&value))
            total = *number;
    }
    _countCache.insert(isAdmin, total);
    co_return total;
}

// Expects SQL with a single "?" for the limit and a text column named "value". A query that fails
// raises, and the callers decide what that means.
QStringList GutenbergDatabaseService::_values(const QString &sql, int limit)
{
    QStringList values;
    for (const QueryRow &row : _db->select(sql, {SqlValue(qint64(limit))})) {
        const SqlValue &value = row.value(QStringLiteral("value"));
        // NULL and other values that are not text are left out along with empty strings.
        if (const auto *text = std::get_if<QString>(&value); text && !text->isEmpty())
            values.append(*text);
    }
    return values;
}

QCoro::Task<QStringList> GutenbergDatabaseService::availableCategories()
{
    if (!_db || !_initialized)
        co_return QStringList();
    QStringList categories;
    // Separate from the list being empty: a categories table without rows is a valid answer and
    // must not bring in the bookshelves.
    bool fromTable = false;
    try {
        categories = _values(QStringLiteral("SELECT category AS value, COUNT(*) AS count FROM categories GROUP BY "
                                            "category ORDER BY count DESC, category COLLATE NOCASE ASC LIMIT ?"),
                             kCategoryLimit);
        // Reached only when the query did not raise.
        fromTable = true;
    } catch (const std::exception &) {
        // Older catalogues have no categories table: the category bookshelves stand in.
    }
    if (!fromTable) {
        try {
            categories = _values(
                QStringLiteral("SELECT replace(bookshelf, 'Category:', '') AS value, COUNT(*) AS count FROM bookshelves "
                               "WHERE bookshelf LIKE 'Category:%' GROUP BY bookshelf ORDER BY count DESC, bookshelf "
                               "COLLATE NOCASE ASC LIMIT ?"),
                kCategoryLimit);
            // "Category: Fiction" leaves a space behind its prefix.
            for (QString &value : categories)
                value = value.trimmed();
            // A bookshelf named "Category: " passes the test in _values() as a single space and
            // becomes empty through the trimming.
            categories.removeAll(QString());
        } catch (const std::exception &error) {
            qCWarning(lcCatalogue).noquote() << "Error loading Gutenberg categories: " + errorText(error);
        }
    }
    co_return categories;
}

QCoro::Task<QStringList> GutenbergDatabaseService::availableBookshelves()
{
    if (!_db || !_initialized)
        co_return QStringList();
    QStringList bookshelves;
    // A failed query is logged and answered with an empty list, so the caller cannot tell it from
    // a catalogue without bookshelves.
    try {
        bookshelves = _values(QStringLiteral("SELECT bookshelf AS value, COUNT(*) AS count FROM bookshelves GROUP BY "
                                             "bookshelf ORDER BY count DESC, bookshelf COLLATE NOCASE ASC LIMIT ?"),
                              kBookshelfLimit);
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error loading Gutenberg bookshelves: " + errorText(error);
    }
    co_return bookshelves;
}

QCoro::Task<std::optional<GutenbergBook>> GutenbergDatabaseService::getBookById(qint64 id)
{
    if (!_db || !_initialized)
        co_return std::nullopt;
    std::optional<GutenbergBook> book;
    try {
        // Selects by id alone, without the listing rule, so a book that a search would hide is
        // still found. The columns come from GutenbergSearchRequest, whose bookFromRow() reads
        // them back.
        const std::vector<QueryRow> rows = _db->select(QStringLiteral("SELECT ") + GutenbergSearchRequest::selectColumns()
                                                           + QStringLiteral(" FROM books WHERE books.id = ? LIMIT 1"),
                                                       {SqlValue(id)});
        // An unknown id gives no book, the same answer as a closed catalogue or a failed query.
        if (!rows.empty())
            book = GutenbergSearchRequest::bookFromRow(rows.front());
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error getting book from Gutenberg database: " + errorText(error);
    }
    co_return book;
}

QCoro::Task<> GutenbergDatabaseService::downloadAndInstall(LibraryIndexInstaller::ProgressCallback onProgress)
{
    LibraryIndexInstaller::Target target;
    target.resourceId = resourceId;
    target.forceIndexRefresh = true;
    target.missingResourceError = QStringLiteral("Project Gutenberg index resource is not configured.");
    target.httpErrorPrefix = QStringLiteral("Failed to download Gutenberg index: HTTP ");
    // Compares the end of the name, so the database may lie in a folder of the archive, as in
    // "data/gutenberg_index.db".
    target.takesEntry = [](const QString &name) { return name.endsWith(QLatin1String("gutenberg_index.db")); };
    target.missingEntryError = QStringLiteral("Gutenberg archive does not contain gutenberg_index.db.");
    target.destinationPath = databasePath();
    // Lists what the queries here rely on, so a new query on another column needs an entry too.
    // The categories table is absent because availableCategories() can do without it.
    target.requiredColumns = {
        {QStringLiteral("books"),
         {QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("author_label"),
          QStringLiteral("language_label"), QStringLiteral("summary"), QStringLiteral("download_count"),
          QStringLiteral("copyright"), QStringLiteral("formats_json"),
          QStringLiteral("latest_contributor_death_year")}},
        {QStringLiteral("languages"), {QStringLiteral("book_id"), QStringLiteral("language")}},
        {QStringLiteral("subjects"), {QStringLiteral("book_id"), QStringLiteral("subject")}},
        {QStringLiteral("bookshelves"), {QStringLiteral("book_id"), QStringLiteral("bookshelf")}},
        {QStringLiteral("formats"),
         {QStringLiteral("book_id"), QStringLiteral("mime_type"), QStringLiteral("url")}},
    };
    target.prepare = addChildIndexes;
    // Turns null when the service is destroyed. It goes to the installer beside the steps, whose
    // lambdas hold a bare this and must not run after that.
    const QPointer<QObject> self(this);
    // Named locals passed by copy: GCC 12 may destroy a temporary moved
    // into a coroutine call twice.
    const LibraryIndexInstaller::CatalogueSteps steps{[this] { dispose(); }, [this] { _open(); },
                                                      QStringLiteral("Gutenberg")};
    co_await _installer.installCatalogue(target, onProgress, self, steps);
}

QCoro::Task<> GutenbergDatabaseService::uninstall()
{
    // Closes the connection before the file is removed, since Windows does not delete a file that
    // is open in the usual way.
    dispose();
    LibraryIndexInstaller::removeCatalogueFile(databasePath());
    co_return;
}

// Also serves as the closing step of an install, and may be called when nothing is open.
// Afterwards search and count raise until _open() succeeds again.
void GutenbergDatabaseService::dispose()
{
    _db.reset();
    _initialized = false;
    // A newly installed catalogue can hold other books, so totals of the old one must not survive.
    _countCache.clear();
}
