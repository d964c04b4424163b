/*
 * Paints a pill-shaped label that is exactly as large as its text plus padding. sizeHint() and
 * paintEvent() both take their font from _labelFont(), so the measured width fits the drawn text.
 * The colours are read from the scheme at each paint, so nothing has to be stored or refreshed for
 * a new theme.
 */
#include "features/book_library/presentation/widgets/library_info_chip.h"

#include "shared/widgets/scheme_colors.h"

#include <QPainter>

namespace {

constexpr int kInfoChipPadH = 10;
constexpr int kInfoChipPadV = 4;

} // namespace

LibraryInfoChip::LibraryInfoChip(const QString &label, Tone tone, QWidget *parent)
    : QWidget(parent)
    , _label(label)
    , _tone(tone)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LibraryInfoChip::setLabel(const QString &label)
{
    if (_label == label)
        return;
    _label = label;
    // The fixed size policy ties the chip to its size hint, which depends on the text, so the
    // layout must ask again before the repaint.
    updateGeometry();
    update();
}

QFont LibraryInfoChip::_labelFont() const
{
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    return f;
}

QSize LibraryInfoChip::sizeHint() const
{
    const QFontMetrics fm(_labelFont());
    return QSize(fm.horizontalAdvance(_label) + 2 * kInfoChipPadH, fm.height() + 2 * kInfoChipPadV);
}

void LibraryInfoChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const SchemeColors colors = SchemeColors::of(this);
    const bool accent = _tone == Tone::accent;
    const QColor fill = accent ? colors.primaryContainer : SchemeColors::withOpacity(colors.secondaryContainer, 0.7);
    const QColor ink = accent ? colors.onPrimaryContainer : colors.onSecondaryContainer;
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(_labelFont());
    p.setPen(ink);
    p.drawText(rect(), Qt::AlignCenter, _label);
}
