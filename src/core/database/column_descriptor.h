#pragma once

#include <QString>

// The seven logical column types and how SQLite stores them.
enum class LogicalType {
    Text,     // TEXT
    Integer,  // INTEGER, 64-bit
    BigInt,   // INTEGER, 64-bit (kept apart because the design distinguishes it)
    Real,     // REAL
    Boolean,  // INTEGER 0/1 with a CHECK constraint
    DateTime, // INTEGER, whole Unix seconds
    Blob,     // BLOB
};

QString sqlTypeName(LogicalType type);

// The default every created_at / updated_at / update_time / marked_at column
// carries: the database clock in whole Unix seconds.
inline constexpr const char *kCurrentTimeDefault = "(CAST(strftime('%s', CURRENT_TIMESTAMP) AS INTEGER))";

// One declared column. Every table lists its columns once (an X-macro in its
// header); the row type, the value holder, the DDL, validation and binding
// are all derived from that list, so they cannot drift apart.
struct ColumnDescriptor
{
    QString sqlName;      // lower snake case
    QString fieldName;    // lower camel case; also the JSON key
    LogicalType type;
    bool nullable;
    QString defaultSql;   // SQL text after DEFAULT; empty when none
    QString constraint;   // "PRIMARY KEY AUTOINCREMENT", "UNIQUE" or empty
    int minLength = 0;    // length test in UTF-16 units; maxLength 0 = none
    int maxLength = 0;

    bool hasDefault() const { return !defaultSql.isEmpty(); }
    bool isAutoIncrement() const { return constraint.contains(QStringLiteral("AUTOINCREMENT")); }
    bool hasLengthTest() const { return maxLength > 0; }
    // NOT NULL, no default and not the auto-increment key: an insert must
    // carry a value.
    bool requiredOnInsert() const { return !nullable && !hasDefault() && !isAutoIncrement(); }
    // The column's text inside CREATE TABLE / ALTER TABLE ADD COLUMN.
    QString definitionSql() const;
};
