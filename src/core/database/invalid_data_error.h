#pragma once

#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

// Raised before any SQL runs when the values of an insert or update break a
// column rule (not null, required on insert, length). Lists every failing
// column, not just the first one, so a caller can report them all at once.
class InvalidDataError : public std::runtime_error
{
public:
    struct Failure
    {
        QString column; // SQL column name
        QString reason;
        bool operator==(const Failure &) const = default;
    };

    InvalidDataError(const QString &table, std::vector<Failure> failures);

    QString table() const { return _table; }
    const std::vector<Failure> &failures() const { return _failures; }
    QString message() const;

private:
    QString _table;
    std::vector<Failure> _failures;
};
