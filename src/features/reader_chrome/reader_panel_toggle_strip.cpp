/*
 * Lays out a fixed 36 px column in which two equal stretches keep the toggle tab vertically
 * centred, and moves the tap callback into the hover wrapper that holds the tab.
 */
#include "features/reader_chrome/reader_panel_toggle_strip.h"

#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_panel_toggle_button.h"

#include <QVBoxLayout>

ReaderPanelToggleStrip::ReaderPanelToggleStrip(ReaderChromeStyle::Icon chevron, bool roundRight,
                                               std::function<void()> onTap, QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(36);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addStretch(1);
    auto *button = new HoverOpacityButton(new ReaderPanelToggleButton(chevron, roundRight), std::move(onTap), this);
    // The same 36 x 90 as the tab's sizeHint.
    button->setFixedSize(36, 90);
    column->addWidget(button);
    column->addStretch(1);
}
