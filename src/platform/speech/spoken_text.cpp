/*
 * Builds a spoken text beside its original and maps offsets of the first back into the second.
 * append() records a piece only where the two differ, and originalRange() relies on the pieces
 * being in order to add up the length differences before a position.
 */
#include "platform/speech/spoken_text.h"

#include <algorithm>
#include <optional>

void SpokenText::append(const QString &originalPart, const QString &spokenPart)
{
    if (originalPart != spokenPart) {
        // The sizes before appending are the new part's start offsets, so the piece has to be
        // recorded first.
        pieces.append(Piece{int(text.size()), int(text.size() + spokenPart.size()), int(original.size()),
                            int(original.size() + originalPart.size())});
    }
    original += originalPart;
    text += spokenPart;
}

std::pair<int, int> SpokenText::originalRange(int start, int end) const
{
    start = std::clamp(start, 0, int(text.size()));
    end = std::clamp(end, start, int(text.size()));
    // Outside the rewritten parts the two texts differ only by the length
    // changes of the parts before.
    int startShift = 0;
    int endShift = 0;
    std::optional<int> mappedStart;
    std::optional<int> mappedEnd;
    for (const Piece &piece : pieces) {
        const int shift = (piece.originalEnd - piece.originalStart) - (piece.spokenEnd - piece.spokenStart);
        if (!mappedStart) {
            if (start >= piece.spokenEnd)
                startShift += shift;
            else if (start >= piece.spokenStart)
                mappedStart = piece.originalStart;
        }
        // The end is exclusive: one equal to spokenStart stops short of the piece, while a start
        // equal to it lies inside. Hence > here and >= above.
        if (!mappedEnd) {
            if (end >= piece.spokenEnd)
                endShift += shift;
            else if (end > piece.spokenStart)
                mappedEnd = piece.originalEnd;
        }
    }
    const int from = mappedStart.value_or(start + startShift);
    const int to = mappedEnd.value_or(end + endShift);
    return {std::clamp(from, 0, int(original.size())), std::clamp(to, from, int(original.size()))};
}
