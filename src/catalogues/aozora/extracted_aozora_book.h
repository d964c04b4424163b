#pragma once

#include <QString>

// The work's HTML file as an archive extraction wrote it.
struct ExtractedAozoraBook
{
    QString htmlPath;
    qint64 htmlSize = 0; // bytes
    bool operator==(const ExtractedAozoraBook &) const = default;
};
