#include "layout/word_advance_cache.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Texts longer than this are split into several shaping runs by the text
// engine; the cache does not follow that.
constexpr int kWordCacheMaxParagraph = 4000;
constexpr qreal kWordCacheUnlimitedWidth = 1e6;
// Characters past the simple ones' range are not cached (see wordCacheSimpleChar).
constexpr int kWordCacheCoverage = 0x20C0;

qint32 wordCacheToFixed(qreal value)
{
    return qint32(std::lround(value * 64));
}

// The characters whose shaping the cache vouches for: Latin letters,
// digits, punctuation and the plain space; no marks, no format or
// invisible characters, no soft hyphen, no other spaces.
bool wordCacheSimpleChar(char16_t c)
{
    if (c >= 0x20 && c <= 0x7E)
        return true;
    if (c >= 0xA0 && c <= 0x24F)
        return c != 0xAD;
    if (c >= 0x2010 && c <= 0x2027)
        return true;
    if (c >= 0x2030 && c <= 0x205E)
        return true;
    return c >= 0x20A0 && c <= 0x20BF;
}

struct WordCacheShape
{
    bool ok = false;
    qint32 advance = 0;
    qint32 naturalWidth = 0; // the advance plus the ink of the last glyph past it
    qint32 leadAdvance = 0;  // where the text's second character starts
};

// One text shaped alone on an unlimited line.
WordCacheShape wordCacheShape(const QFont &font, const QString &text, bool withLead)
{
    WordCacheShape out;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return out;
    }
    line.setLineWidth(kWordCacheUnlimitedWidth);
    layout.endLayout();
    if (layout.lineCount() != 1 || line.textLength() != text.size())
        return out;
    out.ok = true;
    out.advance = wordCacheToFixed(line.horizontalAdvance());
    out.naturalWidth = wordCacheToFixed(line.naturalTextWidth());
    if (withLead)
        out.leadAdvance = wordCacheToFixed(line.cursorToX(1));
    return out;
}

} // namespace

WordAdvanceCache::WordAdvanceCache() = default;
WordAdvanceCache::~WordAdvanceCache() = default;

WordAdvanceCache &WordAdvanceCache::forCurrentThread()
{
    // Font engines belong to their thread; so does what was measured with them.
    thread_local WordAdvanceCache cache;
    return cache;
}

WordAdvanceCache::Stats WordAdvanceCache::stats() const
{
    Stats out = _stats;
    out.words = 0;
    out.bytes = 0;
    for (const auto &entry : _fonts) {
        out.words += entry->words.size();
        out.bytes += entry->wordBytes + qint64(entry->pairs.size()) * 16;
    }
    return out;
}

void WordAdvanceCache::clear()
{
    _recentFonts.clear();
    _fonts.clear();
    _heldWords = 0;
    _stats = Stats();
}

bool WordAdvanceCache::_isSimpleText(const QString &text)
{
    if (text.isEmpty() || text.size() > kWordCacheMaxParagraph)
        return false;
    bool hasWord = false;
    for (QChar c : text) {
        if (!wordCacheSimpleChar(c.unicode()))
            return false;
        hasWord = hasWord || c != QLatin1Char(' ');
    }
    return hasWord;
}

bool WordAdvanceCache::_isSimpleFormat(const QTextCharFormat &format, const QFont &font)
{
    if (format.isImageFormat() || format.objectType() != QTextFormat::NoObject)
        return false;
    if (format.verticalAlignment() != QTextCharFormat::AlignNormal)
        return false;
    if (font.capitalization() != QFont::MixedCase || font.wordSpacing() != 0)
        return false;
    const bool noLetterSpacing = font.letterSpacingType() == QFont::PercentageSpacing
                                     ? qFuzzyCompare(font.letterSpacing(), 100.0) || font.letterSpacing() == 0
                                     : font.letterSpacing() == 0;
    return noLetterSpacing;
}

WordAdvanceCache::FontEntry &WordAdvanceCache::_entry(const QFont &font)
{
    // Paragraphs come in runs of a few fonts.
    for (const auto &[recent, recentEntry] : _recentFonts) {
        if (recent == font)
            return *recentEntry;
    }
    const QString key = font.key() + QLatin1Char('|') + font.families().join(QLatin1Char(',')) + QLatin1Char('|') +
                        QString::number(int(font.kerning())) + QString::number(int(font.hintingPreference()));
    auto it = _fonts.find(key);
    if (it != _fonts.end()) {
        _rememberFont(font, *it);
        return **it;
    }
    auto entry = std::make_shared<FontEntry>();
    entry->font = font;
    entry->primary = QRawFont::fromFont(font);
    const QFontMetricsF metrics(font);
    entry->minimumBearing = std::max(0, -wordCacheToFixed(metrics.minRightBearing()));
    const WordCacheShape space = wordCacheShape(font, QStringLiteral(" "), false);
    entry->spaceAdvance = space.advance;
    entry->spaceBearing = std::max(0, -wordCacheToFixed(metrics.rightBearing(QLatin1Char(' '))));
    entry->covered.assign(kWordCacheCoverage, -1);
    entry->usable = entry->primary.isValid() && space.ok && space.advance > 0 &&
                    entry->primary.supportsCharacter(QLatin1Char(' ')) &&
                    entry->primary.supportsCharacter(QLatin1Char('n'));
    _rememberFont(font, entry);
    return **_fonts.insert(key, std::move(entry));
}

void WordAdvanceCache::_rememberFont(const QFont &font, const std::shared_ptr<FontEntry> &entry)
{
    if (_recentFonts.size() >= kRecentFonts)
        _recentFonts.pop_back();
    _recentFonts.emplace_front(font, entry);
}

const WordAdvanceCache::Word &WordAdvanceCache::_word(FontEntry &entry, QStringView text)
{
    ++_stats.wordLookups;
    const QString key = text.toString();
    auto it = entry.words.constFind(key);
    if (it != entry.words.constEnd()) {
        ++_stats.wordHits;
        return *it;
    }
    if (entry.words.size() >= kMaxWordsPerFont) {
        _heldWords -= entry.words.size();
        entry.words.clear();
        entry.wordBytes = 0;
    }
    Word word;
    bool hasLetter = false;
    bool covered = true;
    for (QChar c : text) {
        hasLetter = hasLetter || c.isLetter();
        // A character the font lacks comes from a fallback font, whose
        // ascent and descent may make the line taller.
        qint8 &known = entry.covered[c.unicode() < kWordCacheCoverage ? c.unicode() : 0];
        if (known < 0)
            known = entry.primary.supportsCharacter(c) ? 1 : 0;
        covered = covered && known == 1 && c.unicode() < kWordCacheCoverage;
    }
    // A word of digits and punctuation takes the script of the letters
    // around it in a paragraph: shape it after a letter, as there.
    const QString shaped = hasLetter ? key : QStringLiteral("n") + key;
    const WordCacheShape shape = covered ? wordCacheShape(entry.font, shaped, !hasLetter) : WordCacheShape();
    if (shape.ok) {
        // The letter's own advance (kerning with the word included) is
        // where the word starts.
        const qint32 advance = hasLetter ? shape.advance : shape.advance - shape.leadAdvance;
        // The ink past the advance the layout takes into account is that of
        // the glyph of the word's last character (a ligature's when it is
        // part of one): a line of the word alone is that much wider than
        // its advance.
        word.advance = advance;
        word.negativeBearing = std::max(0, shape.naturalWidth - shape.advance);
        word.usable = true;
    }
    entry.wordBytes += qint64(key.size()) * 2 + 64;
    ++_heldWords;
    return *entry.words.insert(key, word);
}

bool WordAdvanceCache::_pairIsNeutral(FontEntry &entry, QChar a, QChar b)
{
    ++_stats.pairLookups;
    const quint32 key = (quint32(a.unicode()) << 16) | b.unicode();
    auto it = entry.pairs.constFind(key);
    if (it != entry.pairs.constEnd()) {
        ++_stats.pairHits;
        return *it;
    }
    const auto alone = [&](QChar c) -> std::optional<qint32> {
        if (c == QLatin1Char(' '))
            return entry.spaceAdvance;
        const Word &w = _word(entry, QStringView(&c, 1));
        if (!w.usable)
            return std::nullopt;
        return w.advance;
    };
    bool neutral = false;
    const auto first = alone(a);
    const auto second = alone(b);
    if (first && second) {
        // Shaped after a letter, as in a paragraph (see _word).
        const bool hasLetter = a.isLetter() || b.isLetter();
        QString pair = hasLetter ? QString() : QStringLiteral("n");
        pair.append(a);
        pair.append(b);
        const WordCacheShape shape = wordCacheShape(entry.font, pair, !hasLetter);
        if (shape.ok) {
            const qint32 advance = hasLetter ? shape.advance : shape.advance - shape.leadAdvance;
            neutral = advance == *first + *second;
        }
    }
    entry.pairs.insert(key, neutral);
    return neutral;
}

const WordAdvanceCache::LineMetrics &WordAdvanceCache::_metrics(FontEntry &entry, const QTextCharFormat &format,
                                                                const QFont &baseFont, Qt::Alignment alignment,
                                                                qreal lineHeight, const QString &sample)
{
    for (const LineMetrics &known : entry.metrics) {
        if (known.lineHeightFactor == lineHeight && known.alignment == alignment && known.baseFont == baseFont)
            return known;
    }
    LineMetrics metrics;
    metrics.baseFont = baseFont;
    metrics.lineHeightFactor = lineHeight;
    metrics.alignment = alignment;
    const Word &word = _word(entry, sample);
    // A width that holds one sample word and not two: the reference lines.
    const qreal width = (word.advance + entry.minimumBearing) / 64.0 + 0.5;
    const auto layOut = [&](int count, std::vector<std::pair<qreal, qreal>> &lines) -> std::optional<qreal> {
        QTextDocument document;
        document.setUndoRedoEnabled(false);
        document.setDocumentMargin(0);
        document.setDefaultFont(baseFont);
        QTextCursor cursor(&document);
        QTextBlockFormat block;
        block.setAlignment(alignment);
        block.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
        cursor.setBlockFormat(block);
        QStringList words;
        for (int i = 0; i < count; ++i)
            words << sample;
        cursor.insertText(words.join(QLatin1Char(' ')), format);
        document.setTextWidth(width);
        // The document lays itself out when asked for its size.
        const qreal height = document.documentLayout()->documentSize().height();
        const QTextLayout *layout = document.firstBlock().layout();
        if (!layout || layout->lineCount() != count)
            return std::nullopt;
        for (int i = 0; i < count; ++i) {
            const QTextLine line = layout->lineAt(i);
            if (line.textStart() != i * (int(sample.size()) + 1))
                return std::nullopt;
            lines.emplace_back(line.y(), line.height());
        }
        return height;
    };
    std::vector<std::pair<qreal, qreal>> one, two, three;
    const auto h1 = word.usable ? layOut(1, one) : std::nullopt;
    const auto h2 = h1 ? layOut(2, two) : std::nullopt;
    const auto h3 = h2 ? layOut(3, three) : std::nullopt;
    if (h3) {
        const qreal step = three[1].first - three[0].first;
        const bool sameLines = one[0] == three[0] && two[0] == three[0] && two[1] == three[1] &&
                               three[1].second == three[0].second && three[2].second == three[0].second;
        const bool even = three[2].first - three[1].first == step && *h2 - *h1 == step && *h3 - *h2 == step;
        if (sameLines && even && step > 0) {
            metrics.usable = true;
            metrics.firstY = three[0].first;
            metrics.step = step;
            metrics.lineHeight = three[0].second;
            metrics.oneLineHeight = *h1;
        }
    }
    entry.metrics.push_back(metrics);
    return entry.metrics.back();
}

std::optional<WordAdvanceCache::Lines> WordAdvanceCache::breakLines(const QString &text,
                                                                    const QTextCharFormat &format,
                                                                    const QFont &baseFont, Qt::Alignment alignment,
                                                                    qreal lineHeight, qreal width)
{
    ++_stats.paragraphs;
    // For comparing timings with and without the cache in one binary.
    static const bool disabled = qEnvironmentVariableIsSet("QUORVEL_NO_WORD_CACHE");
    if (disabled || !_isSimpleText(text) || width <= 0 || width >= kWordCacheUnlimitedWidth)
        return std::nullopt;
    // Many fonts (text sizes tried one after another): start afresh.
    if (_heldWords > kMaxWords) {
        _recentFonts.clear();
        _fonts.clear();
        _heldWords = 0;
    }
    const QFont font = format.font().resolve(baseFont);
    if (!_isSimpleFormat(format, font))
        return std::nullopt;
    FontEntry &entry = _entry(font);
    if (!entry.usable)
        return std::nullopt;

    // Tokens as the layout walks them: runs of spaces, and words ending at a
    // space or a break opportunity.
    const int length = int(text.size());
    std::vector<bool> breakBefore(size_t(length) + 1, false);
    {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
        for (qsizetype p = finder.toNextBoundary(); p >= 0 && p <= length; p = finder.toNextBoundary())
            breakBefore[size_t(p)] = true;
    }
    struct Token
    {
        int start;
        int length;
        bool space;
        qint32 advance;
        qint32 bearing;
    };
    std::vector<Token> tokens;
    tokens.reserve(size_t(length) / 4 + 2);
    int pos = 0;
    QString sample;
    while (pos < length) {
        const int start = pos;
        if (text[pos] == QLatin1Char(' ')) {
            while (pos < length && text[pos] == QLatin1Char(' '))
                ++pos;
            tokens.push_back(Token{start, pos - start, true, entry.spaceAdvance * (pos - start), entry.spaceBearing});
            continue;
        }
        do
            ++pos;
        while (pos < length && text[pos] != QLatin1Char(' ') && !breakBefore[size_t(pos)]);
        const Word &word = _word(entry, QStringView(text).mid(start, pos - start));
        if (!word.usable)
            return std::nullopt;
        if (sample.isEmpty())
            sample = text.mid(start, pos - start);
        tokens.push_back(Token{start, pos - start, false, word.advance, word.negativeBearing});
    }
    // Every neighbouring pair at a token's ends shapes as its parts do.
    for (int i = 1; i < length; ++i) {
        const bool boundary = text[i] == QLatin1Char(' ') || text[i - 1] == QLatin1Char(' ') || breakBefore[size_t(i)];
        if (boundary && !_pairIsNeutral(entry, text[i - 1], text[i]))
            return std::nullopt;
    }
    const LineMetrics &metrics = _metrics(entry, format, baseFont, alignment, lineHeight, sample);
    if (!metrics.usable)
        return std::nullopt;

    const qint32 lineWidth = qint32(std::floor(width * 64)); // QFixed::fromReal truncates
    if (lineWidth / 64.0 != width)
        return std::nullopt;
    std::vector<std::pair<int, int>> ranges; // (start, length)
    int lineStart = 0;
    int lineLength = 0;      // committed text (words and the spaces between them)
    qint64 lineTextWidth = 0;
    int spaceLength = 0;     // pending spaces
    qint64 spaceWidth = 0;
    qint32 lastBearing = 0;  // ink of the glyph before the pending token
    qint32 wordBearing = 0;  // ink of the last word's last glyph
    qint64 widest = 0;
    size_t i = 0;
    while (i < tokens.size()) {
        const Token &token = tokens[i];
        if (token.space) {
            spaceLength += token.length;
            spaceWidth += token.advance;
            if (spaceWidth > lineWidth)
                return std::nullopt; // spaces wider than the line
            lastBearing = token.bearing;
            ++i;
            continue;
        }
        const qint64 base = lineTextWidth + spaceWidth + token.advance;
        const qint64 bearing = base + entry.minimumBearing > lineWidth ? token.bearing : 0;
        if (lineLength > 0 && base + bearing > lineWidth) {
            // The line ends before this word; its width with the ink of the
            // glyph before the word must fit, or the layout breaks inside
            // words instead.
            if (lineTextWidth + std::max(lastBearing, wordBearing) > lineWidth)
                return std::nullopt;
            ranges.emplace_back(lineStart, lineLength + spaceLength);
            widest = std::max(widest, lineTextWidth + wordBearing);
            lineStart = token.start;
            lineLength = 0;
            lineTextWidth = 0;
            spaceLength = 0;
            spaceWidth = 0;
            continue; // the word starts the next line
        }
        lineTextWidth += spaceWidth + token.advance;
        lineLength += spaceLength + token.length;
        spaceLength = 0;
        spaceWidth = 0;
        lastBearing = token.bearing;
        wordBearing = token.bearing;
        ++i;
    }
    // The last line: a word ending it is measured with its ink.
    if (spaceLength == 0 && lineTextWidth + lastBearing > lineWidth)
        return std::nullopt;
    if (lineLength + spaceLength > 0) {
        ranges.emplace_back(lineStart, lineLength + spaceLength);
        widest = std::max(widest, lineTextWidth + wordBearing);
    }
    if (ranges.empty())
        return std::nullopt;

    Lines out;
    out.lines.reserve(ranges.size());
    for (size_t n = 0; n < ranges.size(); ++n)
        out.lines.push_back(Line{ranges[n].first, ranges[n].second, metrics.firstY + qreal(n) * metrics.step,
                                 metrics.lineHeight});
    const qreal blockHeight = metrics.oneLineHeight + qreal(ranges.size() - 1) * metrics.step;
    out.height = std::max(blockHeight, out.lines.back().y + out.lines.back().height);
    out.widest = qreal(widest) / 64;
    ++_stats.cachedParagraphs;
    return out;
}

std::optional<qreal> WordAdvanceCache::unwrappedWidth(const QString &text, const QTextCharFormat &format,
                                                      const QFont &baseFont, Qt::Alignment alignment,
                                                      qreal lineHeight)
{
    // Trailing spaces count toward a wrapped line's measure in ways the
    // sum below does not follow: leave such text to the document.
    if (text.endsWith(QLatin1Char(' ')))
        return std::nullopt;
    // Half the unlimited width: one line for any text the cache takes.
    const std::optional<Lines> lines =
        breakLines(text, format, baseFont, alignment, lineHeight, kWordCacheUnlimitedWidth / 2);
    if (!lines || lines->lines.size() != 1)
        return std::nullopt;
    return lines->widest;
}
