#pragma once

#include <QRectF>
#include <QSizeF>

#include <limits>
#include <optional>

// How a picture is fitted into its box: "contain" scales it (up or down) to
// fit whole; "scaleDown" only ever shrinks it.
enum class PictureFit { contain, scaleDown };

// Size bounds of a picture box (minimum 0 on both axes).
struct PictureConstraints
{
    static constexpr qreal unbounded = std::numeric_limits<qreal>::infinity();
    qreal maxWidth = unbounded;
    qreal maxHeight = unbounded;

    bool operator==(const PictureConstraints &) const = default;
};

// The box-sizing rules shared by raster and SVG pictures.
namespace PictureSizing {
// The size of a picture box: the declared width and height tightened into
// the bounds [minWidth..maxWidth] x [0..maxHeight]; an axis left free takes
// the picture's own size, keeping its aspect ratio, within the bounds. With
// no picture size known, the smallest size the bounds allow.
QSizeF boxSize(std::optional<qreal> width, std::optional<qreal> height, qreal minWidth, qreal maxWidth,
               qreal maxHeight, const QSizeF &pictureSize);
// Where a picture of `pictureSize` is drawn inside `box` (centred).
QRectF fittedRect(const QRectF &box, const QSizeF &pictureSize, PictureFit fit);
} // namespace PictureSizing
