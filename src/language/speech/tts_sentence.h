#pragma once

#include "platform/speech/text_reading.h"

#include <QList>
#include <QString>

// One sentence read aloud: where it lies (the paragraph's node and its range
// in the paragraph text, UTF-16 offsets, end exclusive) and its text, which
// is exactly that part of the paragraph text.
struct TtsSentence
{
    QString chapterPath;
    QString nodeId;
    int paragraphIndex = 0;
    QString text;
    int start = 0;
    int end = 0;
    // The book's ruby over parts of text (offsets into text): what is read.
    QList<TextReading> readings;

    bool operator==(const TtsSentence &) const = default;
};
