/*
 * Fills the panel with a content widget, reparented so that the panel owns it, and lays a toggle
 * button built with the close callback over the left edge. The button is in no layout, so every
 * resize has to place it again.
 */
#include "features/reader/presentation/widgets/panels/reader_desktop_side_panel.h"

#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "features/reader/presentation/widgets/panels/hover_opacity_button.h"
#include "features/reader/presentation/widgets/panels/reader_panel_toggle_button.h"

#include <QVBoxLayout>

ReaderDesktopSidePanel::ReaderDesktopSidePanel(QWidget *content, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _content(content)
{
    setObjectName(QStringLiteral("ReaderDesktopSidePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (content) {
        content->setParent(this);
        layout->addWidget(content);
    }
    _toggle = new HoverOpacityButton(new ReaderPanelToggleButton(ReaderChromeStyle::Icon::ChevronRight, false),
                                     std::move(onClose), this);
    _toggle->setObjectName(QStringLiteral("closeRightPanelToggle"));
    _toggle->setFixedSize(36, 90);
}

void ReaderDesktopSidePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Centred by height: 690 high, the 90 high button goes to y = 300.
    _toggle->move(0, (height() - _toggle->height()) / 2);
    _toggle->raise();
}
