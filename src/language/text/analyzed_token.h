#pragma once

#include <QList>
#include <QString>

// One token of an analysed text. start and end are offsets into the whole
// analysed text, or -1 when the analyser could not place the token.
struct AnalyzedToken
{
    QString surface;
    QString partOfSpeech;
    QString baseForm;
    QString reading; // katakana; may be empty
    int start = -1;
    int end = -1;
    // The analyser's finer labels after partOfSpeech ("固有名詞,人名,名" for
    // a given name), "" where it gives none.
    QString subcategory = {};

    bool operator==(const AnalyzedToken &) const = default;
    bool isPlaced() const { return start >= 0 && end >= 0; }
};

// The tokens of one language segment, in text order.
struct SegmentAnalysisResult
{
    QList<AnalyzedToken> tokens;
    // Set when the segment could not be analysed; the tokens are then empty.
    QString error = {};

    bool operator==(const SegmentAnalysisResult &) const = default;
};
