#pragma once

#include <QString>

#include <optional>

// One run of paragraph text with uniform decoration, cut from overlapping
// marks by InlineSpanBuilder::_resolveSegments. Offsets are paragraph
// offsets, end exclusive; `color` is ARGB (0 = none).
struct HighlightSegment
{
    int start = 0;
    int end = 0;
    quint32 color = 0;
    // The mark that decides tapping: a saved highlight's id, "search_match"
    // or "-1".
    QString id;
    bool hasNote = false;
    // The note dot goes after this run (the saved highlight ends here).
    bool isNoteEnd = false;
    std::optional<QString> aiSessionId;
    // The session's status icon goes after this run.
    bool aiIsEnd = false;
    std::optional<QString> mentionId;
    bool isSelected = false;

    bool operator==(const HighlightSegment &) const = default;
};
