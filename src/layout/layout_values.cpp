/*
 * Turns a decoration's borders into insets, the left one using the wider of both.
 */
#include "layout/layout_values.h"

BoxEdges BoxDecoration::borderInsets() const
{
    BoxEdges insets;
    if (allSides)
        insets = BoxEdges{allSides->width, allSides->width, allSides->width, allSides->width};
    if (leftBorder)
        insets.left = std::max(insets.left, leftBorder->width);
    return insets;
}
