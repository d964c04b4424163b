/*
 * Gives a test a home of its own on small volumes and makes its disk fail on request. The
 * constructor redirects HOME and the XDG folders, then mounts one volume over the documents folder
 * and one over the config folder. fail() and failSettings() fill a volume or stack a read-only
 * view over its folder, and fail() can also zero a page of the library file; the heal methods
 * release the space and take the view off. Two flags record which views are stacked. integrity()
 * and count() read the library file through separate connections.
 */
#include "write_failures/failing_library.h"

#include "core/database/sqlite_connection.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/mount.h>

QUORVEL_PRIVATE_MOUNTS()

namespace {
const QByteArray kVariables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

// Stacks a read-only view of the volume over its folder: files opened from
// now on go through it. Remounting the folder's own bind read-only instead
// fails (EBUSY) while any file on it is open for writing, which a running
// window always has.
bool stackReadOnlyView(const QString &volume, const QString &folder)
{
    const QByteArray target = QFile::encodeName(folder);
    // A plain bind comes first because Linux ignores MS_RDONLY on the call that creates a bind;
    // only the remount below makes it read-only. If that remount fails, the fresh bind is taken
    // off again, so a false result leaves no extra layer behind.
    if (::mount(QFile::encodeName(volume).constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        return false;
    if (::mount(nullptr, target.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(target.constData(), MNT_DETACH);
        return false;
    }
    return true;
}

// Takes the view off again; true when there is none left.
bool unstackReadOnlyView(const QString &folder)
{
    // MNT_DETACH takes the view away at once even while files opened through it are still in use,
    // where a plain unmount would answer EBUSY.
    return ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH) == 0;
}
} // namespace

const char *diskFailureName(DiskFailure failure)
{
    switch (failure) {
    case DiskFailure::full:
        return "Full";
    case DiskFailure::notWritable:
        return "NotWritable";
    case DiskFailure::damagedPage:
        return "DamagedPage";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

FailingLibrary::FailingLibrary()
    : _home(std::make_unique<SmallVolume>(64 * 1024 * 1024))
{
    // The old values have to be read before the qputenv calls below replace them; the destructor
    // puts them back from here.
    for (const QByteArray &name : kVariables)
        _saved.insert(name, qgetenv(name.constData()));
    const QString home = _home->path();
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    // The folders must exist before the mounts below, because mount() needs an existing target.
    QDir().mkpath(documentsFolder());
    QDir().mkpath(configFolder());
    QDir().mkpath(home + QStringLiteral("/.cache"));
    // Each folder a volume of its own, mounted over the folder.
    _documents = std::make_unique<SmallVolume>(24 * 1024 * 1024);
    _config = std::make_unique<SmallVolume>(2 * 1024 * 1024);
    for (const auto &[volume, folder] : {std::pair{_documents.get(), documentsFolder()},
                                         std::pair{_config.get(), configFolder()}}) {
        // Without a mounted volume the folder stays a plain directory of the home volume.
        if (volume->isMounted())
            ::mount(QFile::encodeName(volume->path()).constData(), QFile::encodeName(folder).constData(), nullptr,
                    MS_BIND, nullptr);
    }
}

FailingLibrary::~FailingLibrary()
{
    // Views come off before the volumes' own binds: an unmount removes only the topmost layer, so
    // with a view still stacked the loop below would take that off and leave the bind. The folder
    // paths come from _home, which as a member outlives this body.
    heal();
    healSettings();
    for (const QString &folder : {documentsFolder(), configFolder()})
        ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    _documents.reset();
    _config.reset();
    for (auto it = _saved.constBegin(); it != _saved.constEnd(); ++it)
        qputenv(it.key().constData(), it.value());
}

QString FailingLibrary::documentsFolder() const
{
    return _home->path() + QStringLiteral("/.local/share/quorvel");
}

QString FailingLibrary::configFolder() const
{
    return _home->path() + QStringLiteral("/.config/quorvel");
}

QString FailingLibrary::databasePath() const
{
    return documentsFolder() + QStringLiteral("/quorvel.sqlite");
}

void FailingLibrary::fail(DiskFailure failure, const QString &table, bool indexPage)
{
    switch (failure) {
    case DiskFailure::full:
        _documents->fill();
        break;
    case DiskFailure::notWritable:
        // A second call while the view is on adds no second layer, since heal() takes off just
        // one.
        if (!_documentsLocked)
            _documentsLocked = stackReadOnlyView(_documents->path(), documentsFolder());
        if (!_documentsLocked)
            ADD_FAILURE() << "the documents folder could not be made read-only";
        break;
    case DiskFailure::damagedPage:
        _zeroPage(table, indexPage);
        break;
    }
}

void FailingLibrary::heal()
{
    _documents->release();
    // The flag falls only when the unmount worked, so a view that is still there is not forgotten.
    if (_documentsLocked && unstackReadOnlyView(documentsFolder()))
        _documentsLocked = false;
}

void FailingLibrary::failSettings(DiskFailure failure)
{
    // Only full is told apart here; the other values make the folder read-only.
    if (failure == DiskFailure::full) {
        _config->fill();
        return;
    }
    if (!_configLocked)
        _configLocked = stackReadOnlyView(_config->path(), configFolder());
    if (!_configLocked)
        ADD_FAILURE() << "the settings folder could not be made read-only";
}

void FailingLibrary::healSettings()
{
    _config->release();
    if (_configLocked && unstackReadOnlyView(configFolder()))
        _configLocked = false;
}

void FailingLibrary::_zeroPage(const QString &table, bool indexPage)
{
    // Stays 0 when no such table or index is found.
    int page = 0;
    int pageSize = 4096;
    {
        // The block closes this connection before the file is written behind SQLite's back.
        SqliteConnection connection(databasePath(), SqliteConnection::OpenMode::readWrite);
        // Everything into the main file, so that the zeroed page is what
        // every connection reads.
        connection.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        pageSize = int(connection.select(QStringLiteral("PRAGMA page_size")).front().readInt(QStringLiteral("page_size")));
        // rootpage is the top of the table's or index's tree, so zeroing it cuts off every row
        // below. With several indexes, the order by name makes the choice repeatable.
        const auto rows = connection.select(
            indexPage ? QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                       "ORDER BY name LIMIT 1")
                      : QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?"),
            {table});
        if (!rows.empty())
            page = int(std::get<qint64>(rows.front().values().front()));
    }
    // Page 1 carries the database header and the schema; zeroing it would spoil the whole file
    // instead of one table.
    if (page <= 1)
        return;
    QFile file(databasePath());
    if (!file.open(QIODevice::ReadWrite))
        return;
    // SQLite counts pages from 1: page 5 of 4096 bytes starts at byte 4 * 4096 = 16384.
    file.seek(qint64(page - 1) * pageSize);
    file.write(QByteArray(pageSize, '\0'));
    file.close();
    // A commit of another connection makes every connection drop the pages
    // it holds in memory, the zeroed one among them.
    SqliteConnection touch(databasePath(), SqliteConnection::OpenMode::readWrite);
    // The page is already zeroed here, so an error of this commit is dropped rather than ending
    // the test.
    try {
        touch.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; BEGIN IMMEDIATE; PRAGMA user_version = 32; COMMIT;"));
    } catch (...) {
    }
}

namespace {

// A connection of the test's own: a normal one where it can be had, else a
// read-only snapshot (a full or read-only folder).
std::unique_ptr<SqliteConnection> testConnection(const QString &path)
{
    try {
        auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::readWrite);
        // SQLite opens a file lazily, so a first query is what shows whether this connection can
        // really read it.
        connection->select(QStringLiteral("SELECT count(*) FROM sqlite_master"));
        return connection;
    } catch (const std::exception &) {
        return std::make_unique<SqliteConnection>(path, SqliteConnection::OpenMode::snapshot);
    }
}

} // namespace

QString FailingLibrary::integrity() const
{
    try {
        auto connection = testConnection(databasePath());
        QStringList lines;
        // integrity_check answers the single row "ok" or one row for each problem found.
        for (const QueryRow &row : connection->select(QStringLiteral("PRAGMA integrity_check")))
            lines << std::get<QString>(row.values().front());
        return lines.join(QLatin1Char('\n'));
    } catch (const std::exception &error) {
        // The error text stands in for the report, so a comparison with "ok" fails and prints the
        // reason.
        return QString::fromUtf8(error.what());
    }
}

int FailingLibrary::count(const QString &table, const QString &condition) const
{
    // The two-argument arg() replaces both places in one pass, so a %1 inside the condition is
    // left alone. The condition goes in as raw SQL.
    const auto rows = testConnection(databasePath())
                          ->select(QStringLiteral("SELECT count(*) FROM \"%1\" WHERE %2").arg(table, condition));
    return rows.empty() ? -1 : int(std::get<qint64>(rows.front().values().front()));
}
