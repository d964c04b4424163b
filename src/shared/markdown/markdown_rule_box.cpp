/*
 * Draws a horizontal line by returning a content height of 1 and filling that strip across the
 * content width in the given colour.
 */
#include "shared/markdown/markdown_rule_box.h"

#include <QPainter>

MarkdownRuleBox::MarkdownRuleBox(const QColor &color) : LayoutBox(Kind::column), _color(color)
{
    margin.top = 4;
    margin.bottom = 4;
}

qreal MarkdownRuleBox::layoutContent(qreal)
{
    return 1;
}

void MarkdownRuleBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    painter->fillRect(QRectF(contentOrigin, QSizeF(_contentWidth, 1)), _color);
}
