#pragma once

class AppDatabase;
class SqliteConnection;

// Brings a file written by an older program to the current schema version.
class SchemaMigrator
{
public:
    SchemaMigrator(SqliteConnection &connection, const AppDatabase &database);

    // Throws DatabaseError when the file cannot be brought from `from` to `to`.
    void migrate(int from, int to);

private:
    SqliteConnection &_connection;
    const AppDatabase &_database;
};
