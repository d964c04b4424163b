/*
 * Builds and paints a floating pill of three buttons, whose clicks go out through the callbacks.
 * The widget is larger than the pill by a margin on each side that holds the shadow, so placement,
 * painting and clearance all convert between the two sizes by kShadowMargin.
 */
#include "features/reader_chrome/epub_reader_floating_toolbar.h"

#include "features/reader_chrome/chrome_icon_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using ReaderChromeStyle::Icon;

EpubReaderFloatingToolbar::EpubReaderFloatingToolbar(Callbacks callbacks, const QString &appSettingsTooltip,
                                                     QWidget *parent)
    : ReaderOverlay(parent), _callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("EpubReaderFloatingToolbar"));
    auto *row = new QHBoxLayout(this);
    // The shadow margin comes on top of the pill's own padding of 12 and 6.
    row->setContentsMargins(kShadowMargin + 12, kShadowMargin + 6, kShadowMargin + 12, kShadowMargin + 6);
    row->setSpacing(0);
    // Keeps the widget from becoming smaller than its buttons need.
    row->setSizeConstraint(QLayout::SetMinimumSize);
    _layoutSettings = new ChromeIconButton(Icon::LayoutSettings, QStringLiteral("Layout Settings"), 22, this);
    connect(_layoutSettings, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onLayoutSettings)
            _callbacks.onLayoutSettings();
    });
    _search = new ChromeIconButton(Icon::Search, QStringLiteral("Search Book"), 22, this);
    connect(_search, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onSearch)
            _callbacks.onSearch();
    });
    _appSettings = new ChromeIconButton(
        Icon::AppSettings, appSettingsTooltip.isEmpty() ? QStringLiteral("App Settings") : appSettingsTooltip, 22, this);
    connect(_appSettings, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.onAppSettings)
            _callbacks.onAppSettings();
    });
    row->addWidget(_layoutSettings);
    row->addWidget(_search);
    row->addWidget(_appSettings);
    setShown(false, false);
}

void EpubReaderFloatingToolbar::setSearchOpen(bool open)
{
    _search->setIcon(open ? Icon::SearchOff : Icon::Search);
    _search->setIconColor(open ? std::optional<QColor>(ReaderChromeStyle::of(this).scheme.primary) : std::nullopt);
}

QRect EpubReaderFloatingToolbar::pillRect() const
{
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

// Sums the pill's top at 20, its height without the two shadow margins, and a gap of 8. A widget
// 70 high holds a pill of 46, which gives 74. The 20 must match the shown position in placement().
int EpubReaderFloatingToolbar::clearance() const
{
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    return 20 + size.height() - 2 * kShadowMargin + 8;
}

QRect EpubReaderFloatingToolbar::placement(const QSize &parentSize, qreal shown) const
{
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    // The pill's top runs from -100 to 20, so it is at -40 halfway. A pill taller than 100 would
    // not leave the view completely.
    const int top = int(std::round(-100 + (20 - -100) * shown));
    // The pill's own edges are 20 from the right and `top` from the top.
    return QRect(parentSize.width() - 20 - size.width() + kShadowMargin, top - kShadowMargin, size.width(),
                 size.height());
}

void EpubReaderFloatingToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    // The half pixel inset puts the 1 pixel outline on whole pixels, so it stays sharp.
    const QRectF pill = QRectF(pillRect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The ends are half circles up to a height of 60; taller pills keep corners of 30.
    const qreal radius = std::min<qreal>(30, pill.height() / 2);
    // The shadow goes first, so that the pill covers its inner part.
    ReaderChromeStyle::paintShadow(painter, pill, radius, QColor(0, 0, 0, int(0.30 * 255 * 0.5)), 8, QPointF(0, 3));
    painter.setBrush(SchemeColors::withOpacity(colors.scheme.surface, 0.90));
    painter.setPen(QPen(SchemeColors::withOpacity(colors.divider, 0.50), 1));
    painter.drawRoundedRect(pill, radius, radius);
}
