#pragma once

#include "layout/views/reader_page_turn_direction.h"

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

// Paints page `pageIndex` into `rect` (the whole stack). `background` is the
// colour to fill the page with; none means the view's own page background.
// A page must be opaque: the page above covers the page below.
using ReaderPagePainter =
    std::function<void(QPainter *painter, int pageIndex, const QRectF &rect, const std::optional<QColor> &background)>;

// What the stack shows for one fractional position.
struct ReaderPageTurnFrame
{
    int current = 0;             // the page sliding off (on top)
    int next = 0;                // the page underneath; equals current at rest
    bool turning = false;
    qreal progress = 0;          // t: how far current has slid, 0..1
    qreal shadowStrength = 0;    // s = t * clamp((1 - t) / 0.18, 0, 1)
    qreal dx = 0;                // horizontal shift of page current

    bool operator==(const ReaderPageTurnFrame &) const = default;
};

// Draws the pages of a paged view from the pager's fractional position: at
// rest one page; between pages p and p + 1 page p slides off (or back on)
// over page p + 1 with a soft shadow at its sliding edge. The pager itself
// (gestures, scroll position) is the view's; the stack only paints.
//
// Pages are painted once into pixmaps and kept until invalidatePages(), a
// new painter, a new item count or a resize, so a turn repaints two cached
// pixmaps per frame. Views call invalidatePages() whenever what a page shows
// changes (marks, selection, theme, new measurement).
class ReaderPageTurnStack : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal kDefaultShadowWidth = 24.0;
    // Positions this close to an integer count as settled.
    static constexpr qreal kSettleEpsilon = 1e-6;
    // The shadow fades out over this last fraction of a turn.
    static constexpr qreal kShadowFadeFraction = 0.18;

    explicit ReaderPageTurnStack(QWidget *parent = nullptr);

    qreal position() const { return _position; }
    void setPosition(qreal position);
    // Width of the page area (the slide distance of a whole turn).
    qreal pageWidth() const { return _width; }
    void setPageWidth(qreal width);
    int itemCount() const { return _itemCount; }
    void setItemCount(int itemCount);
    bool isDark() const { return _dark; }
    void setDark(bool dark);
    ReaderPageTurnDirection direction() const { return _direction; }
    void setDirection(ReaderPageTurnDirection direction);
    qreal shadowWidth() const { return _shadowWidth; }
    void setShadowWidth(qreal width);
    void setPagePainter(ReaderPagePainter painter);
    // Drops the cached page pixmaps and repaints.
    void invalidatePages();

    // The frame for a position; none when there is nothing to show.
    static std::optional<ReaderPageTurnFrame> frameFor(qreal position, int itemCount, qreal width,
                                                       ReaderPageTurnDirection direction);
    // Opaque black at alpha s * 0.35 on dark palettes, s * 0.18 otherwise.
    static QColor shadowColor(qreal strength, bool dark);
    // The strip beside the sliding edge of page current, full height.
    static QRectF shadowRect(const ReaderPageTurnFrame &frame, qreal width, qreal height, qreal shadowWidth,
                             ReaderPageTurnDirection direction);

    // Paints the stack at its current values (also used by tests and tools).
    void paintStack(QPainter *painter, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _paintPage(QPainter *painter, int page, const QRectF &rect, qreal dx);
    void _paintShadow(QPainter *painter, const ReaderPageTurnFrame &frame, const QRectF &rect) const;

    qreal _position = 0;
    qreal _width = 0;
    int _itemCount = 0;
    bool _dark = false;
    ReaderPageTurnDirection _direction = ReaderPageTurnDirection::rightToLeft;
    qreal _shadowWidth = kDefaultShadowWidth;
    ReaderPagePainter _pagePainter;
    QHash<int, QPixmap> _pageCache;
    QSizeF _cacheSize;
};
