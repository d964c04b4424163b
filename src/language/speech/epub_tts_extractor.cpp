/*
 * Turns a chapter's node tree into the sentences read aloud, each with its place in its paragraph
 * and the ruby readings inside it. The tree is first flattened into text runs and ruby grouped by
 * logical index; the runs of an index are then joined into one paragraph string, which is cut at
 * sentence ends and, where a piece is too long, at commas and the like. Offsets into that
 * paragraph string tie the steps together, so its text must not be shortened or shifted between
 * joining and cutting.
 */
#include "language/speech/epub_tts_extractor.h"

#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"

#include <QFuture>
#include <QMap>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <memory>

namespace {

// White space as trimming sees it.
bool ttsExtractorIsSpace(QChar c) { return c.isSpace(); }

int ttsExtractorSkipWhitespace(const QString &text, int from)
{
    while (from < text.size() && ttsExtractorIsSpace(text.at(from)))
        ++from;
    return from;
}

// Widens span to the paragraph range of the text read aloud under node.
void ttsExtractorSpan(const EpubNode &node, std::optional<std::pair<int, int>> &span)
{
    if (EpubTtsExtractor::isSkippedTag(node.tag.toLower()))
        return;
    if (node.isText() && node.text && !node.text->isEmpty() && node.textStartOffset) {
        const int start = *node.textStartOffset;
        const int end = start + int(node.text->size());
        // The span covers everything between its outermost runs: runs at [4,6) and [8,9) give
        // [4,9).
        span = span ? std::pair{std::min(span->first, start), std::max(span->second, end)} : std::pair{start, end};
    }
    for (const EpubNode &child : node.children)
        ttsExtractorSpan(child, span);
}

// All text under node, skipped tags included (a ruby text is one).
QString ttsExtractorPlainText(const EpubNode &node)
{
    QString text = node.isText() && node.text ? *node.text : QString();
    for (const EpubNode &child : node.children)
        text += ttsExtractorPlainText(child);
    return text;
}

// The text read aloud under node: skipped tags left out.
QString ttsExtractorReadText(const EpubNode &node)
{
    if (EpubTtsExtractor::isSkippedTag(node.tag.toLower()))
        return {};
    QString text = node.isText() && node.text ? *node.text : QString();
    for (const EpubNode &child : node.children)
        text += ttsExtractorReadText(child);
    return text;
}

// A ruby reading and the base text it was given for.
struct TtsExtractorRuby
{
    TextReading reading;
    QString base;
};

// A ruby's readings: each rt reads the base text before it, back to the
// previous rt ("<ruby>漢<rt>かん</rt>字<rt>じ</rt></ruby>" is two).
void ttsExtractorRuby(const EpubNode &ruby, QList<TtsExtractorRuby> &readings)
{
    std::optional<std::pair<int, int>> base;
    QString baseText;
    for (const EpubNode &child : ruby.children) {
        const QString tag = child.tag.toLower();
        if (tag == QLatin1String("rp"))
            continue;
        if (tag != QLatin1String("rt")) {
            ttsExtractorSpan(child, base);
            baseText += ttsExtractorReadText(child);
            continue;
        }
        const QString reading = ttsExtractorPlainText(child).trimmed();
        // An rt with no base before it, or a blank one, gives no reading. The base is cleared
        // below in either case, so that it cannot run on into the next rt's.
        if (base && !reading.isEmpty())
            readings.append({{base->first, base->second, reading}, baseText});
        base.reset();
        baseText.clear();
    }
}

// Sorts text runs and ruby by logical index. A node without an index belongs to its nearest
// ancestor that has one; text with no index at all, or without an offset, is left out because it
// could not be placed in a paragraph.
void ttsExtractorCollect(const EpubNode &node, std::optional<int> inherited, bool skipFootnotes,
                         QMap<int, QList<EpubTtsExtractor::_TextPart>> &parts,
                         QMap<int, QList<TtsExtractorRuby>> &readings)
{
    if (EpubTtsExtractor::isSkippedTag(node.tag.toLower()))
        return;
    if (skipFootnotes && isFootnoteBlock(node))
        return;
    const std::optional<int> index = node.logicalIndex ? node.logicalIndex : inherited;
    if (node.isText() && node.text && !node.text->isEmpty() && index && node.textStartOffset)
        parts[*index].append({*node.textStartOffset, *node.text});
    // The ruby's children are still visited below: its base text becomes ordinary runs, while rt
    // and rp are skipped there and so are not spoken a second time.
    if (index && node.tag.compare(QLatin1String("ruby"), Qt::CaseInsensitive) == 0)
        ttsExtractorRuby(node, readings[*index]);
    for (const EpubNode &child : node.children)
        ttsExtractorCollect(child, index, skipFootnotes, parts, readings);
}

} // namespace

bool EpubTtsExtractor::isTerminator(QChar c)
{
    switch (c.unicode()) {
    case u'.': case u'!': case u'?': case u'\u3002': case u'\uFF01': case u'\uFF1F': case u'\u2026':
        return true;
    default:
        return false;
    }
}

// Marks that may follow a terminator and still belong to the sentence it ends, such as the closing
// quote in 「はい。」.
bool EpubTtsExtractor::isClosingMark(QChar c)
{
    switch (c.unicode()) {
    case u'"': case u'\'': case u'\u201D': case u'\u2019': case u'\u300D': case u'\u300F': case u'\uFF09':
    case u')': case u']': case u'\u3011':
        return true;
    default:
        return false;
    }
}

// Places where a sentence over the length limit may be cut; shorter sentences are not cut at them.
bool EpubTtsExtractor::isSoftBreak(QChar c)
{
    switch (c.unicode()) {
    case u',': case u'\uFF0C': case u'\u3001': case u';': case u'\uFF1B': case u':': case u'\uFF1A':
        return true;
    default:
        return false;
    }
}

// Compares exactly, so callers must pass the tag in lower case. A skipped tag takes its whole
// subtree with it.
bool EpubTtsExtractor::isSkippedTag(const QString &tag)
{
    static const QStringList skipped{QStringLiteral("rt"),  QStringLiteral("rp"),  QStringLiteral("script"),
                                     QStringLiteral("style"), QStringLiteral("svg"), QStringLiteral("img"),
                                     QStringLiteral("image")};
    return skipped.contains(tag);
}

// The path is taken by value because it is used again after the wait, when a caller's reference
// might no longer hold. The resolver is not touched once the parse has been awaited. A null
// resolver or an empty parse result gives no sentences.
QCoro::Task<QList<TtsSentence>> EpubTtsExtractor::extractChapter(EpubV2Resolver *resolver, QString chapterPath,
                                                                 bool skipFootnotes)
{
    if (!resolver)
        co_return {};
    std::shared_ptr<const EpubNode> root;
    if (resolver->isChapterCached(chapterPath)) {
        root = resolver->getChapter(chapterPath);
    } else {
        QFuture<std::shared_ptr<const EpubNode>> parse = resolver->getChapterAsync(chapterPath);
        root = co_await parse;
    }
    if (!root)
        co_return {};
    co_return extractFromNode(*root, chapterPath, skipFootnotes);
}

QList<TtsSentence> EpubTtsExtractor::extractFromNode(const EpubNode &root, const QString &chapterPath,
                                                     bool skipFootnotes)
{
    QList<TtsSentence> sentences;
    for (const _TtsParagraph &paragraph : _collectParagraphs(root, chapterPath, skipFootnotes)) {
        for (const _TextRange &range : _splitIntoSentenceRanges(paragraph.text)) {
            const QString text = paragraph.text.mid(range.start, range.end - range.start).trimmed();
            if (text.isEmpty())
                continue;
            // The ruby wholly inside the sentence, as offsets of its text.
            const int textStart = ttsExtractorSkipWhitespace(paragraph.text, range.start);
            QList<TextReading> readings;
            for (const TextReading &reading : paragraph.readings) {
                // A ruby that crosses a cut is dropped, since neither sentence holds all of its
                // base. With a sentence starting at 10, ruby at [12,14) becomes [2,4).
                if (reading.start >= textStart && reading.end <= textStart + text.size())
                    readings.append({reading.start - textStart, reading.end - textStart, reading.reading});
            }
            sentences.append({chapterPath, paragraph.nodeId, paragraph.index, text, range.start, range.end, readings});
        }
    }
    return sentences;
}

QList<EpubTtsExtractor::_TtsParagraph> EpubTtsExtractor::_collectParagraphs(const EpubNode &root,
                                                                            const QString &chapterPath,
                                                                            bool skipFootnotes)
{
    // Ordered maps, so paragraphs come out by ascending logical index, whatever order the tree
    // gave them in.
    QMap<int, QList<_TextPart>> parts;
    QMap<int, QList<TtsExtractorRuby>> readings;
    ttsExtractorCollect(root, std::nullopt, skipFootnotes, parts, readings);
    QList<_TtsParagraph> paragraphs;
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        QList<_TextPart> &list = it.value();
        // Runs are joined by offset, not by tree order; the stable sort keeps tree order for runs
        // that share an offset.
        std::stable_sort(list.begin(), list.end(),
                         [](const _TextPart &a, const _TextPart &b) { return a.offset < b.offset; });
        QString text;
        for (const _TextPart &part : list) {
            // Runs sit at their own offsets: a gap is filled so that the
            // offsets of later runs still hold.
            if (text.size() < part.offset)
                text.append(QString(part.offset - text.size(), QLatin1Char(' ')));
            // With 3 characters so far and a run at offset 5, two spaces were added first. A run
            // whose offset lies inside the text already built is simply appended, which shifts it;
            // the base comparison below then drops ruby that no longer fits.
            text.append(part.text);
        }
        if (text.trimmed().isEmpty())
            continue;
        // A ruby reads the text at its offsets only where that is its base:
        // in a tree whose runs do not sit end to end its offsets would
        // point at other words.
        QList<TextReading> fitting;
        for (const TtsExtractorRuby &ruby : readings.value(it.key())) {
            if (text.mid(ruby.reading.start, ruby.reading.end - ruby.reading.start) == ruby.base)
                fitting.append(ruby.reading);
        }
        paragraphs.append({chapterPath + QLatin1Char('_') + QString::number(it.key()), it.key(), text, fitting});
    }
    return paragraphs;
}

// Cuts after each terminator together with the closing marks behind it: 「はい。」と言う。 gives [0,5) and
// [5,9). The ranges come back in order, trimmed of white space, and index the text as passed in.
QList<EpubTtsExtractor::_TextRange> EpubTtsExtractor::_splitIntoSentenceRanges(const QString &text)
{
    QList<_TextRange> ranges;
    int start = ttsExtractorSkipWhitespace(text, 0);
    int i = start;
    const int length = int(text.size());
    while (i < length) {
        if (isTerminator(text.at(i))) {
            int j = i + 1;
            while (j < length && isClosingMark(text.at(j)))
                ++j;
            // An iteration mark repeats the kanji before it: it stays in that
            // kanji's sentence rather than start one with nothing to repeat.
            const int next = ttsExtractorSkipWhitespace(text, j);
            if (next < length && (text.at(next) == u'\u3005' || text.at(next) == u'\u303B')) {
                // Only the scan moves on; start stays, so the sentence runs through the mark to
                // the next terminator.
                i = next + 1;
                continue;
            }
            _addRange(ranges, text, start, j);
            j = ttsExtractorSkipWhitespace(text, j);
            start = i = j;
        } else {
            ++i;
        }
    }
    // Takes the rest of a text that does not end in a terminator. When the last sentence has
    // already been added, start equals length and nothing is appended.
    _addRange(ranges, text, start, length);

    QList<_TextRange> result;
    for (const _TextRange &range : ranges) {
        if (range.end - range.start > kLongSentence)
            result.append(_splitLongRange(text, range));
        else
            result.append(range);
    }
    return result;
}

// Trims by moving the ends inward rather than copying, so the offsets still refer to the whole
// text. An empty or blank range adds nothing, which lets callers pass whatever remains without
// testing it.
void EpubTtsExtractor::_addRange(QList<_TextRange> &ranges, const QString &text, int start, int end)
{
    end = std::clamp(end, 0, int(text.size()));
    start = std::max(start, 0);
    while (start < end && ttsExtractorIsSpace(text.at(start)))
        ++start;
    while (end > start && ttsExtractorIsSpace(text.at(end - 1)))
        --end;
    if (start < end)
        ranges.append({start, end});
}

// Cuts an overlong sentence at soft breaks. A stretch without a usable break stays in one piece
// however long it is, so callers cannot count on a maximum length.
QList<EpubTtsExtractor::_TextRange> EpubTtsExtractor::_splitLongRange(const QString &text, _TextRange range)
{
    QList<_TextRange> pieces;
    int pieceStart = range.start;
    int i = range.start;
    while (i < range.end) {
        // The distance is measured from the start of the current piece, so a break that comes too
        // early is passed over and its words join the next clause. The mark itself stays at the
        // end of the piece it closes.
        if (isSoftBreak(text.at(i)) && i - pieceStart >= kMinPieceBeforeSoftBreak) {
            _addRange(pieces, text, pieceStart, i + 1);
            int next = i + 1;
            while (next < range.end && ttsExtractorIsSpace(text.at(next)))
                ++next;
            // The next piece starts at its first visible character, so skipped white space does
            // not count towards its minimum length.
            pieceStart = i = next;
        } else {
            ++i;
        }
    }
    // The last piece has no minimum and may be only a few characters long.
    _addRange(pieces, text, pieceStart, range.end);
    return pieces;
}
