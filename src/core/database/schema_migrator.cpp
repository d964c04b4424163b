#include "core/database/schema_migrator.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"

SchemaMigrator::SchemaMigrator(SqliteConnection &connection, const AppDatabase &database)
    : _connection(connection)
    , _database(database)
{
}

void SchemaMigrator::migrate(int from, int to)
{
    throw DatabaseError(QStringLiteral("The database %1 has schema version %2; upgrading it to %3 is not supported yet")
                            .arg(_connection.path())
                            .arg(from)
                            .arg(to));
}
