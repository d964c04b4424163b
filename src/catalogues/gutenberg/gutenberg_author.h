#pragma once

#include <QString>

// One author of a Gutenberg book as the catalogue names it.
struct GutenbergAuthor
{
    QString name;

    bool operator==(const GutenbergAuthor &) const = default;
};
