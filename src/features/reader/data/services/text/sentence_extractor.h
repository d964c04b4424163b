#pragma once

#include <QString>

// A sentence cut out of a text, with the offset of its first character.
struct ExtractedSentence
{
    QString text;
    int start = 0;

    bool operator==(const ExtractedSentence &) const = default;
};

// Sentences end at . ! ? 。 ！ ？ and … (the terminator belongs to its
// sentence); blanks around a sentence are trimmed.
class SentenceExtractor
{
public:
    SentenceExtractor() = delete;

    // The sentence containing the offset (clamped to the text), or empty.
    static QString extract(const QString &text, int offset);
    static ExtractedSentence extractWithRange(const QString &text, int offset);
};

// The AI context around a selection: the selected paragraphs joined by "\n",
// with the selected text between "<target>" and "</target>".
class TextContextFetcher
{
public:
    TextContextFetcher() = delete;

    static QString getContextFromWidgets(const QStringList &paragraphTexts, int startParagraph, int startOffset,
                                         int endParagraph, int endOffset);
};
