/*
 * Draws a pill-shaped button with a magnifier and a text, and tracks the mouse for its hover tint.
 * The text is the button's own text(), and the click comes from QAbstractButton. sizeHint() and
 * paintEvent() share the padding constants and _labelFont(), so a change of spacing must go
 * through these to keep the label from being cut.
 */
#include "features/book_library/presentation/widgets/library_sample_filter_chip.h"

#include "shared/widgets/scheme_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kSampleChipPadH = 12;
constexpr int kSampleChipPadV = 6;
constexpr int kSampleChipGlyph = 12;
constexpr int kSampleChipGap = 6;

} // namespace

LibrarySampleFilterChip::LibrarySampleFilterChip(const QString &sample, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(sample);
    setToolTip(sample);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont LibrarySampleFilterChip::_labelFont() const
{
    QFont f = font();
    f.setPixelSize(13);
    return f;
}

QSize LibrarySampleFilterChip::sizeHint() const
{
    const QFontMetrics fm(_labelFont());
    // The width is the text plus 42: 12 padding, 12 glyph, 6 gap and 12 padding.
    return QSize(kSampleChipPadH + kSampleChipGlyph + kSampleChipGap + fm.horizontalAdvance(text()) + kSampleChipPadH, fm.height() + 2 * kSampleChipPadV);
}

void LibrarySampleFilterChip::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LibrarySampleFilterChip::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LibrarySampleFilterChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SchemeColors colors = SchemeColors::of(this);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = box.height() / 2;
    p.setPen(QPen(colors.outlineVariant, 1));
    // A press outweighs the hover: 0.16 while down, 0.08 while merely hovered, otherwise no fill.
    p.setBrush(_hovered || isDown() ? SchemeColors::withOpacity(colors.primary, isDown() ? 0.16 : 0.08)
                                    : QColor(Qt::transparent));
    p.drawRoundedRect(box, radius, radius);

    // A small magnifier: the chip searches.
    const QRectF glyph(kSampleChipPadH, (height() - kSampleChipGlyph) / 2.0, kSampleChipGlyph, kSampleChipGlyph);
    p.setPen(QPen(colors.primary, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const QRectF lens(glyph.left(), glyph.top(), kSampleChipGlyph * 0.7, kSampleChipGlyph * 0.7);
    p.drawEllipse(lens);
    // The corner of the lens's box lies outside the circle, so the handle starts 1 px further in.
    // In a chip 30 high the lens ends at (20.4, 17.4) and the handle runs from (19.4, 16.4) to
    // (24, 21).
    p.drawLine(lens.bottomRight() - QPointF(1, 1), glyph.bottomRight());

    p.setFont(_labelFont());
    p.setPen(colors.onSurface);
    const QRect label = rect().adjusted(kSampleChipPadH + kSampleChipGlyph + kSampleChipGap, 0, -kSampleChipPadH, 0);
    p.drawText(label, Qt::AlignVCenter | Qt::AlignLeft, text());
}
