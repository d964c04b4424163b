#include "core/database/library_repair.h"

#include "core/database/database_error.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <limits>

namespace {

constexpr qint64 kFirstRowid = std::numeric_limits<qint64>::min();
constexpr qint64 kLastRowid = std::numeric_limits<qint64>::max();

QString quoted(const QString &name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

const QStringList kSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};

// The point halfway between two rowids, without overflow.
qint64 midpoint(qint64 low, qint64 high)
{
    const quint64 span = quint64(high) - quint64(low);
    return qint64(quint64(low) + span / 2);
}

// A throw that names the file it could not be written for, classified
// from that file's folder (full, read-only, ...).
[[noreturn]] void throwFileFailure(const QString &what, const QString &path, const QString &error)
{
    const WriteFailure failure = WriteFailure::fromFileError(path, error);
    const int code = failure.reason == WriteFailure::Reason::diskFull ? SQLITE_FULL
                     : failure.reason == WriteFailure::Reason::notWritable ? SQLITE_READONLY
                                                                           : SQLITE_IOERR;
    throw DatabaseError(what + QStringLiteral(": ") + error, code, path);
}

// Moves a file kept aside (and its -wal and -shm) back to path.
void putBack(const QString &keptPath, const QString &path)
{
    for (const QString &suffix : QStringList{QString()} + kSideSuffixes) {
        if (QFileInfo::exists(keptPath + suffix) && !QFileInfo::exists(path + suffix))
            QFile::rename(keptPath + suffix, path + suffix);
    }
}

void removeWithSideFiles(const QString &path)
{
    QFile::remove(path);
    for (const QString &suffix : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

// One table of the damaged file copied into the new one.
class TableCopy
{
public:
    TableCopy(SqliteConnection &from, SqliteConnection &to, const QString &table)
        : _from(from)
        , _to(to)
    {
        QStringList columns;
        for (const QueryRow &row : from.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table))))
            columns << quoted(row.readString(QStringLiteral("name")));
        const QString list = columns.join(QStringLiteral(", "));
        QStringList marks;
        for (int i = 0; i <= columns.size(); ++i)
            marks << QStringLiteral("?");
        // NOT INDEXED: the table's own tree, whatever its indexes hold.
        _read = QStringLiteral("SELECT rowid, %1 FROM %2 NOT INDEXED WHERE rowid >= ? ORDER BY rowid")
                    .arg(list, quoted(table));
        _write = QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (%3)")
                     .arg(quoted(table), list, marks.join(QStringLiteral(", ")));
    }

    // Copies every row that can be read; answers how many, and whether a
    // damaged part was skipped.
    qint64 run(bool &incomplete)
    {
        qint64 from = kFirstRowid;
        incomplete = false;
        for (;;) {
            qint64 last = from;
            bool any = false;
            try {
                _from.selectEach(_read, {from}, [&](const SqliteConnection::SteppedRow &row) {
                    std::vector<SqlValue> values;
                    values.reserve(size_t(row.size()));
                    for (int i = 0; i < row.size(); ++i)
                        values.push_back(row.value(i));
                    last = std::get<qint64>(values.front());
                    _to.execute(_write, values);
                    any = true;
                    ++_copied;
                });
                return _copied;
            } catch (const DatabaseError &error) {
                // The new file failing is not damage to skip.
                if (error.path() == _to.path())
                    throw;
                incomplete = true;
                qCWarning(lcDatabase).noquote()
                    << QStringLiteral("Recovery: rows skipped after rowid %1: ").arg(any ? last : from) + error.message();
            }
            if (any && last == kLastRowid)
                return _copied;
            // Without a row read, from itself is known to fail.
            const std::optional<qint64> next = any ? _nextReadable(last + 1, true) : _nextReadable(from, false);
            if (!next)
                return _copied;
            from = *next;
        }
    }

private:
    // Whether reading from rowid on gets a whole row (or reaches the end).
    bool _readable(qint64 rowid)
    {
        try {
            _from.select(_read + QStringLiteral(" LIMIT 1"), {rowid});
            return true;
        } catch (const DatabaseError &) {
            return false;
        }
    }

    // The first rowid from failed on at which reading works again: probed
    // ever further ahead, then narrowed down between the last probe that
    // failed and the first that did not.
    std::optional<qint64> _nextReadable(qint64 failed, bool tryItself)
    {
        if (tryItself && _readable(failed))
            return failed;
        qint64 low = failed;
        qint64 high = failed;
        for (quint64 step = 1;; step *= 2) {
            const bool beyond = step >= quint64(kLastRowid) || quint64(kLastRowid) - quint64(low) <= step;
            high = beyond ? kLastRowid : qint64(quint64(low) + step);
            if (_readable(high))
                break;
            if (beyond)
                return std::nullopt;
            low = high;
        }
        while (quint64(high) - quint64(low) > 1) {
            const qint64 middle = midpoint(low, high);
            if (_readable(middle))
                high = middle;
            else
                low = middle;
        }
        return high;
    }

    SqliteConnection &_from;
    SqliteConnection &_to;
    QString _read;
    QString _write;
    qint64 _copied = 0;
};

qint64 countOf(SqliteConnection &connection, const QString &table, const QString &condition)
{
    try {
        const auto rows = connection.select(
            QStringLiteral("SELECT count(*) AS n FROM %1 WHERE %2").arg(quoted(table), condition));
        return rows.empty() ? 0 : rows.front().readInt(QStringLiteral("n"));
    } catch (const DatabaseError &) {
        return 0;
    }
}

bool hasColumn(SqliteConnection &connection, const QString &table, const QString &column)
{
    for (const QueryRow &row : connection.select(QStringLiteral("PRAGMA table_info(%1)").arg(quoted(table)))) {
        if (row.readString(QStringLiteral("name")) == column)
            return true;
    }
    return false;
}

// Copies the damaged file's schema and readable rows into the open file.
void copyInto(SqliteConnection &from, SqliteConnection &to, LibraryRepair::Recovery &recovery)
{
    struct Entry
    {
        QString type, name, sql;
    };
    std::vector<Entry> schema;
    for (const QueryRow &row : from.select(QStringLiteral(
             "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid"))) {
        schema.push_back({row.readString(QStringLiteral("type")), row.readString(QStringLiteral("name")),
                          row.readString(QStringLiteral("sql"))});
    }
    const int version = from.userVersion();
    recovery.schemaRead = true;

    to.executeScript(QStringLiteral("PRAGMA journal_mode=OFF; BEGIN;"));
    for (const Entry &entry : schema) {
        if (entry.type != u"table" || entry.name.startsWith(QLatin1String("sqlite_")))
            continue;
        to.executeScript(entry.sql);
        bool incomplete = false;
        TableCopy copy(from, to, entry.name);
        recovery.rows.insert(entry.name, copy.run(incomplete));
        if (incomplete)
            recovery.incompleteTables << entry.name;
    }
    // AUTOINCREMENT keeps counting from where it was, so no id of a lost
    // row is handed out again.
    try {
        for (const QueryRow &row : from.select(QStringLiteral("SELECT name, seq FROM sqlite_sequence"))) {
            const QString name = row.readString(QStringLiteral("name"));
            if (!recovery.rows.contains(name))
                continue;
            to.execute(QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?"), {name});
            to.execute(QStringLiteral("INSERT INTO sqlite_sequence (name, seq) VALUES (?, max(?, "
                                      "(SELECT ifnull(max(rowid), 0) FROM %1)))")
                           .arg(quoted(name)),
                       {name, row.readInt(QStringLiteral("seq"))});
        }
    } catch (const DatabaseError &error) {
        if (error.path() == to.path())
            throw;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: counters not read: ") + error.message();
    }
    // Indexes (and any views or triggers) are made again from their
    // definitions, over the rows that were kept.
    for (const Entry &entry : schema) {
        if (entry.type == u"table")
            continue;
        try {
            to.executeScript(entry.sql);
        } catch (const DatabaseError &error) {
            if (error.primaryCode() == SQLITE_FULL || error.primaryCode() == SQLITE_IOERR)
                throw;
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Recovery: %1 %2 not made again: ").arg(entry.type, entry.name) + error.message();
        }
    }
    to.setUserVersion(version);
    to.executeScript(QStringLiteral("COMMIT;"));

    recovery.books = countOf(to, QStringLiteral("books"), QStringLiteral("1"));
    const QString notes = QStringLiteral("annotations");
    recovery.notes = countOf(to, notes, recovery.rows.contains(notes) && hasColumn(to, notes, QStringLiteral("is_deleted"))
                                             ? QStringLiteral("is_deleted = 0")
                                             : QStringLiteral("1"));
}

} // namespace

std::unique_ptr<SqliteConnection> LibraryRepair::openDamaged(const QString &path, bool lenient)
{
    // Lenient: a file shorter than its header says (cut off) is read as far
    // as it goes instead of refused whole.
    const QString leniency = QStringLiteral("PRAGMA writable_schema=ON;");
    try {
        auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::ownReadOnly);
        if (lenient)
            connection->executeScript(leniency);
        // The first read: the header, through the write-ahead index.
        connection->select(QStringLiteral("PRAGMA schema_version"));
        return connection;
    } catch (const DatabaseError &error) {
        if (error.isDamage())
            throw;
        qCInfo(lcDatabase).noquote() << QStringLiteral("Database: %1 read as a snapshot: ").arg(path) + error.message();
    }
    auto snapshot = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::snapshot);
    if (lenient)
        snapshot->executeScript(leniency);
    return snapshot;
}

void LibraryRepair::check(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return;
    const auto connection = openDamaged(path, false);
    QStringList problems;
    for (const QueryRow &row : connection->select(QStringLiteral("PRAGMA quick_check(20)"))) {
        const SqlValue &value = row.values().front();
        if (const auto *text = std::get_if<QString>(&value); text && *text != u"ok")
            problems << *text;
    }
    if (!problems.isEmpty()) {
        throw DatabaseError(QStringLiteral("The library check found damage in %1: ").arg(path)
                                + problems.join(QStringLiteral("; ")),
                            SQLITE_CORRUPT, path);
    }
}

QString LibraryRepair::damagedNameFor(const QString &path, const QDateTime &now)
{
    const QString base = path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    for (int n = 2; QFileInfo::exists(name) || QFileInfo::exists(name + QStringLiteral("-wal")); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

QString LibraryRepair::keepAside(const QString &path, const QDateTime &now)
{
    const QString kept = damagedNameFor(path, now);
    // The log and its index first: a log left behind under the library's
    // name would be replayed into the next file made there. A move that
    // fails takes the ones made back, so the file and its log stay together.
    QStringList moved;
    const auto undo = [&] {
        for (const QString &suffix : std::as_const(moved))
            QFile::rename(kept + suffix, path + suffix);
    };
    for (const QString &suffix : kSideSuffixes + QStringList{QString()}) {
        QFile file(path + suffix);
        if (!file.exists())
            continue;
        if (!file.rename(kept + suffix)) {
            const QString error = file.errorString();
            undo();
            throwFileFailure(QStringLiteral("Cannot keep %1 aside").arg(file.fileName()), path, error);
        }
        moved << suffix;
    }
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: the damaged library file is kept as ") + kept;
    return kept;
}


LibraryRepair::Recovery LibraryRepair::recover(const QString &path, const QDateTime &now)
{
    Recovery recovery;
    const QString building = path + QStringLiteral(".recovering");
    removeWithSideFiles(building);
    try {
        std::unique_ptr<SqliteConnection> from;
        try {
            from = openDamaged(path, true);
            SqliteConnection to(building);
            copyInto(*from, to, recovery);
        } catch (const DatabaseError &error) {
            // Not even the schema: there is nothing to make a library of.
            if (recovery.schemaRead || error.path() == building)
                throw;
            qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: nothing readable in %1: ").arg(path)
                                                   + error.message();
            removeWithSideFiles(building);
            return Recovery{};
        }
    } catch (...) {
        removeWithSideFiles(building);
        throw;
    }
    // The damaged file goes aside only now that its successor is whole.
    try {
        recovery.keptPath = keepAside(path, now);
    } catch (...) {
        removeWithSideFiles(building);
        throw;
    }
    QFile built(building);
    if (!built.rename(path)) {
        // Never no library at all: the damaged one goes back in its place.
        const QString error = built.errorString();
        removeWithSideFiles(building);
        putBack(recovery.keptPath, path);
        throwFileFailure(QStringLiteral("Cannot put the recovered library in place"), path, error);
    }
    qCInfo(lcDatabase).noquote() << QStringLiteral("Database: recovered %1 books and %2 notes into %3")
                                        .arg(recovery.books)
                                        .arg(recovery.notes)
                                        .arg(path);
    return recovery;
}

std::optional<QString> LibraryRepair::readSetting(const QString &path, const QString &key)
{
    try {
        const auto connection = openDamaged(path, true);
        const auto rows = connection->select(QStringLiteral("SELECT value FROM setting_entries WHERE key = ?"), {key});
        if (!rows.empty())
            return rows.front().readNullableString(QStringLiteral("value"));
    } catch (const DatabaseError &) {
    }
    return std::nullopt;
}
