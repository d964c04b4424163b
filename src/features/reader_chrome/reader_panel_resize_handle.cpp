/*
 * Turns a left-button drag into horizontal steps: the press stores the pointer's x, each move
 * emits the distance from the last x, and the release ends the drag.
 */
#include "features/reader_chrome/reader_panel_resize_handle.h"

#include "features/reader_chrome/reader_chrome_style.h"

#include <QMouseEvent>
#include <QPainter>

ReaderPanelResizeHandle::ReaderPanelResizeHandle(QWidget *parent) : QWidget(parent)
{
    setFixedWidth(kWidth);
    setCursor(Qt::SplitHCursor);
}

void ReaderPanelResizeHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(QRect(width() / 2, 0, 1, height()), ReaderChromeStyle::of(this).divider);
}

void ReaderPanelResizeHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _dragging = true;
    _lastX = event->globalPosition().x();
}

void ReaderPanelResizeHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging)
        return;
    // Global coordinates keep the steps right when the handle itself moves with the resized panel.
    // Positions 100, 103, 101 give +3, then -2.
    const qreal x = event->globalPosition().x();
    const qreal delta = x - _lastX;
    _lastX = x;
    if (delta != 0)
        emit dragUpdated(delta);
}

void ReaderPanelResizeHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_dragging || event->button() != Qt::LeftButton)
        return;
    _dragging = false;
    emit dragEnded();
}
