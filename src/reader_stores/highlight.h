#pragma once

#include <QString>

#include <optional>

// A marked range of book text as the readers draw it: offsets count UTF-16
// code units of the paragraph text without ruby readings, the end exclusive.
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
