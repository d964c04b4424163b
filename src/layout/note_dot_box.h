#pragma once

#include "layout/layout_box.h"

#include <QColor>

// The dot after the last piece of a highlight that has a note: an 8 x 8
// circle with 3 px of room on each side, centred on the text line. It sits
// in the paragraph's text as an inline object, so it takes room and moves
// line breaks like a character would.
class NoteDotBox : public LayoutBox
{
public:
    static constexpr qreal kDiameter = 8;
    static constexpr qreal kSpace = 3;

    // `ascent` and `descent` are those of the text it follows.
    NoteDotBox(const QColor &color, qreal ascent, qreal descent);
    QColor color() const { return _color; }

protected:
    qreal layoutContent(qreal contentWidth) override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;

private:
    QColor _color;
    qreal _ascent;
    qreal _descent;
};
