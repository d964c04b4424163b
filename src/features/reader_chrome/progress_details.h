#pragma once

#include <QString>

#include <optional>

// What a reader computes for a book-progress value: the chapter it falls in,
// the progress inside that chapter and, for the chapter being read, its page
// label. The empty value is an empty title, 0.0 and no label.
struct ProgressDetails
{
    QString chapterTitle;
    double chapterProgress = 0.0;
    std::optional<QString> pageLabel;

    bool operator==(const ProgressDetails &) const = default;
};
