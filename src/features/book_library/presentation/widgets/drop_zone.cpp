/*
 * Wraps a child widget and turns files dragged onto it into a list of paths for a callback.
 * Entering with URLs switches the dragging state on, and leaving or dropping switches it off.
 * Those changes pass through _setDragging, which keeps the flag, the overlay's visibility and the
 * signal in step. The overlay is a sibling of the child outside the layout, so its geometry is set
 * by hand.
 */
#include "features/book_library/presentation/widgets/drop_zone.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "core/utils/log_categories.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace {

// A tray with an arrow into it: the import glyph of the overlay.
QPixmap dropIcon(const QColor &color, int size)
{
    // Twice the pixels at a device pixel ratio of 2 keeps the icon sharp on dense screens, while
    // the drawing below still uses logical units.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The shape is laid out on a 24 unit grid; at size 80 one unit is about 3.33, which makes the
    // pen about 6.67 wide.
    const qreal s = size / 24.0;
    p.setPen(QPen(color, 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(12 * s, 3 * s), QPointF(12 * s, 15 * s));
    p.drawPolyline(QPolygonF({QPointF(7 * s, 10 * s), QPointF(12 * s, 15 * s), QPointF(17 * s, 10 * s)}));
    p.drawPolyline(QPolygonF({QPointF(4 * s, 14 * s), QPointF(4 * s, 20 * s), QPointF(20 * s, 20 * s),
                              QPointF(20 * s, 14 * s)}));
    return pixmap;
}

} // namespace

DropZone::DropZone(QWidget *child, DropCallback onDrop, QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _onDrop(std::move(onDrop))
{
    setObjectName(QStringLiteral("DropZone"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding the child to the layout makes this widget its parent and so its owner.
    layout->addWidget(_child);

    _overlay = new QWidget(this);
    _overlay->setObjectName(QStringLiteral("dropOverlay"));
    _overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    _overlay->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(_overlay);
    column->addStretch(1);
    _icon = new QLabel(_overlay);
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon);
    column->addSpacing(16);
    _text = new QLabel(QStringLiteral("Drop books to import"), _overlay);
    _text->setObjectName(QStringLiteral("dropOverlayText"));
    _text->setAlignment(Qt::AlignCenter);
    QFont font = _text->font();
    font.setPixelSize(22);
    font.setBold(true);
    _text->setFont(font);
    column->addWidget(_text);
    column->addStretch(1);
    _overlay->hide();
    // Has to come last, since it styles the overlay, the icon and the text created above.
    _restyle();
}

QString DropZone::cleanDroppedPath(const QUrl &url)
{
    if (url.isLocalFile())
        return url.toLocalFile();
    // Fully encoded text makes the decoding at the end happen exactly once: "a%2520b" becomes
    // "a%20b", not "a b".
    QString text = url.toString(QUrl::FullyEncoded);
    if (text.startsWith(QLatin1String("file://")))
        text = text.mid(7);
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// Null data gives an empty list. Order and duplicates are kept; only items with an empty path are
// dropped.
QStringList DropZone::droppedPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data)
        return paths;
    for (const QUrl &url : data->urls()) {
        const QString path = cleanDroppedPath(url);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}

void DropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Drags without URLs are refused here and leave the overlay hidden.
    if (!event->mimeData() || !event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _setDragging(true);
}

void DropZone::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
    _setDragging(false);
}

void DropZone::dropEvent(QDropEvent *event)
{
    // A drop is not followed by a leave event, so the overlay is hidden here, before anything that
    // could throw or take long.
    _setDragging(false);
    QStringList paths;
    try {
        paths = droppedPaths(event->mimeData());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("DropZone: Error in onDragDone: ") + QString::fromUtf8(e.what());
        return;
    }
    event->acceptProposedAction();
    // Called outside the try block, so an exception from the callback is not caught here. A drop
    // without usable paths is accepted but not reported.
    if (!paths.isEmpty() && _onDrop)
        _onDrop(paths);
}

void DropZone::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _overlay->setGeometry(rect());
}

void DropZone::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
        _restyle();
}

void DropZone::_setDragging(bool dragging)
{
    // Repeated calls with the same value stop here, so the signal marks real changes only.
    if (dragging == _dragging)
        return;
    _dragging = dragging;
    _overlay->setGeometry(rect());
    _overlay->setVisible(dragging);
    // Raised so that the overlay lies above the child.
    if (dragging)
        _overlay->raise();
    emit draggingChanged(dragging);
}

void DropZone::_restyle()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    ThemedStyle::set(_overlay, QStringLiteral("#dropOverlay { background: {primary/0.2}; }"));
    // The icon's colour is fixed in its pixels, so a new scheme needs a newly drawn pixmap.
    _icon->setPixmap(dropIcon(scheme.primary, 80));
    ThemedStyle::set(_text, QStringLiteral("color: {primary};"));
}
