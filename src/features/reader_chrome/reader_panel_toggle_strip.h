#pragma once

#include "features/reader_chrome/reader_chrome_style.h"

#include <QWidget>

#include <functional>

// What stands in for a closed side panel: its toggle tab centred in a 36 px
// column, fading on hover; a tap calls onTap (which opens the panel).
class ReaderPanelToggleStrip : public QWidget
{
public:
    // roundRight: the right corners are rounded (the left panel's toggle).
    ReaderPanelToggleStrip(ReaderChromeStyle::Icon chevron, bool roundRight, std::function<void()> onTap,
                           QWidget *parent = nullptr);
};
