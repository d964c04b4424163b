#pragma once

#include <QList>
#include <QString>

// One day of a book's reading: the sessions started that day and their
// active seconds.
struct ReadingDayStat
{
    QString day; // YYYY-MM-DD (local day for the local statistics)
    qint64 openCount = 0;
    qint64 readingSeconds = 0;

    bool operator==(const ReadingDayStat &) const = default;
};

// A book's reading statistics for one user.
struct BookReadingStats
{
    QList<ReadingDayStat> days;
    qint64 totalOpenCount = 0;
    qint64 totalReadingSeconds = 0;

    bool operator==(const BookReadingStats &) const = default;
};
