#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class SqliteConnection;

// What the program does with a library file that is damaged: find the
// damage before anything is written on it, keep the damaged file, and make
// a library again from what can still be read.
//
// Nothing here writes the damaged file: it is read through a read-only
// connection (one that never checkpoints its write-ahead log into the file)
// or, where nothing can be written beside it, as an immutable snapshot; it
// is then moved aside with its -wal and -shm files under a name that says
// when ("quorvel.sqlite.damaged-20260314-091502"), never deleted. The
// books' files beside it are never touched.
//
// Recovery (SQLite 3.40 has no recovery API in the library) copies the
// readable rows table by table into a new file that has the damaged file's
// own schema and user_version, so that the normal opening migrates it as it
// would the original. A table is read in rowid order; where a read meets a
// damaged page, the rows behind that page are skipped and reading goes on
// from the first rowid past it that can be reached (found by probing
// further and further ahead, then bisecting back). A damaged index loses
// nothing: tables are read without indexes, and the indexes are made again
// from their definitions. The new file is written whole under a temporary
// name and only then takes the library's name.
class LibraryRepair
{
public:
    // What a recovery read and where the damaged file went.
    struct Recovery
    {
        // False when not even the schema could be read: nothing was
        // written and nothing moved.
        bool schemaRead = false;
        // The damaged file, moved aside.
        QString keptPath;
        // Rows copied, by table.
        QHash<QString, qint64> rows;
        // Tables where rows behind a damaged page were skipped.
        QStringList incompleteTables;
        // Live books and highlights or notes in the new file.
        qint64 books = 0;
        qint64 notes = 0;
    };

    // Runs PRAGMA quick_check on the file with a connection of its own (read
    // only; safe on a worker thread). Throws a DatabaseError that counts as
    // damage (isDamage()) naming the file and what the check found; any
    // other failure to read it is thrown as it is. A missing or empty file
    // passes: it is a library not made yet.
    static void check(const QString &path);

    // Copies what can be read of the damaged file at path into a new file
    // that takes its place; the damaged one is kept beside it (see
    // keepAside). Throws DatabaseError when the new file cannot be written
    // (a full disk, a folder that cannot be written); the damaged file then
    // stays where it was and nothing is left behind.
    static Recovery recover(const QString &path, const QDateTime &now);

    // Moves the file and its -wal and -shm files aside under the name of
    // damagedNameFor; answers the new path of the file. Throws DatabaseError
    // (classified from the folder) when they cannot be moved.
    static QString keepAside(const QString &path, const QDateTime &now);
    // "<path>.damaged-yyyyMMdd-HHmmss", with "-2", "-3", ... when that is
    // taken.
    static QString damagedNameFor(const QString &path, const QDateTime &now);

    // A value of the settings table as far as the file can still be read
    // (the theme the damaged-library page shows in); none when it cannot.
    static std::optional<QString> readSetting(const QString &path, const QString &key);

    // A read-only connection to a file that may be damaged: a normal
    // read-only one, or an immutable snapshot where the write-ahead index
    // cannot be made beside it. lenient reads a file cut short as far as it
    // goes (for recovery; the check wants it refused).
    static std::unique_ptr<SqliteConnection> openDamaged(const QString &path, bool lenient);
};
