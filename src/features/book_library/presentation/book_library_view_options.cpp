/*
 * Captures a BookService's filters and sort order as a plain value that can be compared and
 * hashed. The active filter is derived from that value: selectedFilterValue() looks up
 * filterValues under the key that selectedFilterType() finds, and that key is the first whose
 * state is not none.
 */
#include "features/book_library/presentation/book_library_view_options.h"

#include "features/books/book_service.h"

#include <QHashFunctions>

BookLibraryViewOptions BookLibraryViewOptions::from(const BookService &service)
{
    BookLibraryViewOptions options;
    options.filterValues = service.filterValues();
    options.filterStates = service.filterStates();
    options.sortAscending = service.sortAscending();
    options.sortField = service.sortField();
    return options;
}

bool BookLibraryViewOptions::hasActiveFilters() const
{
    for (const auto &entry : filterStates) {
        if (entry.second != BookFilterState::none)
            return true;
    }
    return false;
}

QString BookLibraryViewOptions::selectedFilterType() const
{
    for (const auto &entry : filterStates) {
        if (entry.second != BookFilterState::none)
            return entry.first;
    }
    return QStringLiteral("all");
}

std::optional<QString> BookLibraryViewOptions::selectedFilterValue() const
{
    if (!hasActiveFilters())
        return std::nullopt;
    // An active filter whose key has no entry in filterValues answers none, the same as no active
    // filter; selectedFilterType() tells the two apart.
    const auto value = filterValues.constFind(selectedFilterType());
    if (value == filterValues.constEnd())
        return std::nullopt;
    return *value;
}

// Mixes the fields that operator== compares, so equal options hash alike. Nothing outside those
// fields may be mixed in.
size_t qHash(const BookLibraryViewOptions &options, size_t seed)
{
    QtPrivate::QHashCombine combine;
    size_t valuesHash = 0;
    // The values map hashes independently of its iteration order.
    for (auto it = options.filterValues.constBegin(); it != options.filterValues.constEnd(); ++it)
        valuesHash ^= qHashMulti(0, it.key(), it.value());
    size_t statesHash = 0;
    for (const auto &entry : options.filterStates)
        statesHash = combine(statesHash, qHashMulti(0, entry.first, int(entry.second)));
    seed = combine(seed, valuesHash);
    seed = combine(seed, statesHash);
    seed = combine(seed, options.sortAscending);
    seed = combine(seed, int(options.sortField));
    return seed;
}
