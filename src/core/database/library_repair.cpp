#include "core/database/library_repair.h"

#include "core/database/database_error.h"
#include "core/database/library_lock.h"
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/log_categories.h"
#include "core/utils/write_failure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <sqlite3.h>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList kSideSuffixes{QStringLiteral("-wal"), QStringLiteral("-shm")};
// The damaged file's names.
const std::array<QString, 3> kFileSuffixes{QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
// Those whose identities the journal records, in its order.
const std::array<QString, 2> kRecordedSuffixes{QString(), QStringLiteral("-wal")};
const QString kRecoverAction = QStringLiteral("recover");
const QString kStartNewAction = QStringLiteral("startNew");

QString buildingPathOf(const QString &path)
{
    return path + QStringLiteral(".recovering");
}

QString journalPathOf(const QString &path)
{
    return LibraryRepair::journalPathFor(path);
}

// Makes the names in path's folder last. Answers the system's reason when
// it could not; only the journal's own depends on it (after the commit
// point the next start finishes whatever was not kept).
QString syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0)
            error = errno;
        ::close(fd);
    }
    if (error == 0)
        return {};
    const QString reason = qt_error_string(error);
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: cannot sync the folder of %1: ").arg(path) + reason;
    return reason;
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
    // Without the lock a window or command could be writing the file
    // being kept aside, and nothing would stop it.
    if (!lock->isHeld())
        throw DatabaseError::libraryNotLockable(path, lock->failure());
    return std::move(*lock);
}

// What a file holds, to tell it from another put in its place by hand (a
// backup, a good library): its size, SQLite's change counter (header bytes
// 24-27, named when it differs) and a digest of all its bytes. Where it
// lives and when it was written are no part of it: a folder copied away
// and back (other inodes), a touch or a reader's visit change neither what
// the file holds nor what the repair does with it. A journal of the
// previous version recorded no digest: its files are told by size and
// counter. An empty file holds nothing and counts as none (a reader may
// leave an empty -wal behind). The -shm is never recorded: it is an index
// SQLite makes again from the -wal, and every reader rewrites it.
struct FileIdentity
{
    qint64 size = 0;
    quint32 changeCounter = 0;
    // SHA-256 of the bytes, lower-case hex; empty in a journal of the
    // previous version.
    QString digest;
};

// What is at each file now, each read once: size and counter at the first
// look, the digest only when a comparison gets that far.
class FileLooks
{
public:
    // None when nothing is there, or an empty file.
    const std::optional<FileIdentity> &at(const QString &file)
    {
        const auto seen = _seen.constFind(file);
        if (seen != _seen.cend())
            return *seen;
        std::optional<FileIdentity> identity;
        struct stat info;
        if (::lstat(QFile::encodeName(file).constData(), &info) == 0 && info.st_size > 0) {
            identity = FileIdentity{qint64(info.st_size), 0, {}};
            QFile bytes(file);
            if (S_ISREG(info.st_mode) && bytes.open(QIODevice::ReadOnly)) {
                const QByteArray header = bytes.read(28);
                if (header.size() == 28)
                    identity->changeCounter = qFromBigEndian<quint32>(header.constData() + 24);
            }
        }
        return *_seen.insert(file, identity);
    }

    QString digestOf(const QString &file)
    {
        const auto known = _digests.constFind(file);
        if (known != _digests.cend())
            return *known;
        QString digest;
        QFile bytes(file);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (bytes.open(QIODevice::ReadOnly) && hash.addData(&bytes))
            digest = QString::fromLatin1(hash.result().toHex());
        return *_digests.insert(file, digest);
    }

    // The whole identity, digest included (what a journal records).
    std::optional<FileIdentity> identityOf(const QString &file)
    {
        std::optional<FileIdentity> identity = at(file);
        if (identity)
            identity->digest = digestOf(file);
        return identity;
    }

    // Whether file holds what was recorded (both none counts).
    bool holds(const QString &file, const std::optional<FileIdentity> &was)
    {
        const std::optional<FileIdentity> &found = at(file);
        if (!found || !was)
            return !found && !was;
        if (found->size != was->size)
            return false;
        if (was->digest.isEmpty())
            return found->changeCounter == was->changeCounter;
        const QString digest = digestOf(file);
        return !digest.isEmpty() && digest == was->digest;
    }

private:
    QHash<QString, std::optional<FileIdentity>> _seen;
    QHash<QString, QString> _digests;
};

nlohmann::ordered_json identityJson(const std::optional<FileIdentity> &identity)
{
    if (!identity)
        return nullptr;
    return nlohmann::ordered_json{{"size", identity->size},
                                  {"changeCounter", identity->changeCounter},
                                  {"sha256", identity->digest.toStdString()}};
}

// False when the value is not an identity (nor null for "not there"). The
// previous version's identities (device, inode, size, change counter,
// time) are read for their size and counter.
bool identityFromJson(const nlohmann::json &json, std::optional<FileIdentity> &identity)
{
    identity.reset();
    if (json.is_null())
        return true;
    if (!json.is_object())
        return false;
    for (const char *key : {"size", "changeCounter"}) {
        const auto value = json.find(key);
        if (value == json.end() || !value->is_number_integer())
            return false;
    }
    FileIdentity read{json["size"].get<qint64>(), json["changeCounter"].get<quint32>(), {}};
    if (const auto digest = json.find("sha256"); digest != json.end()) {
        if (!digest->is_string())
            return false;
        read.digest = QString::fromStdString(digest->get<std::string>());
    }
    if (read.size > 0)
        identity = read;
    return true;
}

// What a repair under way has decided: written before it moves anything,
// removed when it is done.
struct Journal
{
    QString action;
    QString keptName;
    LibraryRecovery recovery;
    // The damaged file and its -wal (kRecordedSuffixes), and the new file,
    // as they were at the commit point. A journal of an older program has
    // none of them.
    bool hasIdentities = false;
    std::array<std::optional<FileIdentity>, 2> damaged;
    std::optional<FileIdentity> recovered;
};

// The journal of a repair about to move the files at path.
Journal journalFor(const QString &path, const QString &action, const QString &kept, const LibraryRecovery &recovery)
{
    Journal journal;
    journal.action = action;
    journal.keptName = QFileInfo(kept).fileName();
    journal.recovery = recovery;
    journal.hasIdentities = true;
    FileLooks look;
    for (size_t i = 0; i < kRecordedSuffixes.size(); ++i)
        journal.damaged[i] = look.identityOf(path + kRecordedSuffixes[i]);
    if (action == kRecoverAction)
        journal.recovered = look.identityOf(buildingPathOf(path));
    return journal;
}

void writeJournal(const QString &path, const Journal &journal)
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["action"] = journal.action.toStdString();
    json["kept"] = journal.keptName.toStdString();
    if (journal.action == kRecoverAction)
        json["recovery"] = journal.recovery.toJson();
    if (journal.hasIdentities) {
        nlohmann::ordered_json files = nlohmann::ordered_json::object();
        files["damaged"] = identityJson(journal.damaged[0]);
        files["damagedWal"] = identityJson(journal.damaged[1]);
        if (journal.action == kRecoverAction)
            files["recovered"] = identityJson(journal.recovered);
        json["files"] = files;
    }
    QSaveFile file(journalPathOf(path));
    const QByteArray bytes = QByteArray::fromStdString(json.dump(2)) + '\n';
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throwFileFailure(QStringLiteral("Cannot write the repair journal"), journalPathOf(path),
                         WriteFailure::fileErrorText(file, errno));
    // A journal whose name may not last is no commit point: nothing has
    // been moved yet, so the repair stops here.
    if (const QString failure = syncFolderOf(path); !failure.isNull()) {
        QFile::remove(journalPathOf(path));
        throwFileFailure(QStringLiteral("Cannot write the repair journal"), journalPathOf(path), failure);
    }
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
    Journal journal;
    journal.action = QString::fromStdString(action->get<std::string>());
    journal.keptName = QString::fromStdString(kept->get<std::string>());
    // The kept file lies beside the library, under a name the repair made.
    if (journal.keptName.isEmpty() || journal.keptName.contains(QLatin1Char('/'))
        || !journal.keptName.startsWith(QFileInfo(path).fileName() + QStringLiteral(".damaged-"))
        || (journal.action != kRecoverAction && journal.action != kStartNewAction))
        return std::nullopt;
    if (const auto recovery = json.find("recovery"); recovery != json.end())
        journal.recovery = LibraryRecovery::fromJson(*recovery);
    // Files that cannot be read back leave the journal as an older program
    // wrote it: finished without the comparison, never over a file.
    if (const auto files = json.find("files"); files != json.end() && files->is_object()) {
        // (The previous version recorded the -shm too, as "damagedShm".)
        const char *const keys[] = {"damaged", "damagedWal"};
        bool readable = true;
        for (size_t i = 0; i < kRecordedSuffixes.size(); ++i) {
            const auto value = files->find(keys[i]);
            readable = readable && value != files->end() && identityFromJson(*value, journal.damaged[i]);
        }
        if (journal.action == kRecoverAction) {
            const auto value = files->find("recovered");
            readable = readable && value != files->end() && identityFromJson(*value, journal.recovered)
                       && journal.recovered;
        }
        journal.hasIdentities = readable;
    }
    return journal;
}

// Whether two files hold the same bytes (both regular files).
bool sameBytes(const QString &a, const QString &b)
{
    QFile first(a);
    QFile second(b);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || first.size() != second.size())
        return false;
    constexpr qint64 kChunk = 1 << 20;
    while (!first.atEnd()) {
        const QByteArray bytes = first.read(kChunk);
        if (bytes.isEmpty() || second.read(kChunk) != bytes)
            return false;
    }
    return true;
}

// Renames from to to, replacing a file there (which the caller has found to
// hold the same bytes); answers the system's reason when it could not.
QString renameOver(const QString &from, const QString &to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // Two links to one file (a backup made with hard links): rename leaves
    // both names, and the bytes stay under the kept one without this one.
    struct stat a;
    struct stat b;
    if (::lstat(source.constData(), &a) == 0 && ::lstat(target.constData(), &b) == 0 && a.st_dev == b.st_dev
        && a.st_ino == b.st_ino) {
        return ::unlink(source.constData()) == 0 ? QString() : qt_error_string(errno);
    }
    if (::rename(source.constData(), target.constData()) == 0)
        return {};
    return qt_error_string(errno);
}

// Moves each of path's files that is still there to its kept name; the log
// and its index first, since a log left behind under the library's name
// would be replayed into the next file made there. All or nothing: every
// kept name is checked free before the first rename, and the renames made
// are undone when one fails; a file half moved would split a library from
// its log. A kept name that holds the same bytes already counts as moved (a
// folder backup put back the files of a repair cut short): the copy under
// the library's name goes over it, so that no second copy stays there.
void moveAside(const QString &path, const QString &kept, const LibraryRepair::StepObserver &afterStep)
{
    QStringList moving;
    for (const QString &suffix : kSideSuffixes + QStringList{QString()}) {
        // One moved before a stop is gone from here.
        if (!QFileInfo::exists(path + suffix))
            continue;
        if (QFileInfo::exists(kept + suffix) && !sameBytes(path + suffix, kept + suffix)) {
            throwFileFailure(QStringLiteral("Cannot keep %1 aside").arg(path + suffix), path,
                             QStringLiteral("%1 is there already").arg(kept + suffix));
        }
        moving << suffix;
    }
    QStringList moved;
    for (const QString &suffix : moving) {
        if (const QString error = renameOver(path + suffix, kept + suffix); !error.isEmpty()) {
            for (auto it = moved.crbegin(); it != moved.crend(); ++it)
                QFile::rename(kept + *it, path + *it);
            syncFolderOf(path);
            throwFileFailure(QStringLiteral("Cannot keep %1 aside").arg(path + suffix), path, error);
        }
        moved << suffix;
        syncFolderOf(path);
        notify(afterStep, QStringLiteral("kept ") + QFileInfo(path + suffix).fileName());
    }
}

// What makes file another than the one recorded, in a sentence that
// names the file and what differs.
QString differenceOf(FileLooks &look, const QString &file, const std::optional<FileIdentity> &was)
{
    const QString name = QFileInfo(file).fileName();
    const FileIdentity found = look.at(file).value_or(FileIdentity{});
    if (!was)
        return QStringLiteral("%1 was not there when the repair began").arg(name);
    if (found.size != was->size) {
        return QStringLiteral("%1 is not the file the repair began with: it holds %2 bytes, that one held %3")
            .arg(name)
            .arg(found.size)
            .arg(was->size);
    }
    // A log's bytes 24-27 are a checksum, not a counter.
    if (!name.endsWith(QLatin1String("-wal")) && found.changeCounter != was->changeCounter) {
        return QStringLiteral("%1 is not the file the repair began with: its change counter is %2, that one's was %3")
            .arg(name)
            .arg(found.changeCounter)
            .arg(was->changeCounter);
    }
    return QStringLiteral("%1 is not the file the repair began with: its bytes differ (both hold %2 bytes)")
        .arg(name)
        .arg(found.size);
}

// How the files beside path differ from what the journal's steps can have
// left there, one sentence a file; empty when they do not. Each damaged
// file is under its own name or its kept one; the new file under its
// building name or, put in place, the library's.
QStringList changesSince(const QString &path, const QString &kept, const Journal &journal, FileLooks &look)
{
    QStringList changes;
    const auto nameOf = [](const QString &file) { return QFileInfo(file).fileName(); };
    for (size_t i = 0; i < kRecordedSuffixes.size(); ++i) {
        const QString suffix = kRecordedSuffixes[i];
        const std::optional<FileIdentity> &was = journal.damaged[i];
        const QString here = path + suffix;
        const QString aside = kept + suffix;
        const bool recoveredHere = suffix.isEmpty() && journal.recovered && look.holds(here, journal.recovered);
        if (look.at(here) && !recoveredHere && !look.holds(here, was))
            changes << differenceOf(look, here, was);
        if (look.at(aside) && !look.holds(aside, was))
            changes << differenceOf(look, aside, was);
        if (was && !look.at(here) && !look.at(aside))
            changes << QStringLiteral("%1 is missing: it is neither there nor kept as %2")
                           .arg(nameOf(here), nameOf(aside));
    }
    const QString building = buildingPathOf(path);
    if (look.at(building) && !look.holds(building, journal.recovered))
        changes << differenceOf(look, building, journal.recovered);
    return changes;
}

// A file put in the library's place by hand (a backup) over the one the
// journal recorded, whose log and its index are still beside it: they
// belong to the file the repair began with, and SQLite would replay that
// log into the file put back (a library that is neither, with indexes that
// no longer match their tables). They go to their kept names, where the
// repair puts them, before anything opens the library, so that whichever
// way the user goes on (Open as it is, the journal deleted, the damaged
// file put back and Retry) no file is opened with a log not its own.
// Answers where each went.
QStringList setAsideLogOfReplacedFile(const QString &path, const QString &kept, const Journal &journal)
{
    if (!journal.hasIdentities || !journal.damaged[1])
        return {};
    FileLooks look;
    const bool replaced = look.at(path) && !look.holds(path, journal.damaged[0])
                          && !(journal.recovered && look.holds(path, journal.recovered));
    const QString wal = QStringLiteral("-wal");
    if (!replaced || !look.holds(path + wal, journal.damaged[1])
        || (QFileInfo::exists(kept + wal) && !sameBytes(path + wal, kept + wal)))
        return {};
    QStringList moved;
    for (const QString &suffix : kSideSuffixes) {
        const QString here = path + suffix;
        const QString aside = kept + suffix;
        if (!QFileInfo::exists(here) || (QFileInfo::exists(aside) && !sameBytes(here, aside)))
            continue;
        if (const QString error = renameOver(here, aside); !error.isEmpty()) {
            qCWarning(lcDatabase).noquote() << QStringLiteral("Database: cannot set %1 aside: ").arg(here) + error;
            break;
        }
        moved << aside;
    }
    syncFolderOf(path);
    if (!moved.isEmpty()) {
        qCWarning(lcDatabase).noquote()
            << QStringLiteral("Database: %1 is not the file the repair began with; that file's log is kept as ")
                       .arg(path)
                   + moved.join(QStringLiteral(", "));
    }
    return moved;
}

// base, or base with "-2", "-3", ... when that is taken.
QString freeNameFor(const QString &base)
{
    QString name = base;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

// What readers leave beside the files, which would stand in the way of
// moving them: an empty -wal (or an empty file under the library's name),
// and a -shm whose kept copy is there already (an index SQLite makes
// again from the log).
void clearReadersLeftovers(const QString &path, const QString &kept)
{
    for (const QString &suffix : kFileSuffixes) {
        const QFileInfo here(path + suffix);
        if (!here.isFile())
            continue;
        if (here.size() == 0 || (suffix == u"-shm" && !kept.isEmpty() && QFileInfo::exists(kept + suffix)))
            QFile::remove(here.filePath());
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

// Whether the library at path passes the check a start makes.
bool isSound(const QString &path)
{
    try {
        LibraryRepair::check(path);
        return true;
    } catch (const DatabaseError &) {
        return false;
    }
}

} // namespace

std::unique_ptr<SqliteConnection> LibraryRepair::openDamaged(const QString &path)
{
    return SqliteConnection::openForReading(path);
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

QString LibraryRepair::journalPathFor(const QString &path)
{
    return path + QStringLiteral(".repair");
}

QStringList LibraryRepair::keptDamagedFiles(const QString &path)
{
    const QFileInfo library(path);
    const QString prefix = library.fileName() + QStringLiteral(".damaged-");
    QStringList kept;
    const QStringList names = library.dir().entryList({prefix + QLatin1Char('*')}, QDir::Files, QDir::Name | QDir::Reversed);
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm")))
            kept << library.dir().filePath(name);
    }
    return kept;
}

std::optional<QString> LibraryRepair::keptBookTitle(const QString &path, const QString &uuid)
{
    for (const QString &kept : keptDamagedFiles(path)) {
        try {
            if (std::optional<QString> title = LibrarySalvage::readBookTitle(kept, uuid))
                return title;
        } catch (const std::exception &error) {
            qCInfo(lcDatabase).noquote() << QStringLiteral("Database: %1 not read for a title: %2")
                                                .arg(kept, QString::fromUtf8(error.what()));
        }
    }
    return std::nullopt;
}

QString LibraryRepair::damagedNameFor(const QString &path, const QDateTime &now)
{
    const QString base = path + QStringLiteral(".damaged-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    const auto taken = [](const QString &kept) {
        return std::any_of(kFileSuffixes.begin(), kFileSuffixes.end(),
                           [&](const QString &suffix) { return QFileInfo::exists(kept + suffix); });
    };
    for (int n = 2; taken(name); ++n)
        name = base + QStringLiteral("-%1").arg(n);
    return name;
}

LibraryRepair::Recovery LibraryRepair::recover(const QString &path, const QDateTime &now, const StepObserver &afterStep,
                                               int lockWaitMs, const StopRequested &stopRequested)
{
    const LibraryLock lock = lockAlone(path, lockWaitMs);
    if (isRepairPending(path))
        throw pendingRepairError(path);
    const QString building = buildingPathOf(path);
    removeWithSideFiles(building);
    const QString booksFolder = QFileInfo(path).dir().filePath(QStringLiteral("books"));
    Recovery recovery;
    try {
        recovery = LibrarySalvage::build(path, building, booksFolder, stopRequested);
    } catch (...) {
        removeWithSideFiles(building);
        throw;
    }
    if (!recovery.schemaRead) {
        qCWarning(lcDatabase).noquote() << QStringLiteral("Recovery: nothing readable in %1").arg(path);
        return Recovery{};
    }
    notify(afterStep, QStringLiteral("built"));
    // The last moment a stop leaves nothing to finish.
    if (stopRequested && stopRequested()) {
        removeWithSideFiles(building);
        throw DatabaseError(QStringLiteral("The repair of %1 was stopped").arg(path), SQLITE_INTERRUPT, path);
    }

    const QString kept = damagedNameFor(path, now);
    recovery.keptPath = kept;
    try {
        writeJournal(path, journalFor(path, kRecoverAction, kept, recovery));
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
        throw pendingRepairError(path);
    const QString kept = damagedNameFor(path, now);
    writeJournal(path, journalFor(path, kStartNewAction, kept, {}));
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

DatabaseError LibraryRepair::pendingRepairError(const QString &path)
{
    if (const std::optional<Journal> journal = readJournal(path); journal && journal->hasIdentities) {
        const QString kept = QFileInfo(path).dir().filePath(journal->keptName);
        FileLooks look;
        if (const QStringList changes = changesSince(path, kept, *journal, look); !changes.isEmpty()) {
            // Whoever is told of the change first (a window, a command)
            // takes the old file's log out of the way of the file put back,
            // when the library is free: the user may delete the journal
            // next, as the message says.
            if (const std::optional<LibraryLock> alone = LibraryLock::take(path, LibraryLock::Mode::exclusive);
                alone && alone->isHeld())
                setAsideLogOfReplacedFile(path, kept, *journal);
            return DatabaseError::libraryRepairFilesChanged(path, changes.join(QStringLiteral("; ")));
        }
    }
    return DatabaseError::libraryRepairCutShort(path);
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
        if (QFileInfo::exists(path) && isWholeLibrary(building) && isSound(path)) {
            // A whole new file beside a sound library: its journal was
            // deleted by hand (as the message about changed files says)
            // after a file was put back in the damaged one's place. The new
            // file may be all that is left of that one: kept, not removed.
            const QString to =
                freeNameFor(path + QStringLiteral(".recovered-")
                            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            QFile built(building);
            if (!built.rename(to))
                throwFileFailure(QStringLiteral("Cannot set %1 aside").arg(building), path, built.errorString());
            syncFolderOf(path);
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Database: the library a repair made beside %1, whose journal is gone, is kept as ")
                           .arg(path)
                       + to;
            return std::nullopt;
        }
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
    FileLooks look;
    if (journal->hasIdentities) {
        // A file put back by hand (a backup, a good library) or changed
        // since the stop is not the repair's to move: nothing is done, and
        // the user is told which files differ.
        if (const QStringList changes = changesSince(path, kept, *journal, look); !changes.isEmpty()) {
            qCWarning(lcDatabase).noquote()
                << QStringLiteral("Database: the repair of %1 cut short is not finished: ").arg(path)
                       + changes.join(QStringLiteral("; "));
            setAsideLogOfReplacedFile(path, kept, *journal);
            throw DatabaseError::libraryRepairFilesChanged(path, changes.join(QStringLiteral("; ")));
        }
    }
    // Whether the new file stands in the library's place: looked at before
    // anything is moved (a look is of the files as they were).
    const bool recoveredInPlace =
        look.at(path) && (!journal->hasIdentities || look.holds(path, journal->recovered));
    clearReadersLeftovers(path, kept);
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
    } else if (!recoveredInPlace) {
        // The new file is nowhere: the damaged file goes back (its parts
        // already moved too), and the damaged-library page with it.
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

QStringList LibraryRepair::setAside(const QString &path, const QDateTime &now, int lockWaitMs)
{
    if (!hasRepairLeftovers(path))
        return {};
    const LibraryLock lock = lockAlone(path, lockWaitMs);
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto rename = [&](const QString &from, const QString &to) {
        QFile file(from);
        if (!file.rename(to))
            throwFileFailure(QStringLiteral("Cannot set %1 aside").arg(from), path, file.errorString());
        syncFolderOf(path);
    };
    const std::optional<Journal> journal = readJournal(path);
    QStringList moved;
    if (journal)
        moved << setAsideLogOfReplacedFile(path, QFileInfo(path).dir().filePath(journal->keptName), *journal);
    const QString building = buildingPathOf(path);
    FileLooks look;
    const bool libraryThere = look.at(path).has_value();
    clearReadersLeftovers(path, journal ? QFileInfo(path).dir().filePath(journal->keptName) : QString());
    if (!libraryThere) {
        // A log without its library would be replayed into whatever is put
        // in its place.
        for (const QString &suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            if (QFileInfo::exists(path + suffix)) {
                const QString to = freeNameFor(path + suffix + QStringLiteral(".set-aside-") + stamp);
                rename(path + suffix, to);
                moved << to;
            }
        }
    }
    if (QFileInfo::exists(building)) {
        if (libraryThere) {
            const QString to = freeNameFor(path + QStringLiteral(".recovered-") + stamp);
            rename(building, to);
            moved << to;
        } else {
            putInPlace(building, path);
            moved << path;
        }
    } else if (!libraryThere && journal) {
        const QString kept = QFileInfo(path).dir().filePath(journal->keptName);
        if (QFileInfo::exists(kept)) {
            putBack(kept, path);
            moved << path;
        }
    }
    if (QFileInfo::exists(journalPathOf(path))) {
        const QString to = freeNameFor(journalPathOf(path) + QStringLiteral(".set-aside-") + stamp);
        rename(journalPathOf(path), to);
        moved << to;
    }
    qCWarning(lcDatabase).noquote() << QStringLiteral("Database: the repair of %1 cut short was set aside: ").arg(path)
                                           + moved.join(QStringLiteral(", "));
    return moved;
}

std::optional<QString> LibraryRepair::readSetting(const QString &path, const QString &key)
{
    // Page by page: the settings are found even where SQLite refuses the
    // file (cut short, a schema page lost).
    return LibrarySalvage::readSetting(path, key);
}
