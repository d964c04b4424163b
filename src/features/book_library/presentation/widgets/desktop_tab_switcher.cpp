/*
 * Paints a rounded track with a sliding highlight underneath four transparent buttons. A click
 * goes through setCurrentIndex, which restyles the buttons and then moves the highlight, and only
 * afterwards is the signal emitted. The highlight is just the number _highlightX: the animation
 * changes it and asks for a repaint, and paintEvent draws whatever value it finds. Button
 * placement, highlight target and painting use the same quarter-width formula, so a change to one
 * has to be made in the others.
 */
#include "features/book_library/presentation/widgets/desktop_tab_switcher.h"

#include "core/theme/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVariantAnimation>

namespace {

constexpr int kPadding = 4;
constexpr int kPillHeight = 36;

// Small line icons of the four tabs, drawn for the pill's colour.
QIcon tabIcon(int index, const QColor &color)
{
    // The canvas is twice the 16 pixel icon size of the pills, so the coordinates below run from 0
    // to 32.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (index) {
    case 0: // books on a shelf
        p.drawRect(QRectF(5, 6, 6, 20));
        p.drawRect(QRectF(13, 6, 6, 20));
        p.drawLine(QPointF(22, 7), QPointF(27, 25));
        break;
    case 1: // a note with lines
        p.drawRoundedRect(QRectF(6, 4, 20, 24), 3, 3);
        p.drawLine(QPointF(11, 12), QPointF(21, 12));
        p.drawLine(QPointF(11, 18), QPointF(21, 18));
        break;
    case 2: // a card with a letter
        p.drawRoundedRect(QRectF(5, 6, 22, 20), 3, 3);
        p.drawLine(QPointF(11, 21), QPointF(16, 11));
        p.drawLine(QPointF(16, 11), QPointF(21, 21));
        break;
    default: // a compass
        p.drawEllipse(QRectF(5, 5, 22, 22));
        p.drawLine(QPointF(20, 12), QPointF(14, 18));
        break;
    }
    return QIcon(pixmap);
}

} // namespace

DesktopTabSwitcher::DesktopTabSwitcher(QWidget *parent)
    : QWidget(parent)
    , _animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("DesktopTabSwitcher"));
    _animation->setDuration(200);
    _animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _highlightX = value.toDouble();
        update();
    });
    for (int i = 0; i < 4; ++i) {
        auto *pill = new QPushButton(this);
        pill->setObjectName(QStringLiteral("tabPill%1").arg(i));
        pill->setFlat(true);
        pill->setCheckable(true);
        pill->setCursor(Qt::PointingHandCursor);
        pill->setIconSize(QSize(16, 16));
        // The button background stays transparent because the highlight is painted by the parent,
        // which lies beneath its children.
        pill->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0 6px; }"));
        // The index is set first, so a listener that reads currentIndex() sees the new tab.
        // Clicking the selected pill unchecks it, setCurrentIndex checks it again, and the signal
        // is still emitted. Calling setCurrentIndex from code emits nothing.
        connect(pill, &QPushButton::clicked, this, [this, i] {
            setCurrentIndex(i);
            emit tabSelected(i);
        });
        _pills.push_back(pill);
    }
    // Needs all four pills in place. The index equals the initial one, so this styles the pills
    // without an animation.
    setCurrentIndex(0);
}

// Surplus labels are ignored, and pills without a label keep their text. The size hint depends on
// the text widths, so the layout has to be told.
void DesktopTabSwitcher::setLabels(const QStringList &labels)
{
    for (int i = 0; i < 4 && i < labels.size(); ++i) {
        _pills[size_t(i)]->setText(labels[i]);
        _pills[size_t(i)]->setToolTip(labels[i]);
        _pills[size_t(i)]->setAccessibleName(labels[i]);
    }
    updateGeometry();
}

void DesktopTabSwitcher::setCurrentIndex(int index)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    // Compared before _current is overwritten; a repeated index must not start a slide.
    const bool changed = index != _current;
    _current = index;
    for (int i = 0; i < 4; ++i) {
        QPushButton *pill = _pills[size_t(i)];
        const bool selected = i == index;
        pill->setChecked(selected);
        QFont font = pill->font();
        font.setPixelSize(12);
        font.setBold(selected);
        pill->setFont(font);
        const QColor color = selected ? scheme.primary : scheme.onSurfaceVariant;
        QPalette palette = pill->palette();
        palette.setColor(QPalette::ButtonText, color);
        pill->setPalette(palette);
        pill->setIcon(tabIcon(i, color));
    }
    if (width() <= 0)
        return;
    const double pillWidth = double(width() - 2 * kPadding) / 4;
    // At a width of 408 each pill is 100 wide, so index 2 puts the highlight at 204.
    const double target = kPadding + index * pillWidth;
    if (changed && isVisible()) {
        _animation->stop();
        // Starting from the present position lets a second change in the middle of a slide
        // continue without a jump.
        _animation->setStartValue(_highlightX);
        _animation->setEndValue(target);
        _animation->start();
    } else {
        _highlightX = target;
        update();
    }
}

void DesktopTabSwitcher::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Passing the current index recolours text and icons without sliding the highlight.
    if (event->type() == QEvent::PaletteChange)
        setCurrentIndex(_current); // pill colours follow the theme
}

QSize DesktopTabSwitcher::sizeHint() const
{
    int widest = 0;
    for (QPushButton *pill : _pills)
        widest = std::max(widest, pill->sizeHint().width());
    // Every pill gets the widest one's width plus 8: a widest of 70 gives 320, while 130 would
    // give 560 and is capped at 480.
    return QSize(std::min(480, 4 * (widest + 8) + 2 * kPadding), kPillHeight + 2 * kPadding);
}

void DesktopTabSwitcher::resizeEvent(QResizeEvent *)
{
    _place();
    _highlightX = kPadding + _current * double(width() - 2 * kPadding) / 4;
}

void DesktopTabSwitcher::_place()
{
    const double pillWidth = double(width() - 2 * kPadding) / 4;
    // Each position is computed from the fractional width and rounded by itself, so rounding
    // errors do not add up: at a width of 411 the pills start at 4, 105, 206 and 306.
    for (int i = 0; i < 4; ++i)
        _pills[size_t(i)]->setGeometry(QRectF(kPadding + i * pillWidth, kPadding, pillWidth, kPillHeight).toRect());
}

void DesktopTabSwitcher::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset keeps the one pixel outline inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor(scheme.outlineVariant.red(), scheme.outlineVariant.green(),
                               scheme.outlineVariant.blue(), 120), 1));
    painter.setBrush(scheme.surfaceContainerHigh);
    painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    const double pillWidth = double(width() - 2 * kPadding) / 4;
    const QRectF pill(_highlightX, kPadding, pillWidth, kPillHeight);
    painter.setPen(Qt::NoPen);
    // Three faint shapes, each larger than the last, overlap into a soft shadow. The largest
    // reaches 3.7 below the pill, just within the padding of 4. The pill is drawn last and covers
    // their middle.
    for (int i = 1; i <= 3; ++i) {
        painter.setBrush(QColor(0, 0, 0, 10));
        painter.drawRoundedRect(pill.translated(0, 1).adjusted(-i * 0.7, -i * 0.4, i * 0.7, i * 0.9), pill.height() / 2,
                                pill.height() / 2);
    }
    painter.setBrush(scheme.surface);
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
}
