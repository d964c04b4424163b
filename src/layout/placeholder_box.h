#pragma once

#include "layout/layout_box.h"

#include <QColor>

// The icon drawn where a picture is missing or cannot be decoded: a framed
// picture glyph at the default icon size (24 px), in the given colour.
class PlaceholderBox : public LayoutBox
{
public:
    static constexpr qreal kIconSize = 24;

    explicit PlaceholderBox(const QColor &color) : LayoutBox(Kind::placeholder), _color(color) {}

    // The glyph alone, for boxes that fall back to it while painting.
    static void paintIcon(QPainter *painter, const QRectF &rect, const QColor &color);

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override { return kIconSize; }
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;

private:
    QColor _color;
};
