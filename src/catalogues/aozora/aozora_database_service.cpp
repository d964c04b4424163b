/*
 * Reads the catalogue file through one read-only SQLite connection and turns its rows into books.
 * The public coroutines are thin shells: they call the private methods, which query at once on the
 * calling thread. Old and modern kanji match because the typed query and the searched columns are
 * normalised from the same table, the columns by an SQL function that must be registered on the
 * connection before a search. Results pass through _groupRows, which merges the rows of one work.
 * Installing and uninstalling close the connection through dispose, and _open makes it again.
 */
#include "catalogues/aozora/aozora_database_service.h"

#include "core/database/database_error.h"
#include "core/database/sqlite_connection.h"
#include "core/network/network_http_client.h"
#include "core/utils/log_categories.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>

#include <sqlite3.h>

#include <cstring>

#include <stdexcept>

const QString AozoraDatabaseService::resourceId = QStringLiteral("aozora_works_index");
const QString AozoraDatabaseService::notInstalledError = QStringLiteral("Aozora index database is not installed.");
const QString AozoraDatabaseService::normalizeFunctionName = QStringLiteral("aozora_normalize");

namespace {

// Old kanji forms and their modern forms, applied in this order. No modern
// form is itself an old form, so one pass equals the nested replacements.
const std::pair<const char16_t *, const char16_t *> kOldForms[] = {
    {u"龍", u"竜"}, {u"澤", u"沢"}, {u"邊", u"辺"}, {u"邉", u"辺"}, {u"國", u"国"},
    {u"藏", u"蔵"}, {u"眞", u"真"}, {u"廣", u"広"}, {u"濱", u"浜"}, {u"黑", u"黒"},
    {u"澁", u"渋"}, {u"鐵", u"鉄"}, {u"戶", u"戸"}, {u"亂", u"乱"}, {u"步", u"歩"},
};

// The table's pairs as UTF-8 (every form is one three-byte sequence, so a
// replacement never changes the text's length).
struct Utf8Pair
{
    QByteArray oldForm;
    QByteArray newForm;
};

const std::vector<Utf8Pair> &utf8Pairs()
{
    // Built once, on the first call, because the SQL function runs for several columns of every
    // row searched.
    static const std::vector<Utf8Pair> pairs = [] {
        std::vector<Utf8Pair> out;
        for (const auto &[oldForm, newForm] : kOldForms) {
            out.push_back({QString::fromUtf16(oldForm).toUtf8(), QString::fromUtf16(newForm).toUtf8()});
            // normalizeFunction compares and overwrites exactly three bytes, so a pair of another
            // length added to the table would corrupt text or read past a form.
            Q_ASSERT(out.back().oldForm.size() == 3 && out.back().newForm.size() == 3);
        }
        return out;
    }();
    return pairs;
}

// aozora_normalize(x): NULL stays NULL; anything else is read as text, as
// replace() reads it, and every old form is replaced in one pass.
void normalizeFunction(sqlite3_context *context, int, sqlite3_value **arguments)
{
    // Keeping NULL apart from an empty text lets a LIKE on a missing name stay unmatched.
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    // The text must be asked for before its length: sqlite3_value_text may convert the value, and
    // the byte count is then that of the converted text.
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(arguments[0]));
    const int length = sqlite3_value_bytes(arguments[0]);
    // The value is not NULL here, so a null pointer means that SQLite had no memory for the
    // conversion.
    if (!text) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const std::vector<Utf8Pair> &pairs = utf8Pairs();
    // Stays null until the first old form is found, so text without one is returned without a copy
    // of our own.
    QByteArray changed;
    // The bound keeps the three-byte comparison inside the text; a text shorter than three bytes
    // skips the loop.
    for (int i = 0; i + 3 <= length; ++i) {
        // Every form starts with a lead byte of a three-byte sequence; other
        // positions are still tried so that malformed UTF-8 matches exactly
        // where replace() would.
        if ((static_cast<unsigned char>(text[i]) & 0xf0) != 0xe0)
            continue;
        for (const Utf8Pair &pair : pairs) {
            if (memcmp(text + i, pair.oldForm.constData(), 3) == 0) {
                if (changed.isNull())
                    changed = QByteArray(text, length);
                memcpy(changed.data() + i, pair.newForm.constData(), 3);
                // Like replace(), go on after the match.
                i += 2;
                // Leaves the pair loop only. With the outer ++i the scan resumes three bytes on: a
                // match at 0 moves i to 2 and then to 3.
                break;
            }
        }
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, needed because the local buffer dies on
    // return and the argument's text belongs to SQLite.
    if (changed.isNull())
        sqlite3_result_text(context, text, length, SQLITE_TRANSIENT);
    else
        sqlite3_result_text(context, changed.constData(), int(changed.size()), SQLITE_TRANSIENT);
}

// The column list of both SELECTs and, split at its commas, of the installation check. A column
// that _groupRows reads must be listed here.
const QString kColumns = QStringLiteral(
    "work_id, title, title_kana, subtitle, original_title, release_date, last_modified, html_file_url, "
    "html_file_size, content_character_count, last_name, first_name");

const QStringList kRequiredColumns = QString(kColumns).remove(QLatin1Char(' ')).split(QLatin1Char(','));

// The works of the matching rows, newest first, at most 400 of them.
QString selectWorks(const QString &where)
{
    // The inner query limits works, not rows, and the outer one then fetches every row of those
    // works. A search that matches one author thus still returns the co-authors. The condition is
    // inserted as SQL, so it must hold no numbered % marker, which the later arg call could
    // replace; searched values go in as bound parameters.
    return QStringLiteral("SELECT %1 FROM works WHERE work_id IN (SELECT DISTINCT work_id FROM works WHERE %2 "
                          "ORDER BY release_date DESC LIMIT %3) ORDER BY release_date DESC")
        .arg(kColumns, where)
        .arg(AozoraDatabaseService::resultLimit);
}

// A column read as text, empty when NULL.
QString text(const QueryRow &row, const QString &column)
{
    return row.readNullableString(column).value_or(QString());
}

// SQLite types each value, not the column, so a size may arrive as integer, real or text. A real
// loses its fraction (12.9 gives 12), " 12 " gives 12, and "12a" or NULL gives none.
std::optional<qint64> integer(const SqlValue &value)
{
    if (const auto *number = std::get_if<qint64>(&value))
        return *number;
    if (const auto *real = std::get_if<double>(&value))
        return qint64(*real);
    if (const auto *string = std::get_if<QString>(&value)) {
        bool ok = false;
        const qint64 parsed = string->trimmed().toLongLong(&ok);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

// Builds a call such as aozora_normalize(title). The argument is SQL text, so an expression in
// brackets works too.
QString normalized(const QString &column)
{
    return AozoraDatabaseService::normalizeFunctionName + QLatin1Char('(') + column + QLatin1Char(')');
}

QString errorText(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

// The body needs _documentsFolder, which is initialised before it runs. As databasePath creates
// the folder, constructing the service already does so.
AozoraDatabaseService::AozoraDatabaseService(AssetManager &assets, std::shared_ptr<HttpClient> http,
                                             QString documentsFolder, QObject *parent)
    : QObject(parent)
    , _documentsFolder(std::move(documentsFolder))
    , _installer(assets, http ? std::move(http) : std::make_shared<NetworkHttpClient>())
{
    // What a killed install left beside the catalogue.
    LibraryIndexInstaller::removeStaleTemporaries(databasePath());
}

AozoraDatabaseService::~AozoraDatabaseService() = default;

QString AozoraDatabaseService::databasePath() const
{
    const QString documents = _documentsFolder.isEmpty() ? PlatformFolders::documentsFolder() : _documentsFolder;
    const QString folder = QDir(documents).filePath(QStringLiteral("aozora"));
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("aozora_works_index_clean.db"));
}

// Must give the same result as aozora_normalize does for the columns, or the LIKE comparison
// misses. For example "澁澤" becomes "渋沢", and a stored name in either form is then found.
QString AozoraDatabaseService::normalizeQuery(QString query)
{
    for (const auto &[oldForm, newForm] : kOldForms)
        query.replace(QString::fromUtf16(oldForm), QString::fromUtf16(newForm));
    return query;
}

// The column is placed in the SQL as it stands, so it has to be an expression written in code,
// never typed text.
QString AozoraDatabaseService::normalizedSql(const QString &column)
{
    QString sql = column;
    for (const auto &[oldForm, newForm] : kOldForms) {
        sql = QStringLiteral("replace(") + sql + QStringLiteral(", '") + QString::fromUtf16(oldForm)
            + QStringLiteral("', '") + QString::fromUtf16(newForm) + QStringLiteral("')");
    }
    return sql;
}

void AozoraDatabaseService::registerNormalizeFunction(SqliteConnection &connection)
{
    // The 1 is the number of arguments; normalizeFunction reads arguments[0] and relies on SQLite
    // refusing other calls. Functions belong to a connection, so each new one needs this call.
    connection.createFunction(normalizeFunctionName, 1, normalizeFunction);
}

// Tests only that the file exists. Whether it is a usable catalogue shows when _open checks it.
QCoro::Task<bool> AozoraDatabaseService::isDbReady()
{
    co_return QFileInfo(databasePath()).isFile();
}

void AozoraDatabaseService::_open()
{
    // A second call while open does nothing, so initialize may be repeated.
    if (_initialized && _db)
        return;
    try {
        const QString path = databasePath();
        if (!QFileInfo(path).isFile())
            throw std::runtime_error(notInstalledError.toStdString());
        qCInfo(lcCatalogue).noquote() << "Opening Aozora SQLite database...";
        auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::readOnly);
        // A file that is no catalogue fails here instead of every query
        // answering empty later.
        LibraryIndexInstaller::checkOpenedCatalogue(*connection, QStringLiteral("Aozora"));
        registerNormalizeFunction(*connection);
        // Stored only after the check and the registration have passed, so a failure in either
        // drops the new connection and leaves the service closed.
        _db = std::move(connection);
        _initialized = true;
        qCInfo(lcCatalogue).noquote() << "Aozora SQLite database opened successfully.";
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Failed to initialize Aozora SQLite database: " + errorText(error);
        // Logged here and raised again, as initialize and the installation have to learn of the
        // failure, unlike the queries.
        throw;
    }
}

QCoro::Task<> AozoraDatabaseService::initialize()
{
    _open();
    co_return;
}

// The filters are taken by value so that the coroutine owns them, whatever the caller does with
// its own.
QCoro::Task<QList<AozoraBook>> AozoraDatabaseService::searchBooks(AozoraBookFilters filters)
{
    co_return _searchBooks(filters);
}

QCoro::Task<QList<AozoraBook>> AozoraDatabaseService::getLatestBooks()
{
    co_return _latestBooks();
}

QCoro::Task<std::optional<AozoraBook>> AozoraDatabaseService::getBookById(QString workId)
{
    co_return _bookById(workId);
}

QCoro::Task<int> AozoraDatabaseService::getTotalBookCount()
{
    co_return _totalBookCount();
}

// Collects SQL conditions and their parameters side by side. Parameters are bound by position, so
// each condition must append its values in the order of its question marks.
QList<AozoraBook> AozoraDatabaseService::_searchBooks(const AozoraBookFilters &filters)
{
    if (!_db || !_initialized) {
        qCWarning(lcCatalogue).noquote() << "Aozora database not initialized for search.";
        return {};
    }
    const QString query = filters.query.trimmed();
    // With neither text nor length class the search is the same as the latest list.
    if (query.isEmpty() && !filters.contentLength)
        return _latestBooks();

    QStringList conditions;
    std::vector<SqlValue> parameters;
    if (!query.isEmpty()) {
        // Five marks, in the order title, kana title, family name, given name, joined name. The
        // kana title is compared as stored. In SQL the joined name is NULL when either part is,
        // and the separate name conditions then still find the author.
        conditions.append(QStringLiteral("(%1 LIKE ? OR title_kana LIKE ? OR %2 LIKE ? OR %3 LIKE ? OR %4 LIKE ?)")
                              .arg(normalized(QStringLiteral("title")), normalized(QStringLiteral("last_name")),
                                   normalized(QStringLiteral("first_name")),
                                   normalized(QStringLiteral("(last_name || first_name)"))));
        const QString pattern = QLatin1Char('%') + normalizeQuery(query) + QLatin1Char('%');
        // Fills the first four marks with one pattern; the fifth takes the joined form below.
        // Another column in the condition needs another round here.
        for (int i = 0; i < 4; ++i)
            parameters.emplace_back(pattern);
        // The joined name has no space between family and given name: one
        // typed between them ("夏目 漱石", "夏目　漱石") is no part of it.
        QString joined = query;
        // Removes all white space, the full-width space included, so both spellings above search
        // for "%夏目漱石%".
        joined.removeIf([](QChar c) { return c.isSpace(); });
        parameters.emplace_back(QLatin1Char('%') + normalizeQuery(joined) + QLatin1Char('%'));
    }
    if (filters.contentLength) {
        // A work of unknown length belongs to no class.
        conditions.append(QStringLiteral("content_character_count IS NOT NULL"));
        // Short adds both limits, 5001 and 20000; Mini adds only the upper one and Long only the
        // lower one.
        if (const auto minimum = aozora_content_length::minimum(*filters.contentLength)) {
            conditions.append(QStringLiteral("content_character_count >= ?"));
            parameters.emplace_back(*minimum);
        }
        if (const auto maximum = aozora_content_length::maximum(*filters.contentLength)) {
            conditions.append(QStringLiteral("content_character_count <= ?"));
            parameters.emplace_back(*maximum);
        }
    }
    const QString where = conditions.isEmpty() ? QStringLiteral("1 = 1") : conditions.join(QStringLiteral(" AND "));
    try {
        return _groupRows(_db->select(selectWorks(where), parameters));
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error searching Aozora database: " + errorText(error);
        return {};
    }
}

QList<AozoraBook> AozoraDatabaseService::_latestBooks()
{
    if (!_db) {
        qCWarning(lcCatalogue).noquote() << "Aozora database not initialized for fetching latest books.";
        return {};
    }
    try {
        return _groupRows(_db->select(selectWorks(QStringLiteral("1 = 1"))));
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error fetching latest Aozora books: " + errorText(error);
        return {};
    }
}

std::optional<AozoraBook> AozoraDatabaseService::_bookById(const QString &workId)
{
    if (!_db)
        return std::nullopt;
    try {
        // work_id is read as text but may be stored as an integer: an id that
        // is a plain number is looked up in both forms, so an id read from
        // the catalogue always finds its work again.
        std::vector<SqlValue> parameters{SqlValue(workId)};
        bool isNumber = false;
        const qint64 number = workId.toLongLong(&isNumber);
        // Only the canonical spelling counts as a number: "7" is also looked up as the integer 7,
        // but "007" is not, since it would find a different id. Otherwise the text is bound twice,
        // because the statement always has two marks.
        if (isNumber && QString::number(number) == workId)
            parameters.emplace_back(number);
        else
            parameters.emplace_back(workId);
        const QList<AozoraBook> books = _groupRows(_db->select(
            QStringLiteral("SELECT %1 FROM works WHERE work_id IN (?, ?)").arg(kColumns), parameters));
        // The rows of one id become one book, so the front is the whole work with its authors.
        if (books.isEmpty())
            return std::nullopt;
        return books.front();
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error getting book from Aozora database: " + errorText(error);
        return std::nullopt;
    }
}

int AozoraDatabaseService::_totalBookCount()
{
    if (!_db) {
        qCWarning(lcCatalogue).noquote() << "Aozora database not initialized for count.";
        return 0;
    }
    try {
        // Counts distinct ids because a work with three authors fills three rows.
        const std::vector<QueryRow> rows =
            _db->select(QStringLiteral("SELECT COUNT(DISTINCT work_id) AS total FROM works"));
        if (rows.empty() || !rows.front().contains(QStringLiteral("total")))
            return 0;
        return int(integer(rows.front().value(QStringLiteral("total"))).value_or(0));
    } catch (const std::exception &error) {
        qCWarning(lcCatalogue).noquote() << "Error counting Aozora database: " + errorText(error);
        return 0;
    }
}

// Joins the rows of a work, wherever they stand, and keeps the order in which works first appear.
// Rows A, B, A give two books, A first with both its authors. The title and other work fields come
// from the first row; later rows add only an author.
QList<AozoraBook> AozoraDatabaseService::_groupRows(const std::vector<QueryRow> &rows)
{
    QList<AozoraBook> books;
    // Holds indexes rather than pointers, as appending may move the books in memory.
    QHash<QString, qsizetype> positions;
    for (const QueryRow &row : rows) {
        const QString workId = text(row, QStringLiteral("work_id"));
        auto found = positions.constFind(workId);
        if (found == positions.constEnd()) {
            AozoraBook book;
            book.workId = workId;
            book.title = text(row, QStringLiteral("title"));
            book.subtitle = text(row, QStringLiteral("subtitle"));
            book.releaseDate = text(row, QStringLiteral("release_date"));
            book.htmlFileUrl = text(row, QStringLiteral("html_file_url"));
            book.htmlFileSize = integer(row.value(QStringLiteral("html_file_size")));
            book.contentCharacterCount = integer(row.value(QStringLiteral("content_character_count")));
            // Taken before the append, so the size is the index the new book is about to get.
            found = positions.insert(workId, books.size());
            books.append(book);
        }
        const QString name =
            (text(row, QStringLiteral("last_name")) + text(row, QStringLiteral("first_name"))).trimmed();
        // A row without a name still yields its work, just without an author.
        if (!name.isEmpty())
            books[*found].authors.append(name);
    }
    return books;
}

QCoro::Task<> AozoraDatabaseService::downloadAndInstall(LibraryIndexInstaller::ProgressCallback onProgress)
{
    LibraryIndexInstaller::Target target;
    target.resourceId = resourceId;
    target.forceIndexRefresh = false;
    target.missingResourceError = QStringLiteral("Aozora index resource not found in AssetManager index.");
    target.httpErrorPrefix = QStringLiteral("Failed to download Aozora index: HTTP ");
    // The ending is compared with case, so an entry ending in ".DB" is not taken.
    target.takesEntry = [](const QString &name) { return name.endsWith(QLatin1String(".db")); };
    target.missingEntryError = QStringLiteral("Aozora archive does not contain a .db file.");
    target.destinationPath = databasePath();
    // Derived from the columns the queries select, so the check and the queries cannot drift
    // apart.
    target.requiredColumns = {{QStringLiteral("works"), kRequiredColumns}};
    // Turns null when the service is destroyed. The steps below capture this plainly and are valid
    // only while the service lives.
    const QPointer<QObject> self(this);
    // Named locals passed by copy: GCC 12 may destroy a temporary moved
    // into a coroutine call twice.
    const LibraryIndexInstaller::CatalogueSteps steps{[this] { dispose(); }, [this] { _open(); },
                                                      QStringLiteral("Aozora")};
    co_await _installer.installCatalogue(target, onProgress, self, steps);
}

QCoro::Task<> AozoraDatabaseService::uninstall()
{
    // The connection is closed before the file goes; Windows, for one, does not delete a file that
    // SQLite holds open.
    dispose();
    LibraryIndexInstaller::removeCatalogueFile(databasePath());
    co_return;
}

// May be called repeatedly. Afterwards the queries answer empty until the catalogue is opened
// again.
void AozoraDatabaseService::dispose()
{
    _db.reset();
    _initialized = false;
}
