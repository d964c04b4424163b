// quorvel-dbtool: inspect a Quorvel database file.
//
//   quorvel-dbtool schema FILE
//
// Opens FILE through AppDatabase (creating it when missing, upgrading an
// older file in place) and prints its schema as JSON: the schema version,
// the journal mode and every table in declared order with its columns and
// its CREATE text.

#include "core/database/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>

namespace {

// Hands back the exit code for wrong usage, so main can return the call directly; 1 is kept for a
// database that could not be read.
int usage()
{
    std::cerr << "usage: quorvel-dbtool schema FILE\n";
    return 2;
}

// Tries the value's possible types in turn, null first, so numbers stay JSON numbers and text
// stays a string. Whatever matches none of them goes out as the text describeSqlValue gives.
nlohmann::ordered_json jsonOf(const SqlValue &value)
{
    if (isSqlNull(value))
        return nullptr;
    if (const auto *n = std::get_if<qint64>(&value))
        return *n;
    if (const auto *d = std::get_if<double>(&value))
        return *d;
    if (const auto *s = std::get_if<QString>(&value))
        return s->toStdString();
    return describeSqlValue(value).toStdString();
}

// The JSON type keeps insertion order, so the order of the assignments here is the order of the
// keys in the output.
nlohmann::ordered_json schemaOf(AppDatabase &db)
{
    SqliteConnection &connection = db.connection();
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["userVersion"] = connection.userVersion();
    out["journalMode"] = connection.select(QStringLiteral("PRAGMA journal_mode;"))
                             .front()
                             .readString(QStringLiteral("journal_mode"))
                             .toStdString();
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const TableDescriptor *table : db.allSchemaEntities()) {
        const QString name = table->actualTableName();
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["name"] = name.toStdString();
        nlohmann::ordered_json columns = nlohmann::ordered_json::array();
        // Table names come from our own descriptors, never from input.
        for (const QueryRow &row : connection.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(name))) {
            nlohmann::ordered_json column = nlohmann::ordered_json::object();
            column["name"] = row.readString(QStringLiteral("name")).toStdString();
            column["type"] = row.readString(QStringLiteral("type")).toStdString();
            column["notNull"] = row.readInt(QStringLiteral("notnull")) != 0;
            // SQLite gives the default as the text of its SQL expression, so DEFAULT 0 prints as
            // the string "0"; a column without a default prints null.
            column["default"] = jsonOf(row.value(QStringLiteral("dflt_value")));
            // Kept as a number because it is the column's place in the key, from 1, and 0 outside
            // it: PRIMARY KEY (a, b) gives a 1 and b 2.
            column["primaryKey"] = row.readInt(QStringLiteral("pk"));
            columns.push_back(column);
        }
        entry["columns"] = columns;
        const auto sql = connection.select(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {name});
        // A table with no row in sqlite_master gets null here instead of ending the run.
        entry["sql"] = sql.empty() ? nlohmann::ordered_json(nullptr) : jsonOf(sql.front().value(QStringLiteral("sql")));
        tables.push_back(entry);
    }
    out["tables"] = tables;
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The program's own name counts as the first argument, so "schema FILE" makes three.
    if (args.size() != 3 || args.at(1) != QLatin1String("schema"))
        return usage();
    const QString file = QFileInfo(args.at(2)).absoluteFilePath();
    // SQLite can create a missing file but not its folder, so the folder has to exist before the
    // database is opened.
    QDir().mkpath(QFileInfo(file).absolutePath());
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        // The whole text is built before any of it is written, so a failure while reading leaves
        // standard output empty.
        std::cout << schemaOf(db).dump(2) << std::endl;
    } catch (const std::exception &error) {
        std::cerr << "Failed to read the database schema: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
