#pragma once

#include "features/books/book_filter_state.h"
#include "features/books/book_sort_field.h"

#include <QString>

#include <optional>

class BookService;

// The book service's filters and order as one value, made again each time
// the service notifies; the library list is ordered from it.
struct BookLibraryViewOptions
{
    BookFilterValues filterValues;
    BookFilterStates filterStates;
    bool sortAscending = false;
    BookSortField sortField = BookSortField::readDateTime;

    static BookLibraryViewOptions from(const BookService &service);

    // Some filter state is not none.
    bool hasActiveFilters() const;
    // "all", or the first key (in map order) whose state is not none.
    QString selectedFilterType() const;
    // The value of that first active key; none when no filter is active.
    std::optional<QString> selectedFilterValue() const;

    bool operator==(const BookLibraryViewOptions &other) const = default;
};

size_t qHash(const BookLibraryViewOptions &options, size_t seed = 0);
