#pragma once

#include "epub/images/epub_image_decoder.h"
#include "layout/layout_box.h"
#include "layout/picture_sizing.h"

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

// A raster picture of the document. Layout needs only the picture's size:
// when its header gives one, the box is laid out from it and the pixels are
// decoded (through the shared EpubImageDecoder cache) only once the box is
// painted or waited for. A picture whose header gives no size decodes when
// the box is made and is laid out from its declared size until then. When a
// decode ends the box asks the tree for a relayout (a header that lied about
// the size is corrected then). A failed decode shows the placeholder icon.
//
// States: sized from the header (not decoding) -> decoding (decoded false)
// -> shown (decoded, !failed) or failed.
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
    // The size the box is laid out from: the decoded picture's, else its header's.
    std::optional<QSize> knownSize() const;
    // Starts the decode if it has not started, blocks until it has ended and
    // applies it (painting into an image, tools and tests).
    void waitForDecode();
    // waitForDecode() on every raster picture of a tree; true when one was
    // not decoded yet.
    static bool waitForPictures(const LayoutBox &root);
    // Waits only for the pictures whose size is not known yet (no usable
    // header): what a measurement needs. True when one was still decoding.
    static bool waitForSizes(const LayoutBox &root);
    // Waits for the decodes that have started (painting starts them): after
    // a paint into an image, true when one was pending and the paint must be
    // done again to show it.
    static bool waitForStartedDecodes(const LayoutBox &root);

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
    // Starts the decode (or takes the cached one) once; const because
    // painting starts it.
    void _decodeImage() const;
    void _apply(const EpubImageDecoder::Result &result) const;

    EpubImageSpec _spec;
    std::optional<QSize> _headerSize;
    // The pixels arrive on their own time, painting included: mutable.
    mutable bool _decodeStarted = false;
    mutable QFuture<EpubImageDecoder::Result> _future;
    mutable std::unique_ptr<QFutureWatcher<EpubImageDecoder::Result>> _watcher; // one per decode request
    mutable bool _decoded = false;
    mutable bool _failed = false;
    mutable QImage _image;
    mutable QImage _tinted; // precomputed once per decoded image in the true-dark theme
};
