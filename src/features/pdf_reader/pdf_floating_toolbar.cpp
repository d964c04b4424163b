/*
 * Builds an overlay with two forms, a bar of three buttons and one round button, and paints the
 * rounded background and shadow behind the form in use. Both forms are created once and
 * setExpanded() swaps them; the size, the placement and the corner radius follow the flag it sets.
 * A click only runs the matching callback, so the owner has to answer it by calling setExpanded()
 * or setSearchOpen().
 */
#include "features/pdf_reader/pdf_floating_toolbar.h"

#include "features/reader_chrome/chrome_icon_button.h"
#include "shared/widgets/scheme_colors.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

using ReaderChromeStyle::Icon;

PdfFloatingToolbar::PdfFloatingToolbar(Callbacks callbacks, QWidget *parent)
    : ReaderOverlay(parent), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("PdfFloatingToolbar"));
    _bar = new QWidget(this);
    auto *row = new QHBoxLayout(_bar);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(0);
    row->setSizeConstraint(QLayout::SetFixedSize);
    // The callback is a pointer to a member of Callbacks, looked up in _callbacks at each click;
    // an unset one makes the button do nothing.
    auto button = [this, row](Icon icon, const char *tooltip, std::function<void()> Callbacks::*callback) {
        auto *b = new ChromeIconButton(icon, QString::fromLatin1(tooltip), 22, _bar);
        connect(b, &QAbstractButton::clicked, this, [this, callback] {
            if (_callbacks.*callback)
                (_callbacks.*callback)();
        });
        row->addWidget(b);
        return b;
    };
    // The tooltips are the toolbar's own English words.
    _search = button(Icon::Search, "Search", &Callbacks::onSearch);
    _layoutSettings = button(Icon::LayoutSettings, "Layout Settings", &Callbacks::onLayoutSettings);
    _collapse = button(Icon::ExpandLess, "Collapse Toolbar", &Callbacks::onCollapse);
    _bar->adjustSize();
    _expand = new ChromeIconButton(Icon::ExpandMore, QStringLiteral("Show Toolbar"), 24, this);
    _expand->setFixedSize(kCollapsedSize, kCollapsedSize);
    connect(_expand, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onExpand)
            _callbacks.onExpand();
    });
    setExpanded(true);
    setShown(false, false);
}

void PdfFloatingToolbar::setExpanded(bool expanded)
{
    // The flag has to change first, because sizeHint() below picks the bar or the round button by
    // it.
    _expanded = expanded;
    _bar->setVisible(expanded);
    _expand->setVisible(!expanded);
    const QSize size = sizeHint();
    resize(size);
    _bar->move(kShadowMargin, kShadowMargin);
    _expand->move(kShadowMargin, kShadowMargin);
    place();
    update();
}

void PdfFloatingToolbar::setSearchOpen(bool open)
{
    _search->setIcon(open ? Icon::SearchOff : Icon::Search);
    _search->setIconColor(open ? std::optional<QColor>(ReaderChromeStyle::of(this).scheme.primary) : std::nullopt);
}

QSize PdfFloatingToolbar::sizeHint() const
{
    const QSize inner = _expanded ? _bar->sizeHint() : QSize(kCollapsedSize, kCollapsedSize);
    return inner + QSize(2 * kShadowMargin, 2 * kShadowMargin);
}

QRect PdfFloatingToolbar::pillRect() const
{
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

int PdfFloatingToolbar::clearance() const
{
    return kEdge + std::max(_bar->sizeHint().height(), kCollapsedSize) + 8;
}

// The pill's top is at 20 when shown is 1, at -40 when it is 0.5 and at -100 when it is 0.
QRect PdfFloatingToolbar::placement(const QSize &parentSize, qreal shown) const
{
    const QSize size = sizeHint();
    // Slides up out of view when the whole chrome is hidden.
    const int top = int(std::round(-100 + (kEdge + 100) * shown));
    // The shadow margin is taken back so that the pill, not the widget, keeps kEdge: collapsed in
    // a parent 1000 wide, x is 1000 - 20 - 76 + 12 = 916 and the pill spans 928 to 980.
    return QRect(parentSize.width() - kEdge - size.width() + kShadowMargin, top - kShadowMargin, size.width(),
                 size.height());
}

void PdfFloatingToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF pill = QRectF(pillRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Collapsed, the pill is 51 high after the half-pixel inset, so a radius of 25.5 makes it a
    // circle.
    const qreal radius = _expanded ? std::min<qreal>(kRadius, pill.height() / 2) : pill.height() / 2;
    ReaderChromeStyle::paintShadow(painter, pill, radius, QColor(0, 0, 0, int(0.30 * 255 * 0.5)), 8, QPointF(0, 3));
    painter.setBrush(SchemeColors::withOpacity(colors.scheme.surface, 0.90));
    painter.setPen(QPen(SchemeColors::withOpacity(colors.divider, 0.50), 1));
    painter.drawRoundedRect(pill, radius, radius);
}
