#pragma once

#include <QString>

#include <optional>

// One detector for every tile of the grid: a tap is a double click when the
// same book was tapped less than 300 ms before. Taps on different books in
// between break the pair.
class BookGridDoubleClick
{
public:
    static constexpr qint64 kIntervalMs = 300;

    // Counts a tap at a time in milliseconds; true on a double click, after
    // which both memories are cleared.
    bool registerTap(const QString &uuid, qint64 atMs);

private:
    std::optional<QString> _lastUuid;
    qint64 _lastAtMs = 0;
};
