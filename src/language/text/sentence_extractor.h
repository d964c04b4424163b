#pragma once

#include <QString>
#include <QStringList>

// A sentence cut out of a text, with the offset of its first character.
struct ExtractedSentence
{
    QString text;
    int start = 0;

    bool operator==(const ExtractedSentence &) const = default;
};

// Sentences end at . ! ? 。 ！ ？ and … (the terminator belongs to its
// sentence, so "?!" ends after the "?"); blanks around a sentence are
// trimmed. Offsets are UTF-16 code units.
class SentenceExtractor
{
public:
    SentenceExtractor() = delete;

    // The sentence containing the offset (clamped to the text), or empty.
    static QString extract(const QString &text, int offset);
    static ExtractedSentence extractWithRange(const QString &text, int offset);
};

// The AI context around a selection: the selected text between "<target>"
// and "</target>", inside enough surrounding text that the selection is at
// most 65 % of the whole. The two ends of a selection may come in either
// order; indices and offsets are clamped.
class TextContextFetcher
{
public:
    TextContextFetcher() = delete;

    // Grows by whole paragraphs (before first, then after, alternately);
    // the paragraphs are joined by "\n".
    static QString getContextFromWidgets(const QStringList &paragraphTexts, int startParagraph, int startOffset,
                                         int endParagraph, int endOffset);

    // Grows by whole sentences of one page, which may run over line breaks;
    // a line break counts as one character. An empty selection gives "".
    static QString getSmartPdfContext(const QStringList &pageLines, int startLine, int startOffset, int endLine,
                                      int endOffset);
};
