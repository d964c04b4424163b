#pragma once

#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QString>

#include <optional>

// What the Aozora Bunko screen asks the catalogue for.
struct AozoraBookFilters
{
    QString query;
    std::optional<AozoraContentLengthFilter> contentLength;

    bool operator==(const AozoraBookFilters &) const = default;
};
