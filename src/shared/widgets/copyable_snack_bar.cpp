#include "shared/widgets/copyable_snack_bar.h"

#include "shared/widgets/copyable_snack_bar_content.h"
#include "shared/widgets/scheme_colors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <cmath>

namespace {

constexpr int kShadowMargin = 8; // room for the elevation shadow around the bar
constexpr int kSnackBarPadH = 16;
constexpr int kSnackBarPadV = 8;
constexpr int kMinContentHeight = 18;

} // namespace

int CopyableSnackBar::widthFor(int screenWidth)
{
    const int width = screenWidth > 0 ? screenWidth : 800;
    return width > 600 ? 400 : int(std::lround(width * 0.9));
}

CopyableSnackBar *CopyableSnackBar::current(QWidget *context)
{
    if (!context)
        return nullptr;
    for (auto *bar : context->window()->findChildren<CopyableSnackBar *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!bar->isHidden())
            return bar;
    }
    return nullptr;
}

CopyableSnackBar *CopyableSnackBar::show(QWidget *context, const QString &message,
                                         std::optional<QColor> backgroundColor, bool copyable)
{
    if (!context)
        return nullptr;
    QWidget *window = context->window();
    for (auto *old : window->findChildren<CopyableSnackBar *>(QString(), Qt::FindDirectChildrenOnly))
        old->dismiss();
    const QColor background = backgroundColor.value_or(SchemeColors::of(window).inverseSurface);
    auto *bar = new CopyableSnackBar(window, message, background, copyable);
    bar->QWidget::show();
    bar->raise();
    return bar;
}

CopyableSnackBar::CopyableSnackBar(QWidget *window, const QString &message, const QColor &background, bool copyable)
    : QWidget(window)
    , _content(new CopyableSnackBarContent(message, copyable, this))
    , _background(background)
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("copyableSnackBar"));
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(kShadowMargin + kSnackBarPadH, kShadowMargin + kSnackBarPadV,
                               kShadowMargin + kSnackBarPadH, kShadowMargin + kSnackBarPadV);
    layout->addWidget(_content);
    _timer->setSingleShot(true);
    _timer->setInterval(displayMs);
    connect(_timer, &QTimer::timeout, this, &CopyableSnackBar::dismiss);
    _timer->start();
    window->installEventFilter(this);
    _place();
}

void CopyableSnackBar::setDisplayMs(int ms)
{
    _timer->start(ms);
}

int CopyableSnackBar::displayDurationMs() const
{
    return _timer->interval();
}

QString CopyableSnackBar::message() const
{
    return _content->message();
}

QRect CopyableSnackBar::barGeometry() const
{
    return geometry().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

void CopyableSnackBar::dismiss()
{
    _timer->stop();
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    deleteLater();
}

void CopyableSnackBar::setBarWidthAndDuration(int width, int ms)
{
    _fixedWidth = width;
    _timer->start(ms);
    _place();
}

void CopyableSnackBar::_place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    const int barWidth = _fixedWidth > 0 ? _fixedWidth : widthFor(window->width());
    const int contentWidth = barWidth - 2 * kSnackBarPadH;
    int contentHeight = kMinContentHeight;
    if (QLabel *label = _content->messageLabel()) {
        const int buttonRoom = _content->copyButton() ? _content->copyButton()->width() + 8 : 0;
        contentHeight = qMax(contentHeight, label->heightForWidth(contentWidth - buttonRoom));
    }
    const int barHeight = contentHeight + 2 * kSnackBarPadV;
    const QRect bar((window->width() - barWidth) / 2, window->height() - bottomMargin - barHeight, barWidth, barHeight);
    setGeometry(bar.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
}

bool CopyableSnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void CopyableSnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // Elevation 6: a soft shadow a little below the bar.
    p.setPen(Qt::NoPen);
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.035f));
        p.drawRoundedRect(bar.translated(0, 2).adjusted(-i, -i * 0.6, i, i), cornerRadius + i, cornerRadius + i);
    }
    p.setBrush(_background);
    p.drawRoundedRect(bar, cornerRadius, cornerRadius);
}
