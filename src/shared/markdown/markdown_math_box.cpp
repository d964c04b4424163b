#include "shared/markdown/markdown_math_box.h"

#include <QPainter>

MarkdownMathBox::MarkdownMathBox(MathFormula formula, QString tex, bool display)
    : LayoutBox(Kind::column), _formula(std::move(formula)), _tex(std::move(tex)), _display(display)
{
    // A line puts an object's bottom on its baseline; the formula's depth
    // hangs below it, so its own baseline is the line's.
    margin.bottom = -_formula.depth();
}

qreal MarkdownMathBox::layoutContent(qreal)
{
    _contentWidth = _formula.width();
    return _formula.height() + _formula.depth();
}

void MarkdownMathBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    _formula.paint(painter, contentOrigin);
}
