/*
 * Lays out a list item as two children in a fixed order, marker first and content second, which
 * marker() and the layout rely on by index.
 */
#include "shared/markdown/markdown_list_item_box.h"

#include "layout/paragraph_box.h"

#include <algorithm>

MarkdownListItemBox::MarkdownListItemBox(std::unique_ptr<ParagraphBox> marker, std::unique_ptr<LayoutBox> content)
    : LayoutBox(Kind::column)
{
    appendChild(std::move(marker));
    appendChild(std::move(content));
}

ParagraphBox *MarkdownListItemBox::marker() const
{
    return static_cast<ParagraphBox *>(_children[0].get());
}

qreal MarkdownListItemBox::layoutContent(qreal contentWidth)
{
    LayoutBox *markerBox = _children[0].get();
    LayoutBox *body = _children[1].get();
    markerBox->layout(kMarkerWidth);
    markerBox->setPosition(QPointF(0, 0));
    // At a width of 300 the content gets 270 and starts at x 30; below 30 it gets 0, not a
    // negative width.
    body->layout(std::max<qreal>(0, contentWidth - kMarkerWidth - kGap));
    body->setPosition(QPointF(kMarkerWidth + kGap, 0));
    return std::max(markerBox->size().height(), body->size().height());
}

qreal MarkdownListItemBox::intrinsicContentWidth() const
{
    return kMarkerWidth + kGap + _children[1]->maxIntrinsicWidth();
}
