#pragma once

#include <optional>

// What the grid knows about a book's file and cover file on disk.
struct BookGridFileAvailability
{
    bool fileExists = false;
    std::optional<bool> coverExists;
    bool operator==(const BookGridFileAvailability &) const = default;
};
