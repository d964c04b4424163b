/*
 * Covers its host with a dimmed scrim and lays a panel with a grip and a body along the bottom
 * edge. One fraction of the height governs the panel: _place() turns it into geometry, and
 * opening, a resize of the host and setFraction() go through it. An event filter on the host and
 * the grip brings in resizes and drags, while a press on the overlay itself closes it when it lies
 * outside the panel.
 */
#include "features/reader_ai/reader_agent_sheet_overlay.h"

#include "core/theme/themed_style.h"
#include "features/reader_chrome/reader_chrome_style.h"

#include <QEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

ReaderAgentSheetOverlay::ReaderAgentSheetOverlay(QWidget *host, double initialFraction, double minFraction,
                                                 double maxFraction)
    : QWidget(host), _fraction(initialFraction), _min(minFraction), _max(maxFraction)
{
    setAttribute(Qt::WA_StyledBackground);
    // close() also deletes the overlay with its body's content, so whoever keeps a pointer to it
    // needs a guarded one.
    setAttribute(Qt::WA_DeleteOnClose);
    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("agentSheetPanel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _grip = new QWidget(_panel);
    _grip->setObjectName(QStringLiteral("agentSheetGrip"));
    _grip->setFixedHeight(kGripHeight);
    _grip->setCursor(Qt::SizeVerCursor);
    _grip->installEventFilter(this);
    auto *gripLayout = new QVBoxLayout(_grip);
    gripLayout->setContentsMargins(0, 6, 0, 0);
    auto *bar = new QWidget(_grip);
    bar->setObjectName(QStringLiteral("agentSheetGripBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedSize(36, 4);
    gripLayout->addWidget(bar, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(_grip);
    _body = new QWidget(_panel);
    column->addWidget(_body, 1);
    ReaderChromeStyle::applyThemePalette(this);
    // The scrim stays a dark veil in every theme.
    ThemedStyle::set(this, QStringLiteral("ReaderAgentSheetOverlay { background: rgba(0, 0, 0, 110); }"
                                          "#agentSheetPanel { background: {surfaceContainerLow};"
                                          " border-top-left-radius: %1px; border-top-right-radius: %1px; }"
                                          "#agentSheetGripBar { background: {outlineVariant}; border-radius: 2px; }")
                               .arg(kCornerRadius));
    host->installEventFilter(this);
    _place();
}

void ReaderAgentSheetOverlay::open()
{
    _place();
    show();
    raise();
}

void ReaderAgentSheetOverlay::setFraction(double fraction)
{
    _fraction = std::clamp(fraction, _min, _max);
    _place();
}

void ReaderAgentSheetOverlay::_place()
{
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    // At least four grip heights, 56 px: a 600 px host at fraction 0.05 would otherwise leave a
    // sheet of 30 px.
    const int sheetHeight = std::max(kGripHeight * 4, int(height() * _fraction));
    _panel->setGeometry(0, height() - sheetHeight, width(), sheetHeight);
}

void ReaderAgentSheetOverlay::mousePressEvent(QMouseEvent *event)
{
    // The scrim: a tap outside the sheet dismisses it.
    if (!_panel->geometry().contains(event->position().toPoint())) {
        close();
        return;
    }
    QWidget::mousePressEvent(event);
}

bool ReaderAgentSheetOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // The resize is only observed: this branch falls through to the base filter, so the host still
    // handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        _place();
    } else if (watched == _grip) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            _dragging = true;
            return true;
        }
        if (event->type() == QEvent::MouseMove && _dragging && height() > 0) {
            // Taken from the global position, since the grip moves with the sheet during the drag
            // and positions relative to it would shift under the pointer. In an 800 px overlay a
            // pointer at y 200 asks for (800 - 200) / 800 = 0.75.
            const int y = mapFromGlobal(mouse->globalPosition().toPoint()).y();
            setFraction(double(height() - y) / height());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && _dragging) {
            _dragging = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
