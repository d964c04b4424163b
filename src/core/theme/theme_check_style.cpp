/*
 * Wraps the application's style and changes two things on the way to it. Check box indicators are
 * painted here entirely from the option's palette and never reach the base style. Push buttons are
 * still drawn by the base style, but with a copied option whose see-through colours were swapped
 * for the window's; everything else passes through untouched. The style holds no state, so a
 * repaint with a new palette is enough to follow a theme.
 */
#include "core/theme/theme_check_style.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <optional>

namespace {

// The palette of a push button's option with a see-through face (and frame
// colour) replaced by its window's; nullopt when the face is its own.
std::optional<QPalette> windowFaceFor(const QStyleOption *option, const QWidget *widget)
{
    // Without a widget there is no window to borrow from, and an opaque face is the button's own;
    // both leave the option as it is.
    if (!widget || option->palette.color(QPalette::Button).alpha() == 255)
        return std::nullopt;
    const QPalette &window = widget->window()->palette();
    QPalette palette = option->palette;
    // All three groups are patched because the button's state decides which one is read. Roles
    // that are already opaque keep their colour.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        for (const auto role : {QPalette::Button, QPalette::Window}) {
            if (palette.color(group, role).alpha() < 255)
                palette.setColor(group, role, window.color(group, role));
        }
    }
    return palette;
}

} // namespace

ThemeCheckStyle::ThemeCheckStyle(QStyle *base)
    : QProxyStyle(base)
{
}

void ThemeCheckStyle::install()
{
    // The first cast fails when there is no application or it is not a widget one; the second
    // finds the style already in place.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || qobject_cast<ThemeCheckStyle *>(QApplication::style()))
        return;
    // A style of its own for the base: the application deletes the style it
    // replaces.
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    // Ownership runs down the chain: the application owns the new style, which owns its base.
    QApplication::setStyle(new ThemeCheckStyle(base));
}

void ThemeCheckStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    if (element == PE_IndicatorItemViewItemCheck) {
        drawCheckBox(option, painter, QPalette::Text);
        return;
    }
    if (element == PE_IndicatorCheckBox) {
        // Inside a view the box stands beside item text, so it takes that role. Either the widget
        // or the option's type may reveal the view.
        const bool inView = qobject_cast<const QAbstractItemView *>(widget) ||
                            qstyleoption_cast<const QStyleOptionViewItem *>(option);
        drawCheckBox(option, painter, inView ? QPalette::Text : QPalette::WindowText);
        return;
    }
    if (element == PE_PanelButtonCommand) {
        if (const std::optional<QPalette> face = windowFaceFor(option, widget)) {
            QStyleOption own(*option);
            own.palette = *face;
            QProxyStyle::drawPrimitive(element, &own, painter, widget);
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ThemeCheckStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                  const QWidget *widget) const
{
    if (element == CE_PushButton || element == CE_PushButtonBevel) {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        // An option of another type gives a null button and goes to the base style unchanged. The
        // copy below keeps the button's type, because its text, icon and features live in that
        // part.
        if (const std::optional<QPalette> face = button ? windowFaceFor(option, widget) : std::nullopt) {
            QStyleOptionButton own(*button);
            own.palette = *face;
            QProxyStyle::drawControl(element, &own, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ThemeCheckStyle::drawCheckBox(const QStyleOption *option, QPainter *painter, QPalette::ColorRole ink)
{
    const QRect area = option->rect;
    // The box is the largest square that fits, centred: an area of 20 by 16 gives a side of 16,
    // moved 2 to the right.
    const int side = std::min(area.width(), area.height());
    if (side <= 4)
        return;
    const QRectF box(area.x() + (area.width() - side) / 2.0, area.y() + (area.height() - side) / 2.0, side, side);
    // A side of 16 gives a stroke of 2; below 12 the minimum of 1.5 holds.
    const qreal stroke = std::max<qreal>(1.5, side / 8.0);
    const QPalette &palette = option->palette;
    const bool enabled = option->state & QStyle::State_Enabled;
    const bool on = option->state & QStyle::State_On;
    const bool partly = option->state & QStyle::State_NoChange;
    const QColor outline = palette.color(ink);
    // A disabled box is drawn in the (dimmed) text colour whatever its state.
    const QColor fill = enabled ? palette.color(QPalette::Highlight) : outline;
    // On a disabled box the fill is the text colour, so the mark takes the base colour to stay
    // visible against it.
    const QColor mark = enabled ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Base);

    // The painter belongs to the caller, so pen, brush and hints are put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const qreal radius = std::max<qreal>(2.0, side / 7.0);
    if (on || partly) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(box, radius, radius);
        QPen pen(mark, stroke);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // Maps fractions of the box to points, so the marks scale with it: in a box of 16, (0.27,
        // 0.5) lies 4.32 across and 8 down.
        const auto at = [&](qreal x, qreal y) { return QPointF(box.left() + x * box.width(), box.top() + y * box.height()); };
        // When both states are set, the tick wins over the dash.
        if (partly && !on) {
            painter->drawLine(at(0.27, 0.5), at(0.73, 0.5));
        } else {
            QPainterPath tick;
            tick.moveTo(at(0.24, 0.52));
            tick.lineTo(at(0.42, 0.7));
            tick.lineTo(at(0.77, 0.32));
            painter->drawPath(tick);
        }
    } else {
        QPen pen(outline, stroke);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        // A pen straddles its path, so the path moves in by half a stroke to keep the outline
        // inside the box. With a side of 16 that is 1 on each edge, and the radius drops from
        // about 2.29 to 1.29, which gives the outer edge the same curve as a filled box.
        const qreal half = stroke / 2;
        painter->drawRoundedRect(box.adjusted(half, half, -half, -half), radius - half, radius - half);
    }
    painter->restore();
}
