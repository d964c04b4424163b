#pragma once

#include "layout/layout_box.h"

class ParagraphBox;

// One list item: its marker right-aligned in a 24 px column, a 6 px gap,
// then the item's content (a column) in the rest of the width.
class MarkdownListItemBox : public LayoutBox
{
public:
    static constexpr qreal kMarkerWidth = 24;
    static constexpr qreal kGap = 6;

    MarkdownListItemBox(std::unique_ptr<ParagraphBox> marker, std::unique_ptr<LayoutBox> content);

    ParagraphBox *marker() const;
    LayoutBox *content() const { return _children[1].get(); }

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
};
