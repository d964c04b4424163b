/*
 * Draws a check box as a sliding switch: QCheckBox keeps the state, setColors supplies the
 * colours, and paintEvent chooses track and knob from isChecked().
 */
#include "features/reader_chrome/reader_sheet_switch.h"

#include <QPainter>

ReaderSheetSwitch::ReaderSheetSwitch(QWidget *parent)
    : QCheckBox(parent)
    , _accent(Qt::darkGray)
    , _faint(Qt::gray)
    , _knobOn(Qt::white)
{
    setFixedSize(44, 26);
    setCursor(Qt::PointingHandCursor);
}

void ReaderSheetSwitch::setColors(const QColor &accent, const QColor &faint, const QColor &knobOn)
{
    _accent = accent;
    _faint = faint;
    _knobOn = knobOn;
    update();
}

// The whole widget takes the click, since QCheckBox by itself answers only over its style's
// indicator and label.
bool ReaderSheetSwitch::hitButton(const QPoint &pos) const
{
    return rect().contains(pos);
}

void ReaderSheetSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(2, 3, -2, -3);
    const qreal radius = track.height() / 2;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(_accent);
    } else {
        painter.setPen(QPen(_faint, 2));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(track, radius, radius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? _knobOn : _faint);
    // In the fixed 44 x 26 size the track is 40 x 20 with radius 10, so the knob's radius is 7
    // when on and 5 when off, centred at x 32 or 12.
    const qreal knob = isChecked() ? radius - 3 : radius - 5;
    const QPointF centre(isChecked() ? track.right() - radius : track.left() + radius, track.center().y());
    painter.drawEllipse(centre, knob, knob);
}
