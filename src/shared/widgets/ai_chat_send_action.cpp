/*
 * Shows one of two round icon buttons, send or stop, and passes their clicks on as this widget's
 * own signals. The icons are painted in code from the colour scheme, so a palette change paints
 * them again, while a language change only renews the tooltips. A click does not switch the
 * buttons: the owner reports the state through setGenerating.
 */
#include "shared/widgets/ai_chat_send_action.h"

#include "l10n/app_localizations.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

constexpr int kSendActionSize = 32;

// A filled circle with an up arrow (send) or a square (stop).
QIcon sendActionIcon(bool stop, const QColor &fill, const QColor &glyph)
{
    // The pixmap has 64 by 64 device pixels, but a ratio of 2 makes the painter work in 32 by 32
    // logical units. The ratio has to be set before the painter is opened on the pixmap.
    QPixmap pixmap(kSendActionSize * 2, kSendActionSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(1, 1, kSendActionSize - 2, kSendActionSize - 2));
    // The centre is 16, so the stop square spans 11 to 21 both ways. The arrow's shaft runs from y
    // 23 up to y 9, and its head joins (10, 15), (16, 9) and (22, 15).
    const qreal c = kSendActionSize / 2.0;
    if (stop) {
        painter.setBrush(glyph);
        painter.drawRoundedRect(QRectF(c - 5, c - 5, 10, 10), 2, 2);
    } else {
        QPen pen(glyph, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawLine(QPointF(c, c + 7), QPointF(c, c - 7));
        QPainterPath head;
        head.moveTo(c - 6, c - 1);
        head.lineTo(c, c - 7);
        head.lineTo(c + 6, c - 1);
        painter.drawPath(head);
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

AIChatSendAction::AIChatSendAction(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("aiChatSendAction"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto make = [this, row](const QString &name) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setIconSize(QSize(kSendActionSize, kSendActionSize));
        button->setFixedSize(kSendActionSize + 4, kSendActionSize + 4);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        row->addWidget(button);
        return button;
    };
    _send = make(QStringLiteral("aiChatSendButton"));
    _stop = make(QStringLiteral("aiChatStopButton"));
    connect(_send, &QToolButton::clicked, this, &AIChatSendAction::sendClicked);
    connect(_stop, &QToolButton::clicked, this, &AIChatSendAction::stopClicked);
    _stop->hide();
    _retranslate();
    _applyStyle();
}

void AIChatSendAction::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _send->setToolTip(texts ? texts->pressEnterToSend() : QStringLiteral("Press Enter to send"));
    _stop->setToolTip(texts ? texts->aiStopGeneration() : QStringLiteral("Stop generating"));
}

// The constructor may run before localizations can be found, which leaves the English fallbacks in
// place. Looking them up again on each show replaces those.
void AIChatSendAction::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _retranslate();
}

// Exactly one of the two buttons is left unhidden, and the stored flag is what isGenerating
// reports.
void AIChatSendAction::setGenerating(bool generating)
{
    _generating = generating;
    _send->setVisible(!generating);
    _stop->setVisible(generating);
}

void AIChatSendAction::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyStyle();
    else if (event->type() == QEvent::LanguageChange)
        _retranslate();
}

void AIChatSendAction::_applyStyle()
{
    const SchemeColors scheme = SchemeColors::of(this);
    _send->setIcon(sendActionIcon(false, scheme.primary, scheme.onPrimary));
    _stop->setIcon(sendActionIcon(true, scheme.onSurface, scheme.surface));
}
