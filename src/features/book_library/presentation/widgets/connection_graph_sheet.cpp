/*
 * Covers its parent with a dimmed layer and shows the content in a panel rising from the bottom
 * edge. The panel's size is one fraction of the height, _extent; _panelRect turns it into pixels
 * for layout, hit testing and painting alike, so these agree. Dragging changes the fraction and
 * lays the content out again, and every way of closing goes through dismiss.
 */
#include "features/book_library/presentation/widgets/connection_graph_sheet.h"

#include "core/theme/app_theme.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {
constexpr int kGrabArea = 24;
constexpr int kRadius = 16;
} // namespace

ConnectionGraphSheet::ConnectionGraphSheet(QWidget *content, QWidget *parent)
    : QWidget(parent)
    , _content(content)
{
    setObjectName(QStringLiteral("ConnectionGraphSheet"));
    setFocusPolicy(Qt::StrongFocus);
    _content->setParent(this);
    // The sheet is not in a layout, so it watches the parent's resizes to keep covering it.
    if (parent)
        parent->installEventFilter(this);
    _place();
    show();
    raise();
    setFocus();
}

QRect ConnectionGraphSheet::_panelRect() const
{
    // At a height of 800 and an extent of 0.75 the panel is 600 high and starts at y = 200.
    const int panelHeight = int(height() * _extent);
    return QRect(0, height() - panelHeight, width(), panelHeight);
}

void ConnectionGraphSheet::_place()
{
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    const QRect panel = _panelRect();
    // The top 24 px stay free of content, so that presses there reach the sheet and can start a
    // drag.
    _content->setGeometry(panel.adjusted(0, kGrabArea, 0, 0));
}

bool ConnectionGraphSheet::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    // The parent must still handle its own events, so nothing is swallowed.
    return false;
}

void ConnectionGraphSheet::resizeEvent(QResizeEvent *)
{
    _place();
}

void ConnectionGraphSheet::dismiss()
{
    if (_closed)
        return;
    _closed = true;
    hide();
    emit closed();
    // Deletion is deferred, so slots of closed() can still use the sheet.
    deleteLater();
}

void ConnectionGraphSheet::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        dismiss();
}

void ConnectionGraphSheet::mousePressEvent(QMouseEvent *event)
{
    const QRect panel = _panelRect();
    const QPoint at = event->position().toPoint();
    if (!panel.contains(at)) {
        dismiss();
        return;
    }
    _dragging = at.y() < panel.top() + kGrabArea;
}

void ConnectionGraphSheet::mouseMoveEvent(QMouseEvent *event)
{
    if (!_dragging || height() <= 0)
        return;
    // The panel's top follows the pointer: y = 300 of 1000 gives 0.7, while y = 980 gives 0.02 and
    // is held at 0.4.
    _extent = std::clamp(1.0 - event->position().y() / height(), kMinimum, kMaximum);
    _place();
    update();
}

void ConnectionGraphSheet::mouseReleaseEvent(QMouseEvent *)
{
    _dragging = false;
}

void ConnectionGraphSheet::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0, 0, 0, 82));
    const QRectF panel = _panelRect();
    QPainterPath path;
    // The shape runs 16 px past the bottom edge, so that only the top corners look round.
    path.addRoundedRect(panel.adjusted(0, 0, 0, kRadius), kRadius, kRadius);
    painter.fillPath(path, scheme.surface);
    QColor bar = scheme.onSurfaceVariant;
    bar.setAlphaF(0.4f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(bar);
    painter.drawRoundedRect(QRectF(panel.center().x() - 18, panel.top() + 10, 36, 4), 2, 2);
}
