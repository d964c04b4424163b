#pragma once

#include <QString>

// One window of an annotation part's trimmed text. index counts the
// non-empty windows of the part; start and end (exclusive) are UTF-16
// offsets into the trimmed part text, of the window before its own trim.
struct AnnotationTextChunk
{
    int index = 0;
    QString text;
    QString textHash;
    int start = 0;
    int end = 0;

    bool operator==(const AnnotationTextChunk &) const = default;
};
