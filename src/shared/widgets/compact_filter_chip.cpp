/*
 * Paints a rounded, selectable chip and reports clicks as tapped(). A click does not change
 * _selected; the owner answers tapped() by calling setSelected(). That state picks both the
 * colours and the label's weight, so size and painting share _labelFont().
 */
#include "shared/widgets/compact_filter_chip.h"

#include "shared/widgets/scheme_colors.h"

#include <QPainter>

namespace {

constexpr int kPadH = 2;
constexpr int kPadV = 1;
constexpr int kLabelPadH = 8;
constexpr int kLabelPadV = 4; // compact density leaves a little room above and below the label
constexpr qreal kRadius = 7.0;

} // namespace

CompactFilterChip::CompactFilterChip(const QString &label, bool selected, bool enabled, QWidget *parent)
    : QAbstractButton(parent)
    , _selected(selected)
{
    setText(label);
    setEnabled(enabled);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isEnabled())
            emit tapped();
    });
}

void CompactFilterChip::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    // The selected label is bold and usually wider, so the fixed-size chip needs a new size as
    // well as a repaint.
    updateGeometry();
    update();
}

QFont CompactFilterChip::_labelFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    f.setWeight(_selected ? QFont::Bold : QFont::Medium);
    return f;
}

QSize CompactFilterChip::sizeHint() const
{
    const QFontMetrics fm(_labelFont());
    // A label 40 px wide and 15 px high gives 40 + 20 + 2 = 62 by 15 + 10 + 2 = 27.
    return QSize(fm.horizontalAdvance(text()) + 2 * (kPadH + kLabelPadH) + 2,
                 fm.height() + 2 * (kPadV + kLabelPadV) + 2);
}

void CompactFilterChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SchemeColors colors = SchemeColors::of(this);
    if (!isEnabled())
        p.setOpacity(0.38);
    // The half-pixel inset puts the centre of the 1 px outline on pixel centres, which keeps it
    // sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(_selected ? colors.primaryContainer : colors.surface);
    p.setPen(QPen(_selected ? colors.primary : colors.outlineVariant, 1.0));
    p.drawRoundedRect(box, kRadius, kRadius);
    // The hover tint goes over the fill and outline but under the label, which is drawn
    // afterwards.
    if (isEnabled() && underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(SchemeColors::withOpacity(colors.onSurface, 0.08));
        p.drawRoundedRect(box, kRadius, kRadius);
    }
    p.setFont(_labelFont());
    p.setPen(_selected ? colors.onPrimaryContainer : colors.onSurface);
    p.drawText(rect(), Qt::AlignCenter, text());
}

// The hover tint depends on underMouse(), so entering and leaving each ask for a repaint.
void CompactFilterChip::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    update();
}

void CompactFilterChip::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    update();
}
