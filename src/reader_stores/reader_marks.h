#pragma once

#include "reader_stores/highlight.h"
#include "services/selection_position.h"

#include <QString>
#include <QStringList>

#include <optional>

// Highlight (a marked range of book text, shared with the window shell) and
// the live selection as the layout reads them. Mark ids the views make
// themselves: "-1", "search_match", "tts_play_highlight", "ai_session_…",
// "book_mention_…"; any other id is a user highlight.

// The live selection. It is a selection only when both ends are set; once
// settled, start is the first character and end the exclusive end in reading
// order (during a drag they may come in either order).
struct SelectionState
{
    std::optional<SelectionPosition> start;
    std::optional<SelectionPosition> end;

    bool operator==(const SelectionState &) const = default;
    bool hasBothEnds() const { return start.has_value() && end.has_value(); }
    // A copy in which each given end replaces the old one; an end left out
    // keeps its value (so this cannot set an end back to none).
    SelectionState copyWith(const std::optional<SelectionPosition> &newStart,
                            const std::optional<SelectionPosition> &newEnd) const
    {
        return SelectionState{newStart ? newStart : start, newEnd ? newEnd : end};
    }
};

// The selection's paragraphs in the start's chapter (inline-only paragraphs
// in document order) and where the selection begins and ends in them.
struct ChapterSelectionDetails
{
    QStringList paragraphTexts;
    // The node id of each paragraph, beside its text.
    QStringList paragraphNodeIds;
    int startIndex = 0;
    int startOffset = 0;
    int endIndex = 0;
    int endOffset = 0;

    bool operator==(const ChapterSelectionDetails &) const = default;
};
