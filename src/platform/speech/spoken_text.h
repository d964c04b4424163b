#pragma once

#include <QList>
#include <QString>

#include <utility>

// A text as the speech engine reads it, and where each part came from.
// Parts rewritten for the engine (a kanji word spelled in katakana) stand for
// their original words as a whole; everything else maps one to one. Word
// positions the engine reports are in the spoken text: originalRange turns
// them back into offsets of the text the caller gave.
struct SpokenText
{
    // A rewritten part: spoken [spokenStart, spokenEnd) reads original
    // [originalStart, originalEnd).
    struct Piece
    {
        int spokenStart = 0;
        int spokenEnd = 0;
        int originalStart = 0;
        int originalEnd = 0;

        bool operator==(const Piece &) const = default;
    };

    QString original;
    QString text;
    QList<Piece> pieces; // in text order, not overlapping

    SpokenText() = default;
    // Spoken as written.
    explicit SpokenText(const QString &written)
        : original(written)
        , text(written)
    {
    }

    // Adds the next part of the original and how it is spoken.
    void append(const QString &originalPart, const QString &spokenPart);

    // The original range of a spoken range (UTF-16 offsets); a range that
    // touches a rewritten part covers the whole of its original.
    std::pair<int, int> originalRange(int start, int end) const;

    bool operator==(const SpokenText &) const = default;
};
