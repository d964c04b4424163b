#pragma once

#include "core/database/tables/book.h"
#include "features/books/book_filter_state.h"

class CachedFileExistence;

// Whether a book passes the library's filters: every key with a state other
// than none and a value is tested in order; an included filter the book does
// not match, or an excluded one it matches, fails it. Keys: "format",
// "rating", "tag", "language", "collection", "storageStatus"; others are
// skipped. existence answers "storageStatus" (null: no answers, so a synced
// book counts as "cloud_only").
bool bookMatchesActiveFilters(const Book &book, const BookFilterStates &filterStates,
                              const BookFilterValues &filterValues, const CachedFileExistence *existence);

// "local_only", "synced" or "cloud_only", as the "storageStatus" filter sees it.
QString bookStorageStatus(const Book &book, const CachedFileExistence *existence);

// A row whose import failed ("failed" import status): a file that never
// became a book, listed so that the user can see why and remove it.
bool isFailedImport(const Book &book);
