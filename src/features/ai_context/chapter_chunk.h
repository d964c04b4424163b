#pragma once

#include <QString>

// One passage of a chapter as it is embedded and retrieved. Offsets count
// UTF-16 units in the chapter's piece space (each non-empty trimmed
// paragraph advances it by its length plus one).
struct ChapterChunk
{
    int index = 0; // position in the chapter's chunk list
    QString text;  // the title line, the overlap of the previous chunk, the body
    QString textHash;
    int startParagraph = 0;
    int endParagraph = 0;
    int sourceStartOffset = 0;
    int sourceEndOffset = 0;

    bool operator==(const ChapterChunk &) const = default;
};
