#pragma once

#include "core/database/tables/book.h"

#include <QString>

class AppDatabase;

// A failed import of a file leaves a tile that says so. Once a copy of the
// same file (same digest, same user) is ready, that tile would only stand
// beside it: the row, its sync records and its folder go. Removing a failed
// import takes only what the import added: its rows, and its folder unless
// the import was restoring a book into that folder (the folder then holds
// the user's file from before, and the highlights under its uuid are that
// book's, so they stay too).
class FailedImportCleanup
{
public:
    FailedImportCleanup() = delete;

    // The empty file an import restoring a book writes into the book's
    // folder before its row, and removes once the book is ready.
    static constexpr const char *kRestoringMarker = "import.restoring";

    // Removes the failed imports of imported's file; answers how many went.
    // Failures are logged.
    static int removeFailedCopiesOf(AppDatabase &database, const QString &documentsFolder, const Book &imported);
    // Removes one failed (or abandoned) import as said above. Raises when
    // its rows cannot be removed; nothing on disk is touched then.
    static void removeFailedImport(AppDatabase &database, const QString &documentsFolder, const Book &failed);
    // Removes only the rows of a failed import (in one transaction): the
    // book row and its split rows, never the highlights or the folder.
    static void removeRowsOf(AppDatabase &database, const Book &failed);
    // <documents>/books/<uuid>/import.restoring; empty for a bad uuid.
    static QString restoringMarkerPath(const QString &documentsFolder, const QString &uuid);
};
