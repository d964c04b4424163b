#pragma once

#include "core/database/tables/book.h"

#include <QString>

class AppDatabase;

// A failed import of a file leaves a tile that says so. Once a copy of the
// same file (same digest, same user) is ready, that tile would only stand
// beside it: the row, its sync records and its folder go.
class FailedImportCleanup
{
public:
    FailedImportCleanup() = delete;

    // Removes the failed imports of imported's file; answers how many went.
    // Failures are logged.
    static int removeFailedCopiesOf(AppDatabase &database, const QString &documentsFolder, const Book &imported);
};
