#pragma once

#include "features/reader/data/services/images/epub_image_decoder.h"
#include "features/reader/presentation/widgets/layout/layout_box.h"
#include "features/reader/presentation/widgets/layout/picture_sizing.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QString>

#include <memory>
#include <optional>

// What the builder decided about one raster picture (sizes already bounded
// by the table and page rules).
struct EpubImageSpec
{
    QByteArray bytes;          // the file's bytes as read from the archive
    QString cacheKey;          // "<archive cache namespace>::<resolved path>"
    QString source;            // the resolved archive path (reported by hit tests)
    std::optional<qreal> width;
    std::optional<qreal> height;
    PictureFit fit = PictureFit::scaleDown;
    PictureConstraints constraints;
    std::optional<qreal> percentageWidth; // 0..1
    bool tappable = false;                // the builder has an image-tap callback
    bool insideTable = false;
    bool trueDark = false;                // draw through the true-dark colour matrix
    QColor placeholderColor;
    // Fallbacks of percentage widths when the column width is unknown.
    qreal screenWidth = 0;
    qreal horizontalPadding = 0;

    bool operator==(const EpubImageSpec &) const = default;
};

// A raster picture of the document. Decoding starts when the box is made
// (through the shared EpubImageDecoder cache); until it ends the box is laid
// out from its declared size, then it asks the tree for a relayout. A failed
// decode shows the placeholder icon.
//
// States: decoding (decoded false) -> shown (decoded, !failed) or failed.
class EpubImageBox : public LayoutBox
{
public:
    explicit EpubImageBox(EpubImageSpec spec);
    ~EpubImageBox() override;

    const EpubImageSpec &spec() const { return _spec; }
    bool isDecoded() const { return _decoded; }
    bool isFailed() const { return _failed; }
    std::optional<QSize> pixelSize() const;
    // Decoded, at least 200 x 200 pixels, and the builder has a tap callback.
    bool isOpenable() const;
    // Blocks until the decode has ended and applies it (tools and tests).
    void waitForDecode();
    // waitForDecode() on every raster picture of a tree; true when one was
    // still decoding.
    static bool waitForPictures(const LayoutBox &root);

    // The true-dark colour matrix: every pixel pure red, its opacity lowered
    // by its luminance (white paper transparent, black ink opaque red).
    static QImage trueDarkTinted(const QImage &image);
    // The width of a percentage-width picture in a column `available` wide.
    static qreal resolvePercentWidth(const EpubImageSpec &spec, std::optional<qreal> available,
                                     std::optional<int> pixelWidth, qreal fraction);

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;

private:
    void _decodeImage();
    void _apply(const EpubImageDecoder::Result &result);

    EpubImageSpec _spec;
    QFuture<EpubImageDecoder::Result> _future;
    std::unique_ptr<QFutureWatcher<EpubImageDecoder::Result>> _watcher; // one per decode request
    bool _decoded = false;
    bool _failed = false;
    QImage _image;
    QImage _tinted; // precomputed once per decoded image in the true-dark theme
};
