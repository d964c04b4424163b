/*
 * Draws a page of vertically set text from a list of positioned units. Painting first works out
 * which highlights, sessions and search matches hold each unit, in vectors indexed by position in
 * the unit list. It then lays down the fills and side lines, and draws pictures and glyphs on top.
 * Each glyph's colour is chosen by blending the same highlight, session and search fills
 * numerically, so those two paths must change together. Shaped glyphs live in a cache shared by
 * all painters, and the tracked font and pen must match the canvas's real state between glyphs.
 */
#include "layout/views/vertical_page_painter.h"

#include "core/theme/linux_fallback_fonts.h"
#include "epub/reader_utils.h"
#include "core/theme/reader_theme_palette.h"

#include <QCache>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>

#include <algorithm>
#include <cmath>

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kSearch = 0x80FFD54F;
// Tested before an insertion with a strict comparison, so the cache can reach 3001 entries before
// the next miss empties it.
constexpr int kMaxCachedPainters = 3000;

// A glyph laid out once per (text, style): the static text keeps the shaped
// glyph run, so drawing it again does no shaping.
struct LaidOutText
{
    QStaticText text;
    QSizeF size;       // width, and the line box height at line height 1.0
    double baselineShift = 0.0; // where the static text's top goes inside the line box
};

// The font families of a style by number: a glyph's key then holds a number,
// not the families' text, so looking a glyph up hashes no family names.
int familiesId(const QString &families)
{
    // Keyed purely by content; as many entries as font choices were made.
    static QHash<QString, int> ids;
    const auto found = ids.constFind(families);
    if (found != ids.constEnd())
        return *found;
    // The size is read before the insertion, so the first family list gets 0, the second 1, and a
    // number is not reused.
    return *ids.insert(families, int(ids.size()));
}

struct TextPainterKey
{
    QString text;
    int families = 0;
    double size = 0.0;
    QRgb color = 0;
    bool operator==(const TextPainterKey &) const = default;
};

// QHash finds this overload by argument lookup. It must hash only fields that operator== compares,
// or equal keys could land in different buckets.
size_t qHash(const TextPainterKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.text, key.families, key.size, key.color);
}

QHash<TextPainterKey, LaidOutText> &painterCache()
{
    // Keyed purely by content, so one cache serves every page of every window.
    static QHash<TextPainterKey, LaidOutText> cache;
    return cache;
}

double fontSizeKey(const QFont &font)
{
    // QFont reports a pixel size of -1 when its size was set in points, and the point size then
    // stands in.
    return font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF();
}

// `families` is familiesId(font.families().join(',')), found once per paint.
const LaidOutText &laidOut(const QString &text, const QFont &font, int families, const QColor &color)
{
    // The returned reference points into the cache. A later call may insert or clear and so
    // invalidate it, which means a caller must finish with one glyph before asking for the next.
    auto &cache = painterCache();
    const TextPainterKey key{text, families, fontSizeKey(font), color.rgba()};
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return it.value();
    // The whole cache is dropped instead of single entries. This happens before the new entry goes
    // in, so the reference returned below stays valid.
    if (cache.size() > kMaxCachedPainters)
        cache.clear();
    LaidOutText entry;
    entry.text = QStaticText(text);
    entry.text.setTextFormat(Qt::PlainText);
    entry.text.setPerformanceHint(QStaticText::AggressiveCaching);
    // Shaping happens here for this exact font. The painter must have the same font set when the
    // text is drawn, otherwise Qt lays the text out again.
    entry.text.prepare(QTransform(), font);
    const QFontMetricsF metrics(font);
    const double lineBox = font.pixelSize() > 0 ? font.pixelSize() : metrics.height();
    const double natural = metrics.ascent() + metrics.descent();
    entry.size = QSizeF(metrics.horizontalAdvance(text), lineBox);
    // Line height 1.0: the em box is the line box; ascent and descent shrink
    // in proportion, and the static text is drawn from the top of its ascent.
    const double baseline = natural > 0 ? lineBox * metrics.ascent() / natural : lineBox;
    // With a pixel size of 20, an ascent of 18 and a descent of 6, the baseline sits at 20 * 18 /
    // 24 = 15, so the shift is 15 - 18 = -3 and the text starts 3 pixels above the line box. If
    // ascent and descent sum to zero, the bottom of the box serves as baseline and the division is
    // avoided.
    entry.baselineShift = baseline - metrics.ascent();
    return cache.insert(key, entry).value();
}

// Characters drawn turned a quarter clockwise. This set is tested before the two below, so a
// character added here as well as there would be rotated.
const QString kRotatedMarks = QStringLiteral(
    "\uFF08\uFF09\u3010\u3011\u300C\u300D\u300E\u300F\u300A\u300B\u3008\u3009\uFF3B\uFF3D\uFF5B\uFF5D"
    "()[]{}\u2014\uFF5E~-_\u2500\u2026\uFE30\u30FC\u201C\u201D\u2018\u2019\"':;!?=+*/\\|<>");
const QString kCommaPeriod = QStringLiteral("\uFF0C\u3002\u3001\uFF0E,.");
const QString kSmallKana = QStringLiteral(
    "\u3063\u3083\u3085\u3087\u308E\u3041\u3043\u3045\u3047\u3049\u30F6\u30F5\u30C3\u30E3\u30E5\u30E7\u30EE"
    "\u30A1\u30A3\u30A5\u30A7\u30A9");

bool isOneOf(const QString &text, const QString &set)
{
    // Only a text of exactly one UTF-16 unit can match: an empty text, a surrogate pair or a
    // longer run is never in a set.
    return text.size() == 1 && set.contains(text.at(0));
}

bool isAsciiAlnum(QChar c)
{
    // The ranges are spelled out because QChar::isLetterOrNumber also accepts kana and ideographs,
    // which would then be turned on their side.
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z');
}

QRectF grown(const QRectF &r, double by)
{
    // The growth applies to every side, so a 20 by 20 box grown by 2 becomes 24 by 24 around the
    // same centre.
    return r.adjusted(-by, -by, by, by);
}

bool allCjk(const QString &word)
{
    // Steps over a surrogate pair as one character, so ideographs outside the basic plane are
    // tested whole. An empty word passes, which gives a look-up without text the CJK side line.
    for (int i = 0; i < word.size();) {
        const int len = (word.at(i).isHighSurrogate() && i + 1 < word.size()) ? 2 : 1;
        if (!ReaderUtils::isCjkChar(word.mid(i, len)))
            return false;
        i += len;
    }
    return true;
}

} // namespace

QColor VerticalPagePainter::_withAlpha(QRgb rgb, double alpha)
{
    // fromRgb ignores the alpha byte of the number, so the given alpha replaces it and is not
    // multiplied with it.
    QColor c = QColor::fromRgb(rgb);
    c.setAlphaF(alpha);
    return c;
}

QColor VerticalPagePainter::_blend(const QColor &over, const QColor &under)
{
    // Source-over compositing on colours that are not premultiplied. Black at alpha 0.5 over
    // opaque white gives an output alpha of 0.5 + 1 * 0.5 = 1 and channels of (0 * 0.5 + 1 * 1 *
    // 0.5) / 1 = 0.5. Two fully transparent inputs return early, since the channel formula divides
    // by the output alpha.
    const double a = over.alphaF();
    const double b = under.alphaF();
    const double outA = a + b * (1.0 - a);
    if (outA <= 0.0)
        return QColor(0, 0, 0, 0);
    auto channel = [&](double o, double u) { return (o * a + u * b * (1.0 - a)) / outA; };
    QColor out;
    out.setRgbF(channel(over.redF(), under.redF()), channel(over.greenF(), under.greenF()),
                channel(over.blueF(), under.blueF()), outA);
    return out;
}

double VerticalPagePainter::_contrastRatio(const QColor &a, const QColor &b)
{
    const double la = ReaderThemePalette::relativeLuminance(a);
    const double lb = ReaderThemePalette::relativeLuminance(b);
    // The order of the arguments does not matter. Luminances of 1 and 0 give 1.05 / 0.05 = 21,
    // equal ones give 1, and the 0.05 keeps the divisor above zero.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage VerticalPagePainter::_toTrueDarkRed(const QImage &image)
{
    // ARGB32 makes each pixel one QRgb, as the cast below needs, and keeps the channels free of
    // premultiplied alpha. Writing goes to this copy, so the caller's image is unchanged.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // Darkness becomes opacity. Opaque black gives 255 and turns solid red, opaque mid
            // grey (128) gives 127, and opaque white gives 0 and disappears. A half-transparent
            // white pixel comes out negative, hence the clamp.
            const double alpha = qAlpha(p) - 0.2126 * qRed(p) - 0.7152 * qGreen(p) - 0.0722 * qBlue(p);
            line[x] = qRgba(255, 0, 0, std::clamp(int(std::lround(alpha)), 0, 255));
        }
    }
    return out;
}

int VerticalPagePainter::_comparePosition(const QString &nodeA, int offsetA, const QString &nodeB, int offsetB)
{
    // The node decides first; offsets count only within the same node, because they are not
    // comparable across nodes.
    const int byNode = compareNodeIds(nodeA, nodeB);
    if (byNode != 0)
        return byNode;
    return offsetA < offsetB ? -1 : (offsetA > offsetB ? 1 : 0);
}

bool VerticalPagePainter::_isUnitInRange(const VerticalTextUnit &unit, const QString &startNode, int startOffset,
                                         const QString &endNode, int endOffset)
{
    // The range is half open: with both ends in one node, offsets 3 to 5 hold the units at 3 and
    // 4, and equal ends hold nothing.
    return _comparePosition(unit.nodeId, unit.offset, startNode, startOffset) >= 0
           && _comparePosition(unit.nodeId, unit.offset, endNode, endOffset) < 0;
}

bool VerticalPagePainter::_isUnitInHighlight(const VerticalTextUnit &unit, const Highlight &h)
{
    return _isUnitInRange(unit, h.startNodeId, h.startOffset, h.endNodeId, h.endOffset);
}

bool VerticalPagePainter::_isCommaOrPeriod(const QString &text)
{
    return isOneOf(text, kCommaPeriod);
}

bool VerticalPagePainter::_isSmallKana(const QString &text)
{
    return isOneOf(text, kSmallKana);
}

bool VerticalPagePainter::_isRotatedMark(const QString &text)
{
    return isOneOf(text, kRotatedMarks);
}

VerticalPagePainter::GlyphPlacement VerticalPagePainter::_placementFor(const VerticalTextUnit &unit)
{
    // Pairs are tested first, because one that begins with an ASCII letter or digit would
    // otherwise be caught by the rotation test below.
    if (unit.isUprightPair)
        return GlyphPlacement::uprightPair;
    // Only the first character is examined for letters and digits, so a longer run starting with
    // one is turned as a whole.
    if ((!unit.text.isEmpty() && isAsciiAlnum(unit.text.at(0))) || _isRotatedMark(unit.text) || unit.isRotatedRun)
        return GlyphPlacement::rotated;
    if (_isCommaOrPeriod(unit.text))
        return GlyphPlacement::commaOrPeriod;
    if (_isSmallKana(unit.text))
        return GlyphPlacement::smallKana;
    return GlyphPlacement::centred;
}

QPointF VerticalPagePainter::_textOrigin(const VerticalTextUnit &unit, GlyphPlacement placement,
                                         const QSizeF &textSize)
{
    // Gives the top left corner of the text's line box. The rotated case is relative to the box
    // centre and fits only the turned frame set up by _paintSingleChar; the other cases are page
    // coordinates.
    const QRectF box = unit.rect;
    const double w = box.width();
    const double h = box.height();
    const double tw = textSize.width();
    const double th = textSize.height();
    switch (placement) {
    case GlyphPlacement::rotated:
        // In the frame turned a quarter clockwise about the box centre.
        return QPointF(-tw / 2.0, -th / 2.0);
    case GlyphPlacement::commaOrPeriod:
        // Moves the mark towards the upper right of its cell. A 20 by 20 box at (100, 50) gives
        // (112, 38).
        return QPointF(box.left() + 0.6 * w, box.top() - 0.6 * h);
    case GlyphPlacement::smallKana:
        // Centred, then moved right and up by a tenth of the box: 2 pixels each way in a 20 by 20
        // cell.
        return QPointF(box.left() + (w - tw) / 2.0 + 0.1 * w, box.top() + (h - th) / 2.0 - 0.1 * h);
    case GlyphPlacement::uprightPair:
    case GlyphPlacement::centred:
        break;
    }
    // Text wider than its box makes the offset negative, so it overhangs equally on both sides.
    return QPointF(box.left() + (w - tw) / 2.0, box.top() + (h - th) / 2.0);
}

QFont VerticalPagePainter::_baseFont(double size) const
{
    QFont font;
    QStringList families;
    // The chosen family goes first so that the fallback fonts only supply glyphs it lacks.
    if (fontFamily && !fontFamily->isEmpty())
        families << *fontFamily;
    families << LinuxFallbackFonts::families();
    font.setFamilies(families);
    // Qt rejects a pixel size of zero or less, so the rounded size is held at 1 or above. A pair
    // font at 0.7 * 18 = 12.6 becomes 13.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    return font;
}

int VerticalPagePainter::_painterCacheSize()
{
    return int(painterCache().size());
}

void VerticalPagePainter::_clearPainterCache()
{
    painterCache().clear();
}

VerticalPagePainter::_SessionKind VerticalPagePainter::_kindOf(const AISessionAnchor &session)
{
    // An error wins over a session still flagged as generating.
    if (session.error)
        return _SessionKind::error;
    if (session.isGenerating)
        return _SessionKind::generating;
    return _SessionKind::done;
}

VerticalPagePainter::_SessionColors VerticalPagePainter::_colorsFor(_SessionKind kind) const
{
    switch (kind) {
    case _SessionKind::error:
        return isDarkMode ? _SessionColors{_withAlpha(0xFFF44336, 0.32), QColor::fromRgba(0xFFE57373), QColor::fromRgba(0xFFEF5350)}
                          : _SessionColors{_withAlpha(0xFFF44336, 0.14), QColor::fromRgba(0xFFEF5350), QColor::fromRgba(0xFFF44336)};
    case _SessionKind::generating:
        // The marker colour is left invalid here, which works because _paintHighlights draws no
        // badge for a generating session.
        return isDarkMode ? _SessionColors{_withAlpha(0xFF9C27B0, 0.35), QColor::fromRgba(0xFFBA68C8), QColor()}
                          : _SessionColors{_withAlpha(0xFF9C27B0, 0.18), QColor::fromRgba(0xFFAB47BC), QColor()};
    case _SessionKind::done:
        break;
    }
    return isDarkMode ? _SessionColors{_withAlpha(0xFF009688, 0.28), QColor::fromRgba(0xFF4DB6AC), QColor::fromRgba(0xFF26A69A)}
                      : _SessionColors{_withAlpha(0xFF009688, 0.14), QColor::fromRgba(0xFF26A69A), QColor::fromRgba(0xFF009688)};
}

void VerticalPagePainter::paint(QPainter &canvas, const QSizeF &) const
{
    if (units.empty())
        return;
    // Brackets all changes to the canvas, so the caller gets its pen, brush, font and render hints
    // back.
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setRenderHint(QPainter::TextAntialiasing, true);
    // Which marks hold which unit is found once for every step below.
    const std::vector<_UnitMarks> marks = _marksOfUnits();
    _paintHighlights(canvas, marks);
    // Computed even without a query, because _paintText indexes it for each glyph; it then holds
    // only zeros.
    const std::vector<int> matchCounts = _searchMatchCounts();
    if (searchQuery && !searchQuery->isEmpty())
        _paintSearchHighlights(canvas, matchCounts);
    // Selection and flash come after the highlight and search fills and so tint them, yet stay
    // below the glyphs, which are drawn last.
    _paintSelection(canvas, marks);
    if (flashUnitIndex)
        _paintFlash(canvas);
    _paintText(canvas, matchCounts, marks);
    canvas.restore();
}

bool VerticalPagePainter::shouldRepaint(const VerticalPagePainter &previous) const
{
    // Evaluation stops at the first difference, so the unit, highlight and session lists are
    // compared only when the cheaper values before them are equal.
    return selectionStartIndex != previous.selectionStartIndex || selectionEndIndex != previous.selectionEndIndex
           || flashUnitIndex != previous.flashUnitIndex || textColor != previous.textColor
           || fontSize != previous.fontSize || isDarkMode != previous.isDarkMode
           || isTrueDarkRed != previous.isTrueDarkRed || units != previous.units
           || highlights != previous.highlights || aiSessions != previous.aiSessions
           || searchQuery != previous.searchQuery;
}

std::vector<VerticalPagePainter::_UnitMarks> VerticalPagePainter::_marksOfUnits() const
{
    // One entry per unit, in unit order, even when there are no marks, so the paint steps can
    // index it without a check.
    std::vector<_UnitMarks> marks(units.size());
    if (highlights.isEmpty() && aiSessions.isEmpty())
        return marks;
    // A run of units of one paragraph compares with a mark's end nodes once;
    // within the run only offsets are compared (as _comparePosition does
    // when the nodes are equal).
    auto collect = [&](size_t begin, size_t end, const QString &startNode, int startOffset, const QString &endNode,
                       int endOffset, auto add) {
        // For a mark from offset 5 of one paragraph to offset 2 of the paragraph after next, the
        // first run keeps offsets from 5 on, the middle run keeps all of its units, and the last
        // keeps offsets 0 and 1.
        const QString &node = units[begin].nodeId;
        const int byStart = compareNodeIds(node, startNode);
        if (byStart < 0)
            return;
        const int byEnd = compareNodeIds(node, endNode);
        if (byEnd > 0)
            return;
        for (size_t i = begin; i < end; ++i) {
            const int offset = units[i].offset;
            if ((byStart > 0 || offset >= startOffset) && (byEnd < 0 || offset < endOffset))
                add(marks[i]);
        }
    };
    // Units with the nodes A, A, A, B form the runs [0, 3) and [3, 4). Should a node appear again
    // later, it simply starts another run with the same result.
    for (size_t begin = 0; begin < units.size();) {
        size_t end = begin + 1;
        while (end < units.size() && units[end].nodeId == units[begin].nodeId)
            ++end;
        // Going through the marks in list order leaves each unit's indices ascending, so
        // _blendedBackground stacks overlapping fills in the order _paintHighlights draws them.
        for (int k = 0; k < int(highlights.size()); ++k) {
            const Highlight &h = highlights.at(k);
            collect(begin, end, h.startNodeId, h.startOffset, h.endNodeId, h.endOffset,
                    [k](_UnitMarks &m) { m.highlights.push_back(k); });
        }
        for (int k = 0; k < int(aiSessions.size()); ++k) {
            const AISessionAnchor &session = aiSessions.at(k);
            // Must come before the positions are dereferenced below.
            if (!session.hasRange())
                continue;
            collect(begin, end, session.startPosition->nodeId, session.startPosition->offset,
                    session.endPosition->nodeId, session.endPosition->offset,
                    [k](_UnitMarks &m) { m.sessions.push_back(k); });
        }
        begin = end;
    }
    return marks;
}

VerticalPagePainter::_UnitMarks VerticalPagePainter::_marksOf(const VerticalTextUnit &unit) const
{
    // Answers for a single unit what _marksOfUnits answers for the page. Both must keep the same
    // half-open rule and ascending order, or the single-unit colour queries would disagree with
    // what is painted.
    _UnitMarks marks;
    for (int k = 0; k < int(highlights.size()); ++k)
        if (_isUnitInHighlight(unit, highlights.at(k)))
            marks.highlights.push_back(k);
    for (int k = 0; k < int(aiSessions.size()); ++k) {
        const AISessionAnchor &session = aiSessions.at(k);
        if (session.hasRange()
            && _isUnitInRange(unit, session.startPosition->nodeId, session.startPosition->offset,
                              session.endPosition->nodeId, session.endPosition->offset))
            marks.sessions.push_back(k);
    }
    return marks;
}

void VerticalPagePainter::_paintHighlights(QPainter &canvas, const std::vector<_UnitMarks> &marks) const
{
    canvas.save();
    // Whether each look-up's word is all CJK: it decides the side line.
    std::vector<int> cjkWord(size_t(highlights.size()), -1);
    for (size_t i = 0; i < units.size(); ++i) {
        const VerticalTextUnit &unit = units[i];
        for (const int k : marks[i].highlights) {
            const Highlight &h = highlights.at(k);
            // The id prefix separates look-ups, drawn as a line at the right of the column, from
            // highlights, drawn as a fill.
            if (h.id.startsWith(u"dict_")) {
                // -1 means not tested yet. The answer is stored per highlight, so a look-up
                // covering many units has its word scanned once.
                if (cjkWord[size_t(k)] < 0)
                    cjkWord[size_t(k)] = allCjk(h.text.value_or(QString())) ? 1 : 0;
                const bool cjk = cjkWord[size_t(k)] == 1;
                QColor color;
                if (!cjk)
                    color = QColor::fromRgba(isTrueDarkRed ? 0xFFFF6600 : (isDarkMode ? 0xFF64B5F6 : 0xFF1E88E5));
                else
                    color = QColor::fromRgba(isDarkMode ? 0xFFC9C5CA : 0xFF5F6368);
                const double d = cjk ? 2.0 : 3.5;
                QPen pen(color, cjk ? 1.5 : 2.0);
                canvas.setPen(pen);
                canvas.drawLine(QPointF(unit.rect.right() + d, unit.rect.top()),
                                QPointF(unit.rect.right() + d, unit.rect.bottom()));
            } else {
                // The 0.36 is repeated in _blendedBackground, which predicts this fill for the
                // glyph colour; change both together.
                const QColor fill = isTrueDarkRed ? QColor::fromRgba(0xFFFF0000) : _withAlpha(h.color, 0.36);
                QRectF band = grown(unit.rect, 2.0);
                // Where this mark meets another one in the column (two titles
                // side by side), each keeps half a gap from the other: grown
                // into each other they read as one band.
                if (i > 0 && _meetsAnotherMark(marks, i - 1, i, k))
                    band.setTop(unit.rect.top() + kMarkGap / 2);
                // The same adjustment at the lower end. Where two boxes touch and each belongs to
                // one of two marks, both bands pull back by half the gap and end up kMarkGap
                // apart.
                if (i + 1 < units.size() && _meetsAnotherMark(marks, i + 1, i, k))
                    band.setBottom(unit.rect.bottom() - kMarkGap / 2);
                canvas.fillRect(band, fill);
            }
        }
    }
    for (int k = 0; k < int(aiSessions.size()); ++k) {
        const AISessionAnchor &session = aiSessions.at(k);
        if (!session.hasRange())
            continue;
        const _SessionKind kind = _kindOf(session);
        const _SessionColors colors = _colorsFor(kind);
        // Ends up as the last unit on this page that the session holds and carries the badge. It
        // stays null when the session holds no unit here, and then no badge is drawn.
        const VerticalTextUnit *last = nullptr;
        for (size_t i = 0; i < units.size(); ++i) {
            const std::vector<int> &held = marks[i].sessions;
            if (std::find(held.cbegin(), held.cend(), k) == held.cend())
                continue;
            const VerticalTextUnit &unit = units[i];
            last = &unit;
            canvas.fillRect(grown(unit.rect, 2.0), colors.fill);
            QPen pen(colors.sideLine, 1.5);
            canvas.setPen(pen);
            const double x = unit.rect.right() + 2.0;
            // Dashes of 4 with gaps of 2, starting afresh at each unit. A box 20 high gets 0-4,
            // 6-10, 12-16 and 18-20, the last one cut so that it does not run past the box.
            for (double y = unit.rect.top(); y < unit.rect.bottom(); y += 6.0)
                canvas.drawLine(QPointF(x, y), QPointF(x, std::min(y + 4.0, unit.rect.bottom())));
        }
        if (!last || kind == _SessionKind::generating)
            continue;
        // For a box whose right edge is 100 and bottom is 200, the centre is (112, 192). With a
        // radius of 5 the disc begins at x = 107, clear of the dashed line at 102.
        const QPointF c(last->rect.right() + 12.0, last->rect.bottom() - 8.0);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(colors.marker);
        canvas.drawEllipse(c, 5.0, 5.0);
        QPen mark(QColor::fromRgba(kWhite), 1.2);
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        canvas.setPen(mark);
        // drawPath fills even an open path when a brush is set, so the disc's brush is removed to
        // leave the tick a plain stroke.
        canvas.setBrush(Qt::NoBrush);
        if (kind == _SessionKind::error) {
            canvas.drawLine(c + QPointF(-2, -2), c + QPointF(2, 2));
            canvas.drawLine(c + QPointF(2, -2), c + QPointF(-2, 2));
        } else {
            QPainterPath tick;
            tick.moveTo(c + QPointF(-2.2, -0.2));
            tick.lineTo(c + QPointF(-0.5, 1.8));
            tick.lineTo(c + QPointF(2.2, -1.8));
            canvas.drawPath(tick);
        }
    }
    canvas.restore();
}

bool VerticalPagePainter::_meetsAnotherMark(const std::vector<_UnitMarks> &marks, size_t neighbour, size_t unit,
                                            int mark) const
{
    // Holds when the neighbour lacks this mark but carries another fill that the unit itself does
    // not have. With mark 0 on units 0-4 and mark 1 on units 5-9, units 4 and 5 meet. If mark 0
    // ran over all ten, it would lie under both units and mark 1 would keep its full band.
    const std::vector<int> &there = marks[neighbour].highlights;
    const std::vector<int> &here = marks[unit].highlights;
    if (std::find(there.cbegin(), there.cend(), mark) != there.cend())
        return false;
    // Only in one column: the next column's first unit lies elsewhere.
    const QRectF &a = units[unit].rect;
    const QRectF &b = units[neighbour].rect;
    // Boxes in one column overlap horizontally; boxes that merely share an edge count as separate
    // columns.
    if (std::min(a.right(), b.right()) <= std::max(a.left(), b.left()))
        return false;
    return std::any_of(there.cbegin(), there.cend(), [&](int other) {
        // Look-ups are left out because they draw no band that could run into this one.
        return !highlights.at(other).id.startsWith(u"dict_") &&
               std::find(here.cbegin(), here.cend(), other) == here.cend();
    });
}

std::vector<int> VerticalPagePainter::_searchMatchCounts() const
{
    std::vector<int> counts(units.size(), 0);
    if (!searchQuery || searchQuery->isEmpty())
        return counts;
    // Both sides are lowered, so the search ignores case. Each unit is compared with one UTF-16
    // unit of the query.
    const QString query = searchQuery->toLower();
    const qsizetype n = query.size();
    if (qsizetype(units.size()) < n)
        return counts;
    // Every start position is tried, so matches may overlap: the query "aa" over three units "a"
    // matches at 0 and 1 and gives the counts 1, 2, 1.
    for (qsizetype i = 0; i + n <= qsizetype(units.size()); ++i) {
        bool match = true;
        for (qsizetype k = 0; k < n && match; ++k)
            match = units[i + k].text.toLower() == QString(query.at(k));
        if (match)
            for (qsizetype k = 0; k < n; ++k)
                ++counts[i + k];
    }
    return counts;
}

void VerticalPagePainter::_paintSearchHighlights(QPainter &canvas, const std::vector<int> &matchCounts) const
{
    // Each match paints its own fill, so overlapping matches deepen the colour.
    for (size_t i = 0; i < units.size(); ++i)
        for (int k = 0; k < matchCounts[i]; ++k)
            canvas.fillRect(grown(units[i].rect, 2.0), QColor::fromRgba(kSearch));
}

void VerticalPagePainter::_paintSelection(QPainter &canvas, const std::vector<_UnitMarks> &marks) const
{
    if (!selectionStartIndex || !selectionEndIndex)
        return;
    // The start may lie after the end, so the two are sorted first. Both ends are included, and
    // they are compared with unit.index, not with the position in the vector.
    const int lo = std::min(*selectionStartIndex, *selectionEndIndex);
    const int hi = std::max(*selectionStartIndex, *selectionEndIndex);
    const QColor color = isDarkMode ? _withAlpha(0xFF64B5F6, 0.5) : _withAlpha(0xFF2196F3, 0.4);
    for (size_t i = 0; i < units.size(); ++i) {
        const VerticalTextUnit &unit = units[i];
        if (unit.index < lo || unit.index > hi)
            continue;
        // A unit held by any highlight, look-ups included, gets no selection fill.
        if (marks[i].highlights.empty())
            canvas.fillRect(grown(unit.rect, 2.0), color);
    }
}

void VerticalPagePainter::_paintFlash(QPainter &canvas) const
{
    // The index is dereferenced without a test, so call this only when it is set, as paint does.
    // The scan runs to the end, so several units sharing the index would all flash.
    for (const VerticalTextUnit &unit : units) {
        if (unit.index != *flashUnitIndex)
            continue;
        QPainterPath path;
        path.addRoundedRect(grown(unit.rect, 4.0), 4.0, 4.0);
        canvas.fillPath(path, _withAlpha(0xFFFF9800, 0.5));
    }
}

QColor VerticalPagePainter::_getBlendedBackgroundForUnit(const VerticalTextUnit &unit, int searchMatches) const
{
    return _blendedBackground(_marksOf(unit), searchMatches);
}

QColor VerticalPagePainter::_glyphColorFor(const VerticalTextUnit &unit, int searchMatches) const
{
    return _glyphColor(_marksOf(unit), searchMatches);
}

QColor VerticalPagePainter::_blendedBackground(const _UnitMarks &marks, int searchMatches) const
{
    // The base is opaque, so blending keeps the result opaque and its luminance is meaningful.
    // Layers follow the painting order: highlights, then sessions, then search. Selection and
    // flash are not part of it.
    QColor background = QColor::fromRgba((isDarkMode || isTrueDarkRed) ? kBlack : kWhite);
    for (const int k : marks.highlights) {
        const Highlight &h = highlights.at(k);
        if (!h.id.startsWith(u"dict_"))
            background = _blend(_withAlpha(h.color, 0.36), background);
    }
    for (const int k : marks.sessions)
        background = _blend(_colorsFor(_kindOf(aiSessions.at(k))).fill, background);
    // Blended once per match, as _paintSearchHighlights fills once per match. One match turns
    // white into about (255, 234, 167), and a second deepens it further.
    for (int k = 0; k < searchMatches; ++k)
        background = _blend(QColor::fromRgba(kSearch), background);
    return background;
}

QColor VerticalPagePainter::_glyphColor(const _UnitMarks &marks, int searchMatches) const
{
    if (isTrueDarkRed) {
        // Black only on the opaque red fill: a look-up is a side line, and a
        // black glyph beside it would vanish into the black page.
        const bool highlighted = std::any_of(marks.highlights.cbegin(), marks.highlights.cend(),
                                             [&](int k) { return !highlights.at(k).id.startsWith(u"dict_"); });
        if (highlighted)
            return QColor::fromRgba(kBlack);
    }
    const QColor background = _blendedBackground(marks, searchMatches);
    // An exact comparison is enough, since no layer means no arithmetic. On a white page in light
    // mode, a unit held only by a look-up also leaves here with the plain text colour.
    if (background.rgba() == (isDarkMode ? kBlack : kWhite))
        return textColor;
    // Text of luminance 0.5 on a background of 0.2 has a ratio of 0.55 / 0.25 = 2.2 and is
    // replaced by white, which reaches 1.05 / 0.25 = 4.2. On backgrounds above 0.5 the substitute
    // is black at 87 % opacity.
    if (_contrastRatio(textColor, background) < 3.5)
        return QColor::fromRgba(ReaderThemePalette::relativeLuminance(background) > 0.5 ? 0xDE000000 : kWhite);
    return textColor;
}

// State of one text pass. currentFont points at this object's own text or pair member, so it is
// passed by reference; a copy would still point into the original.
struct VerticalPagePainter::_PageFonts
{
    QFont text;
    QFont pair; // upright pairs, at 70 %
    int families = 0;
    // What the painter was last given while drawing glyphs: set again only
    // when it changes (comparing with the painter's own resolved font costs
    // more than drawing a glyph).
    const QFont *currentFont = nullptr;
    std::optional<QRgb> currentColor;
};

void VerticalPagePainter::_paintText(QPainter &canvas, const std::vector<int> &matchCounts,
                                     const std::vector<_UnitMarks> &marks) const
{
    // Holds up to 16 tinted pictures at the default cost of 1 each, across pages and painters, so
    // a repaint need not convert every pixel again.
    static QCache<qint64, QImage> redImages(16);
    _PageFonts fonts{_baseFont(fontSize), _baseFont(0.7 * fontSize), 0, nullptr, std::nullopt};
    // One number serves both fonts: they share their families and differ in size, which is a
    // separate field of the glyph key.
    fonts.families = familiesId(fonts.text.families().join(u','));
    // A glyph no mark or match holds has the page's plain colour.
    std::optional<QColor> plainColor;
    canvas.save();
    for (size_t i = 0; i < units.size(); ++i) {
        const VerticalTextUnit &unit = units[i];
        if (unit.picture) {
            const std::optional<QImage> &image = unit.picture->image;
            if (image && !image->isNull()) {
                canvas.save();
                canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
                if (isTrueDarkRed) {
                    // The cache key belongs to the image's contents and changes when they are
                    // modified, so an altered picture is tinted anew.
                    const qint64 key = image->cacheKey();
                    QImage *red = redImages.object(key);
                    if (!red) {
                        red = new QImage(_toTrueDarkRed(*image));
                        // QCache takes ownership and deletes older entries to make room. The new
                        // one costs less than the limit, so the pointer is still valid for the
                        // draw below.
                        redImages.insert(key, red);
                    }
                    canvas.drawImage(unit.rect, *red);
                } else {
                    canvas.drawImage(unit.rect, *image);
                }
                canvas.restore();
            } else {
                // Restoring is needed for the glyphs too: the placeholder removes the pen, and
                // fonts.currentColor would still claim the old one, so the next glyph of that
                // colour would be drawn without a pen.
                canvas.save();
                canvas.fillRect(unit.rect, QColor::fromRgba(isTrueDarkRed ? 0x33FF0000 : 0x339E9E9E));
                canvas.setPen(Qt::NoPen);
                canvas.setBrush(QColor::fromRgba(isTrueDarkRed ? 0xFFFF0000 : 0xFF9E9E9E));
                canvas.drawEllipse(unit.rect.center(), 12.0, 12.0);
                canvas.restore();
            }
            continue;
        }
        if (unit.isLineBreak() || unit.text.isEmpty())
            continue;
        QColor color;
        // Most pages are largely unmarked, so the plain colour is worked out at the first such
        // glyph and reused.
        if (marks[i].empty() && matchCounts[i] == 0) {
            if (!plainColor)
                plainColor = _glyphColor(_UnitMarks(), 0);
            color = *plainColor;
        } else {
            color = _glyphColor(marks[i], matchCounts[i]);
        }
        _paintSingleChar(canvas, unit, color, fonts);
    }
    canvas.restore();
}

void VerticalPagePainter::_paintSingleChar(QPainter &canvas, const VerticalTextUnit &unit, const QColor &color,
                                           _PageFonts &fonts) const
{
    const GlyphPlacement placement = _placementFor(unit);
    const QFont &font = placement == GlyphPlacement::uprightPair ? fonts.pair : fonts.text;
    // The reference is used up before the next glyph is laid out, as laidOut requires.
    const LaidOutText &text = laidOut(unit.text, font, fonts.families, color);
    const QPointF origin = _textOrigin(unit, placement, text.size);
    // The painter's font and pen stay set from glyph to glyph (the caller
    // restores them); only a turned glyph needs a transform of its own.
    if (fonts.currentFont != &font) {
        canvas.setFont(font);
        fonts.currentFont = &font;
    }
    if (fonts.currentColor != color.rgba()) {
        canvas.setPen(color);
        fonts.currentColor = color.rgba();
    }
    // Font and pen are set before this save. Set inside it, they would be undone by the restore
    // while the tracked values still claimed them.
    if (placement == GlyphPlacement::rotated) {
        canvas.save();
        // The centre becomes the origin, and after the turn local x runs down the page. Text 40
        // wide and 20 high in a box centred on (110, 70) starts at (-20, -10) and covers y from 50
        // to 90 and x from 100 to 120.
        canvas.translate(unit.rect.center());
        canvas.rotate(90.0);
        canvas.drawStaticText(origin + QPointF(0.0, text.baselineShift), text.text);
        canvas.restore();
        return;
    }
    // drawStaticText takes the top left of the text, not its baseline, so the shift moves the top
    // from the line box to the ascent.
    canvas.drawStaticText(origin + QPointF(0.0, text.baselineShift), text.text);
}
