#pragma once

#include "layout/layout_box.h"

// Children stacked top to bottom, each as wide as the content box (margins
// of neighbours add up; they do not collapse). The chapter root, container
// blocks, table cells and empty boxes (no children: 0 high) are column boxes.
class ColumnBox : public LayoutBox
{
public:
    ColumnBox() : LayoutBox(Kind::column) {}

protected:
    qreal layoutContent(qreal contentWidth) override;
};
