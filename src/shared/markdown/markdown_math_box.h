/*
 * Wraps a typeset formula as a layout box so that it can stand in a paragraph, with width, height
 * and painting taken from the formula and the TeX source kept beside it.
 */
#pragma once

#include "layout/layout_box.h"
#include "shared/math/math_formula.h"

// A typeset formula standing in a line of text.
class MarkdownMathBox : public LayoutBox
{
public:
    MarkdownMathBox(MathFormula formula, QString tex, bool display);

    const QString &tex() const { return _tex; }
    bool isDisplay() const { return _display; }
    const MathFormula &formula() const { return _formula; }

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override { return _formula.width(); }
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;

private:
    MathFormula _formula;
    QString _tex;
    bool _display;
};
