#pragma once

#include "features/reader/data/services/highlight.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// Highlight (a marked range of book text, shared with the window shell) and
// the live selection as the layout reads them. Mark ids the views make
// themselves: "-1", "search_match", "tts_play_highlight", "ai_session_…",
// "book_mention_…"; any other id is a user highlight.

// A point in book text. offset counts UTF-16 code units of the paragraph's
// plain text without ruby readings and ruby brackets (of the page text for
// PDF); as a selection end it is exclusive. charIndex is set only by a hit:
// the paragraph offset of the character under the pointer in the horizontal
// views, the laid-out unit's index in the vertical view. Positions are not
// ordered here: callers use HighlightManager::comparePosition.
struct SelectionPosition
{
    QString nodeId;
    int offset = 0;
    std::optional<QString> character; // the character at or next to the position
    std::optional<int> charIndex;

    // All four fields count: positions that differ only in charIndex differ.
    bool operator==(const SelectionPosition &) const = default;
    // "SelectionPosition(nodeId: c.xhtml_3, offset: 5, char: 語, charIndex: null)"
    QString toString() const
    {
        const QString null = QStringLiteral("null");
        return QStringLiteral("SelectionPosition(nodeId: %1, offset: %2, char: %3, charIndex: %4)")
            .arg(nodeId)
            .arg(offset)
            .arg(character.value_or(null), charIndex ? QString::number(*charIndex) : null);
    }
};

inline size_t qHash(const SelectionPosition &position, size_t seed = 0)
{
    return qHash(position.nodeId, seed) ^ qHash(position.offset, seed)
           ^ (position.character ? qHash(*position.character, seed) : seed)
           ^ (position.charIndex ? qHash(*position.charIndex, seed) : seed);
}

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
