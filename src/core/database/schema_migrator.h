#pragma once

#include <QString>

class AppDatabase;
class SqliteConnection;
class TableDescriptor;

// Brings a file written by an older program to the current schema version:
// a ladder of steps, each run when the file's version is below the step's
// number, in increasing order. Creations and column additions are guarded so
// a step that finds its work done skips it. Tables are always created in
// their current form, so a table created by an early step already has the
// columns later steps would add.
//
// The whole ladder runs in one transaction and the new version is written in
// that same transaction after the last step: a failure (or a crash) leaves
// the file exactly at its old version with its data intact, and the next
// opening runs every step again in full. That also makes the copy of name
// extractions into mentioned books (step 31) all-or-nothing with the creation
// of the table it depends on.
class SchemaMigrator
{
public:
    SchemaMigrator(SqliteConnection &connection, const AppDatabase &database);

    // Throws DatabaseError when a step fails; the file is left unchanged.
    void migrate(int from, int to);

private:
    void _runLadder(int from);

    bool _tableExists(const QString &table);
    bool _columnExists(const QString &table, const QString &column);
    const TableDescriptor &_table(const QString &name) const;
    void _createTable(const QString &table);
    void _createTableIfMissing(const QString &table);
    void _addColumn(const QString &table, const QString &column);
    void _addColumnIfTableExists(const QString &table, const QString &column);

    void _createStageOneSyncTables();
    void _migrateStageOneSyncData();
    void _seedStageOneDirtyUuids();
    void _copySyncedFlag();
    void _moveCollectionTags();
    void _migrateBookNameExtractionsToMentionedBooks();

    SqliteConnection &_connection;
    const AppDatabase &_database;
};
