#pragma once

#include "catalogues/gutenberg/gutenberg_book.h"

#include <QList>

// One page of a catalogue search and the number of all its matches.
struct GutenbergDatabasePage
{
    QList<GutenbergBook> books;
    qint64 total = 0;

    bool operator==(const GutenbergDatabasePage &) const = default;
};

// What the Gutenberg screen gets for a page request.
struct GutenbergSearchResult
{
    QList<GutenbergBook> books;
    qint64 totalCount = 0;

    bool operator==(const GutenbergSearchResult &) const = default;
};
