#pragma once

#include "catalogues/gutenberg/gutenberg_book_filters.h"
#include "catalogues/gutenberg/gutenberg_database_page.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// What the Gutenberg screen asks of the catalogue: one page of a search, the
// number of books the user may see, the options of the category and
// bookshelf fields, and whether it is installed. Every call may raise; the
// screen shows the text.
class GutenbergScreenCatalog
{
public:
    virtual ~GutenbergScreenCatalog() = default;

    virtual QCoro::Task<GutenbergSearchResult> fetchBooks(GutenbergBookFilters filters, bool isAdmin, int page,
                                                          QString query) = 0;
    virtual QCoro::Task<qint64> totalAvailableBooksCount(bool isAdmin) = 0;
    virtual QCoro::Task<QStringList> availableCategories() = 0;
    virtual QCoro::Task<QStringList> availableBookshelves() = 0;
    // Whether the catalogue file is there: asked after a failed load, which
    // then tells the user how to install it instead of the technical text.
    virtual QCoro::Task<bool> isInstalled() { co_return true; }
};
