#pragma once

#include <QString>

// How the book itself says a part of a text should be read (a ruby over its
// base): [start, end) of the text, UTF-16 offsets, end exclusive.
struct TextReading
{
    int start = 0;
    int end = 0;
    QString reading;
    // The book gives this reading as ruby over the same word elsewhere, not
    // here (a name's ruby comes once): it is read only where the text's own
    // analysis has no reading of that word.
    bool givenElsewhere = false;

    bool operator==(const TextReading &) const = default;
};
