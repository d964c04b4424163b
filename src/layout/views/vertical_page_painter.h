#pragma once

#include "layout/vertical/vertical_layout_engine.h"
#include "reader_stores/reader_marks.h"
#include "layout/views/ai_session_anchor.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;

// Draws one page of vertical text from the units the layout engine placed on
// it. Paint order: highlight fills and look-up lines, AI-session fills with
// their side lines and markers, search matches, the selection, the flash,
// then images and glyphs on top (so marks never hide text).
//
// A painter is a value made for one paint of one page; it keeps no state. The
// only thing shared between painters is the glyph cache: one laid-out text
// per (text, style), process wide, emptied when it grows past 3000 entries.
class VerticalPagePainter
{
public:
    VerticalLayoutEngine::UnitList units;
    double fontSize = 16.0;
    QColor textColor = Qt::black;
    std::optional<QString> fontFamily;
    bool isDarkMode = false;
    bool isTrueDarkRed = false;
    std::optional<int> selectionStartIndex;
    std::optional<int> selectionEndIndex;
    QList<Highlight> highlights;
    QList<AISessionAnchor> aiSessions;
    std::optional<QString> searchQuery;
    std::optional<int> flashUnitIndex;

    void paint(QPainter &canvas, const QSizeF &size) const;
    bool shouldRepaint(const VerticalPagePainter &previous) const;

    // --- steps, public for tests ------------------------------------------

    // How a glyph stands in its box.
    enum class GlyphPlacement { uprightPair, rotated, commaOrPeriod, smallKana, centred };
    static GlyphPlacement _placementFor(const VerticalTextUnit &unit);
    // Top-left corner of the text (in the unrotated frame; for rotated glyphs
    // relative to the box centre) given the laid-out text size.
    static QPointF _textOrigin(const VerticalTextUnit &unit, GlyphPlacement placement, const QSizeF &textSize);

    static int _comparePosition(const QString &nodeA, int offsetA, const QString &nodeB, int offsetB);
    static bool _isUnitInRange(const VerticalTextUnit &unit, const QString &startNode, int startOffset,
                               const QString &endNode, int endOffset);
    static bool _isUnitInHighlight(const VerticalTextUnit &unit, const Highlight &highlight);
    static bool _isCommaOrPeriod(const QString &text);
    static bool _isSmallKana(const QString &text);
    static bool _isRotatedMark(const QString &text);

    // The background a glyph sits on (page colour with every fill blended
    // over it) and the colour the glyph is drawn in.
    // `searchMatches`: how many search matches hold the unit.
    QColor _getBlendedBackgroundForUnit(const VerticalTextUnit &unit, int searchMatches = 0) const;
    QColor _glyphColorFor(const VerticalTextUnit &unit, int searchMatches = 0) const;

    // The marks holding a unit: indices into `highlights` and `aiSessions`
    // (sessions with a range only), in list order.
    struct _UnitMarks
    {
        std::vector<int> highlights;
        std::vector<int> sessions;
        bool empty() const { return highlights.empty() && sessions.empty(); }
    };
    // Per unit of `units`. Units of one paragraph are compared with each
    // mark's ends once, not one by one: the same answers as _isUnitInRange.
    std::vector<_UnitMarks> _marksOfUnits() const;
    // Whether the unit at neighbour (just before or after unit, in its
    // column) holds another mark than `mark` and not `mark` itself: the two
    // marks meet there and keep kMarkGap between them.
    bool _meetsAnotherMark(const std::vector<_UnitMarks> &marks, size_t neighbour, size_t unit, int mark) const;
    static constexpr double kMarkGap = 3.0;
    // Per unit of `units`: the number of search matches holding it.
    std::vector<int> _searchMatchCounts() const;

    QFont _baseFont(double size) const;

    static int _painterCacheSize();
    static void _clearPainterCache();

    static QColor _withAlpha(QRgb rgb, double alpha);
    static QColor _blend(const QColor &over, const QColor &under);
    static double _contrastRatio(const QColor &a, const QColor &b);
    // Red ink on transparent: alpha - luminance, for the true dark red theme.
    static QImage _toTrueDarkRed(const QImage &image);

private:
    // The two fonts of a page (text and upright pairs), made once per paint.
    struct _PageFonts;

    _UnitMarks _marksOf(const VerticalTextUnit &unit) const;
    QColor _blendedBackground(const _UnitMarks &marks, int searchMatches) const;
    QColor _glyphColor(const _UnitMarks &marks, int searchMatches) const;
    void _paintHighlights(QPainter &canvas, const std::vector<_UnitMarks> &marks) const;
    void _paintSearchHighlights(QPainter &canvas, const std::vector<int> &matchCounts) const;
    void _paintSelection(QPainter &canvas, const std::vector<_UnitMarks> &marks) const;
    void _paintFlash(QPainter &canvas) const;
    void _paintText(QPainter &canvas, const std::vector<int> &matchCounts, const std::vector<_UnitMarks> &marks) const;
    void _paintSingleChar(QPainter &canvas, const VerticalTextUnit &unit, const QColor &color,
                          _PageFonts &fonts) const;

    struct _SessionColors
    {
        QColor fill;
        QColor sideLine;
        QColor marker;
    };
    enum class _SessionKind { error, generating, done };
    static _SessionKind _kindOf(const AISessionAnchor &session);
    _SessionColors _colorsFor(_SessionKind kind) const;
};
