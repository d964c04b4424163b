/*
 * Floats a message bar over the bottom of a window, as a direct child of that window, and keeps to
 * one bar by dismissing earlier ones. show builds the bar, showFailure adds details and a longer
 * time to it, and showFailureUntilDismissed then stops the clock. A single-shot timer leads to
 * dismiss, which hides the bar at once and deletes it later. The window's layout does not manage
 * the bar: _place computes its geometry, so it must run after whatever changes the content's
 * height or the window's size.
 */
#include "shared/widgets/copyable_snack_bar.h"

#include "shared/widgets/copyable_snack_bar_content.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kShadowMargin = 8; // room for the elevation shadow around the bar
constexpr int kSnackBarPadH = 16;
constexpr int kSnackBarPadV = 8;
constexpr int kMinContentHeight = 18;

} // namespace

// The width steps down just past 600: 600 gives 540, while 601 gives 400.
int CopyableSnackBar::widthFor(int screenWidth)
{
    const int width = screenWidth > 0 ? screenWidth : 800;
    return width > 600 ? 400 : int(std::lround(width * 0.9));
}

CopyableSnackBar *CopyableSnackBar::current(QWidget *context)
{
    if (!context)
        return nullptr;
    // A dismissed bar stays a child until its deferred deletion runs, so hidden ones are passed
    // over. isHidden, unlike isVisible, still finds a bar whose window is itself not on screen.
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
    auto *bar = new CopyableSnackBar(window, message, backgroundColor, copyable);
    // A child added to a window that is already visible stays hidden until shown; raise then puts
    // it above its siblings.
    bar->QWidget::show();
    bar->raise();
    return bar;
}

CopyableSnackBar *CopyableSnackBar::showFailure(QWidget *context, const QString &message, const QString &details)
{
    CopyableSnackBar *bar = show(context, message);
    if (!bar)
        return nullptr;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(context);
    bar->_content->setDetails(details, l10n.writeFailureDetails(), l10n.writeFailureHideDetails());
    // Opening or closing the details changes the content's height, and only _place carries that
    // over to the bar.
    connect(bar->_content, &CopyableSnackBarContent::detailsToggled, bar, [bar] { bar->_place(); });
    bar->_holdOnHover = true;
    // Restarts the timer the constructor began with displayMs, so the 10 seconds replace the 4 and
    // do not add to them.
    bar->_timer->start(failureDisplayMs);
    bar->_place();
    return bar;
}

CopyableSnackBar *CopyableSnackBar::showFailureUntilDismissed(QWidget *context, const QString &message,
                                                             const QString &details)
{
    CopyableSnackBar *bar = showFailure(context, message, details);
    // Has to follow showFailure, which starts the timer and turns on the hover hold that this call
    // switches off.
    if (bar)
        bar->stayUntilDismissed();
    return bar;
}

void CopyableSnackBar::stayUntilDismissed()
{
    _untilDismissed = true;
    // With the hold left on, leaveEvent would start the timer again and the bar would close by
    // itself.
    _holdOnHover = false;
    _timer->stop();
    _content->setDismissible(AppLocalizations::ofOrEnglish(parentWidget()).close());
    _applyColours();
    // The unique connection keeps a repeated call from connecting dismiss twice.
    connect(_content, &CopyableSnackBarContent::dismissRequested, this, &CopyableSnackBar::dismiss,
            Qt::UniqueConnection);
    // The close control takes width from the message, which may now wrap onto more lines.
    _place();
}

void CopyableSnackBar::enterEvent(QEnterEvent *event)
{
    if (_holdOnHover)
        _timer->stop();
    QWidget::enterEvent(event);
}

// The visibility test matters because hiding the bar under the pointer can itself bring a leave
// event, which would restart the timer of a bar waiting for deletion.
void CopyableSnackBar::leaveEvent(QEvent *event)
{
    // Time to read what the pointer left, never less than a plain message's.
    if (_holdOnHover && isVisible())
        _timer->start(displayMs);
    QWidget::leaveEvent(event);
}

CopyableSnackBar::CopyableSnackBar(QWidget *window, const QString &message, std::optional<QColor> background,
                                   bool copyable)
    : QWidget(window)
    , _content(new CopyableSnackBarContent(message, copyable, this))
    , _background(background)
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("copyableSnackBar"));
    // The theme's snack-bar colours are the inverse surface: light over a
    // dark window on purpose, so the message stands out.
    setProperty("themeInverseSurface", true);
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QHBoxLayout(this);
    // Layout margins are shadow room plus padding, 24 by 16 px. _place counts the same constants,
    // so both must change together.
    layout->setContentsMargins(kShadowMargin + kSnackBarPadH, kShadowMargin + kSnackBarPadV,
                               kShadowMargin + kSnackBarPadH, kShadowMargin + kSnackBarPadV);
    layout->addWidget(_content);
    _timer->setSingleShot(true);
    _timer->setInterval(displayMs);
    connect(_timer, &QTimer::timeout, this, &CopyableSnackBar::dismiss);
    _timer->start();
    // Lets eventFilter see the window's resizes; dismiss takes the filter off again.
    window->installEventFilter(this);
    _applyColours();
    _place();
}

namespace {

double snackLuminance(const QColor &c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The lighter colour always goes on top, so the argument order does not matter. Results run from 1
// for equal colours to 1.05 / 0.05 = 21 for black and white.
double snackContrast(const QColor &a, const QColor &b)
{
    const double la = snackLuminance(a), lb = snackLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor CopyableSnackBar::backgroundColor() const
{
    return _background.value_or(AppTheme::of(this).snackBarTheme.backgroundColor);
}

QColor CopyableSnackBar::textColor() const
{
    if (!_background)
        return AppTheme::of(this).snackBarTheme.contentTextColor;
    // A colour the caller chose (an error red): black or white, whichever reads.
    const QColor black(Qt::black), white(Qt::white);
    // For pure red the luminance is 0.2126: black reaches 0.2626 / 0.05 = 5.25 and white 1.05 /
    // 0.2626 = 4.0, so the text is black.
    return snackContrast(black, *_background) > snackContrast(white, *_background) ? black : white;
}

// The content keeps its own copies of the colours and must be handed new ones, while the
// background is read afresh in paintEvent and needs only the update.
void CopyableSnackBar::_applyColours()
{
    const QColor text = textColor();
    QColor check = AppTheme::of(this).colorScheme.inversePrimary;
    // In a one-colour theme the inverse primary is the bar's own black.
    if (_background || snackContrast(check, backgroundColor()) < 3.0)
        check = text;
    _content->setColours(text, check);
    update();
}

// _applyColours sets palettes on the content's labels and buttons, not on the bar, so it does not
// lead back here.
void CopyableSnackBar::changeEvent(QEvent *event)
{
    // A theme put on the window reaches the bar as a new palette.
    if (event->type() == QEvent::PaletteChange)
        _applyColours();
    QWidget::changeEvent(event);
}

void CopyableSnackBar::setDisplayMs(int ms)
{
    _untilDismissed = false;
    _timer->start(ms);
}

int CopyableSnackBar::displayDurationMs() const
{
    // The interval last set, not the time left; after the pointer leaves a failure it is
    // displayMs.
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

// Deletion is deferred because the call can come from a signal of the bar's own timer or close
// button, which must outlive its handler. The filter goes first, so a resize no longer moves the
// closing bar.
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

// In a window of 1000 by 700 with content 18 high, the bar is 400 by 34 at (300, 656). The widget
// is 8 px larger on each side for the shadow: 416 by 50 at (292, 648).
void CopyableSnackBar::_place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    const int barWidth = _fixedWidth > 0 ? _fixedWidth : widthFor(window->width());
    const int contentWidth = barWidth - 2 * kSnackBarPadH;
    const int contentHeight = qMax(kMinContentHeight, _content->heightAtWidth(contentWidth));
    const int barHeight = contentHeight + 2 * kSnackBarPadV;
    const QRect bar((window->width() - barWidth) / 2, window->height() - bottomMargin - barHeight, barWidth, barHeight);
    setGeometry(bar.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin));
}

bool CopyableSnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    // The resize is only observed and passes on to the window.
    return QWidget::eventFilter(watched, event);
}

void CopyableSnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
    // Elevation 6: a soft shadow a little below the bar.
    p.setPen(Qt::NoPen);
    // Six faint layers overlap, largest first, so the shadow darkens from 3.5 % at its edge to
    // about 19 % next to the bar. The outermost reaches 3.6 + 2 = 5.6 px below the bar, within the
    // 8 px margin.
    for (int i = 6; i >= 1; --i) {
        p.setBrush(QColor::fromRgbF(0, 0, 0, 0.035f));
        p.drawRoundedRect(bar.translated(0, 2).adjusted(-i, -i * 0.6, i, i), cornerRadius + i, cornerRadius + i);
    }
    p.setBrush(backgroundColor());
    p.drawRoundedRect(bar, cornerRadius, cornerRadius);
}
