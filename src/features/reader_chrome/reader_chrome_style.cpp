/*
 * Supplies the look of the reader chrome: theme colours, easing curves, soft shadows and icons.
 * Colours start from the scheme of the widget's window, and the container shades are mixed from
 * its surface and text colours. Icons take one of two paths: chevrons and expand arrows go to
 * MaterialGlyphs, the others are drawn here on a scaled 24-unit grid. No state is kept between
 * calls, and the caller's painter gets its saved state back after a shadow or a grid icon.
 */
#include "features/reader_chrome/reader_chrome_style.h"

#include "core/theme/app_theme.h"
#include "core/theme/theme_follower.h"
#include "shared/widgets/material_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <cmath>

namespace ReaderChromeStyle {

namespace {

// The window's theme when one was applied; else the widget's palette (a
// widget outside a themed window, as in tests).
SchemeColors schemeOf(const QWidget *widget)
{
    if (ThemeFollower::followsTheme(widget))
        return SchemeColors::fromPalette(AppTheme::paletteFor(AppTheme::of(widget)));
    return SchemeColors::of(widget);
}

} // namespace

void applyThemePalette(QWidget *widget)
{
    // Inherited, not copied: a copy would keep this theme's colours after
    // the window switches to another.
    if (widget && !widget->isWindow() && ThemeFollower::isThemed(widget))
        widget->setPalette(QPalette());
}

Colors of(const QWidget *widget)
{
    Colors c;
    c.scheme = schemeOf(widget);
    const QColor &surface = c.scheme.surface;
    const QColor &on = c.scheme.onSurface;
    // Lightness runs from 0 to 255, so a surface at 127 counts as dark and one at 128 as light.
    c.dark = surface.lightness() < 128;
    // The shades are mixed from the scheme's own two colours instead of fixed greys, so the same
    // four shares serve light and dark themes.
    c.surfaceContainerLow = SchemeColors::mix(surface, on, 0.04);
    c.surfaceContainer = SchemeColors::mix(surface, on, 0.07);
    c.surfaceContainerHigh = SchemeColors::mix(surface, on, 0.10);
    c.surfaceContainerHighest = SchemeColors::mix(surface, on, 0.14);
    c.divider = SchemeColors::withOpacity(on, 0.12);
    return c;
}

// The two points are control points that pull the curve and need not lie on it. It starts at an
// implicit (0, 0), and QEasingCurve requires the last segment to end at (1, 1).
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

QEasingCurve easeInOutCubic() { return cubic(0.42, 0.0, 0.58, 1.0); }
QEasingCurve easeOutCubic() { return cubic(0.215, 0.61, 0.355, 1.0); }
QEasingCurve easeInCubic() { return cubic(0.55, 0.055, 0.675, 0.19); }

// Stacks six translucent rounded rectangles, widest first. A blur of 12 gives spreads of 6, 5, 4,
// 3, 2 and 1: the outer rim gets one layer, the middle all six, which makes the fade. The middle
// is filled too, so the surface casting the shadow has to be painted afterwards. Antialiasing is
// left as the caller set it.
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur, QPointF offset)
{
    // A blur of zero draws nothing at all, even with an offset.
    if (blur <= 0 || color.alpha() == 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    const int steps = 6;
    for (int i = steps; i >= 1; --i) {
        const qreal spread = blur * i / steps / 2.0;
        QColor layer = color;
        // Each layer has a sixth of the opacity. Overlapping layers do not quite add up: at alpha
        // 0.6, six layers of 0.1 reach about 0.47.
        layer.setAlphaF(color.alphaF() / steps);
        painter.setBrush(layer);
        // The corner radius grows with the spread, which keeps the corners of all layers
        // concentric.
        painter.drawRoundedRect(rect.translated(offset).adjusted(-spread, -spread, spread, spread), radius + spread,
                                radius + spread);
    }
    painter.restore();
}

namespace {

// Icons are drawn on a 24-unit grid scaled into the box.
class Grid
{
public:
    // Saves the painter here and restores it in the destructor, so the object must live as long as
    // the drawing. In a 48 px box the scale is 2: the point (12, 12) lands 24 px in, and a pen of
    // width 2 becomes 4 px wide.
    Grid(QPainter &painter, const QRectF &box) : _painter(painter)
    {
        _painter.save();
        _painter.setRenderHint(QPainter::Antialiasing);
        _painter.translate(box.topLeft());
        _painter.scale(box.width() / 24.0, box.height() / 24.0);
    }
    ~Grid() { _painter.restore(); }

private:
    QPainter &_painter;
};

// Also clears the brush, so an icon that needs a filled part has to set its brush after this call.
void strokeWith(QPainter &painter, const QColor &color, qreal width = 2.0)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
}

void paintMagnifier(QPainter &painter, const QColor &color)
{
    strokeWith(painter, color);
    painter.drawEllipse(QPointF(10, 10), 6, 6);
    painter.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
}

} // namespace

void paintIcon(QPainter &painter, const QRectF &box, Icon icon, const QColor &color)
{
    // These glyphs receive the box in the caller's coordinates, so they are handled before Grid
    // changes the transform.
    if (icon == Icon::ChevronLeft || icon == Icon::ChevronRight) {
        MaterialGlyphs::paint(painter, box,
                              icon == Icon::ChevronLeft ? MaterialGlyphs::ChevronLeft : MaterialGlyphs::ChevronRight,
                              color);
        return;
    }
    if (icon == Icon::ExpandLess || icon == Icon::ExpandMore) {
        MaterialGlyphs::paint(painter, box,
                              icon == Icon::ExpandLess ? MaterialGlyphs::ExpandLess : MaterialGlyphs::ExpandMore, color);
        return;
    }
    Grid grid(painter, box);
    switch (icon) {
    case Icon::Contents:
        strokeWith(painter, color);
        for (int i = 0; i < 3; ++i) {
            // With the round cap a single point shows as a dot as wide as the pen.
            painter.drawPoint(QPointF(4, 6 + 6 * i));
            painter.drawLine(QPointF(8, 6 + 6 * i), QPointF(20, 6 + 6 * i));
        }
        break;
    case Icon::Search:
        paintMagnifier(painter, color);
        break;
    case Icon::SearchOff:
        paintMagnifier(painter, color);
        // Uses the pen that paintMagnifier() left set.
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
        break;
    case Icon::LayoutSettings:
        // Two letters of different sizes: the text's layout.
        strokeWith(painter, color, 1.8);
        painter.drawPolyline(QPolygonF({QPointF(2, 20), QPointF(8, 4), QPointF(14, 20)}));
        painter.drawLine(QPointF(4.5, 14), QPointF(11.5, 14));
        painter.drawPolyline(QPolygonF({QPointF(14, 20), QPointF(18, 10), QPointF(22, 20)}));
        painter.drawLine(QPointF(15.5, 16.5), QPointF(20.5, 16.5));
        break;
    case Icon::AppSettings: {
        strokeWith(painter, color, 1.8);
        painter.drawEllipse(QPointF(12, 12), 3, 3);
        QPainterPath gear;
        // Sixteen points 22.5 degrees apart alternate between radius 9.5 and 7.5, giving eight
        // teeth. Point 0 is (21.5, 12) and point 4 is (12, 21.5).
        for (int i = 0; i < 16; ++i) {
            const qreal angle = i * M_PI / 8;
            const qreal r = (i % 2 == 0) ? 9.5 : 7.5;
            const QPointF p(12 + r * std::cos(angle), 12 + r * std::sin(angle));
            if (i == 0)
                gear.moveTo(p);
            else
                gear.lineTo(p);
        }
        gear.closeSubpath();
        painter.drawPath(gear);
        break;
    }
    case Icon::AskBook:
        strokeWith(painter, color, 1.8);
        painter.drawRoundedRect(QRectF(3, 4, 16, 12), 3, 3);
        // Both ends of the tail lie at y = 16, the bubble's bottom edge (4 + 12).
        painter.drawPolyline(QPolygonF({QPointF(7, 16), QPointF(7, 20), QPointF(11, 16)}));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(19.5, 4.5), 3, 3); // the badge
        break;
    case Icon::History: {
        strokeWith(painter, color);
        // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock. This one
        // starts at 200 degrees and runs 320 clockwise, leaving a 40 degree gap at the lower left,
        // beside the arrowhead.
        painter.drawArc(QRectF(4, 4, 16, 16), 200 * 16, -320 * 16);
        painter.drawPolyline(QPolygonF({QPointF(2, 10), QPointF(4.5, 13.5), QPointF(7.5, 10.5)}));
        painter.drawPolyline(QPolygonF({QPointF(12, 8), QPointF(12, 12), QPointF(15, 14)}));
        break;
    }
    case Icon::Close:
        strokeWith(painter, color);
        painter.drawLine(QPointF(6, 6), QPointF(18, 18));
        painter.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    case Icon::Play:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPolygon(QPolygonF({QPointF(8, 5), QPointF(19, 12), QPointF(8, 19)}));
        break;
    case Icon::Pause:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRect(QRectF(6, 5, 4, 14));
        painter.drawRect(QRectF(14, 5, 4, 14));
        break;
    case Icon::FollowOn:
        strokeWith(painter, color);
        painter.drawEllipse(QPointF(12, 12), 7, 7);
        // Set only after the ring is drawn, so the ring stays hollow and just the centre dot is
        // filled.
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 12), 2.5, 2.5);
        painter.drawLine(QPointF(12, 1), QPointF(12, 5));
        painter.drawLine(QPointF(12, 19), QPointF(12, 23));
        painter.drawLine(QPointF(1, 12), QPointF(5, 12));
        painter.drawLine(QPointF(19, 12), QPointF(23, 12));
        break;
    case Icon::FollowOff:
        strokeWith(painter, color);
        painter.drawEllipse(QPointF(12, 12), 7, 7);
        painter.drawLine(QPointF(12, 1), QPointF(12, 5));
        painter.drawLine(QPointF(12, 19), QPointF(12, 23));
        painter.drawLine(QPointF(1, 12), QPointF(5, 12));
        painter.drawLine(QPointF(19, 12), QPointF(23, 12));
        break;
    case Icon::AddToContents:
        strokeWith(painter, color);
        painter.drawLine(QPointF(3, 6), QPointF(14, 6));
        painter.drawLine(QPointF(3, 12), QPointF(14, 12));
        // Shorter than the rows above, to leave room for the plus sign, whose left arm starts at x
        // = 13.
        painter.drawLine(QPointF(3, 18), QPointF(10, 18));
        painter.drawLine(QPointF(18, 12), QPointF(18, 22));
        painter.drawLine(QPointF(13, 17), QPointF(23, 17));
        break;
    // Already handled before the switch. Naming them instead of using a default lets compilers
    // that check enum switches report a new icon without a case.
    case Icon::ChevronLeft:
    case Icon::ChevronRight:
    case Icon::ExpandLess:
    case Icon::ExpandMore:
        break;
    }
}

} // namespace ReaderChromeStyle
