#pragma once

#include <QString>

#include <stdexcept>

// A failure reported by SQLite (or by the layer while talking to it). Carries
// SQLite's extended result code so callers can tell, e.g., a busy database
// (SQLITE_BUSY) from a constraint violation (SQLITE_CONSTRAINT_UNIQUE).
class DatabaseError : public std::runtime_error
{
public:
    DatabaseError(const QString &message, int extendedCode = 0);

    QString message() const { return _message; }
    int extendedCode() const { return _extendedCode; }
    // The primary result code (the low byte of the extended code).
    int primaryCode() const { return _extendedCode & 0xff; }

private:
    QString _message;
    int _extendedCode;
};
