#pragma once

#include "layout/layout_box.h"

#include <memory>
#include <vector>

// Children stacked top to bottom with a fixed gap between them. As the root
// of a streaming answer it keeps the geometry of the blocks above the first
// replaced one: laying out again at the same width starts there.
class MarkdownColumnBox : public LayoutBox
{
public:
    explicit MarkdownColumnBox(qreal gap) : LayoutBox(Kind::column), _gap(gap) {}

    // Replaces the children from `first` on; the ones before stay, laid out.
    void replaceFrom(int first, std::vector<std::unique_ptr<LayoutBox>> boxes);
    // Takes the children from `first` on out of the box.
    std::vector<std::unique_ptr<LayoutBox>> takeFrom(int first);
    // The first child the next layout at the same width has to place.
    int firstDirty() const { return _firstDirty; }

protected:
    qreal layoutContent(qreal contentWidth) override;
    void invalidateCachedLayout() const override { _firstDirty = 0; }

private:
    qreal _gap;
    qreal _laidOutWidth = -1;
    mutable int _firstDirty = 0;
};
