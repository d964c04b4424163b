#pragma once

#include "core/database/sql_value.h"
#include "catalogues/gutenberg/gutenberg_database_page.h"

#include <QString>

#include <vector>

class QueryRow;

// A catalogue search as the worker runs it: plain values only, built on the
// window's thread and handed to a one-shot background worker.
struct GutenbergSearchRequest
{
    QString databasePath;
    QString conditions; // joined with " AND "
    std::vector<SqlValue> pageParameters; // the condition parameters, page size, offset

    // Opens its own read-only connection, counts the matches and reads the
    // page in one statement and closes the connection in every case. Raises
    // on a failure.
    GutenbergDatabasePage run() const;

    // The page query's columns, from books (each list gathered per book).
    static QString selectColumns();
    // One row of a select over selectColumns() as a book.
    static GutenbergBook bookFromRow(const QueryRow &row);
};
