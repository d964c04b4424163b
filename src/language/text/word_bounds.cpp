/*
 * Finds the word around a text offset and decides whether an analysed token counts as a word.
 * wordBoundsAt works from character classes alone, needs no tokenizer and counts in UTF-16 units.
 * The two token tests take text that an analyser has already cut: they reject by tag first, then
 * accept as soon as one code point belongs to a listed script. Nothing here keeps state between
 * calls.
 */
#include "language/text/word_bounds.h"

#include "epub/reader_utils.h"

#include <QList>

namespace {

// The straight apostrophe is not in the selection punctuation, so a word such as don't stays one
// run; wordBoundsAt strips the quotes left at its ends.
bool isWordCharacterAt(const QString &text, int index)
{
    const QChar c = text.at(index);
    return !c.isSpace() && !isSelectionPunctuation(c) && !ReaderUtils::isCjkAt(text, index);
}

bool isStraightQuote(QChar c)
{
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

} // namespace

bool isSelectionPunctuation(QChar c)
{
    static const QString punctuation = QString::fromUtf8(
        "@`.,!?;:\"()[]{}<>«»„“”‘’-–—/\\|*&^%$#~+=「」『』【】《》〈〉、。！？，：；");
    return punctuation.contains(c);
}

std::pair<int, int> wordBoundsAt(const QString &text, int offset)
{
    if (text.isEmpty() || offset < 0 || offset >= text.size())
        return {offset, offset};
    // If the character before the offset is two units long, the offset points at the second half
    // of a surrogate pair, so the start moves back by one.
    if (ReaderUtils::isCjkAt(text, offset)) {
        // One character, both units of a surrogate pair.
        const int start = offset > 0 && ReaderUtils::charLengthAt(text, offset - 1) == 2 ? offset - 1 : offset;
        return {start, start + ReaderUtils::charLengthAt(text, start)};
    }
    const QString here(text.at(offset));
    if (!ReaderUtils::isWordChar(here))
        return {offset, offset + 1};
    int start = offset;
    while (start > 0 && isWordCharacterAt(text, start - 1))
        --start;
    int end = offset + 1;
    while (end < text.size() && isWordCharacterAt(text, end))
        ++end;
    // From the d of 'don't' the run is [0, 7); stripping gives [1, 6) and keeps the inner
    // apostrophe. The start < end tests stop a run of quotes alone at an empty range.
    while (start < end && isStraightQuote(text.at(start)))
        ++start;
    while (end > start && isStraightQuote(text.at(end - 1)))
        --end;
    return {start, end};
}

bool isWordToken(const QString &surface, const QString &partOfSpeech)
{
    // Tags of our rule-based analyser ("punctuation", "space", "symbol") and
    // of MeCab's dictionaries ("記号", "補助記号", "空白").
    const QString tag = partOfSpeech.toLower();
    // Matched as substrings, so 記号 also covers 補助記号.
    static const char *const nonWordTags[] = {"punct", "space", "symbol", "記号", "空白"};
    for (const char *nonWord : nonWordTags)
        if (tag.contains(QString::fromUtf8(nonWord)))
            return false;
    // By code points: a rare kanji (U+20BB7) or a hentaigana is a surrogate pair.
    for (const uint u : surface.toUcs4()) {
        // The two excluded code points are the signs × and ÷, which sit among the Latin letters.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= 0xC0 && u <= 0x24F && u != 0xD7 && u != 0xF7))
            return true;
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF))
            return true;
        if ((u >= 0x3040 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF))
            return true;
        if ((u >= 0xAC00 && u <= 0xD7AF) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
            return true;
        if (ReaderUtils::isSupplementaryIdeograph(u) || ReaderUtils::isSupplementaryKana(u))
            return true;
    }
    return false;
}

bool isPdfWordToken(const QString &surface, const QString &partOfSpeech)
{
    if (partOfSpeech == QStringLiteral("标点符号") || partOfSpeech == QStringLiteral("空格")
        || partOfSpeech.startsWith(QStringLiteral("記号")) || partOfSpeech.startsWith(QStringLiteral("補助記号")))
        return false;
    for (const uint u : surface.toUcs4()) {
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')
            return true;
        if ((u >= 0x00C0 && u <= 0x017F) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF)
            || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3040 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF)
            || (u >= 0x31F0 && u <= 0x31FF) || (u >= 0xAC00 && u <= 0xD7AF)
            || ReaderUtils::isSupplementaryIdeograph(u) || ReaderUtils::isSupplementaryKana(u))
            return true;
    }
    return false;
}
