/*
 * Sizes, paints and hit-tests one SVG picture in the box tree. The constructor hands the bytes to
 * the renderer once; layout, measuring and painting then ask whether it could read them and
 * otherwise use the placeholder icon. Painting and hit testing read the size that layout stored,
 * so layout comes first.
 */
#include "layout/epub_svg_image_box.h"

#include "layout/epub_image_box.h"
#include "layout/placeholder_box.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

// The renderer reads _spec.bytes, not the moved-from parameter, so _spec must stay declared before
// _renderer.
EpubSvgImageBox::EpubSvgImageBox(EpubSvgImageSpec spec)
    : LayoutBox(Kind::svgImage), _spec(std::move(spec)), _renderer(std::make_unique<QSvgRenderer>(_spec.bytes))
{
}

// Defined here because the header only forward-declares QSvgRenderer, and unique_ptr needs the
// complete type to delete it.
EpubSvgImageBox::~EpubSvgImageBox() = default;

bool EpubSvgImageBox::isValid() const
{
    return _renderer->isValid();
}

qreal EpubSvgImageBox::resolvePercentWidth(const EpubSvgImageSpec &spec, std::optional<qreal> available,
                                           qreal fraction)
{
    if (available && std::isfinite(*available) && *available > 0)
        return *available * fraction;
    // Without a usable column width the screen stands in: 400 wide with 20 padding and fraction
    // 0.5 gives 180.
    return std::max<qreal>(0, spec.screenWidth - 2 * spec.horizontalPadding) * fraction;
}

qreal EpubSvgImageBox::layoutContent(qreal contentWidth)
{
    if (!isValid()) {
        _contentWidth = std::min(contentWidth, PlaceholderBox::kIconSize);
        return PlaceholderBox::kIconSize;
    }
    qreal minWidth = 0;
    qreal maxWidth = std::min(contentWidth, _spec.constraints.maxWidth);
    // Equal minimum and maximum pin the width, replacing constraints.maxWidth but never exceeding
    // the column: 0.5 of 300 makes both 150.
    if (_spec.percentageWidth)
        minWidth = maxWidth = std::clamp<qreal>(resolvePercentWidth(_spec, contentWidth, *_spec.percentageWidth), 0,
                                                contentWidth);
    const QSizeF box = PictureSizing::boxSize(_spec.width, _spec.height, minWidth, maxWidth,
                                              _spec.constraints.maxHeight, QSizeF(_renderer->defaultSize()));
    _contentWidth = box.width();
    return box.height();
}

qreal EpubSvgImageBox::intrinsicContentWidth() const
{
    if (!isValid())
        return PlaceholderBox::kIconSize;
    return std::min<qreal>(_spec.width.value_or(_renderer->defaultSize().width()), _spec.constraints.maxWidth);
}

void EpubSvgImageBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    const QRectF box(contentOrigin, QSizeF(_contentWidth, _contentHeight));
    if (!isValid()) {
        PlaceholderBox::paintIcon(painter, box, _spec.placeholderColor);
        return;
    }
    const QRectF target = PictureSizing::fittedRect(box, QSizeF(_renderer->defaultSize()), _spec.fit);
    if (target.isEmpty())
        return;
    if (!_spec.trueDark) {
        _renderer->render(painter, target);
        return;
    }
    // Rounded up so a fractional target is fully covered: 100.4 needs 101 pixels. Repaints at an
    // unchanged pixel size reuse the cached image.
    const QSize pixels(int(std::ceil(target.width())), int(std::ceil(target.height())));
    if (_tintedCache.size() != pixels) {
        QImage plain(pixels, QImage::Format_ARGB32_Premultiplied);
        plain.fill(Qt::transparent);
        QPainter p(&plain);
        _renderer->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
        p.end();
        _tintedCache = EpubImageBox::trueDarkTinted(plain);
    }
    painter->drawImage(target.topLeft(), _tintedCache);
}

std::optional<LayoutHit> EpubSvgImageBox::hitTestContent(const QPointF &point) const
{
    if (!QRectF(0, 0, _contentWidth, _contentHeight).contains(point))
        return std::nullopt;
    LayoutHit hit;
    hit.target = LayoutHitTarget::image;
    hit.imageSource = _spec.source;
    hit.imageOpenable = false;
    hit.boxRect = QRectF(contentOffset(), QSizeF(_contentWidth, _contentHeight));
    return hit;
}
