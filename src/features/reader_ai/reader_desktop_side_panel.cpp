#include "features/reader_ai/reader_desktop_side_panel.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/hover_opacity_button.h"
#include "features/reader_chrome/reader_panel_toggle_button.h"

#include <QVBoxLayout>

ReaderDesktopSidePanel::ReaderDesktopSidePanel(QWidget *content, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _content(content)
{
    setObjectName(QStringLiteral("ReaderDesktopSidePanel"));
    _toggle = new HoverOpacityButton(new ReaderPanelToggleButton(ReaderChromeStyle::Icon::ChevronRight, false),
                                     std::move(onClose), this);
    _toggle->setObjectName(QStringLiteral("closeRightPanelToggle"));
    _toggle->setFixedSize(36, 90);
    // The tab keeps a strip of its own: over the content it would hide the
    // start of every line of the AI panel that passes behind it (the text
    // there is left-aligned, unlike the contents panel's free right edge).
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(_toggle->width(), 0, 0, 0);
    if (content) {
        content->setParent(this);
        layout->addWidget(content);
    }
}

void ReaderDesktopSidePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _toggle->move(0, (height() - _toggle->height()) / 2);
    _toggle->raise();
}
