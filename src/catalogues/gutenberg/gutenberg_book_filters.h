#pragma once

#include "catalogues/gutenberg/gutenberg_filter_values.h"

#include <QString>

#include <optional>

// The Gutenberg screen's filters of one search.
struct GutenbergBookFilters
{
    std::optional<GutenbergLanguageFilter> language;
    std::optional<GutenbergCategoryFilter> category;
    // A free category term; replaces the category's own search value.
    std::optional<QString> categoryTerm;
    std::optional<QString> bookshelfTerm;
    GutenbergDownloadFilter downloads = GutenbergDownloadFilter::any;
    std::optional<GutenbergFormatFilter> format;

    // No filter set (terms none or empty, any popularity).
    bool isDefault() const
    {
        return !language && !category && !format && (!categoryTerm || categoryTerm->isEmpty())
            && (!bookshelfTerm || bookshelfTerm->isEmpty()) && downloads == GutenbergDownloadFilter::any;
    }

    bool operator==(const GutenbergBookFilters &) const = default;
};
