#pragma once

#include "layout/layout_box.h"
#include "layout/picture_sizing.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>

class QSvgRenderer;

struct EpubSvgImageSpec
{
    QByteArray bytes;
    QString source; // resolved archive path
    std::optional<qreal> width;
    std::optional<qreal> height;
    PictureFit fit = PictureFit::scaleDown;
    PictureConstraints constraints;
    std::optional<qreal> percentageWidth;
    bool trueDark = false;
    QColor placeholderColor;
    qreal screenWidth = 0;
    qreal horizontalPadding = 0;

    bool operator==(const EpubSvgImageSpec &) const = default;
};

// An SVG picture drawn by QSvgRenderer (never openable). An SVG the renderer
// cannot read shows the placeholder icon. In the true-dark theme it is drawn
// through the same colour matrix as raster pictures, rendered once per size.
class EpubSvgImageBox : public LayoutBox
{
public:
    explicit EpubSvgImageBox(EpubSvgImageSpec spec);
    ~EpubSvgImageBox() override;

    const EpubSvgImageSpec &spec() const { return _spec; }
    bool isValid() const;
    // The width of a percentage-width SVG in a column `available` wide.
    static qreal resolvePercentWidth(const EpubSvgImageSpec &spec, std::optional<qreal> available, qreal fraction);

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;

private:
    EpubSvgImageSpec _spec;
    std::unique_ptr<QSvgRenderer> _renderer;
    mutable QImage _tintedCache; // true-dark rendering at the last painted size
};
