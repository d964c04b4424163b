#pragma once

#include <QString>

// One day of the local reading summary of a book: the finished sessions that
// started on that local calendar day.
struct ReadingDayStatRow
{
    QString day; // YYYY-MM-DD, local time of the machine
    qint64 openCount = 0;
    qint64 readingSeconds = 0;

    bool operator==(const ReadingDayStatRow &) const = default;
};
