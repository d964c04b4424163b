/*
 * Maps each logical column type to a C++ field type and generates a table's row struct and value
 * holder from its one column list. Overloads chosen by field type do the work for a single column,
 * and small per-column macros apply them across the list, so a field's type decides how it is
 * read, written, compared and printed. Values come in through fromRow or fromValues and leave
 * through toColumns, toJson, debugText or toCompanion. The order of the column list matters,
 * because fromValues matches values to fields by position.
 */
#pragma once

// Building blocks of the 19 row types and their value holders.
//
// Each table header lists its columns once as an X-macro:
//
//   #define QUORVEL_BOOKS_COLUMNS(X)
//       X(id, "id", Integer, false, "", "PRIMARY KEY AUTOINCREMENT", 0, 0)
//       X(uuid, "uuid", Text, false, "", "UNIQUE", 0, 0) ...
//
// (each line ending in a backslash)
//
// with the arguments (field, SQL name, logical type, nullable, SQL default,
// constraint, minimum length, maximum length). The macros below expand that
// list into the row's fields, its copyWith argument, the value holder's
// fields, the column descriptors (DDL, validation) and the conversions to and
// from SQLite values, JSON, equality, hash and debug text. Adding a column is
// one line.

#include "core/database/column_descriptor.h"
#include "core/database/column_source.h"
#include "core/database/column_value.h"
#include "core/database/database_error.h"
#include "core/database/query_row.h"
#include "core/database/sql_value.h"

#include <QByteArray>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>
#include <vector>

namespace RowSupport {

// Left without a definition, so a logical type that has no specialization below stops the build
// instead of getting some default field type.
template <LogicalType T>
struct BaseField;
template <>
struct BaseField<LogicalType::Text>
{
    using Type = QString;
};
template <>
struct BaseField<LogicalType::Integer>
{
    using Type = qint64;
};
// Shares qint64 with Integer, so the same overloads serve both; the two differ only in the
// LogicalType that reaches the column descriptor.
template <>
struct BaseField<LogicalType::BigInt>
{
    using Type = qint64;
};
template <>
struct BaseField<LogicalType::Real>
{
    using Type = double;
};
template <>
struct BaseField<LogicalType::Boolean>
{
    using Type = bool;
};
template <>
struct BaseField<LogicalType::DateTime>
{
    using Type = QDateTime;
};
template <>
struct BaseField<LogicalType::Blob>
{
    using Type = QByteArray;
};

// The row field type of a column: nullable columns get std::optional.
template <LogicalType T, bool Nullable>
using FieldType = std::conditional_t<Nullable, std::optional<typename BaseField<T>::Type>,
                                     typename BaseField<T>::Type>;

// copyWith: a non-null field is a plain optional (cannot be set to null), a
// nullable field a ColumnValue (absent = unchanged, present null = clear).
template <class T>
using CopyArg = std::conditional_t<IsStdOptional<T>::value, ColumnValue<T>, std::optional<T>>;

// --- date-times: whole Unix seconds; read back as local time -----------------
qint64 dateTimeToSeconds(const QDateTime &time);
// The result is in local time whatever the time zone of the value that was stored.
QDateTime dateTimeFromSeconds(qint64 seconds);

// --- to SQLite ---------------------------------------------------------------
inline SqlValue toSql(const QString &v) { return v; }
// An int argument does not compile here: its conversions to qint64, double and bool rank equally,
// so the call is ambiguous. Pass a qint64.
inline SqlValue toSql(qint64 v) { return v; }
inline SqlValue toSql(double v) { return v; }
// Stored as the integer 1 or 0, which readField for bool turns back with a test against zero. A
// bare string literal would also land in this overload, since pointer to bool beats the conversion
// to QString; pass a QString.
inline SqlValue toSql(bool v) { return qint64(v ? 1 : 0); }
// An invalid date-time is no value: NULL, which validation refuses for a NOT
// NULL column instead of silently storing 1970.
inline SqlValue toSql(const QDateTime &v) { return v.isValid() ? SqlValue(dateTimeToSeconds(v)) : SqlValue(); }
inline SqlValue toSql(const QByteArray &v) { return v; }
template <class T>
SqlValue toSql(const std::optional<T> &v)
{
    // The overloads for plain types must stay declared above this template. Argument-dependent
    // lookup does not search RowSupport for types such as qint64 or QString, so only the overloads
    // visible here can be found. The same holds for the other std::optional templates below.
    return v ? toSql(*v) : SqlValue{};
}

// --- from SQLite (throw DatabaseError on NULL in a NOT NULL column or on a
// value that cannot be converted) ---------------------------------------------
void readField(const SqlValue &v, QString &out, const QString &column);
// Accepts integers, reals (fraction dropped) and text that parses as a whole number. The bool and
// QDateTime readers build on this one.
void readField(const SqlValue &v, qint64 &out, const QString &column);
void readField(const SqlValue &v, double &out, const QString &column);
// Accepts numbers only; zero is false and any other whole number is true. A real is cut to an
// integer first, so 0.5 reads as false.
void readField(const SqlValue &v, bool &out, const QString &column);
// Expects a number of whole Unix seconds; date text is refused rather than parsed.
void readField(const SqlValue &v, QDateTime &out, const QString &column);
// Text is accepted too and yields its UTF-8 bytes, whereas numbers are refused.
void readField(const SqlValue &v, QByteArray &out, const QString &column);
// Chosen over the plain readers for nullable columns. NULL becomes an empty optional here, and
// only other values go on to the plain reader, which would throw on NULL.
template <class T>
void readField(const SqlValue &v, std::optional<T> &out, const QString &)
{
    if (isSqlNull(v)) {
        out.reset();
        return;
    }
    // Reading into a local first leaves out as it was when the conversion throws.
    T inner{};
    // The column name is not passed on, so a conversion error from a nullable column shows "?" in
    // its place.
    readField(v, inner, QString());
    out = std::move(inner);
}

// --- JSON --------------------------------------------------------------------
nlohmann::ordered_json toJsonValue(const QString &v);
nlohmann::ordered_json toJsonValue(qint64 v);
nlohmann::ordered_json toJsonValue(double v);
nlohmann::ordered_json toJsonValue(bool v);
// Finer than the database form: an instant of 1700000000123 ms appears in full here, while toSql
// stores 1700000000.
nlohmann::ordered_json toJsonValue(const QDateTime &v); // milliseconds since the epoch
nlohmann::ordered_json toJsonValue(const QByteArray &v); // list of byte values
template <class T>
nlohmann::ordered_json toJsonValue(const std::optional<T> &v)
{
    // An empty optional becomes a JSON null, so the key stays in the object instead of
    // disappearing.
    return v ? toJsonValue(*v) : nlohmann::ordered_json(nullptr);
}

// --- equality: date-times must denote the same instant and agree on being
// local or UTC; blobs compare by content ---------------------------------------
template <class T>
bool fieldEquals(const T &a, const T &b)
{
    // Serves all types except date-times, whose non-template overloads below win when both match
    // equally well.
    return a == b;
}
// Needed because QDateTime's own == compares only the instant and would call 10:00 UTC equal to
// the same moment in local time. Two invalid times are equal; a valid and an invalid one are not.
bool fieldEquals(const QDateTime &a, const QDateTime &b);
// Without this overload the template above would compare the optionals with ==, and so fall back
// to QDateTime's own comparison for nullable columns.
bool fieldEquals(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b);

// --- hash --------------------------------------------------------------------
template <class T>
size_t fieldHash(const T &v, size_t seed)
{
    // Equal fields must give equal hashes. Date-times meet this although qHash ignores the time
    // zone kind: fieldEquals is merely stricter, so a local and a UTC time for one instant may
    // share a hash while being unequal.
    return qHash(v, seed);
}
template <class T>
size_t fieldHash(const std::optional<T> &v, size_t seed)
{
    // Mixing in a fixed constant makes an empty optional change the seed, so a null field still
    // leaves its mark on the row's hash.
    return v ? fieldHash(*v, seed) : seed ^ size_t(0x9e3779b97f4a7c15ull);
}

// --- debug text --------------------------------------------------------------
QString debugValue(const QString &v);
QString debugValue(qint64 v);
// Uses QString::number's default of six significant digits, so 1234567.0 prints as "1.23457e+06";
// not meant for reading the value back.
QString debugValue(double v);
QString debugValue(bool v);
QString debugValue(const QDateTime &v);
QString debugValue(const QByteArray &v);
template <class T>
QString debugValue(const std::optional<T> &v)
{
    return v ? debugValue(*v) : QStringLiteral("null");
}
// Keeps the two kinds of emptiness apart: a holder field that is present but null prints
// "Value(null)", one that was not set prints "Value.absent()".
template <class T>
QString debugValue(const ColumnValue<T> &v)
{
    return v.present() ? QStringLiteral("Value(") + debugValue(v.value()) + QLatin1Char(')')
                       : QStringLiteral("Value.absent()");
}

// --- copyWith / toCompanion helpers -------------------------------------------
template <class T>
void applyChange(T &target, const std::optional<T> &change)
{
    // An empty optional means "leave as it is", which is why a required field has no way to be
    // cleared through copyWith.
    if (change)
        target = *change;
}
// Used for nullable fields, where T is itself a std::optional. Three cases arise: absent keeps the
// old value, present with null clears it, present with a value replaces it.
template <class T>
void applyChange(T &target, const ColumnValue<T> &change)
{
    if (change.present())
        target = change.value();
}
// A required field always has a value, so the null-to-absent flag has nothing to decide and is
// ignored. It stays in the signature so that one macro can call both overloads.
template <class T>
ColumnValue<T> companionValue(const T &v, bool)
{
    return ColumnValue<T>(v);
}
// More specialized than the overload above, so nullable fields resolve to this one. An empty field
// becomes absent or an explicit null depending on the flag.
template <class T>
ColumnValue<std::optional<T>> companionValue(const std::optional<T> &v, bool nullToAbsent)
{
    // Absent and present-null differ later: the holder's toColumns leaves an absent column out of
    // its ColumnSource but writes NULL for a present null.
    if (!v && nullToAbsent)
        return ColumnValue<std::optional<T>>();
    return ColumnValue<std::optional<T>>(v);
}
template <class T>
void putColumn(ColumnSource &source, const QString &column, const T &v, bool)
{
    // For required fields; the value is written whatever the flag says. An invalid date-time still
    // arrives as NULL, because toSql maps it so.
    source.set(column, toSql(v));
}
template <class T>
void putColumn(ColumnSource &source, const QString &column, const std::optional<T> &v, bool nullToAbsent)
{
    // Returning without a set() leaves the column out of the source altogether. With the flag off,
    // the same empty field is written as an explicit NULL.
    if (!v && nullToAbsent)
        return;
    source.set(column, toSql(v));
}

} // namespace RowSupport

// ---------------------------------------------------------------------------
// Expansion macros. COLUMNS is a table's X-macro list.

#define QDB_X_FIELD(f, s, t, n, d, c, mn, mx) RowSupport::FieldType<LogicalType::t, n> f{};
// Members of Changes start out empty, so a caller sets just the fields to be changed and copyWith
// takes the rest from the original row.
#define QDB_X_CHANGE(f, s, t, n, d, c, mn, mx) RowSupport::CopyArg<RowSupport::FieldType<LogicalType::t, n>> f{};
// Each holder field starts as a default-built ColumnValue, which companionValue above uses as the
// absent state.
#define QDB_X_HOLDER(f, s, t, n, d, c, mn, mx) ColumnValue<RowSupport::FieldType<LogicalType::t, n>> f{};

// Inside the row struct: fields, the copyWith argument and declarations.
#define QDB_ROW_BODY(Row, COLUMNS)                                                             \
    COLUMNS(QDB_X_FIELD)                                                                       \
    struct Changes                                                                             \
    {                                                                                          \
        COLUMNS(QDB_X_CHANGE)                                                                  \
    };                                                                                         \
    static QString tableName();                                                                \
    static const std::vector<ColumnDescriptor> &columnDescriptors();                           \
    static QStringList primaryKey();                                                           \
    /* Builds the row from a result row; prefix is prepended to every column name. */          \
    static Row fromRow(const QueryRow &row, const QString &prefix = QString());                \
    /* Builds the row from values in declared column order (our own selects). */                \
    static Row fromValues(const std::vector<SqlValue> &values);                                 \
    Row copyWith(const Changes &qdbChanges) const;                                                \
    ColumnSource toColumns(bool qdbNullToAbsent = false) const;                                   \
    nlohmann::ordered_json toJson() const;                                                     \
    QString debugText() const;                                                                 \
    bool operator==(const Row &qdbOther) const;

// Inside the value holder struct.
#define QDB_HOLDER_BODY(Holder, COLUMNS)                                                       \
    COLUMNS(QDB_X_HOLDER)                                                                      \
    ColumnSource toColumns() const;                                                            \
    QString debugText() const;                                                                 \
    bool operator==(const Holder &qdbOther) const = default;

// Carries the whole column entry into the descriptor; the length limits, default and constraint
// are used nowhere else in these macros. The closing comma is valid at the end of a braced list,
// which lets COLUMNS expand directly inside the vector's initializer.
#define QDB_X_DESCRIPTOR(f, s, t, n, d, c, mn, mx)                                             \
    ColumnDescriptor{QStringLiteral(s), QStringLiteral(#f), LogicalType::t, n,                 \
                     QString::fromLatin1(d), QStringLiteral(c), mn, mx},
// The prefix takes part in the lookup only; an error message names the bare SQL column.
#define QDB_X_READ(f, s, t, n, d, c, mn, mx) RowSupport::readField(qdbResult.value(qdbPrefix, QStringLiteral(s)), qdbRow.f, QStringLiteral(s));
// Each expansion is a statement of its own, so qdbIndex advances in list order: the first column
// reads values[0], the second values[1]. fromValues checks the count beforehand, which keeps the
// index in range, but it cannot notice values in the wrong order.
#define QDB_X_READ_AT(f, s, t, n, d, c, mn, mx) RowSupport::readField(values[qdbIndex++], qdbRow.f, QStringLiteral(s));
// Works on a copy of the row, so the row that copyWith is called on stays unchanged.
#define QDB_X_APPLY(f, s, t, n, d, c, mn, mx) RowSupport::applyChange(qdbRow.f, qdbChanges.f);
// Here and in several macros below, f names the row's member without a qualifier. A local or
// parameter with a column's name would hide that member, hence the qdb prefix on the names around
// it.
#define QDB_X_PUT(f, s, t, n, d, c, mn, mx) RowSupport::putColumn(qdbSource, QStringLiteral(s), f, qdbNullToAbsent);
// The JSON key is the C++ field name, not the SQL name, so renaming a field changes the JSON.
// ordered_json keeps the keys in column-list order.
#define QDB_X_JSON(f, s, t, n, d, c, mn, mx) qdbJson[#f] = RowSupport::toJsonValue(f);
// Shared by rows and holders: the debugValue overload picked by the field's type decides whether
// the plain value or the Value(...) form is printed.
#define QDB_X_DEBUG(f, s, t, n, d, c, mn, mx) qdbParts << QStringLiteral(#f ": ") + RowSupport::debugValue(f);
// Starts with && because operator== expands the list after "return true"; comparison stops at the
// first differing field.
#define QDB_X_EQUALS(f, s, t, n, d, c, mn, mx) && RowSupport::fieldEquals(f, qdbOther.f)
// Feeds each result into the next field's seed, so the same two values in swapped fields generally
// hash differently. The hashed fields are the same ones operator== compares, so a new column
// enters both at once.
#define QDB_X_HASH(f, s, t, n, d, c, mn, mx) qdbSeed = RowSupport::fieldHash(qdbHashed.f, qdbSeed) ^ (qdbSeed * 31u);
// An absent field adds no entry at all, while a present null is written as NULL. An update built
// from a holder can thus tell "do not touch" from "clear".
#define QDB_X_HOLDER_PUT(f, s, t, n, d, c, mn, mx)                                             \
    if (f.present())                                                                           \
        qdbSource.set(QStringLiteral(s), RowSupport::toSql(f.value()));
// Fills the holder from the row. With the flag set, empty nullable fields turn absent; the
// required ones are always present.
#define QDB_X_TO_HOLDER(f, s, t, n, d, c, mn, mx) qdbHolder.f = RowSupport::companionValue(f, qdbNullToAbsent);

// In the table's .cpp: the out-of-line definitions of the row.
#define QDB_DEFINE_ROW(Row, COLUMNS, TABLE, ...)                                               \
    QString Row::tableName() { return QStringLiteral(TABLE); }                                 \
    const std::vector<ColumnDescriptor> &Row::columnDescriptors()                              \
    {                                                                                          \
        static const std::vector<ColumnDescriptor> columns{COLUMNS(QDB_X_DESCRIPTOR)};         \
        return columns;                                                                        \
    }                                                                                          \
    QStringList Row::primaryKey() { return QStringList{__VA_ARGS__}; }                         \
    Row Row::fromRow(const QueryRow &qdbResult, const QString &qdbPrefix)                               \
    {                                                                                          \
        Row qdbRow;                                                                                 \
        COLUMNS(QDB_X_READ)                                                                    \
        return qdbRow;                                                                              \
    }                                                                                          \
    Row Row::fromValues(const std::vector<SqlValue> &values)                                     \
    {                                                                                          \
        if (values.size() != columnDescriptors().size())                                       \
            throw DatabaseError(QStringLiteral("Row of " TABLE " has %1 values, expected %2")  \
                                    .arg(values.size())                                        \
                                    .arg(columnDescriptors().size()));                         \
        Row qdbRow;                                                                            \
        size_t qdbIndex = 0;                                                                   \
        COLUMNS(QDB_X_READ_AT)                                                                 \
        return qdbRow;                                                                         \
    }                                                                                          \
    Row Row::copyWith(const Changes &qdbChanges) const                                            \
    {                                                                                          \
        Row qdbRow = *this;                                                                         \
        COLUMNS(QDB_X_APPLY)                                                                   \
        return qdbRow;                                                                              \
    }                                                                                          \
    ColumnSource Row::toColumns(bool qdbNullToAbsent) const                                       \
    {                                                                                          \
        ColumnSource qdbSource;                                                                   \
        COLUMNS(QDB_X_PUT)                                                                     \
        return qdbSource;                                                                         \
    }                                                                                          \
    nlohmann::ordered_json Row::toJson() const                                                 \
    {                                                                                          \
        nlohmann::ordered_json qdbJson = nlohmann::ordered_json::object();                        \
        COLUMNS(QDB_X_JSON)                                                                    \
        return qdbJson;                                                                           \
    }                                                                                          \
    QString Row::debugText() const                                                             \
    {                                                                                          \
        QStringList qdbParts;                                                                     \
        COLUMNS(QDB_X_DEBUG)                                                                   \
        return QStringLiteral(#Row "(") + qdbParts.join(QStringLiteral(", ")) + QLatin1Char(')'); \
    }                                                                                          \
    bool Row::operator==(const Row &qdbOther) const { return true COLUMNS(QDB_X_EQUALS); }       \
    size_t qHash(const Row &qdbHashed, size_t qdbSeed)                                                  \
    {                                                                                          \
        COLUMNS(QDB_X_HASH)                                                                    \
        return qdbSeed;                                                                           \
    }

// Also defines Row::toCompanion, which QDB_ROW_BODY does not declare, so the row struct has to
// declare it by hand. Holder and Row must be given the same column list, because toCompanion
// copies field by field under equal names.
#define QDB_DEFINE_HOLDER(Holder, Row, COLUMNS)                                                \
    ColumnSource Holder::toColumns() const                                                     \
    {                                                                                          \
        ColumnSource qdbSource;                                                                   \
        COLUMNS(QDB_X_HOLDER_PUT)                                                              \
        return qdbSource;                                                                         \
    }                                                                                          \
    QString Holder::debugText() const                                                          \
    {                                                                                          \
        QStringList qdbParts;                                                                     \
        COLUMNS(QDB_X_DEBUG)                                                                   \
        return QStringLiteral(#Holder "(") + qdbParts.join(QStringLiteral(", ")) + QLatin1Char(')'); \
    }                                                                                          \
    Holder Row::toCompanion(bool qdbNullToAbsent) const                                           \
    {                                                                                          \
        Holder qdbHolder;                                                                              \
        COLUMNS(QDB_X_TO_HOLDER)                                                               \
        return qdbHolder;                                                                              \
    }
