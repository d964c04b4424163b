#include "core/database/library_repair.h"

#include "core/database/database_error.h"
#include "core/database/library_lock.h"
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "core/database/sqlite_page_reader.h"
#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QStringList kSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};
const QString kRecoverAction = QStringLiteral("recover");
const QString kStartNewAction = QStringLiteral("startNew");

QString buildingPathOf(const QString &path)
{
    return path + QStringLiteral(".recovering");
}

QString journalPathOf(const QString &path)
{
    return path + QStringLiteral(".repair");
}

void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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

void removeWithSideFiles(const QString &path)
{
    QFile::remove(path);
    for (const QString &suffix : {QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
}

void notify(const LibraryRepair::StepObserver &afterStep, const QString &step)
{
    if (afterStep)
        afterStep(step);
}

LibraryLock lockAlone(const QString &path, int waitMs)
{
    std::optional<LibraryLock> lock = LibraryLock::take(path, LibraryLock::Mode::exclusive, waitMs);
    if (!lock)
        throw DatabaseError::libraryInUse(path);
    return std::move(*lock);
}

// What a repair under way has decided: written before it moves anything,
// removed when it is done.
struct Journal
{
    QString action;
    QString keptName;
    LibraryRecovery recovery;
};

void writeJournal(const QString &path, const Journal &journal)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["action"] = journal.action.toStdString();
    json["kept"] = journal.keptName.toStdString();
    if (journal.action == kRecoverAction)
        json["recovery"] = journal.recovery.toJson();
    QSaveFile file(journalPathOf(path));
    const QByteArray bytes = QByteArray::fromStdString(json.dump(2)) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throwFileFailure(QStringLiteral("Cannot write the repair journal"), journalPathOf(path), file.errorString());
    syncFolderOf(path);
}

// None when there is no journal or it cannot be read as one.
std::optional<Journal> readJournal(const QString &path)
{
    QFile file(journalPathOf(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const auto json = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto action = json.find("action");
    const auto kept = json.find("kept");
    if (action == json.end() || !action->is_string() || kept == json.end() || !kept->is_string())
        return std::nullopt;
    Journal journal{QString::fromStdString(action->get<std::string>()),
                    QString::fromStdString(kept->get<std::string>()), {}};
    // The kept file lies beside the library, under a name the repair made.
    if (journal.keptName.isEmpty() || journal.keptName.contains(QLatin1Char('/'))
        || !journal.keptName.startsWith(QFileInfo(path).fileName() + QStringLiteral(".damaged-"))
        || (journal.action != kRecoverAction && journal.action != kStartNewAction))
        return std::nullopt;
    if (const auto recovery = json.find("recovery"); recovery != json.end())
        journal.recovery = LibraryRecovery::fromJson(*recovery);
    return journal;
}

// Moves each of path's files that is still there to its kept name; the log
// and its index first, since a log left behind under the library's name
// would be replayed into the next file made there.
void moveAside(const QString &path, const QString &kept, const LibraryRepair::StepObserver &afterStep)
{
    for (const QString &suffix : kSideSuffixes + QStringList{QString()}) {
        // One moved before a stop is gone from here; a kept name that is
        // taken makes the rename fail (QFile never replaces a file).
        QFile file(path + suffix);
        if (!file.exists())
            continue;
        if (!file.rename(kept + suffix))
            throwFileFailure(QStringLiteral("Cannot keep %1 aside").arg(file.fileName()), path, file.errorString());
        syncFolderOf(path);
        notify(afterStep, QStringLiteral("kept ") + QFileInfo(path + suffix).fileName());
    }
}

// Moves a file kept aside (and its -wal and -shm) back to path.
void putBack(const QString &keptPath, const QString &path)
{
    for (const QString &suffix : QStringList{QString()} + kSideSuffixes) {
        if (QFileInfo::exists(keptPath + suffix) && !QFileInfo::exists(path + suffix))
            QFile::rename(keptPath + suffix, path + suffix);
    }
    syncFolderOf(path);
}

void putInPlace(const QString &building, const QString &path)
{
    QFile built(building);
    if (!built.rename(path))
        throwFileFailure(QStringLiteral("Cannot put the recovered library in place"), path, built.errorString());
    syncFolderOf(path);
}

void removeJournal(const QString &path)
{
    QFile::remove(journalPathOf(path));
    syncFolderOf(path);
}

// The newest file an earlier repair kept aside beside path.
QString newestKeptFile(const QString &path)
{
    const QFileInfo info(path);
    QStringList kept = info.dir().entryList({info.fileName() + QStringLiteral(".damaged-*")}, QDir::Files, QDir::Name);
    kept.erase(std::remove_if(kept.begin(), kept.end(),
                              [](const QString &name) {
                                  return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-shm"));
                              }),
               kept.end());
    return kept.isEmpty() ? QString() : info.dir().filePath(kept.last());
}

// Whether a file left under the building name by an older program is a
// whole library (it was renamed there only once written).
bool isWholeLibrary(const QString &file)
{
    try {
        SqliteConnection connection(file, SqliteConnection::OpenMode::ownReadOnly);
        const auto rows = connection.select(QStringLiteral("PRAGMA quick_check(1)"));
        if (rows.empty() || rows.front().values().empty())
            return false;
        const auto *text = std::get_if<QString>(&rows.front().values().front());
        return text && *text == u"ok"
               && !connection.select(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = 'books'")).empty();
    } catch (const DatabaseError &) {
        return false;
    }
}

} // namespace

std::unique_ptr<SqliteConnection> LibraryRepair::openDamaged(const QString &path)
{
    try {
        auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::ownReadOnly);
        // The first read: the header, through the write-ahead index.
        connection->select(QStringLiteral("PRAGMA schema_version"));
        return connection;
    } catch (const DatabaseError &error) {
        if (error.isDamage())
            throw;
        qCInfo(lcDatabase).noquote() << QStringLiteral("Database: %1 read as a snapshot: ").arg(path) + error.message();
    }
    return std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::snapshot);
}

void LibraryRepair::check(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return;
    const auto connection = openDamaged(path);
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

LibraryRepair::Recovery LibraryRepair::recover(const QString &path, const QDateTime &now, const StepObserver &afterStep,
                                               int lockWaitMs)
{
    const LibraryLock lock = lockAlone(path, lockWaitMs);
    if (isRepairPending(path))
        throw DatabaseError::libraryRepairCutShort(path);
    const QString building = buildingPathOf(path);
    removeWithSideFiles(building);
    const QString booksFolder = QFileInfo(path).dir().filePath(QStringLiteral("books"));
    Recovery recovery;
    try {
        recovery = LibrarySalvage::build(path, building, booksFolder);
    } catch (...) {
        removeWithSideFiles(building);
        throw;
    }
    if (!recovery.schemaRead) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: nothing readable in %1").arg(path);
        return Recovery{};
    }
    notify(afterStep, QStringLiteral("built"));

    const QString kept = damagedNameFor(path, now);
    recovery.keptPath = kept;
    try {
        writeJournal(path, Journal{kRecoverAction, QFileInfo(kept).fileName(), recovery});
    } catch (...) {
        removeWithSideFiles(building);
        throw;
    }
    notify(afterStep, QStringLiteral("journal"));
    try {
        moveAside(path, kept, afterStep);
        putInPlace(building, path);
    } catch (...) {
        // Never no library at all: the damaged one goes back in its place.
        putBack(kept, path);
        removeWithSideFiles(building);
        removeJournal(path);
        throw;
    }
    notify(afterStep, QStringLiteral("in place"));
    removeJournal(path);
    notify(afterStep, QStringLiteral("done"));
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: the damaged library file is kept as ") + kept;
    qCInfo(lcDatabase).noquote() << QStringLiteral("Database: recovered %1 books, %2 highlights and %3 notes into %4")
                                        .arg(recovery.books)
                                        .arg(recovery.highlights)
                                        .arg(recovery.notes)
                                        .arg(path);
    return recovery;
}

QString LibraryRepair::startNew(const QString &path, const QDateTime &now, const StepObserver &afterStep, int lockWaitMs)
{
    const LibraryLock lock = lockAlone(path, lockWaitMs);
    if (isRepairPending(path))
        throw DatabaseError::libraryRepairCutShort(path);
    const QString kept = damagedNameFor(path, now);
    writeJournal(path, Journal{kStartNewAction, QFileInfo(kept).fileName(), {}});
    notify(afterStep, QStringLiteral("journal"));
    try {
        moveAside(path, kept, afterStep);
    } catch (...) {
        putBack(kept, path);
        removeJournal(path);
        throw;
    }
    removeJournal(path);
    notify(afterStep, QStringLiteral("done"));
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: the damaged library file is kept as ") + kept;
    return kept;
}

bool LibraryRepair::isRepairPending(const QString &path)
{
    return QFileInfo::exists(journalPathOf(path))
           || (!QFileInfo::exists(path) && QFileInfo::exists(buildingPathOf(path)));
}

bool LibraryRepair::hasRepairLeftovers(const QString &path)
{
    return QFileInfo::exists(journalPathOf(path)) || QFileInfo::exists(buildingPathOf(path));
}

std::optional<LibraryRepair::Interrupted> LibraryRepair::finishInterrupted(const QString &path, int lockWaitMs)
{
    const QString building = buildingPathOf(path);
    if (!hasRepairLeftovers(path))
        return std::nullopt;
    const LibraryLock lock = lockAlone(path, lockWaitMs);
    const std::optional<Journal> journal = readJournal(path);
    if (!journal) {
        QFile::remove(journalPathOf(path));
        if (QFileInfo::exists(path) || !QFileInfo::exists(building)) {
            // A new file whose build was cut short: the damaged library is
            // still where it was.
            removeWithSideFiles(building);
            syncFolderOf(path);
            return std::nullopt;
        }
        // An older program renamed a whole new file here and died before
        // putting it in place.
        if (!isWholeLibrary(building)) {
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Database: %1 is not a whole library and is left where it is").arg(building);
            return std::nullopt;
        }
        putInPlace(building, path);
        Interrupted done;
        done.keptPath = newestKeptFile(path);
        {
            SqliteConnection connection(path, SqliteConnection::OpenMode::ownReadOnly);
            done.recovery = LibrarySalvage::countReachable(connection);
        }
        done.recovery.keptPath = done.keptPath;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Database: a recovered library left beside %1 was put in place")
                                               .arg(path);
        return done;
    }
    const QString kept = QFileInfo(path).dir().filePath(journal->keptName);
    Interrupted done;
    done.keptPath = kept;
    if (journal->action == kStartNewAction) {
        moveAside(path, kept, {});
        removeJournal(path);
        done.action = Interrupted::Action::startedNew;
        qCWarning(lcDatabase).noquote() << QStringLiteral("Database: a new library begun before a stop was finished; "
                                                          "the damaged file is kept as ")
                                               + kept;
        return done;
    }
    if (QFileInfo::exists(building)) {
        moveAside(path, kept, {});
        putInPlace(building, path);
    } else if (!QFileInfo::exists(path)) {
        // Neither the new file nor the library: the damaged file goes back,
        // and the damaged-library page with it.
        putBack(kept, path);
        removeJournal(path);
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Database: the recovered file of %1 is missing; the damaged file is back in place").arg(path);
        return std::nullopt;
    }
    removeJournal(path);
    done.action = Interrupted::Action::recovered;
    done.recovery = journal->recovery;
    done.recovery.keptPath = kept;
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: a recovery cut short was finished; the damaged file is "
                                                      "kept as ")
                                           + kept;
    return done;
}

std::optional<QString> LibraryRepair::readSetting(const QString &path, const QString &key)
{
    // Page by page: the settings are found even where SQLite refuses the
    // file (cut short, a schema page lost).
    const SqlitePageReader reader(path);
    for (const SqlitePageReader::Row &entry : reader.readTable(1).rows) {
        if (entry.values.size() != 5 || entry.values[1] != SqlValue(QStringLiteral("setting_entries")))
            continue;
        const auto *root = std::get_if<qint64>(&entry.values[3]);
        if (!root || *root <= 0 || *root > 0xffffffffLL)
            return std::nullopt;
        for (const SqlitePageReader::Row &row : reader.readTable(quint32(*root)).rows) {
            if (row.values.size() >= 2 && row.values[0] == SqlValue(key)) {
                if (const auto *value = std::get_if<QString>(&row.values[1]))
                    return *value;
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}
