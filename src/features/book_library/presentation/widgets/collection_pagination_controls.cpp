/*
 * Draws a pill-shaped page switcher: two self-painted arrow buttons around a bold "Page x of y"
 * label. setState stores the page, item count and page size and refreshes label and buttons from
 * them. A click never moves the stored page; it hands the neighbouring page to the callback, and
 * the display changes once the owner calls setState again. Page numbers are 0-based everywhere
 * except in the label text.
 */
#include "features/book_library/presentation/widgets/collection_pagination_controls.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

_PageIconButton::_PageIconButton(Direction direction, const QString &tooltip, QWidget *parent)
    : QToolButton(parent)
    , _direction(direction)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFixedSize(36, 36);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
}

void _PageIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    if (isEnabled() && (underMouse() || isDown())) {
        QColor hover = scheme.primary;
        // Pressed is twice as strong as hovered, and a disabled button gets no highlight at all.
        hover.setAlphaF(isDown() ? 0.16 : 0.08);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    QColor ink = scheme.onSurface;
    if (!isEnabled())
        ink.setAlphaF(0.45);
    p.setPen(QPen(ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // A 22 px chevron centred in the button.
    const QPointF c = QRectF(rect()).center();
    // The half height is 11 × 0.55 = 6.05 px and the half width 3.63 px. With dir = 1 the line
    // starts and ends right of the centre and its tip lies left of it, so the arrow points left;
    // dir = -1 mirrors it.
    const qreal h = 22 / 2.0 * 0.55;
    const qreal w = h * 0.6;
    const qreal dir = _direction == Direction::previous ? 1 : -1;
    p.drawPolyline(QPolygonF({QPointF(c.x() + dir * w, c.y() - h), QPointF(c.x() - dir * w, c.y()),
                              QPointF(c.x() + dir * w, c.y() + h)}));
}

CollectionPaginationControls::CollectionPaginationControls(int currentPage, int totalItems, int pageSize,
                                                           PageChanged onPageChanged, QWidget *parent)
    : QWidget(parent)
    , _onPageChanged(std::move(onPageChanged))
{
    setObjectName(QStringLiteral("CollectionPaginationControls"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    _previous = new _PageIconButton(_PageIconButton::Direction::previous, QStringLiteral("Previous Page"), this);
    _previous->setObjectName(QStringLiteral("previousPage"));
    _next = new _PageIconButton(_PageIconButton::Direction::next, QStringLiteral("Next Page"), this);
    _next->setObjectName(QStringLiteral("nextPage"));
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("pageText"));
    _label->setAlignment(Qt::AlignCenter);
    _label->setMinimumWidth(128);
    QFont bold = _label->font();
    bold.setBold(true);
    _label->setFont(bold);
    row->addWidget(_previous);
    row->addWidget(_label);
    row->addWidget(_next);
    // The bounds are tested again here, so the callback gets no page below 0. It steps from
    // shownPage(), not the raw index: with 3 pages and a stored page of 9, previous reports 1.
    connect(_previous, &QToolButton::clicked, this, [this] {
        if (_onPageChanged && shownPage() > 0)
            _onPageChanged(shownPage() - 1);
    });
    connect(_next, &QToolButton::clicked, this, [this] {
        if (_onPageChanged && shownPage() < totalPages() - 1)
            _onPageChanged(shownPage() + 1);
    });
    // Needs the label and both buttons to exist, since the refresh writes to all three.
    setState(currentPage, totalItems, pageSize);
    ThemedStyle::set(_label, QStringLiteral("color: {onSurface};"));
}

int CollectionPaginationControls::totalPages(int totalItems, int pageSize)
{
    const int size = std::max(1, pageSize);
    const int items = std::max(0, totalItems);
    // Adding size - 1 rounds the division up: 21 items at 10 a page give 30 / 10 = 3, and 20 items
    // give 29 / 10 = 2. No items give 0, raised to 1 so that the clamp in shownPage has a valid
    // range.
    return std::max(1, (items + size - 1) / size);
}

int CollectionPaginationControls::shownPage() const
{
    return std::clamp(_currentPage, 0, totalPages() - 1);
}

QString CollectionPaginationControls::pageText() const
{
    return QStringLiteral("Page %1 of %2").arg(shownPage() + 1).arg(totalPages());
}

void CollectionPaginationControls::setState(int currentPage, int totalItems, int pageSize)
{
    // The page is stored as given and clamped only when read, so currentPage() can differ from
    // shownPage(). The callback is not run from here, so an owner may call setState inside it
    // without a loop.
    _currentPage = currentPage;
    _totalItems = totalItems;
    _pageSize = std::max(1, pageSize);
    _refresh();
}

void CollectionPaginationControls::_refresh()
{
    _label->setText(pageText());
    _previous->setEnabled(shownPage() > 0);
    _next->setEnabled(shownPage() < totalPages() - 1);
    update();
}

void CollectionPaginationControls::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // The uneven margins leave room for the shadow, which reaches 2 px past the sides and 3 px
    // below the box.
    const QRectF box = QRectF(rect()).adjusted(3, 2, -3, -4);
    // A soft shadow (black at 8 %, about 8 px of blur) under the box.
    for (int i = 4; i >= 1; --i) {
        // Each of the four stacked layers has alpha int(5.1) = 5, which adds up to about 20 of 255
        // where they all overlap.
        QColor shadow(0, 0, 0, int(255 * 0.08 / 4));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawRoundedRect(box.adjusted(-i * 0.5, -i * 0.25 + 1, i * 0.5, i * 0.5 + 1), 16 + i * 0.5, 16 + i * 0.5);
    }
    QColor border = scheme.outline;
    border.setAlphaF(0.2);
    p.setPen(QPen(border, 1));
    p.setBrush(scheme.surface);
    p.drawRoundedRect(box, 16, 16);
}
