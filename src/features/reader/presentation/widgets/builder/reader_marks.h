#pragma once

#include <QString>

#include <optional>

// A marked range of book text as the layout sees it: a user highlight, a
// saved look-up or a mark the views make themselves (ids "-1",
// "search_match", "tts_play_highlight", "ai_session_…", "book_mention_…").
// Offsets are paragraph offsets, the end exclusive.
struct Highlight
{
    QString id;
    QString startNodeId;
    int startOffset = 0;
    QString endNodeId;
    int endOffset = 0;
    quint32 color = 0; // ARGB
    std::optional<QString> note;
    std::optional<QString> text;

    bool operator==(const Highlight &) const = default;
};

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
