#pragma once

#include "core/database/tables/book.h"

#include <QMap>
#include <QString>

#include <array>
#include <vector>

class CachedFileExistence;

// The filter sidebar's numbers over all of a user's books (import
// placeholders, running or failed, are not counted): ratings 0..5
// (clamped), the EPUB and PDF formats, normalised language codes,
// collections (untrimmed, non-empty), tags (split at ",", trimmed, empty
// pieces dropped, a tag written twice counts twice) and the storage status
// ("local_only", "cloud_only", "synced", from the cached file answers only).
// Recomputed from scratch on every rebuild: one pass over the list.
struct BookFacetCounts
{
    std::array<int, 6> ratings{};
    int epub = 0;
    int pdf = 0;
    QMap<QString, int> languages;
    QMap<QString, int> collections;
    QMap<QString, int> tags;
    QMap<QString, int> storage;

    static BookFacetCounts compute(const std::vector<Book> &books, const CachedFileExistence *existence);
    bool operator==(const BookFacetCounts &) const = default;
};
