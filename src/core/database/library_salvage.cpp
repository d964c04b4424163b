#include "core/database/library_salvage.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"
#include "core/database/sqlite_page_reader.h"
#include "core/database/stored_layout.h"
#include "core/utils/book_folders.h"
#include "core/utils/hash_utils.h"
#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <unistd.h>

namespace {

using Row = SqlitePageReader::Row;
using Part = LibraryRecovery::Part;

QString salvageQuoted(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

// A failure of the new file itself (full, not writable, I/O) ends the
// salvage; any other failure (a constraint a damaged row breaks, a stored
// definition that does not parse) only loses what it was about.
bool isTargetFailure(const DatabaseError &error, const QString &target)
{
    if (error.path() != target)
        return false;
    switch (error.primaryCode()) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_NOMEM:
    case SQLITE_CORRUPT:
        return true;
    default:
        return false;
    }
}

// One row of sqlite_master.
struct SchemaEntry
{
    QString type;
    QString name;
    QString sql;
    std::optional<quint32> root;
    // The table it belongs to (its own name for a table).
    QString table;
};

std::optional<SchemaEntry> schemaEntryOf(const Row &row)
{
    if (row.values.size() != 5)
        return std::nullopt;
    const auto *type = std::get_if<QString>(&row.values[0]);
    const auto *name = std::get_if<QString>(&row.values[1]);
    if (!type || !name || name->isEmpty() || !std::holds_alternative<QString>(row.values[2]))
        return std::nullopt;
    static const QStringList kTypes{QStringLiteral("table"), QStringLiteral("index"), QStringLiteral("view"),
                                    QStringLiteral("trigger")};
    if (!kTypes.contains(*type))
        return std::nullopt;
    SchemaEntry entry{*type, *name, {}, std::nullopt, std::get<QString>(row.values[2])};
    if (const auto *root = std::get_if<qint64>(&row.values[3])) {
        if (*root < 0 || *root > 0xffffffffLL)
            return std::nullopt;
        if (*root > 0)
            entry.root = quint32(*root);
    } else if (!isSqlNull(row.values[3])) {
        return std::nullopt;
    }
    if (const auto *sql = std::get_if<QString>(&row.values[4]))
        entry.sql = *sql;
    else if (!isSqlNull(row.values[4]))
        return std::nullopt;
    return entry;
}

// The only stored definitions the salvage runs: our library has tables and
// indexes, never views or triggers, and a definition is one statement.
bool isTableDefinition(const QString &sql)
{
    return sql.simplified().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive);
}

bool isIndexDefinition(const QString &sql)
{
    const QString text = sql.simplified();
    return text.startsWith(QLatin1String("CREATE INDEX"), Qt::CaseInsensitive)
           || text.startsWith(QLatin1String("CREATE UNIQUE INDEX"), Qt::CaseInsensitive);
}

struct Column
{
    QString name;
    QString type;
    bool notNull = false;
    bool rowidAlias = false;
};

// Whether a value read from a damaged page can be a value of the column:
// how stray pages are matched to their table.
bool fitsColumn(const Column &column, const SqlValue &value)
{
    if (column.rowidAlias)
        return isSqlNull(value) || std::holds_alternative<qint64>(value);
    if (isSqlNull(value))
        return !column.notNull;
    const QString type = column.type.toUpper();
    if (type.contains(QLatin1String("INT")))
        return std::holds_alternative<qint64>(value);
    if (type.contains(QLatin1String("CHAR")) || type.contains(QLatin1String("CLOB")) || type.contains(QLatin1String("TEXT")))
        return std::holds_alternative<QString>(value);
    if (type.contains(QLatin1String("BLOB")))
        return std::holds_alternative<QByteArray>(value);
    if (type.contains(QLatin1String("REAL")) || type.contains(QLatin1String("FLOA")) || type.contains(QLatin1String("DOUB")))
        return std::holds_alternative<double>(value) || std::holds_alternative<qint64>(value);
    return true;
}

using Layout = std::vector<Column>;

bool fitsLayout(const Layout &layout, const Row &row)
{
    if (row.values.empty() || row.values.size() > layout.size())
        return false;
    for (size_t i = 0; i < row.values.size(); ++i) {
        if (!fitsColumn(layout[i], row.values[i]))
            return false;
    }
    return true;
}

// Whether two layouts give the first `width` values of a record the same
// columns.
bool sameFirstColumns(const Layout &a, const Layout &b, size_t width)
{
    if (a.size() < width || b.size() < width)
        return false;
    for (size_t i = 0; i < width; ++i) {
        if (a[i].name != b[i].name)
            return false;
    }
    return true;
}

// A value of a key, as text that tells its type.
QString keyText(const SqlValue &value)
{
    if (const auto *number = std::get_if<qint64>(&value))
        return QLatin1Char('i') + QString::number(*number);
    if (const auto *real = std::get_if<double>(&value))
        return QLatin1Char('r') + QString::number(*real, 'g', 17);
    if (const auto *text = std::get_if<QString>(&value))
        return QLatin1Char('t') + *text;
    if (const auto *blob = std::get_if<QByteArray>(&value))
        return QLatin1Char('b') + QString::fromLatin1(blob->toHex());
    return QStringLiteral("n");
}

// The rows of sqlite_master that can be read: its tree's, and where pages
// of it are lost, those of the leaves it left behind. Adds the pages read to
// reached and those its tree lost to lost; complete tells whether the tree
// was read whole.
std::vector<SchemaEntry> readSchema(const SqlitePageReader &reader, QSet<quint32> &reached, QSet<quint32> &lost,
                                    bool &complete)
{
    const SqlitePageReader::TreeRead master = reader.readTable(1);
    reached.unite(master.pages);
    lost.unite(master.lost);
    complete = master.complete() && !master.rows.empty();
    std::vector<Row> rows = master.rows;
    if (!complete) {
        for (const quint32 leaf : reader.strayLeaves(reached)) {
            QSet<quint32> pages;
            std::vector<Row> leafRows = reader.readLeaf(leaf, nullptr, &pages);
            if (leafRows.empty() || !std::all_of(leafRows.begin(), leafRows.end(), [](const Row &row) {
                    return schemaEntryOf(row).has_value();
                }))
                continue;
            reached.unite(pages);
            rows.insert(rows.end(), leafRows.begin(), leafRows.end());
        }
    }
    std::vector<SchemaEntry> entries;
    QSet<QString> names;
    for (const Row &row : rows) {
        if (auto entry = schemaEntryOf(row); entry && !names.contains(entry->name)) {
            names.insert(entry->name);
            entries.push_back(*entry);
        }
    }
    return entries;
}

// Whether a row can be one of setting_entries (a key, and a text or none).
bool isSettingRow(const Row &row)
{
    return row.values.size() == 2 && std::holds_alternative<QString>(row.values[0])
           && (std::holds_alternative<QString>(row.values[1]) || isSqlNull(row.values[1]));
}

// A table of the new file and what became of its rows.
struct Table
{
    QString name;
    std::optional<quint32> root;
    // Its columns in the new file.
    std::vector<Column> columns;
    // The orders in which the damaged file may store its rows' values: the
    // stored definition's when it was read, else each order the table had
    // in some version (a migrated table keeps its older columns first).
    std::vector<Layout> layouts;
    // The layouts the rows matched so far leave possible.
    std::vector<size_t> possible;
    // Pages or rows could not be read, or where its rows are is not known.
    bool incomplete = false;
    qint64 failedRows = 0;
    // Its schema row was lost: its rows are found on stray leaves only.
    bool rootLost = false;
    // A stray leaf given to it had cells that could not be read.
    bool strayCellsLost = false;
    // Rows from stray leaves were kept that no index of the table could
    // tell from deleted ones.
    bool strayRowsUnchecked = false;
    qint64 strayRowsDeleted = 0;

    // The layouts, of those still possible, that every row fits.
    std::vector<size_t> fitting(const std::vector<Row> &rows) const
    {
        std::vector<size_t> found;
        for (const size_t at : possible) {
            if (std::all_of(rows.begin(), rows.end(), [&](const Row &row) { return fitsLayout(layouts[at], row); }))
                found.push_back(at);
        }
        return found;
    }
};

// The copies a library keeps of its rows, made again where one was lost.
// Each statement fills in only the rows missing from its table.
struct CopyStatement
{
    const char *table;
    QStringList needs;
    const char *sql;
};

const CopyStatement kCopies[] = {
    // A book's row from its sync record and, when there, its local record.
    {"books",
     {QStringLiteral("books"), QStringLiteral("book_sync_records"), QStringLiteral("book_local_records")},
     "INSERT INTO books (uuid, user_id, title, author, description, publisher, publish_date, language,\n"
     "  file_path, cover_path, format, tags, created_at, last_read_at, progress, rate, tts_location,\n"
     "  is_synced, cloud_id, collection, import_status, is_pinned, custom_toc_json)\n"
     "SELECT s.uuid, s.user_id, s.title, s.author, s.description, s.publisher, s.publish_date, s.language,\n"
     "  coalesce(l.file_path, ''), l.cover_path, s.format, s.tags, s.created_at, s.last_read_at, s.progress,\n"
     "  s.rate, s.tts_location, s.is_synced, s.cloud_file_id, s.collection, l.import_status, s.is_pinned,\n"
     "  s.custom_toc_json\n"
     "FROM book_sync_records s LEFT JOIN book_local_records l ON l.book_uuid = s.uuid\n"
     "WHERE s.is_deleted = 0 AND NOT EXISTS (SELECT 1 FROM books b WHERE b.uuid = s.uuid)"},
    {"book_sync_records",
     {QStringLiteral("books"), QStringLiteral("book_sync_records")},
     "INSERT INTO book_sync_records (uuid, user_id, title, author, description, publisher, publish_date,\n"
     "  language, format, tags, created_at, last_read_at, progress, rate, tts_location, cloud_file_id,\n"
     "  update_time, is_deleted, is_synced, collection, is_pinned, custom_toc_json)\n"
     "SELECT uuid, user_id, title, author, description, publisher, publish_date, language, format, tags,\n"
     "  created_at, last_read_at, progress, rate, tts_location, cloud_id, created_at, 0, is_synced,\n"
     "  collection, is_pinned, custom_toc_json\n"
     "FROM books b WHERE NOT EXISTS (SELECT 1 FROM book_sync_records s WHERE s.uuid = b.uuid)"},
    {"book_local_records",
     {QStringLiteral("books"), QStringLiteral("book_local_records")},
     "INSERT INTO book_local_records (book_uuid, user_id, file_path, cover_path, is_file_available,\n"
     "  import_status, legacy_is_synced, created_at, updated_at)\n"
     "SELECT uuid, user_id, file_path, cover_path,\n"
     "  CASE WHEN file_path IS NULL OR file_path = '' THEN 0 ELSE 1 END, import_status, is_synced,\n"
     "  created_at, created_at\n"
     "FROM books b WHERE NOT EXISTS (SELECT 1 FROM book_local_records l WHERE l.book_uuid = b.uuid)"},
    {"highlight_sync_records",
     {QStringLiteral("annotations"), QStringLiteral("highlight_sync_records")},
     "INSERT INTO highlight_sync_records (uuid, user_id, book_uuid, page_number, content_id, type, color,\n"
     "  highlighted_text, note_content, start_node_id, start_offset, end_node_id, end_offset,\n"
     "  location_data, created_at, update_time, is_deleted)\n"
     "SELECT id, user_id, book_uuid, page_number, content_id, type, color, highlighted_text, note_content,\n"
     "  start_node_id, start_offset, end_node_id, end_offset, location_data, created_at, updated_at,\n"
     "  is_deleted\n"
     "FROM annotations a WHERE NOT EXISTS (SELECT 1 FROM highlight_sync_records h WHERE h.uuid = a.id)"},
    {"annotations",
     {QStringLiteral("annotations"), QStringLiteral("highlight_sync_records")},
     "INSERT INTO annotations (id, user_id, book_uuid, page_number, content_id, type, color,\n"
     "  highlighted_text, note_content, start_node_id, start_offset, end_node_id, end_offset,\n"
     "  location_data, created_at, updated_at, is_deleted)\n"
     "SELECT uuid, user_id, book_uuid, page_number, content_id, type, color, highlighted_text,\n"
     "  note_content, start_node_id, start_offset, end_node_id, end_offset, location_data, created_at,\n"
     "  update_time, is_deleted\n"
     "FROM highlight_sync_records h WHERE NOT EXISTS (SELECT 1 FROM annotations a WHERE a.id = h.uuid)"},
};

// The columns a row made again from its copies gets no value for, as no
// copy holds them (every other column is taken from a copy), with when a
// row had a value there: a row left without it is counted as not recovered
// where it did. A column not named here (one added after this list) is
// counted wherever it is left empty.
struct RefilledColumn
{
    const char *table;
    const char *column;
    // An SQL condition on the row made again (as r) that says it had a
    // value; null: never counted (state the program makes again, or
    // counted by the books' own rules).
    const char *had;
};

const RefilledColumn kRefilledColumns[] = {
    // Counted by _completeRebuiltBooks, which looks for them beside the
    // book's file first.
    {"books", "source_md5", nullptr},
    {"books", "import_error", nullptr},
    // Set together when a book's file is uploaded or pulled: a book whose
    // cloud id came back had them. The step that split a library older than
    // the stored digests into sync records wrote the path and the format
    // only; a book without a source MD5 may be one of those, so its size
    // and status are not known to have been there.
    {"book_sync_records", "cloud_file_path", "r.cloud_file_id IS NOT NULL"},
    {"book_sync_records", "cloud_file_size",
     "r.cloud_file_id IS NOT NULL AND EXISTS (SELECT 1 FROM books b WHERE b.uuid = r.uuid AND b.source_md5 IS NOT NULL)"},
    {"book_sync_records", "cloud_file_format", "r.cloud_file_id IS NOT NULL"},
    {"book_sync_records", "cloud_file_status",
     "r.cloud_file_id IS NOT NULL AND EXISTS (SELECT 1 FROM books b WHERE b.uuid = r.uuid AND b.source_md5 IS NOT NULL)"},
    // The reader's caches and screen state, made again when the book opens.
    {"book_local_records", "cache_path", nullptr},
    {"book_local_records", "ui_state_json", nullptr},
    {"book_local_records", "storage_state_json", nullptr},
    // Nothing the program does reads it, and signing out clears it.
    {"annotations", "server_timestamp", nullptr},
};

// The columns an INSERT of a copy statement names.
QStringList insertedColumns(const char *sql)
{
    const QString text = QString::fromLatin1(sql);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    const qsizetype close = text.indexOf(QLatin1Char(')'), open);
    QStringList columns;
    for (const QString &column : text.mid(open + 1, close - open - 1).split(QLatin1Char(',')))
        columns << column.trimmed();
    return columns;
}

// Which part of the library a table holds, and the table that holds a copy
// of the same rows (a part is whole when either was read whole).
struct TablePart
{
    const char *table;
    Part part;
    const char *copy;
};

const TablePart kTableParts[] = {
    {"books", Part::books, "book_sync_records"},
    {"book_sync_records", Part::books, "books"},
    // Its paths are made again from the books; what else it holds (the
    // state of the book's screens) is not worth a line of its own.
    {"book_local_records", Part::books, "books"},
    {"annotations", Part::highlights, "highlight_sync_records"},
    {"highlight_sync_records", Part::highlights, "annotations"},
    {"reading_session_records", Part::readingHistory, nullptr},
    {"dictionary_lookup_sync_records", Part::savedLookups, nullptr},
    {"ai_chat_session_records", Part::aiConversations, nullptr},
    {"agent_chat_threads", Part::aiConversations, nullptr},
    {"mentioned_books", Part::bookMentions, nullptr},
    {"book_name_extractions", Part::bookMentions, nullptr},
    {"setting_entries", Part::settings, nullptr},
    {"annotation_embeddings", Part::searchIndex, nullptr},
    {"chapter_embeddings", Part::searchIndex, nullptr},
    {"book_metadata_embeddings", Part::searchIndex, nullptr},
    {"chapter_resources", Part::searchIndex, nullptr},
    {"sync_dirty_records", Part::pendingSync, nullptr},
    {"sync_state_entries", Part::pendingSync, nullptr},
    {"book_op_logs", Part::pendingSync, nullptr},
};

// The folder of a book's own files, named by its uuid; empty for a uuid
// that names no folder there.
QString bookFolderIn(const QString &booksFolder, const QString &uuid)
{
    if (booksFolder.isEmpty() || uuid.isEmpty() || uuid.contains(QLatin1Char('/')) || uuid.startsWith(QLatin1Char('.')))
        return {};
    return QDir(booksFolder).filePath(uuid);
}

// Where the file of a book whose row was made again lies: the book's own
// folder holds it as book.epub or book.pdf (MOBI books are kept converted).
QString bookFileIn(const QString &booksFolder, const QString &uuid)
{
    if (bookFolderIn(booksFolder, uuid).isEmpty())
        return {};
    const QDir folder(bookFolderIn(booksFolder, uuid));
    for (const char *name : {"book.epub", "book.pdf"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

// The new file must be on the disk before the journal says it is there.
void syncFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw DatabaseError(QStringLiteral("Cannot sync %1: ").arg(path) + file.errorString(), SQLITE_IOERR_FSYNC, path);
    if (::fsync(file.handle()) != 0) {
        const int error = errno;
        throw DatabaseError(QStringLiteral("Cannot sync %1: ").arg(path) + qt_error_string(error),
                            SQLITE_IOERR_FSYNC, path);
    }
}

qint64 countOfSalvaged(SqliteConnection &connection, const QString &sql, const std::vector<SqlValue> &args = {})
{
    try {
        const auto rows = connection.select(sql, args);
        if (rows.empty() || rows.front().values().empty())
            return 0;
        const auto *count = std::get_if<qint64>(&rows.front().values().front());
        return count ? *count : 0;
    } catch (const DatabaseError &error) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: not counted: ") + error.message();
        return 0;
    }
}

class Salvage
{
public:
    Salvage(const QString &damaged, const QString &target, const QString &booksFolder,
            const LibrarySalvage::StopRequested &stopRequested)
        : _reader(damaged)
        , _damaged(damaged)
        , _target(target)
        , _booksFolder(booksFolder)
        , _stopRequested(stopRequested)
    {
    }

    LibraryRecovery run()
    {
        _stopIfAsked();
        _readSchema();
        if (_entries.empty() && !_strayRowsExist()) {
            qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: nothing readable in the damaged file");
            return {};
        }
        {
            SqliteConnection to(_target);
            to.executeScript(QStringLiteral("PRAGMA journal_mode=OFF; BEGIN;"));
            _stopIfAsked();
            _createTables(to);
            _copyTrees(to);
            _copyStrayLeaves(to);
            _stopIfAsked();
            _settleLostRoots();
            if (_rowsRead == 0) {
                to.executeScript(QStringLiteral("ROLLBACK;"));
                qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: no row of the damaged file could be read");
                return {};
            }
            _carryCounters(to);
            QHash<QString, qint64> largestRead;
            for (const CopyStatement &copy : kCopies) {
                const QString table = QString::fromLatin1(copy.table);
                if (_hasTable(table))
                    largestRead.insert(table, _largestRowid(to, table));
            }
            _makeCopiesAgain(to);
            _stopIfAsked();
            _fillBookFiles(to);
            _completeRebuiltBooks(to, largestRead.value(QStringLiteral("books")));
            _countRefilledColumns(to, largestRead);
            _stopIfAsked();
            _createIndexes(to);
            to.setUserVersion(_reader.hasHeader() ? _reader.userVersion() : AppDatabase::kSchemaVersion);
            to.executeScript(QStringLiteral("COMMIT;"));
            _count(to);
        }
        syncFile(_target);
        _recovery.schemaRead = true;
        return _recovery;
    }

private:
    // Thrown outside the writes' own error handling, which would take it for
    // a row that failed.
    void _stopIfAsked() const
    {
        if (_stopRequested && _stopRequested())
            throw DatabaseError(QStringLiteral("The repair of %1 was stopped").arg(_damaged), SQLITE_INTERRUPT, _target);
    }

    void _readSchema()
    {
        _entries = readSchema(_reader, _reached, _lostOfTrees, _masterComplete);
        _rowsRead += qint64(_entries.size());
    }

    bool _strayRowsExist() const { return !_reader.strayLeaves(_reached).empty(); }

    void _createTables(SqliteConnection &to)
    {
        QHash<QString, QString> ownDefinitions;
        QStringList ownOrder;
        {
            // The program's own definitions, for the tables whose schema row
            // was lost and for stored ones that do not parse.
            AppDatabase own(QueryExecutor::forFile(QString()));
            for (const TableDescriptor *table : own.allSchemaEntities()) {
                ownDefinitions.insert(table->actualTableName(), table->createTableSql());
                ownOrder << table->actualTableName();
            }
        }
        QStringList made;
        auto make = [&](const QString &name, const QString &sql, std::optional<quint32> root) {
            QString used = sql;
            bool created = false;
            for (int attempt = 0; attempt < 2 && !created; ++attempt) {
                if (used.isEmpty() || !isTableDefinition(used)) {
                    used = ownDefinitions.value(name);
                    continue;
                }
                try {
                    to.execute(used);
                    created = true;
                } catch (const DatabaseError &error) {
                    if (isTargetFailure(error, _target))
                        throw;
                    qCWarning(lcDatabase).noquote()
                        << QStringLiteral("Recovery: the definition of %1 was not used: ").arg(name) + error.message();
                    used = used == ownDefinitions.value(name) ? QString() : ownDefinitions.value(name);
                }
            }
            if (!created) {
                _recovery.incompleteTables << name;
                return;
            }
            made << name;
            Table table{name, root, _columnsOf(to, name), {}, {}};
            if (root && used == sql) {
                // Made by its stored definition: the rows' layout.
                table.layouts.push_back(table.columns);
            } else {
                QStringList declared;
                for (const Column &column : table.columns)
                    declared << column.name;
                for (const QStringList &order : StoredLayout::candidates(name, declared, _fileVersion())) {
                    Layout layout;
                    for (const QString &column : order) {
                        const auto at = std::find_if(table.columns.begin(), table.columns.end(),
                                                     [&](const Column &c) { return c.name == column; });
                        layout.push_back(*at);
                    }
                    table.layouts.push_back(layout);
                }
                if (table.layouts.empty())
                    table.layouts.push_back(table.columns);
            }
            for (size_t at = 0; at < table.layouts.size(); ++at)
                table.possible.push_back(at);
            // A table whose schema row was lost: its rows can only come from
            // stray pages, and whether all of them did is known only once
            // they have been given out (_settleLostRoots).
            table.rootLost = !root.has_value();
            table.incomplete = table.rootLost;
            _tables.push_back(table);
        };
        for (const SchemaEntry &entry : _entries) {
            if (entry.type != u"table" || entry.name.startsWith(QLatin1String("sqlite_")))
                continue;
            make(entry.name, entry.sql, entry.root);
        }
        if (!_masterComplete) {
            for (const QString &name : ownOrder) {
                if (!made.contains(name))
                    make(name, ownDefinitions.value(name), std::nullopt);
            }
        }
    }

    // The schema version of the damaged file: of its header, else today's.
    int _fileVersion() const
    {
        return _reader.hasHeader() && _reader.userVersion() > 0 ? _reader.userVersion() : AppDatabase::kSchemaVersion;
    }

    static std::vector<Column> _columnsOf(SqliteConnection &to, const QString &table)
    {
        std::vector<Column> columns;
        int keyColumns = 0;
        for (const QueryRow &row : to.select(QStringLiteral("PRAGMA table_info(%1)").arg(salvageQuoted(table)))) {
            Column column{row.readString(QStringLiteral("name")), row.readString(QStringLiteral("type")),
                          row.readInt(QStringLiteral("notnull")) != 0, false};
            if (row.readInt(QStringLiteral("pk")) > 0) {
                ++keyColumns;
                column.rowidAlias = column.type.compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
            }
            columns.push_back(column);
        }
        if (keyColumns != 1) {
            for (Column &column : columns)
                column.rowidAlias = false;
        }
        return columns;
    }

    // The column a table's rows carry the time of their last change in.
    static QString _changedAtColumn(const Table &table)
    {
        for (const char *name : {"updated_at", "update_time"}) {
            const QString column = QString::fromLatin1(name);
            if (std::any_of(table.columns.begin(), table.columns.end(), [&](const Column &c) { return c.name == column; }))
                return column;
        }
        return {};
    }

    // Writes rows into table, each value into the column layout stores it
    // in; answers how many were kept. A row replaces one with the same key
    // (a broken unique index let two rows share it; a freed page kept an
    // old copy of a row) when it was changed later: the copy changed last
    // is the row's live one, whichever page was read first. On a tie a row
    // from a tree replaces (the later one, as a replace would); a stray row
    // never does, nor one of a table that keeps no time of change.
    qint64 _insert(SqliteConnection &to, Table &table, const Layout &layout, const std::vector<Row> &rows, bool stray)
    {
        const QString changedAt = _changedAtColumn(table);
        qint64 kept = 0;
        for (const Row &row : rows) {
            // A row from a damaged page is kept only when it could be one of
            // the table's rows.
            if (row.values.size() > layout.size() || (row.suspect && !fitsLayout(layout, row))) {
                ++table.failedRows;
                continue;
            }
            _noteOlderSyncRecord(table, layout, row);
            QStringList names{QStringLiteral("rowid")};
            QStringList marks{QStringLiteral("?")};
            std::vector<SqlValue> values{row.rowid};
            for (size_t i = 0; i < row.values.size(); ++i) {
                names << salvageQuoted(layout[i].name);
                marks << QStringLiteral("?");
                values.push_back(layout[i].rowidAlias ? SqlValue(row.rowid) : row.values[i]);
            }
            QString sql;
            if (!changedAt.isEmpty()) {
                QStringList updates;
                for (const QString &name : std::as_const(names))
                    updates << name + QStringLiteral(" = excluded.") + name;
                const QString stamp = salvageQuoted(changedAt);
                const QString newer = stray ? QStringLiteral("(%1.%2 IS NULL AND excluded.%2 IS NOT NULL) OR excluded.%2 > %1.%2")
                                            : QStringLiteral("%1.%2 IS NULL OR excluded.%2 >= %1.%2");
                sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT DO UPDATE SET %4 WHERE %5")
                          .arg(salvageQuoted(table.name), names.join(QStringLiteral(", ")),
                               marks.join(QStringLiteral(", ")), updates.join(QStringLiteral(", ")),
                               newer.arg(salvageQuoted(table.name), stamp));
            } else {
                sql = QStringLiteral("INSERT OR %1 INTO %2 (%3) VALUES (%4)")
                          .arg(stray ? QStringLiteral("IGNORE") : QStringLiteral("REPLACE"), salvageQuoted(table.name),
                               names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
            }
            try {
                if (to.execute(sql, values) > 0)
                    ++kept;
                else if (!stray && changedAt.isEmpty())
                    ++table.failedRows;
            } catch (const DatabaseError &error) {
                if (isTargetFailure(error, _target))
                    throw;
                ++table.failedRows;
            }
        }
        return kept;
    }

    void _copyTrees(SqliteConnection &to)
    {
        for (Table &table : _tables) {
            if (!table.root)
                continue;
            // Written a leaf page at a time, as read: a table is never held
            // whole.
            const SqlitePageReader::TreeRead read = _reader.readTable(*table.root, [&](std::vector<Row> &&rows) {
                _rowsRead += qint64(rows.size());
                _stopIfAsked();
                _insert(to, table, table.layouts.back(), rows, false);
            });
            _reached.unite(read.pages);
            _lostOfTrees.unite(read.lost);
            if (!read.complete()) {
                table.incomplete = true;
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: %1: %2 pages and %3 rows could not be read")
                           .arg(table.name)
                           .arg(read.lostPages)
                           .arg(read.lostCells);
            }
        }
        // The counters: read now, while their pages are known, and written
        // after the rows (inserting rows moves them on by themselves).
        for (const SchemaEntry &entry : _entries) {
            if (entry.name == u"sqlite_sequence" && entry.root) {
                const SqlitePageReader::TreeRead read = _reader.readTable(*entry.root);
                _reached.unite(read.pages);
                _lostOfTrees.unite(read.lost);
                _counters = read.rows;
            }
        }
    }

    void _copyStrayLeaves(SqliteConnection &to)
    {
        std::vector<Table *> candidates;
        for (Table &table : _tables) {
            if (table.incomplete)
                candidates.push_back(&table);
        }
        // The counters' page, when the schema row that named it was lost.
        bool countersLost = !_masterComplete && std::none_of(_entries.begin(), _entries.end(), [](const SchemaEntry &e) {
            return e.name == u"sqlite_sequence";
        });
        if (candidates.empty() && !countersLost)
            return;
        // Leaves whose rows more than one layout of their table fits, each
        // giving their values other columns: written once the table's other
        // leaves have told which layout it has.
        std::vector<std::pair<Table *, quint32>> undecided;
        for (const quint32 leaf : _reader.strayLeaves(_reached)) {
            _stopIfAsked();
            int lostCells = 0;
            QSet<quint32> pages;
            const std::vector<Row> rows = _reader.readLeaf(leaf, &lostCells, &pages);
            if (rows.empty())
                continue;
            if (countersLost && _areCounters(rows)) {
                countersLost = false;
                _counters = rows;
                _reached.unite(pages);
                continue;
            }
            // The table whose columns the rows fill exactly, else the one
            // whose first columns they fit (rows written before a column was
            // added are shorter).
            size_t widest = 0;
            for (const Row &row : rows)
                widest = std::max(widest, row.values.size());
            std::vector<std::pair<Table *, std::vector<size_t>>> fitting;
            std::vector<std::pair<Table *, std::vector<size_t>>> exact;
            for (Table *table : candidates) {
                std::vector<size_t> layouts = table->fitting(rows);
                if (layouts.empty())
                    continue;
                fitting.emplace_back(table, layouts);
                std::erase_if(layouts, [&](size_t at) { return table->layouts[at].size() != widest; });
                if (!layouts.empty())
                    exact.emplace_back(table, layouts);
            }
            if (!exact.empty())
                fitting = exact;
            if (fitting.size() != 1) {
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: page %1 (%2 rows) fits %3 of the damaged tables and is left out")
                           .arg(leaf)
                           .arg(rows.size())
                           .arg(fitting.size());
                continue;
            }
            Table &table = *fitting.front().first;
            table.possible = fitting.front().second;
            table.strayCellsLost = table.strayCellsLost || lostCells > 0;
            _reached.unite(pages);
            _rowsRead += qint64(rows.size());
            if (!_decided(table, widest)) {
                undecided.emplace_back(&table, leaf);
                continue;
            }
            _insertStray(to, table, table.layouts[table.possible.back()], rows, leaf);
        }
        for (const auto &[table, leaf] : undecided) {
            _stopIfAsked();
            const std::vector<Row> rows = _reader.readLeaf(leaf);
            std::vector<size_t> layouts = table->fitting(rows);
            if (layouts.empty())
                layouts = table->possible;
            // Still more than one: the newest, the order a table made at the
            // file's own version has.
            _insertStray(to, *table, table->layouts[layouts.back()], rows, leaf);
        }
    }

    // A table whose schema row was lost got its rows from the stray leaves
    // that fit it; they are all of them when every page of the file is
    // known for what it is (no page could have held rows that no read
    // found, no leaf was left out) and none of its leaves lost a cell.
    // Only a reason to think rows lost says so; a proof SQLite cannot make
    // (its index, through a schema it cannot read) is no such reason.
    void _settleLostRoots()
    {
        if (std::none_of(_tables.begin(), _tables.end(), [](const Table &table) { return table.rootLost; }))
            return;
        const bool accounted = _reader.everyPageAccountedFor(QSet<quint32>(_reached).unite(_lostOfTrees));
        for (Table &table : _tables) {
            if (table.rootLost)
                table.incomplete = !accounted || table.strayCellsLost;
        }
        if (!accounted)
            qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: pages of the file are unknown; tables whose "
                                                           "schema rows were lost may miss rows");
    }

    // Whether rows are those of sqlite_sequence: a table's name and a count.
    bool _areCounters(const std::vector<Row> &rows) const
    {
        return std::all_of(rows.begin(), rows.end(), [this](const Row &row) {
            if (row.suspect || row.values.size() != 2 || !std::holds_alternative<qint64>(row.values[1]))
                return false;
            const auto *name = std::get_if<QString>(&row.values[0]);
            return name && _hasTable(*name);
        });
    }

    // Whether the layouts still possible for table agree on the columns of a
    // record's first width values.
    static bool _decided(const Table &table, size_t width)
    {
        const Layout &last = table.layouts[table.possible.back()];
        return std::all_of(table.possible.begin(), table.possible.end(),
                           [&](size_t at) { return sameFirstColumns(table.layouts[at], last, width); });
    }

    void _insertStray(SqliteConnection &to, Table &table, const Layout &layout, const std::vector<Row> &rows,
                      quint32 leaf)
    {
        const qint64 kept = _insert(to, table, layout, _liveOnly(to, table, layout, rows, leaf), true);
        qCInfo(lcDatabase).noquote()
            << QStringLiteral("Recovery: %1 rows of %2 found on page %3").arg(kept).arg(table.name).arg(leaf);
    }

    void _carryCounters(SqliteConnection &to)
    {
        for (const Row &row : _counters) {
            if (row.values.size() != 2)
                continue;
            const auto *name = std::get_if<QString>(&row.values[0]);
            const auto *seq = std::get_if<qint64>(&row.values[1]);
            const bool known = name && std::any_of(_tables.begin(), _tables.end(),
                                                   [&](const Table &table) { return table.name == *name; });
            if (!known || !seq)
                continue;
            try {
                to.execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?"), {*name});
                to.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, max(?, "
                                          "(SELECT ifnull(max(rowid), 0) FROM %1)))")
                               .arg(salvageQuoted(*name)),
                           {*name, *seq});
            } catch (const DatabaseError &error) {
                if (isTargetFailure(error, _target))
                    throw;
                qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: counter of %1 not carried: ").arg(*name)
                                                       + error.message();
            }
        }
    }

    bool _hasTable(const QString &name) const
    {
        return std::any_of(_tables.begin(), _tables.end(), [&](const Table &table) { return table.name == name; });
    }

    // Whether a table may lack rows it had: pages or rows of it could not be
    // read, or where its rows are was not known for all of its pages.
    bool _mayLackRows(const QString &name) const
    {
        return std::any_of(_tables.begin(), _tables.end(), [&](const Table &table) {
            return table.name == name && (table.incomplete || table.failedRows > 0);
        });
    }

    void _makeCopiesAgain(SqliteConnection &to)
    {
        for (const CopyStatement &copy : kCopies) {
            if (!std::all_of(copy.needs.begin(), copy.needs.end(), [this](const QString &t) { return _hasTable(t); }))
                continue;
            const QString table = QString::fromLatin1(copy.table);
            // A book's sync and local records read whole lack nothing: a
            // book without one never had it (a book of another device, of
            // an older version). The books and a highlight's two tables
            // are copies of each other, each filled from the other.
            if ((table == u"book_sync_records" || table == u"book_local_records") && !_mayLackRows(table))
                continue;
            try {
                const int made = to.execute(QString::fromLatin1(copy.sql));
                if (made > 0) {
                    _recovery.rebuilt[table] += made;
                    qCInfo(lcDatabase).noquote()
                        << QStringLiteral("Recovery: %1 rows of %2 made again from their copies").arg(made).arg(table);
                }
            } catch (const DatabaseError &error) {
                if (isTargetFailure(error, _target))
                    throw;
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: rows of %1 not made again: ").arg(table) + error.message();
            }
        }
    }

    // A book whose row was made again without its local record still has
    // its file in its folder.
    void _fillBookFiles(SqliteConnection &to)
    {
        if (!_hasTable(QStringLiteral("books")) || _booksFolder.isEmpty())
            return;
        try {
            const auto rows = to.select(QStringLiteral("SELECT uuid FROM books WHERE file_path = ''"));
            for (const QueryRow &row : rows) {
                const QString uuid = row.readString(QStringLiteral("uuid"));
                const QString file = bookFileIn(_booksFolder, uuid);
                if (file.isEmpty())
                    continue;
                to.execute(QStringLiteral("UPDATE books SET file_path = ? WHERE uuid = ?"), {file, uuid});
                if (_hasTable(QStringLiteral("book_local_records"))) {
                    to.execute(QStringLiteral("UPDATE book_local_records SET file_path = ?, is_file_available = 1 "
                                              "WHERE book_uuid = ? AND (file_path IS NULL OR file_path = '')"),
                               {file, uuid});
                }
            }
        } catch (const DatabaseError &error) {
            if (isTargetFailure(error, _target))
                throw;
            qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: books' files not found again: ") + error.message();
        }
    }

    static qint64 _largestRowid(SqliteConnection &to, const QString &table)
    {
        try {
            const auto rows = to.select(QStringLiteral("SELECT ifnull(max(rowid), 0) FROM %1").arg(salvageQuoted(table)));
            return rows.empty() ? 0 : std::get<qint64>(rows.front().values().front());
        } catch (const DatabaseError &) {
            return 0;
        }
    }

    // A record of a book's sync table stored with fewer values than its
    // table has columns was last written by an older version, one that did
    // not keep every column in step with the books row.
    void _noteOlderSyncRecord(const Table &table, const Layout &layout, const Row &row)
    {
        if (table.name != u"book_sync_records" || row.values.size() >= layout.size())
            return;
        const auto uuidAt = std::find_if(layout.begin(), layout.end(), [](const Column &c) { return c.name == u"uuid"; });
        const size_t at = size_t(uuidAt - layout.begin());
        const auto *uuid = at < row.values.size() ? std::get_if<QString>(&row.values[at]) : nullptr;
        if (!uuid)
            return;
        QSet<QString> lacking;
        for (size_t i = row.values.size(); i < layout.size(); ++i)
            lacking.insert(layout[i].name);
        _olderSyncRecords.insert(*uuid, lacking);
    }

    // A book made again from its sync and local records lacks what only its
    // books row held. Its cover and the MD5 of the file it was imported
    // from are found in its folder (the import keeps the MD5 there); a PDF
    // is kept as it was imported, so its own digest is the source's, and
    // a source-md5 file that disagrees with it is not trusted but counted.
    // A column no copy holds is counted only where the book had it: a book
    // of the account that never had a file here (its local record names
    // none) had neither a file nor a source MD5; a book's cloud id is known lost where its sync record says it is in
    // the cloud, its place read aloud where that record, written by an
    // older version that knew the column, may lag a book that was read.
    void _completeRebuiltBooks(SqliteConnection &to, qint64 booksRead)
    {
        if (!_hasTable(QStringLiteral("books")))
            return;
        QHash<QString, qint64> &missing = _recovery.columnsNotRecovered;
        // Every book of the account has a local record (a pull makes one
        // without a file): one that names no file says the book never had
        // one here.
        const QString withoutFile = _hasTable(QStringLiteral("book_local_records"))
                                        ? QStringLiteral("EXISTS (SELECT 1 FROM book_local_records l WHERE l.book_uuid = "
                                                         "b.uuid AND (l.file_path IS NULL OR l.file_path = ''))")
                                        : QStringLiteral("0");
        // The step that split a library older than the stored digests into
        // sync and local records wrote the book's format and cloud id as its
        // cloud file's format and path; nothing else writes them so (an
        // upload stores the file's key as its path), and nothing but a sync
        // of the cloud file writes them over. Such a book had no source MD5
        // then, and one found for it later is kept in its folder.
        const QString beforeDigests = _hasTable(QStringLiteral("book_sync_records"))
                                          ? QStringLiteral("EXISTS (SELECT 1 FROM book_sync_records s WHERE s.uuid = "
                                                           "b.uuid AND s.cloud_file_format IS s.format AND "
                                                           "s.cloud_file_path IS s.cloud_file_id)")
                                          : QStringLiteral("0");
        // A book with no local record was last written by a version that
        // kept neither local records nor, beside the copy, its digest: the
        // copies cannot say whether its row had one.
        const QString hasLocal = _hasTable(QStringLiteral("book_local_records"))
                                     ? QStringLiteral("EXISTS (SELECT 1 FROM book_local_records l WHERE l.book_uuid = "
                                                      "b.uuid)")
                                     : QStringLiteral("0");
        try {
            const auto rows = to.select(QStringLiteral("SELECT uuid, format, file_path, cover_path, import_status, "
                                                       "cloud_id, tts_location, is_synced, progress, last_read_at, "
                                                       "%1 AS without_file, %2 AS before_digests, %3 AS has_local "
                                                       "FROM books b WHERE rowid > ?")
                                            .arg(withoutFile, beforeDigests, hasLocal),
                                        {booksRead});
            for (const QueryRow &row : rows) {
                const QString uuid = row.readString(QStringLiteral("uuid"));
                const QString format = row.readNullableString(QStringLiteral("format")).value_or(QString());
                const QString file = row.readNullableString(QStringLiteral("file_path")).value_or(QString());
                const QString folder = bookFolderIn(_booksFolder, uuid);
                const bool neverHadFile = file.isEmpty() && row.readInt(QStringLiteral("without_file")) != 0;
                if (file.isEmpty() && !neverHadFile)
                    ++missing[QStringLiteral("books.file_path")];
                if (row.readNullableString(QStringLiteral("import_status")) == u"failed")
                    ++missing[QStringLiteral("books.import_error")];
                if (!row.readNullableString(QStringLiteral("cover_path")) && !folder.isEmpty()) {
                    if (const QString cover = QDir(folder).filePath(QStringLiteral("cover.png"));
                        QFileInfo(cover).isFile()) {
                        to.execute(QStringLiteral("UPDATE books SET cover_path = ? WHERE uuid = ?"), {cover, uuid});
                    }
                }
                const std::optional<QString> kept =
                    folder.isEmpty() ? std::nullopt : BookFolders::readSourceMd5(folder);
                std::optional<QString> md5 = kept;
                if (format.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0 && QFileInfo(file).isFile()) {
                    if (const QString digest = HashUtils::md5HexOfFile(file); !digest.isEmpty()) {
                        if (kept && *kept != digest) {
                            ++_recovery.sourceMd5FilesDisagreeing;
                            qCWarning(lcDatabase).noquote()
                                << QStringLiteral("Recovery: the source-md5 file of the PDF %1 says %2, its file is %3; "
                                                  "the file's digest is kept")
                                       .arg(uuid, *kept, digest);
                        }
                        md5 = digest;
                    }
                }
                // The import that keeps the digest beside the copy also keeps
                // the file's name there, and writes both aside first: either
                // shows the book had a digest, whatever wrote its records.
                const bool folderShowsDigest =
                    !folder.isEmpty()
                    && (QFileInfo::exists(BookFolders::sourceNamePath(folder))
                        || QFileInfo::exists(BookFolders::sourceMd5Path(folder) + QStringLiteral(".part"))
                        || QFileInfo::exists(BookFolders::sourceNamePath(folder) + QStringLiteral(".part")));
                const bool hadDigest = row.readInt(QStringLiteral("has_local")) != 0 || folderShowsDigest;
                // Nothing writes beside a book while its library is
                // recovered: a write aside found now was cut short.
                if (!folder.isEmpty()) {
                    for (const QString &kept : {BookFolders::sourceMd5Path(folder), BookFolders::sourceNamePath(folder)})
                        QFile::remove(kept + QStringLiteral(".part"));
                }
                if (md5) {
                    to.execute(QStringLiteral("UPDATE books SET source_md5 = ? WHERE uuid = ?"), {*md5, uuid});
                } else if (format != u"aozora" && !neverHadFile && row.readInt(QStringLiteral("before_digests")) == 0
                           && hadDigest) {
                    // (An Aozora Bunko work never has one.)
                    ++missing[QStringLiteral("books.source_md5")];
                }
                if (!row.readNullableString(QStringLiteral("cloud_id")) && row.readInt(QStringLiteral("is_synced")) != 0)
                    ++missing[QStringLiteral("books.cloud_id")];
                const auto older = _olderSyncRecords.constFind(uuid);
                const SqlValue &progress = row.value(QStringLiteral("progress"));
                const bool read = !isSqlNull(row.value(QStringLiteral("last_read_at")))
                                  || (std::holds_alternative<double>(progress) && std::get<double>(progress) > 0)
                                  || (std::holds_alternative<qint64>(progress) && std::get<qint64>(progress) > 0);
                if (!row.readNullableString(QStringLiteral("tts_location")) && older != _olderSyncRecords.cend()
                    && !older->contains(QStringLiteral("tts_location")) && read)
                    ++missing[QStringLiteral("books.tts_location")];
            }
        } catch (const DatabaseError &error) {
            if (isTargetFailure(error, _target))
                throw;
            qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: rebuilt books not completed: ") + error.message();
        }
        for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Recovery: %1 of %2 rows made again could not be brought back").arg(it.key()).arg(it.value());
        }
    }

    // Every column that rows made again from their copies got no value for:
    // counted where the row had one (kRefilledColumns).
    void _countRefilledColumns(SqliteConnection &to, const QHash<QString, qint64> &largestRead)
    {
        for (const CopyStatement &copy : kCopies) {
            const QString table = QString::fromLatin1(copy.table);
            if (_recovery.rebuilt.value(table) == 0)
                continue;
            const QStringList filled = insertedColumns(copy.sql);
            try {
                for (const QueryRow &info :
                     to.select(QStringLiteral("PRAGMA table_info(%1)").arg(salvageQuoted(table)))) {
                    const QString column = info.readString(QStringLiteral("name"));
                    if (filled.contains(column) || info.readInt(QStringLiteral("pk")) != 0
                        || info.readInt(QStringLiteral("notnull")) != 0)
                        continue;
                    const auto known = std::find_if(std::begin(kRefilledColumns), std::end(kRefilledColumns),
                                                    [&](const RefilledColumn &c) {
                                                        return table == QLatin1String(c.table)
                                                               && column == QLatin1String(c.column);
                                                    });
                    if (known != std::end(kRefilledColumns) && !known->had)
                        continue;
                    const QString had =
                        known != std::end(kRefilledColumns) ? QString::fromLatin1(known->had) : QStringLiteral("1");
                    const auto rows = to.select(QStringLiteral("SELECT count(*) AS lacking FROM %1 r WHERE r.rowid > ? "
                                                               "AND r.%2 IS NULL AND (%3)")
                                                    .arg(salvageQuoted(table), salvageQuoted(column), had),
                                                {largestRead.value(table)});
                    if (const qint64 lacking = rows.empty() ? 0 : rows.front().readInt(QStringLiteral("lacking")); lacking > 0) {
                        _recovery.columnsNotRecovered[table + QLatin1Char('.') + column] += lacking;
                        qCWarning(lcDatabase).noquote()
                            << QStringLiteral("Recovery: %1.%2 of %3 rows made again could not be brought back")
                                   .arg(table, column)
                                   .arg(lacking);
                    }
                }
            } catch (const DatabaseError &error) {
                if (isTargetFailure(error, _target))
                    throw;
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: the columns of %1 made again not checked: ").arg(table) + error.message();
            }
        }
    }

    // An index of a table, as the damaged file's schema gives it.
    struct IndexOf
    {
        QString name;
        bool unique = false;
        QStringList columns;
        quint32 root = 0;
    };

    // The indexes of table whose pages can be looked for (their schema rows
    // were read), unique ones first. Their columns are asked of SQLite, on
    // the table's and the index's definitions in a database of its own (an
    // index made by a UNIQUE constraint has no definition of its own).
    std::vector<IndexOf> _indexesOf(SqliteConnection &to, const QString &table)
    {
        if (const auto known = _indexes.constFind(table); known != _indexes.cend())
            return *known;
        std::vector<IndexOf> found;
        try {
            const auto definition =
                to.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table});
            if (!definition.empty()) {
                SqliteConnection scratch(QStringLiteral(":memory:"));
                scratch.execute(definition.front().readString(QStringLiteral("sql")));
                QHash<QString, quint32> roots;
                for (const SchemaEntry &entry : _entries) {
                    if (entry.type != u"index" || entry.table != table || !entry.root)
                        continue;
                    if (!entry.sql.isEmpty()) {
                        if (!isIndexDefinition(entry.sql))
                            continue;
                        try {
                            scratch.execute(entry.sql);
                        } catch (const DatabaseError &) {
                            continue;
                        }
                    }
                    roots.insert(entry.name, *entry.root);
                }
                for (const QueryRow &index :
                     scratch.select(QStringLiteral("PRAGMA index_list(%1)").arg(salvageQuoted(table)))) {
                    const QString name = index.readString(QStringLiteral("name"));
                    if (!roots.contains(name) || index.readInt(QStringLiteral("partial")) != 0)
                        continue;
                    IndexOf of{name, index.readInt(QStringLiteral("unique")) != 0, {}, roots.value(name)};
                    bool named = true;
                    for (const QueryRow &column :
                         scratch.select(QStringLiteral("PRAGMA index_info(%1)").arg(salvageQuoted(name)))) {
                        const std::optional<QString> columnName = column.readNullableString(QStringLiteral("name"));
                        named = named && columnName && !columnName->isEmpty();
                        of.columns << columnName.value_or(QString());
                    }
                    if (named && !of.columns.isEmpty())
                        found.push_back(of);
                }
            }
        } catch (const DatabaseError &error) {
            qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: the indexes of %1 not known: ").arg(table)
                                                + error.message();
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const IndexOf &a, const IndexOf &b) { return a.unique && !b.unique; });
        _indexes.insert(table, found);
        return found;
    }

    // The entries of an index read whole, page by page; none when it could
    // not be (a page lost, an entry of another shape).
    std::optional<std::vector<std::vector<SqlValue>>> _wholeIndex(const IndexOf &index) const
    {
        SqlitePageReader::IndexRead read = _reader.readIndex(index.root);
        if (!read.complete())
            return std::nullopt;
        for (const auto &entry : read.entries) {
            if (entry.size() != size_t(index.columns.size()) + 1)
                return std::nullopt;
        }
        return std::move(read.entries);
    }

    static QString keyOf(const std::vector<SqlValue> &values, size_t count)
    {
        QStringList parts;
        for (size_t i = 0; i < count && i < values.size(); ++i)
            parts << keyText(values[i]);
        return parts.join(QChar(0x1f));
    }

    // What an index of a table read whole says of its rows: each row's
    // rowid, with the values of the index's columns.
    struct LiveRows
    {
        QStringList columns;
        QSet<QString> entries;
        QSet<qint64> rowids;
    };

    const LiveRows *_liveRowsOf(SqliteConnection &to, const Table &table)
    {
        auto known = _live.find(table.name);
        if (known == _live.end()) {
            std::optional<LiveRows> live;
            for (const IndexOf &index : _indexesOf(to, table.name)) {
                const auto entries = _wholeIndex(index);
                if (!entries)
                    continue;
                LiveRows rows{index.columns, {}, {}};
                const size_t width = size_t(index.columns.size());
                for (const std::vector<SqlValue> &entry : *entries) {
                    const qint64 rowid = std::get<qint64>(entry.back());
                    rows.entries.insert(keyOf(entry, width) + QChar(0x1f) + QString::number(rowid));
                    rows.rowids.insert(rowid);
                }
                live = std::move(rows);
                break;
            }
            known = _live.insert(table.name, live);
        }
        return known->has_value() ? &**known : nullptr;
    }

    // The rows of a stray leaf that are still the table's: those an index of
    // it, read whole, lists with their key and rowid. A leaf SQLite freed
    // keeps its deleted rows where secure deletion was off, and is taken
    // for a stray one where the free list that names it was lost. Without
    // such an index every row is kept, and the table is marked.
    std::vector<Row> _liveOnly(SqliteConnection &to, Table &table, const Layout &layout, const std::vector<Row> &rows,
                               quint32 leaf)
    {
        const LiveRows *live = _liveRowsOf(to, table);
        if (!live) {
            table.strayRowsUnchecked = table.strayRowsUnchecked || !rows.empty();
            return rows;
        }
        std::vector<qsizetype> at;
        for (const QString &column : live->columns) {
            const auto found = std::find_if(layout.begin(), layout.end(), [&](const Column &c) { return c.name == column; });
            at.push_back(found == layout.end() ? -1 : qsizetype(found - layout.begin()));
        }
        std::vector<Row> kept;
        qint64 deleted = 0;
        for (const Row &row : rows) {
            std::vector<SqlValue> key;
            for (const qsizetype i : at) {
                if (i < 0 || size_t(i) >= row.values.size())
                    break;
                key.push_back(layout[size_t(i)].rowidAlias ? SqlValue(row.rowid) : row.values[size_t(i)]);
            }
            // A row written before a column of the key was added holds no
            // value of it: its rowid alone tells.
            const bool listed = key.size() == at.size()
                                    ? live->entries.contains(keyOf(key, key.size()) + QChar(0x1f)
                                                             + QString::number(row.rowid))
                                    : live->rowids.contains(row.rowid);
            if (listed)
                kept.push_back(row);
            else
                ++deleted;
        }
        if (deleted > 0) {
            table.strayRowsDeleted += deleted;
            qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: %1 rows of %2 on page %3 are not in its index: "
                                                           "deleted rows, left out")
                                                .arg(deleted)
                                                .arg(table.name)
                                                .arg(leaf);
        }
        return kept;
    }

    void _createIndexes(SqliteConnection &to)
    {
        for (const SchemaEntry &entry : _entries) {
            if (entry.type != u"index" || entry.sql.isEmpty())
                continue;
            if (!isIndexDefinition(entry.sql)) {
                qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: %1 is not an index definition and is left out")
                                                       .arg(entry.name);
                continue;
            }
            try {
                to.execute(entry.sql);
            } catch (const DatabaseError &error) {
                if (isTargetFailure(error, _target))
                    throw;
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: index %1 not made again: ").arg(entry.name) + error.message();
            }
        }
    }

    void _count(SqliteConnection &to)
    {
        for (Table &table : _tables) {
            _recovery.rows.insert(table.name, countOfSalvaged(to, QStringLiteral("SELECT count(*) FROM %1")
                                                                      .arg(salvageQuoted(table.name))));
            if ((table.incomplete || table.failedRows > 0) && !_recovery.incompleteTables.contains(table.name))
                _recovery.incompleteTables << table.name;
        }
        const LibraryRecovery reachable = LibrarySalvage::countReachable(to);
        _recovery.books = reachable.books;
        _recovery.collections = reachable.collections;
        _recovery.highlights = reachable.highlights;
        _recovery.notes = reachable.notes;
        _recovery.unattachedNotes = reachable.unattachedNotes;
        // A part is lost when a table of it lost rows that no copy read whole
        // could give back, and its own keys do not show that they all came
        // back (from its pages, its stray leaves or its copies).
        const auto lostRows = [this](const QString &name) { return _recovery.incompleteTables.contains(name); };
        QList<Part> lost;
        for (const QString &name : std::as_const(_recovery.incompleteTables)) {
            Part part = Part::other;
            bool covered = false;
            for (const TablePart &entry : kTableParts) {
                if (name != QLatin1String(entry.table))
                    continue;
                part = entry.part;
                const QString copy = entry.copy ? QString::fromLatin1(entry.copy) : QString();
                covered = !copy.isEmpty() && _hasTable(copy) && !lostRows(copy);
            }
            // The table's own keys, where they can be read, tell for sure
            // (a copy may lack rows the table had).
            covered = _allKeysBack(to, name).value_or(covered);
            if (!covered && !lost.contains(part))
                lost << part;
        }
        std::sort(lost.begin(), lost.end());
        _recovery.lost = lost;
        // Rows taken from pages no tree reaches, which nothing could tell
        // from deleted ones, where the list of freed pages was not read.
        _recovery.deletedMayBeBack =
            !_reader.freeListReadWhole()
            && std::any_of(_tables.begin(), _tables.end(), [](const Table &table) { return table.strayRowsUnchecked; });
        if (_recovery.deletedMayBeBack)
            qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: the free list was lost: deleted rows may be back");
    }

    // Whether every row table had in the damaged file is in the new one: the
    // keys of one of its unique indexes, which live on pages of their own,
    // all are. The index is read by SQLite, which gives up at its first bad
    // page: an index it cannot read whole proves nothing (nullopt).
    std::optional<bool> _allKeysBack(SqliteConnection &to, const QString &table)
    {
        if (const std::optional<bool> told = _allKeysBackAsSqliteReads(to, table))
            return told;
        // SQLite cannot read the file (its header or schema lost): the same
        // indexes, page by page.
        for (const IndexOf &index : _indexesOf(to, table)) {
            if (!index.unique)
                continue;
            const auto entries = _wholeIndex(index);
            if (!entries)
                continue;
            const size_t width = size_t(index.columns.size());
            QSet<QString> had;
            for (const std::vector<SqlValue> &entry : *entries)
                had.insert(keyOf(entry, width));
            QStringList columns;
            for (const QString &column : index.columns)
                columns << salvageQuoted(column);
            QSet<QString> now;
            try {
                for (const QueryRow &row : to.select(QStringLiteral("SELECT %1 FROM %2")
                                                         .arg(columns.join(QStringLiteral(", ")), salvageQuoted(table))))
                    now.insert(keyOf(row.values(), width));
            } catch (const DatabaseError &) {
                continue;
            }
            qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: %1: %2 of the %3 keys of %4 are back")
                                                .arg(table)
                                                .arg(qsizetype((QSet<QString>(had) &= now).size()))
                                                .arg(had.size())
                                                .arg(index.name);
            return now.contains(had);
        }
        return std::nullopt;
    }

    std::optional<bool> _allKeysBackAsSqliteReads(SqliteConnection &to, const QString &table)
    {
        const auto keysOf = [](SqliteConnection &connection, const QString &sql) {
            QSet<QString> keys;
            for (const QueryRow &row : connection.select(sql)) {
                QStringList parts;
                for (const SqlValue &value : row.values())
                    parts << keyText(value);
                keys.insert(parts.join(QChar(0x1f)));
            }
            return keys;
        };
        try {
            SqliteConnection damaged(_damaged, SqliteConnection::OpenMode::ownReadOnly);
            for (const QueryRow &index :
                 damaged.select(QStringLiteral("PRAGMA index_list(%1)").arg(salvageQuoted(table)))) {
                if (index.readInt(QStringLiteral("unique")) == 0 || index.readInt(QStringLiteral("partial")) != 0)
                    continue;
                const QString name = index.readString(QStringLiteral("name"));
                QStringList columns;
                for (const QueryRow &column :
                     damaged.select(QStringLiteral("PRAGMA index_info(%1)").arg(salvageQuoted(name))))
                    columns << salvageQuoted(column.readString(QStringLiteral("name")));
                if (columns.isEmpty() || columns.contains(salvageQuoted(QString())))
                    continue;
                const QString list = columns.join(QStringLiteral(", "));
                QSet<QString> had;
                try {
                    had = keysOf(damaged, QStringLiteral("SELECT %1 FROM %2 INDEXED BY %3")
                                              .arg(list, salvageQuoted(table), salvageQuoted(name)));
                } catch (const DatabaseError &) {
                    continue;
                }
                const QSet<QString> now = keysOf(to, QStringLiteral("SELECT %1 FROM %2").arg(list, salvageQuoted(table)));
                const bool allBack = now.contains(had);
                qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: %1: %2 of the %3 keys of %4 are back")
                                                    .arg(table)
                                                    .arg(qsizetype((QSet<QString>(had) &= now).size()))
                                                    .arg(had.size())
                                                    .arg(name);
                return allBack;
            }
        } catch (const DatabaseError &error) {
            qCInfo(lcDatabase).noquote() << QStringLiteral("Recovery: the keys of %1 not read: ").arg(table) + error.message();
        }
        return std::nullopt;
    }

    SqlitePageReader _reader;
    QHash<QString, std::vector<IndexOf>> _indexes;
    QHash<QString, std::optional<LiveRows>> _live;
    QString _damaged;
    QString _target;
    QString _booksFolder;
    LibrarySalvage::StopRequested _stopRequested;
    std::vector<SchemaEntry> _entries;
    bool _masterComplete = false;
    std::vector<Table> _tables;
    std::vector<Row> _counters;
    QSet<quint32> _reached;
    // Pages the trees read from a known root point at and could not read:
    // theirs, so no other table's.
    QSet<quint32> _lostOfTrees;
    qint64 _rowsRead = 0;
    LibraryRecovery _recovery;
    // The book sync records last written by an older version (stored with
    // fewer values than their table's columns), by uuid, with the columns
    // each still lacks: such a record may lag its books row.
    QHash<QString, QSet<QString>> _olderSyncRecords;
};

} // namespace

LibraryRecovery LibrarySalvage::countReachable(SqliteConnection &connection, const QString &userId)
{
    LibraryRecovery counts;
    const auto has = [&connection](const QString &table) {
        return countOfSalvaged(connection,
                               QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
                               {table})
               > 0;
    };
    if (!has(QStringLiteral("books")))
        return counts;
    // The user's rows only, when one is asked about.
    const QString owner = userId.isEmpty() ? QStringLiteral("1") : QStringLiteral("user_id = ?");
    std::vector<SqlValue> args;
    if (!userId.isEmpty())
        args.emplace_back(userId);
    counts.books = countOfSalvaged(connection, QStringLiteral("SELECT count(*) FROM books WHERE ") + owner, args);
    counts.collections = countOfSalvaged(connection,
                                         QStringLiteral("SELECT count(DISTINCT collection) FROM books WHERE ") + owner
                                             + QStringLiteral(" AND collection IS NOT NULL AND collection != ''"),
                                         args);
    if (!has(QStringLiteral("highlight_sync_records")))
        return counts;
    const QString live = QStringLiteral("SELECT count(*) FROM highlight_sync_records WHERE is_deleted = 0 AND ") + owner
                         + QStringLiteral(" AND ");
    const QString hasNote = QStringLiteral("note_content IS NOT NULL AND note_content != ''");
    // A highlight is reached through its book, of the same user. The book
    // is looked up by its uuid (a unique key): a list of the user's books
    // made again for every highlight cost minutes in a large library.
    const QString book = QStringLiteral("EXISTS (SELECT 1 FROM books b WHERE b.uuid = highlight_sync_records.book_uuid "
                                        "AND b.user_id = highlight_sync_records.user_id)");
    counts.highlights = countOfSalvaged(
        connection, live + QStringLiteral("NOT (") + hasNote + QStringLiteral(") AND ") + book, args);
    counts.notes = countOfSalvaged(connection, live + hasNote + QStringLiteral(" AND ") + book, args);
    counts.unattachedNotes = countOfSalvaged(
        connection, live + QStringLiteral("(book_uuid IS NULL OR NOT ") + book + QLatin1Char(')'), args);
    return counts;
}

void LibrarySalvage::countFor(LibraryRecovery &recovery, const QString &path, const QString &userId)
{
    try {
        SqliteConnection connection(path, SqliteConnection::OpenMode::ownReadOnly);
        const LibraryRecovery reachable = countReachable(connection, userId);
        recovery.books = reachable.books;
        recovery.highlights = reachable.highlights;
        recovery.notes = reachable.notes;
        recovery.collections = reachable.collections;
        recovery.unattachedNotes = reachable.unattachedNotes;
    } catch (const DatabaseError &error) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: not counted for one account: ") + error.message();
    }
}

std::optional<QString> LibrarySalvage::readSetting(const QString &path, const QString &key)
{
    const SqlitePageReader reader(path);
    const auto valueIn = [&key](const std::vector<Row> &rows) -> std::optional<std::optional<QString>> {
        for (const Row &row : rows) {
            if (isSettingRow(row) && row.values[0] == SqlValue(key)) {
                if (const auto *value = std::get_if<QString>(&row.values[1]))
                    return std::optional<QString>(*value);
                return std::optional<QString>();
            }
        }
        return std::nullopt;
    };
    QSet<quint32> reached;
    QSet<quint32> lost;
    bool schemaComplete = false;
    const std::vector<SchemaEntry> schema = readSchema(reader, reached, lost, schemaComplete);
    for (const SchemaEntry &entry : schema) {
        if (entry.type != u"table" || entry.name != u"setting_entries" || !entry.root)
            continue;
        const SqlitePageReader::TreeRead read = reader.readTable(*entry.root);
        if (const auto found = valueIn(read.rows))
            return *found;
        // Read whole: the key is not stored.
        if (read.complete())
            return std::nullopt;
        reached.unite(read.pages);
    }
    // The settings' schema row or pages of their tree are lost: their
    // leaves are known by their rows (a key and a text, the only table of
    // that shape), as the salvage knows them.
    for (const quint32 leaf : reader.strayLeaves(reached)) {
        const std::vector<Row> rows = reader.readLeaf(leaf);
        if (rows.empty() || !std::all_of(rows.begin(), rows.end(), isSettingRow))
            continue;
        if (const auto found = valueIn(rows))
            return *found;
    }
    return std::nullopt;
}

std::optional<QString> LibrarySalvage::readBookTitle(const QString &path, const QString &uuid)
{
    if (uuid.isEmpty())
        return std::nullopt;
    const SqlitePageReader reader(path);
    QSet<quint32> reached;
    QSet<quint32> lost;
    bool schemaComplete = false;
    const std::vector<SchemaEntry> schema = readSchema(reader, reached, lost, schemaComplete);
    // Where the uuid and the title stand in a record of each table that
    // keeps a book's title (the file's own definitions, else the program's).
    std::vector<std::pair<size_t, size_t>> places;
    const auto titleIn = [&uuid](const std::vector<Row> &rows, size_t uuidAt,
                                 size_t titleAt) -> std::optional<QString> {
        for (const Row &row : rows) {
            if (uuidAt >= row.values.size() || titleAt >= row.values.size() || row.values[uuidAt] != SqlValue(uuid))
                continue;
            if (const auto *title = std::get_if<QString>(&row.values[titleAt]); title && !title->trimmed().isEmpty())
                return *title;
        }
        return std::nullopt;
    };
    for (const QString &table : {QStringLiteral("books"), QStringLiteral("book_sync_records")}) {
        QStringList columns;
        std::optional<quint32> root;
        for (const SchemaEntry &entry : schema) {
            if (entry.type != u"table" || entry.name != table || !isTableDefinition(entry.sql))
                continue;
            try {
                SqliteConnection scratch(QStringLiteral(":memory:"));
                scratch.execute(entry.sql);
                for (const QueryRow &column : scratch.select(QStringLiteral("PRAGMA table_info(%1)").arg(salvageQuoted(table))))
                    columns << column.readString(QStringLiteral("name"));
            } catch (const DatabaseError &) {
                columns.clear();
            }
            root = entry.root;
        }
        if (columns.isEmpty()) {
            // Its schema row lost: the order the program makes it in.
            columns = table == u"books" ? QStringList{QStringLiteral("id"), QStringLiteral("uuid"), QStringLiteral("title")}
                                        : QStringList{QStringLiteral("uuid"), QStringLiteral("user_id"),
                                                      QStringLiteral("title")};
        }
        const qsizetype uuidAt = columns.indexOf(QStringLiteral("uuid"));
        const qsizetype titleAt = columns.indexOf(QStringLiteral("title"));
        if (uuidAt < 0 || titleAt < 0)
            continue;
        places.emplace_back(size_t(uuidAt), size_t(titleAt));
        if (!root)
            continue;
        const SqlitePageReader::TreeRead read = reader.readTable(*root);
        if (const auto found = titleIn(read.rows, size_t(uuidAt), size_t(titleAt)))
            return found;
        reached.unite(read.pages);
    }
    // Pages no tree reaches any more: a row that names the book's uuid
    // where either table keeps it (a uuid is not found by chance).
    for (const quint32 leaf : reader.strayLeaves(reached)) {
        const std::vector<Row> rows = reader.readLeaf(leaf);
        for (const auto &[uuidAt, titleAt] : places) {
            if (const auto found = titleIn(rows, uuidAt, titleAt))
                return found;
        }
    }
    return std::nullopt;
}

LibraryRecovery LibrarySalvage::build(const QString &damagedPath, const QString &targetPath, const QString &booksFolder,
                                      const StopRequested &stopRequested)
{
    Salvage salvage(damagedPath, targetPath, booksFolder, stopRequested);
    LibraryRecovery recovery = salvage.run();
    if (!recovery.schemaRead) {
        QFile::remove(targetPath);
        for (const char *suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(targetPath + QLatin1String(suffix));
    }
    return recovery;
}
