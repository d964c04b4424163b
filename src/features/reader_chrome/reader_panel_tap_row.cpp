/*
 * Makes a plain widget act as a clickable list row, with its hover tint painted from the current
 * mouse state.
 */
#include "features/reader_chrome/reader_panel_tap_row.h"

#include "features/reader_chrome/reader_chrome_style.h"

#include <QMouseEvent>
#include <QPainter>

ReaderPanelTapRow::ReaderPanelTapRow(std::function<void()> onTap, double hoverOpacity, QWidget *parent)
    : QWidget(parent)
    , _onTap(std::move(onTap))
    , _hoverOpacity(hoverOpacity)
{
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void ReaderPanelTapRow::mouseReleaseEvent(QMouseEvent *event)
{
    // The release reaches the pressed row even after the pointer has left it, so dragging off
    // before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap)
        _onTap();
}

void ReaderPanelTapRow::paintEvent(QPaintEvent *)
{
    if (!underMouse())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), SchemeColors::withOpacity(ReaderChromeStyle::of(this).scheme.onSurface, _hoverOpacity));
}

void ReaderPanelTapRow::enterEvent(QEnterEvent *)
{
    // paintEvent reads underMouse(), so entering and leaving only need a repaint.
    update();
}

void ReaderPanelTapRow::leaveEvent(QEvent *)
{
    update();
}
