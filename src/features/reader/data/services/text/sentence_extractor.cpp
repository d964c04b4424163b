/*
 * Cuts the sentence around an offset out of a text, and marks a selection inside joined
 * paragraphs. Offsets and paragraph indices are clamped rather than rejected, so only empty input
 * gives an empty result.
 */
#include "features/reader/data/services/text/sentence_extractor.h"

#include <QStringList>

#include <algorithm>

namespace {

bool isTerminator(QChar c)
{
    static const QString terminators = QString::fromUtf8(".!?。！？…");
    return terminators.contains(c);
}

} // namespace

ExtractedSentence SentenceExtractor::extractWithRange(const QString &text, int offset)
{
    if (text.isEmpty())
        return {};
    // An offset at or past the end of the text counts as its last character.
    const int at = std::clamp(offset, 0, int(text.size()) - 1);
    // The sentence begins after the last terminator before the offset; a run
    // of terminators ("?!", "……") stays with the sentence it ends.
    int start = at;
    while (start > 0 && !isTerminator(text.at(start - 1)))
        --start;
    int end = at;
    while (end < text.size() && !isTerminator(text.at(end)))
        ++end;
    // In "Hi. You?!" offset 4 first gives the range 3 to 9, both closing marks included, and
    // trimming moves the start to 4.
    while (end < text.size() && isTerminator(text.at(end)))
        ++end;
    while (start < end && text.at(start).isSpace())
        ++start;
    while (end > start && text.at(end - 1).isSpace())
        --end;
    return {text.mid(start, end - start), start};
}

QString SentenceExtractor::extract(const QString &text, int offset)
{
    return extractWithRange(text, offset).text;
}

QString TextContextFetcher::getContextFromWidgets(const QStringList &paragraphTexts, int startParagraph,
                                                  int startOffset, int endParagraph, int endOffset)
{
    if (paragraphTexts.isEmpty())
        return {};
    const int last = int(paragraphTexts.size()) - 1;
    const int first = std::clamp(startParagraph, 0, last);
    // The last paragraph cannot lie before the first, so the loop runs at least once.
    const int final = std::clamp(endParagraph, first, last);
    QStringList out;
    for (int i = first; i <= final; ++i) {
        QString text = paragraphTexts[i];
        // Measured before any marker goes in, so both offsets are clamped against the original
        // text: 2 to 4 in "abcdef" gives "ab<target>cd</target>ef".
        const int length = int(text.size());
        // The end marker first, so the start offset stays valid.
        if (i == final)
            text.insert(std::clamp(endOffset, i == first ? std::clamp(startOffset, 0, length) : 0, length),
                        QStringLiteral("</target>"));
        if (i == first)
            text.insert(std::clamp(startOffset, 0, length), QStringLiteral("<target>"));
        out << text;
    }
    return out.join(QLatin1Char('\n'));
}
