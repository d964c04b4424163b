/*
 * Turns stored highlights into coloured marks over a PDF page. setHighlights() sorts them into
 * lists by page; paint() then takes one page's list, finds each highlight's character range,
 * merges the character boxes into runs and draws those as fills or as underlines. The character
 * boxes come from the text cache, and when they are not there yet _startLoad() fetches them and
 * the repaint callback leads back to paint(). The theme id is read at each paint, so a theme
 * change needs only a repaint.
 */
#include "features/pdf_reader/pdf_highlight_painter.h"

#include "core/utils/future_watch.h"

#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "epub/reader_utils.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "services/theme_manager.h"

#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

const QString kRedTheme = QStringLiteral("true_dark_red");
const QString kDarkTheme = QStringLiteral("dark");

int roundChannel(double value)
{
    // std::lround rounds halves away from zero.
    return int(std::clamp<long>(std::lround(value), 0, 255));
}

// Mirrors each channel, so 0xFFEB3B becomes (0, 20, 196). The top byte of the colour is ignored;
// the opacity comes from alpha alone.
QColor inverted(quint32 color, int alpha)
{
    return QColor(255 - int((color >> 16) & 0xFF), 255 - int((color >> 8) & 0xFF), 255 - int(color & 0xFF), alpha);
}

QColor withAlpha(quint32 color, double alpha)
{
    return QColor(int((color >> 16) & 0xFF), int((color >> 8) & 0xFF), int(color & 0xFF), roundChannel(alpha * 255));
}

struct UnderlineStyle
{
    QColor color;
    double width;
    double offset;
};

// CJK text gets a thicker, opaque line that paint() puts 1 below the box (-1 + 2), while other
// text gets a thinner one 1 inside it (-1 + 0), partly transparent except in the red theme.
UnderlineStyle underlineStyle(bool cjk, const QString &themeId)
{
    const bool red = themeId == kRedTheme;
    const bool dark = themeId == kDarkTheme;
    if (cjk)
        return {QColor::fromRgba(red ? 0xFFFF6600 : dark ? 0xFF64B5F6 : 0xFF1E88E5), 2.0, 2.0};
    return {QColor::fromRgba(red ? 0xFF000000 : dark ? 0x99363A35 : 0x995F6368), 1.5, 0.0};
}

} // namespace

PdfHighlightPainter::PdfHighlightPainter(std::function<void()> repaint, PdfTextCache &textCache,
                                         const ThemeManager &themes, int pageCount, QObject *parent)
    : QObject(parent)
    , _repaint(std::move(repaint))
    , _textCache(textCache)
    , _themes(themes)
    , _pageCount(pageCount)
{
}

// The lists are built aside and swapped in at the end, so highlights missing from the new list
// disappear. A highlight from page 3 to page 5 in a document of 4 pages is listed under 3 and 4;
// one whose node ids give no page number, or whose end lies before its start, is listed nowhere.
void PdfHighlightPainter::setHighlights(const QList<Highlight> &highlights)
{
    QHash<int, QList<Highlight>> byPage;
    for (const Highlight &highlight : highlights) {
        const std::optional<int> start = pageNumberFromNodeId(highlight.startNodeId);
        const std::optional<int> end = pageNumberFromNodeId(highlight.endNodeId);
        if (!start || !end)
            continue;
        // Synced records may name pages far past the document's end; walking
        // to them would list nothing useful and take minutes.
        const int first = std::max(*start, 1);
        const int last = std::min(*end, _pageCount);
        for (int page = first; page <= last; ++page)
            byPage[page].append(highlight);
    }
    _highlightsByPage = std::move(byPage);
}

void PdfHighlightPainter::paint(QPainter &painter, const QRectF &pageRect, const PdfPage &page)
{
    const auto listed = _highlightsByPage.constFind(page.pageNumber);
    if (listed == _highlightsByPage.constEnd() || listed->isEmpty())
        return;

    const std::optional<PdfPageText> text = _textCache.cachedPageText(page.pageNumber);
    if (!text) {
        // A page can be resolved and still have no text. Without this check such a page would
        // start a load on every paint, and the end of each load would ask for the next paint.
        if (!_textCache.hasResolvedPageText(page.pageNumber))
            _startLoad(page.pageNumber);
        return;
    }
    if (text->text.isEmpty() || page.width <= 0 || page.height <= 0)
        return;

    const QSizeF viewSize = pageRect.size();
    const QSizeF pageSize(page.width, page.height);
    // The note dot has a radius of 1.5 page units, scaled with the page: a page 600 wide shown at
    // 1200 gives 3.
    const double noteRadius = viewSize.width() * 1.5 / page.width;
    const QString themeId = _themes.themeId();

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Highlight &highlight : *listed) {
        const std::optional<std::pair<int, int>> range =
            highlightRangeOnPage(highlight, page.pageNumber, int(text->text.size()));
        if (!range)
            continue;
        const QList<PdfTextRect> runs = _mergeCharRectsIntoRuns(text->charRects, range->first, range->second);
        if (runs.isEmpty())
            continue;
        QList<QRectF> rects;
        rects.reserve(runs.size());
        for (const PdfTextRect &run : runs)
            rects.append(PdfViewerController::calcRectForRectInsidePage(run, pageSize, viewSize)
                             .translated(pageRect.topLeft()));

        // The id prefix marks a saved look-up, which is underlined instead of filled; the continue
        // below keeps it from getting a fill or a note dot.
        if (highlight.id.startsWith(QLatin1String("dict_"))) {
            const QString markText = highlight.text.value_or(QString());
            bool cjk = false;
            // One CJK character is enough to choose the CJK style for the whole mark, so the loop
            // stops at the first.
            for (qsizetype i = 0; i < markText.size() && !cjk; ++i)
                cjk = ReaderUtils::isCjkAt(markText, i);
            const UnderlineStyle style = underlineStyle(cjk, themeId);
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(style.color, style.width));
            painter.setBrush(Qt::NoBrush);
            for (const QRectF &rect : rects) {
                // A box taller than it is wide is taken as a column and marked down its right
                // side; other boxes are marked along the bottom.
                if (rect.height() > rect.width()) {
                    const double x = rect.right() - 1 + style.offset;
                    painter.drawLine(QPointF(x, rect.top()), QPointF(x, rect.bottom()));
                } else {
                    const double y = rect.bottom() - 1 + style.offset;
                    painter.drawLine(QPointF(rect.left(), y), QPointF(rect.right(), y));
                }
            }
            continue;
        }

        const bool active = activeHighlightId && *activeHighlightId == highlight.id;
        // Multiplying leaves black text black and tints a white page, so the fill does not wash
        // out the letters under it.
        painter.setCompositionMode(QPainter::CompositionMode_Multiply);
        // Axis-aligned fills need no antialiasing, which costs most of the
        // time on pages with many highlights.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fillColor(highlight.color, active, themeId));
        for (const QRectF &rect : rects)
            painter.drawRect(rect);

        if (highlight.note && !highlight.note->isEmpty()) {
            painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setBrush(noteColor(highlight.color, themeId));
            // runs was not empty, so there is a last rect; the dot sits at the top right corner of
            // the highlight's last run on this page.
            painter.drawEllipse(rects.last().topRight(), noteRadius, noteRadius);
        }
    }
    painter.restore();
}

void PdfHighlightPainter::_startLoad(int pageNumber)
{
    if (_pendingPages.contains(pageNumber))
        return;
    // The page stays in the set until its load ends, so repaints in the meantime do not start a
    // second one.
    _pendingPages.insert(pageNumber);
    QPointer<PdfHighlightPainter> self(this);
    watchFuture(this, _textCache.pageText(pageNumber), [self, pageNumber](const std::optional<PdfPageText> &) {
        if (!self)
            return;
        // The page leaves the set before the repaint is asked for, so a paint that follows at once
        // sees no load still pending.
        self->_pendingPages.remove(pageNumber);
        if (self->_repaint)
            self->_repaint();
    });
}

QList<PdfTextRect> PdfHighlightPainter::_mergeCharRectsIntoRuns(const QList<PdfTextRect> &charRects, int start,
                                                                int end)
{
    QList<PdfTextRect> runs;
    std::optional<PdfTextRect> current;
    for (int i = std::max(start, 0); i < end && i < charRects.size(); ++i) {
        const PdfTextRect &rect = charRects[i];
        // Page coordinates grow upwards, so a real box has top above bottom. A box without area is
        // skipped and does not end the current run.
        if (rect.left >= rect.right || rect.top <= rect.bottom)
            continue;
        if (!current) {
            current = rect;
        } else if (_sameRun(*current, rect)) {
            // The run becomes the box around both: the larger top and the smaller bottom, since y
            // grows upwards.
            current->left = std::min(current->left, rect.left);
            current->top = std::max(current->top, rect.top);
            current->right = std::max(current->right, rect.right);
            current->bottom = std::min(current->bottom, rect.bottom);
        } else {
            runs.append(*current);
            current = rect;
        }
    }
    if (current)
        runs.append(*current);
    return runs;
}

bool PdfHighlightPainter::_sameRun(const PdfTextRect &a, const PdfTextRect &b)
{
    // A run grows along its own direction only: a run already taller than
    // one character is a column, one already wider is a line. Without this
    // the first character of the next line (below a line, or beside a
    // column) would join the run and two lines would paint as one block.
    const double aHeight = a.top - a.bottom;
    const double bHeight = b.top - b.bottom;
    const bool column = aHeight > 1.5 * bHeight;
    const bool line = a.width() > 1.5 * b.width();
    if (b.bottom < a.top && b.top > a.bottom && !column) {
        double gap = 0;
        if (b.left > a.right)
            gap = b.left - a.right;
        else if (a.left > b.right)
            gap = a.left - b.right;
        return gap <= (a.top - a.bottom) + (b.top - b.bottom);
    }
    if (b.left < a.right && b.right > a.left && !line) {
        double gap = 0;
        if (b.top < a.bottom)
            gap = a.bottom - b.top;
        else if (b.bottom > a.top)
            gap = b.bottom - a.top;
        return gap <= a.width() + b.width();
    }
    return false;
}

// The red theme ignores the highlight's colour and uses an opaque grey, which paint() multiplies
// onto the page: 166 normally and the darker 115 when active. The other themes keep the colour,
// inverted in the dark one, and express the active state by opacity.
QColor PdfHighlightPainter::fillColor(quint32 color, bool active, const QString &themeId)
{
    const double alpha = active ? 0.55 : 0.35;
    if (themeId == kRedTheme) {
        const int grey = roundChannel((1 - alpha) * 255);
        return QColor(grey, grey, grey, 255);
    }
    if (themeId == kDarkTheme)
        return inverted(color, roundChannel(alpha * 255));
    return withAlpha(color, alpha);
}

QColor PdfHighlightPainter::noteColor(quint32 color, const QString &themeId)
{
    if (themeId == kRedTheme)
        return QColor(0, 0, 0, 255);
    if (themeId == kDarkTheme)
        return inverted(color, roundChannel(0.95 * 255));
    return withAlpha(color, 0.95);
}
