#pragma once

#include <QString>

// A file of a batch import that did not become a book: the chosen file's
// name and the error that stopped it.
struct BookImportFailure
{
    QString name;
    QString error;
    bool operator==(const BookImportFailure &) const = default;
};
