#pragma once

#include <QString>

// How the book itself says a part of a text should be read (a ruby over its
// base): [start, end) of the text, UTF-16 offsets, end exclusive.
struct TextReading
{
    int start = 0;
    int end = 0;
    QString reading;

    bool operator==(const TextReading &) const = default;
};
