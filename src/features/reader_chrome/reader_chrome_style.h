#pragma once

#include "shared/widgets/scheme_colors.h"

#include <QColor>
#include <QEasingCurve>
#include <QRectF>

class QPainter;
class QWidget;

// Colours, curves and icons shared by the reader's overlays and panels. They
// take no book or reader type, so the PDF reader draws the same chrome.
namespace ReaderChromeStyle {

// The colour roles of the chrome, from the widget's scheme.
struct Colors
{
    SchemeColors scheme;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor divider;
    bool dark = false;
};
// Read from the theme applied to the widget's window (its palette may not
// have reached a widget created before the window was themed).
Colors of(const QWidget *widget);
// Gives the widget the palette of its window's theme, so that its labels
// and standard controls follow the theme too.
void applyThemePalette(QWidget *widget);

// A cubic curve through (x1, y1) and (x2, y2), as CSS writes it.
QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2);
QEasingCurve easeInOutCubic(); // 0.42, 0, 0.58, 1
QEasingCurve easeOutCubic();   // 0.215, 0.61, 0.355, 1
QEasingCurve easeInCubic();    // 0.55, 0.055, 0.675, 0.19

constexpr int kSlideMs = 250;

// Draws a soft shadow of a rounded rectangle (blur as a few widening rings).
void paintShadow(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal blur, QPointF offset);

enum class Icon {
    Contents,
    Search,
    SearchOff,
    LayoutSettings,
    AppSettings,
    AskBook,
    History,
    Close,
    Play,
    Pause,
    FollowOn,
    FollowOff,
    ChevronLeft,
    ChevronRight,
    AddToContents,
    ExpandLess,
    ExpandMore,
};
// Paints the icon inside the square box.
void paintIcon(QPainter &painter, const QRectF &box, Icon icon, const QColor &color);

} // namespace ReaderChromeStyle
