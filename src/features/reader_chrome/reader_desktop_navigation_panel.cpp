/*
 * Puts the reader's navigation tabs into a panel of fixed width and places a close tab by hand
 * beside them. The layout handles the tabs and leaves a right margin as wide as the close tab,
 * while resizeEvent moves the tab into that margin whenever the panel changes size. The panel
 * fills its own background with the theme's surface colour.
 */
#include "features/reader_chrome/reader_desktop_navigation_panel.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_panel_toggle_button.h"

#include <QPainter>
#include <QVBoxLayout>

ReaderDesktopNavigationPanel::ReaderDesktopNavigationPanel(ReaderNavigationTabs *tabs, int width,
                                                           std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _tabs(tabs)
{
    setObjectName(QStringLiteral("ReaderDesktopNavigationPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs->setParent(this);
    layout->addWidget(tabs);
    _toggle = new HoverOpacityButton(new ReaderPanelToggleButton(ReaderChromeStyle::Icon::ChevronLeft, true),
                                     std::move(onClose), this);
    _toggle->setObjectName(QStringLiteral("closeLeftPanelToggle"));
    _toggle->setFixedSize(36, 90);
    // The tab keeps a strip of its own: over the content it would hide the
    // expand chevrons at the right end of the contents' entries.
    layout->setContentsMargins(0, 0, _toggle->width(), 0);
    setPanelWidth(width);
}

void ReaderDesktopNavigationPanel::setPanelWidth(int width)
{
    setFixedWidth(width);
}

void ReaderDesktopNavigationPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Right edge, centred in height: in a panel of 300 x 690 the 36 x 90 tab lands at (264, 300).
    _toggle->move(width() - _toggle->width(), (height() - _toggle->height()) / 2);
    // Keeps the tab above its sibling widgets.
    _toggle->raise();
}

void ReaderDesktopNavigationPanel::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), ReaderChromeStyle::of(this).scheme.surface);
}
