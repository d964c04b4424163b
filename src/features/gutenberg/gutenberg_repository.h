#pragma once

#include "catalogues/gutenberg/gutenberg_book_filters.h"
#include "catalogues/gutenberg/gutenberg_database_page.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

class GutenbergDatabaseService;

// The Gutenberg screen's page requests.
class GutenbergRepository
{
public:
    explicit GutenbergRepository(GutenbergDatabaseService &service);

    // Opens the catalogue when needed and runs one page's search (page
    // below 1 counts as 1). Raises what the service raises.
    QCoro::Task<GutenbergSearchResult> fetchBooks(GutenbergBookFilters filters, bool isAdmin, int page, QString query);

private:
    QPointer<GutenbergDatabaseService> _service;
};
