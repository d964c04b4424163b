#pragma once

#include "reader_stores/reader_marks.h"

#include <QString>

#include <optional>

// What the vertical view reads of one AI conversation session anchored in the
// text: its id, its range and its state. A snapshot taken at paint or hit-test
// time; the session store itself lives with the AI conversation manager.
struct AISessionAnchor
{
    QString id;
    QString chapterPath;
    std::optional<SelectionPosition> startPosition;
    std::optional<SelectionPosition> endPosition;
    bool isGenerating = false;
    std::optional<QString> error;

    bool hasRange() const { return startPosition.has_value() && endPosition.has_value(); }
    bool operator==(const AISessionAnchor &) const = default;
};
