#pragma once

#include "core/utils/write_failure.h"

#include <QString>

#include <optional>

// A file of a batch import that did not become a book: the chosen file's
// name and the error that stopped it; when it stopped because something
// could not be written, why in terms a user can act on, and the title the
// book would have had (the file's base name).
struct BookImportFailure
{
    QString name;
    QString error;
    std::optional<WriteFailure> writeFailure = std::nullopt;
    QString title = {};
    // The file is no readable archive (cut short, or not an EPUB at all):
    // said in plain words, the error kept for the details.
    bool damagedArchive = false;
    bool operator==(const BookImportFailure &) const = default;
};
