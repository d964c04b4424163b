#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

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
