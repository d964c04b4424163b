#pragma once

#include <QString>

struct AozoraBook;

// The numbers of the Aozora Bunko screen as text.
class AozoraNumberTexts
{
public:
    // The header's count: digits grouped by three with "," (17000 -> "17,000").
    static QString groupedCount(qint64 count);
    // Short counts: 999, 1500 -> "1.5K", 12345 -> "12K", 2500000 -> "2.5M"
    // (one decimal below 10, none from 10 on).
    static QString formatCount(qint64 count);
    // File sizes: "0 B", "1.5 KB", "15 MB" (the library grid's format).
    static QString formatByteCount(qint64 bytes);
    // A work's stats line: its HTML size and its character count followed
    // by " chars", joined by " · ", each only when known; empty with neither.
    static QString bookStats(const AozoraBook &book);
};
