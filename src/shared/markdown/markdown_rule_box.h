#pragma once

#include "layout/layout_box.h"

#include <QColor>

// A horizontal rule: a line 1 px high across the width, 4 px above and below.
class MarkdownRuleBox : public LayoutBox
{
public:
    explicit MarkdownRuleBox(const QColor &color);

protected:
    qreal layoutContent(qreal contentWidth) override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;

private:
    QColor _color;
};
