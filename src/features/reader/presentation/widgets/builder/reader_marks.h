#pragma once

#include "features/reader/data/services/highlight.h"

#include <QString>

#include <optional>

// Highlight (a marked range of book text, shared with the window shell) and
// the live selection as the layout reads them. Mark ids the views make
// themselves: "-1", "search_match", "tts_play_highlight", "ai_session_…",
// "book_mention_…"; any other id is a user highlight.

struct SelectionPosition
{
    QString nodeId;
    int offset = 0;
    std::optional<QString> character;
    std::optional<int> charIndex;

    bool operator==(const SelectionPosition &) const = default;
};

// The live selection; empty when either end is missing.
struct SelectionState
{
    std::optional<SelectionPosition> start;
    std::optional<SelectionPosition> end;

    bool operator==(const SelectionState &) const = default;
    bool hasBothEnds() const { return start.has_value() && end.has_value(); }
};
