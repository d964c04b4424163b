/*
 * Cuts a range of a paragraph into pieces with or without a hiragana reading. The ruby bases are
 * gathered from the node tree first; the range is then walked from start to end, taking readings
 * from the ruby and handing the text between bases to the analyser through the hooks. A cursor
 * marks what has been given out and moves only forward, so the ruby ranges must come sorted by
 * start. Text that gets no reading is still given out, so the pieces joined together are the text
 * of the range.
 */
#include "language/text/furigana_hints.h"

#include "core/utils/log_categories.h"
#include "epub/epub_node.h"
#include "epub/reader_utils.h"
#include "language/text/japanese_number_words.h"

#include <algorithm>
#include <exception>

namespace Furigana {

bool isKana(char32_t u)
{
    // The katakana block also holds the long vowel mark ー (U+30FC) and the middle dot ・ (U+30FB),
    // so both count as kana.
    return (u >= 0x3040 && u <= 0x309F) || (u >= 0x30A0 && u <= 0x30FF) || (u >= 0x31F0 && u <= 0x31FF) ||
           ReaderUtils::isSupplementaryKana(u);
}

bool isKanji(char32_t u)
{
    // 々 and 〆 lie outside the ideograph blocks and are tested singly; without them the second half
    // of 人々 would not be kanji.
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || (u >= 0xF900 && u <= 0xFAFF) ||
           u == 0x3005 || u == 0x3006 || ReaderUtils::isSupplementaryIdeograph(u);
}

bool containsKana(const QString &text)
{
    const auto codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(), isKana);
}

bool containsKanji(const QString &text)
{
    const auto codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(), isKanji);
}

bool isWordLikeSelection(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.isSpace() || c.isPunct() || c.isSymbol())
            return false;
    }
    return true;
}

bool isJapaneseSelection(const QString &selectedText, const QString &paragraphText)
{
    // Kanji alone could just as well be Chinese, so the paragraph decides: 東京 counts when kana
    // such as の stands somewhere around it.
    return containsKana(selectedText) || (containsKanji(selectedText) && containsKana(paragraphText));
}

QString katakanaToHiragana(const QString &text)
{
    QString out = text;
    // The long vowel mark lies above this range and stays: ラーメン becomes らーめん. One unit replaces
    // one unit, so the length and all offsets hold.
    for (QChar &c : out)
        if (c.unicode() >= 0x30A1 && c.unicode() <= 0x30F6)
            c = QChar(ushort(c.unicode() - 0x60));
    return out;
}

} // namespace Furigana

namespace {

bool isTag(const EpubNode &node, const char *tag)
{
    return node.tag.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0;
}

// Text nodes outside rt / rp, in order.
void collectTextNodes(const EpubNode &node, QList<const EpubNode *> &out)
{
    if (isTag(node, "rt") || isTag(node, "rp"))
        return;
    if (node.isText()) {
        out << &node;
        return;
    }
    for (const EpubNode &child : node.children)
        collectTextNodes(child, out);
}

QString plainText(const EpubNode &node)
{
    if (node.isText())
        return node.text.value_or(QString());
    QString out;
    for (const EpubNode &child : node.children)
        out += plainText(child);
    return out;
}

void collectRuby(const EpubNode &node, QList<BookRubyRange> &out)
{
    if (isTag(node, "rt") || isTag(node, "rp"))
        return;
    if (!isTag(node, "ruby")) {
        // A numbered node inside is a paragraph of its own (own offsets).
        for (const EpubNode &child : node.children)
            if (!child.logicalIndex)
                collectRuby(child, out);
        return;
    }
    // The base gathered since the last rt, -1 while no offset is known. With 漢 at offset 5 and 字
    // at 6, each followed by its own rt, the first rt closes 5 to 6 and the second 6 to 7.
    int baseStart = -1;
    int baseLength = 0;
    for (const EpubNode &child : node.children) {
        if (isTag(child, "rp"))
            continue;
        if (isTag(child, "rt")) {
            const QString reading = plainText(child).trimmed();
            if (baseStart >= 0 && baseLength > 0 && !reading.isEmpty())
                out.append({baseStart, baseStart + baseLength, reading});
            // Reset also when the pair was dropped, or the base of an empty reading would run into
            // the next one.
            baseStart = -1;
            baseLength = 0;
            continue;
        }
        QList<const EpubNode *> texts;
        collectTextNodes(child, texts);
        for (const EpubNode *text : texts) {
            // The first text node with an offset sets the start. If none has one, baseStart stays
            // -1 and the rt adds nothing.
            if (baseStart < 0 && text->textStartOffset)
                baseStart = *text->textStartOffset;
            baseLength += int(text->text.value_or(QString()).size());
        }
    }
}

struct GapAnalysis
{
    QList<FuriganaSegment> segments;
};

QCoro::Task<QList<FuriganaSegment>> analyzeGap(QString gap, TextAnalysisHooks hooks)
{
    // The answer whenever there is nothing to analyse, no analyser, or a failure: the gap in one
    // piece without a reading.
    QList<FuriganaSegment> whole{FuriganaSegment{gap, std::nullopt}};
    if (gap.trimmed().isEmpty() || !Furigana::containsKanji(gap))
        co_return whole;
    QList<FuriganaSegment> out;
    bool failed = false;
    try {
        bool installed = false;
        if (hooks.isJapaneseTokenizerInstalled)
            installed = co_await hooks.isJapaneseTokenizerInstalled();
        if (!installed || !hooks.analyzeSegments)
            co_return whole;
        // The segment starts at 0 and spans the gap, so token offsets count from the gap's start,
        // not the paragraph's.
        const QList<LanguageSegment> segments{LanguageSegment{DetectedLanguage::japanese, 0, int(gap.size()), gap}};
        const QList<SegmentAnalysisResult> results = co_await hooks.analyzeSegments(segments);
        QList<AnalyzedToken> tokens = results.value(0).tokens;
        // A number and its counter read as one word (1日 いちにち, not 1 and にち).
        if (std::all_of(tokens.cbegin(), tokens.cend(), [](const AnalyzedToken &t) { return t.isPlaced(); }))
            tokens = JapaneseNumberWords::joinCounted(gap, segments, tokens);
        int search = 0;
        int emitted = 0;
        for (const AnalyzedToken &token : std::as_const(tokens)) {
            int s = token.start;
            int e = token.end;
            // An unplaced token is looked up by its surface, from behind the last one found this
            // way, so a word that occurs twice gets two places.
            if (!token.isPlaced()) {
                const qsizetype found = gap.indexOf(token.surface, search);
                if (found < 0 || token.surface.isEmpty())
                    continue;
                s = int(found);
                e = s + int(token.surface.size());
                search = e;
            }
            const QString reading = Furigana::katakanaToHiragana(token.reading);
            // A token that overlaps given-out text, leaves the gap or needs no reading is passed
            // over. Its text is not lost: emitted stays put, and the next plain piece takes it
            // along.
            if (s < emitted || e > gap.size() || s >= e || reading.isEmpty() ||
                !Furigana::containsKanji(token.surface) ||
                reading == Furigana::katakanaToHiragana(token.surface))
                continue;
            // For 学校に行く the token に is passed over with emitted at 2; 行く starts at 3, so に goes
            // out plain before it.
            if (s > emitted)
                out.append({gap.mid(emitted, s - emitted), std::nullopt});
            out.append({gap.mid(s, e - s), reading});
            emitted = e;
        }
        if (emitted < gap.size())
            out.append({gap.mid(emitted), std::nullopt});
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to analyse furigana readings: ") +
                                             QString::fromUtf8(e.what());
        // Pieces built before the failure are given up, so the gap comes back whole rather than
        // cut short.
        failed = true;
    }
    if (failed)
        co_return whole;
    co_return out;
}

} // namespace

QList<BookRubyRange> collectBookRubyRanges(const EpubNode &paragraph)
{
    QList<BookRubyRange> out;
    collectRuby(paragraph, out);
    std::stable_sort(out.begin(), out.end(),
                     [](const BookRubyRange &a, const BookRubyRange &b) { return a.start < b.start; });
    return out;
}

QCoro::Task<QList<FuriganaSegment>> buildFuriganaSegmentsForRange(QString paragraphText, int start, int end,
                                                                  QList<BookRubyRange> rubyRanges,
                                                                  TextAnalysisHooks hooks)
{
    QList<FuriganaSegment> out;
    int cursor = start;
    for (const BookRubyRange &ruby : rubyRanges) {
        // Bases before the cursor or behind the range add nothing; the text around them is left to
        // the gaps.
        if (ruby.end <= cursor || ruby.start >= end)
            continue;
        // A base that begins before the cursor gives an empty gap. The clamp needs cursor <= end,
        // which holds if the caller passes start <= end, since partEnd never goes beyond end.
        const int gapEnd = std::clamp(ruby.start, cursor, end);
        if (gapEnd > cursor) {
            const QString gap = paragraphText.mid(cursor, gapEnd - cursor);
            const QList<FuriganaSegment> pieces = co_await analyzeGap(gap, hooks);
            out += pieces;
        }
        cursor = gapEnd;
        const int partEnd = std::min(ruby.end, end);
        const QString part = paragraphText.mid(cursor, partEnd - cursor);
        // A reading belongs to its whole base: if only 今 of 今日 (きょう) is selected, the part goes
        // out without one.
        const bool whole = ruby.start >= start && ruby.end <= end;
        const QString reading = Furigana::katakanaToHiragana(ruby.reading);
        if (whole && reading != Furigana::katakanaToHiragana(part))
            out.append({part, reading});
        else
            out.append({part, std::nullopt});
        cursor = partEnd;
    }
    if (cursor < end) {
        const QString gap = paragraphText.mid(cursor, end - cursor);
        const QList<FuriganaSegment> pieces = co_await analyzeGap(gap, hooks);
        out += pieces;
    }
    co_return out;
}
