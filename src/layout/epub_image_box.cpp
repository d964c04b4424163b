/*
 * Sizes, decodes and paints one raster picture. The constructor settles for the header's size
 * where it can; painting or one of the waiting functions then starts the decode, and its result
 * enters the box through _apply(). From then on the decoded size replaces the header's in layout.
 * A result arriving through the watcher requests a relayout, while the waiting functions apply it
 * silently and leave layout and repainting to their caller.
 */
#include "layout/epub_image_box.h"

#include "layout/placeholder_box.h"

#include <QCoreApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

EpubImageBox::EpubImageBox(EpubImageSpec spec) : LayoutBox(Kind::image), _spec(std::move(spec))
{
    // A picture decoded before (another box of it, a page painted) is used
    // as it is; otherwise the header's size is enough until it is painted.
    if (!_spec.cacheKey.isEmpty()) {
        // A decode still running elsewhere does not count here; the box then goes by the header
        // like any other.
        if (const auto cached = EpubImageDecoder::cached(_spec.cacheKey); cached && cached->isFinished()) {
            _decodeImage();
            return;
        }
    }
    _headerSize = EpubImageDecoder::headerSize(_spec.bytes);
    if (!_headerSize)
        _decodeImage();
}

EpubImageBox::~EpubImageBox() = default;

void EpubImageBox::_decodeImage() const
{
    // Painting calls this again and again, so only the first call may request a decode.
    if (_decodeStarted)
        return;
    _decodeStarted = true;
    _future = EpubImageDecoder::decode(_spec.bytes, _spec.cacheKey);
    // A finished future is applied before returning, without a relayout request; paintContent()
    // checks for a changed size itself.
    if (_future.isFinished()) {
        _apply(_future.result());
        return;
    }
    if (!QCoreApplication::instance())
        return; // no event loop to deliver the result: waitForDecode() applies it
    // Boxes of one picture share the cached decode, and a future keeps only
    // its last continuation: each box watches the future on its own, so every
    // box (the measured column's as well as the painted page's) learns its
    // size. The watcher goes with the box.
    _watcher = std::make_unique<QFutureWatcher<EpubImageDecoder::Result>>();
    // waitForDecode() may have applied the result before this signal is delivered; the test on
    // _decoded avoids applying it twice.
    QObject::connect(_watcher.get(), &QFutureWatcherBase::finished, _watcher.get(), [this] {
        if (_decoded)
            return;
        _apply(_future.result());
        requestRelayout();
    });
    // Set after connecting, so that the finished signal cannot be missed.
    _watcher->setFuture(_future);
}

void EpubImageBox::waitForDecode()
{
    if (_decoded)
        return;
    _decodeImage();
    if (_decoded)
        return;
    // Blocks the calling thread; the result is applied here because the watcher's signal needs the
    // event loop.
    _future.waitForFinished();
    _apply(_future.result());
}

bool EpubImageBox::waitForPictures(const LayoutBox &root)
{
    bool waited = false;
    if (root.kind() == Kind::image) {
        auto &picture = const_cast<EpubImageBox &>(static_cast<const EpubImageBox &>(root));
        waited = !picture.isDecoded();
        picture.waitForDecode();
    }
    // The recursive call stands before "|| waited": the other way round, short-circuiting would
    // skip the remaining children once one picture had been waited for. The two functions below
    // depend on the same order.
    for (const auto &child : root.children())
        waited = waitForPictures(*child) || waited;
    return waited;
}

bool EpubImageBox::waitForSizes(const LayoutBox &root)
{
    bool waited = false;
    if (root.kind() == Kind::image) {
        auto &picture = const_cast<EpubImageBox &>(static_cast<const EpubImageBox &>(root));
        // A failed picture has no size either, but there is nothing left to wait for.
        if (!picture.knownSize() && !(picture.isDecoded() && picture.isFailed())) {
            waited = !picture.isDecoded();
            picture.waitForDecode();
        }
    }
    for (const auto &child : root.children())
        waited = waitForSizes(*child) || waited;
    return waited;
}

bool EpubImageBox::waitForStartedDecodes(const LayoutBox &root)
{
    bool waited = false;
    if (root.kind() == Kind::image) {
        auto &picture = const_cast<EpubImageBox &>(static_cast<const EpubImageBox &>(root));
        // Pictures that were never painted, and so never started, are left undecoded.
        if (picture._decodeStarted && !picture._decoded) {
            waited = true;
            picture.waitForDecode();
        }
    }
    for (const auto &child : root.children())
        waited = waitForStartedDecodes(*child) || waited;
    return waited;
}

void EpubImageBox::_apply(const EpubImageDecoder::Result &result) const
{
    // An empty result means failure. The tint is computed once here, so painting only has to
    // choose between two ready images.
    _decoded = true;
    _failed = !result.has_value();
    if (result) {
        _image = result->image;
        if (_spec.trueDark)
            _tinted = trueDarkTinted(_image);
    }
}

std::optional<QSize> EpubImageBox::pixelSize() const
{
    if (!_decoded || _failed)
        return std::nullopt;
    return _image.size();
}

std::optional<QSize> EpubImageBox::knownSize() const
{
    // Once decoded, the header's size no longer counts, so a failed picture has no known size even
    // if its header gave one.
    if (_decoded)
        return pixelSize();
    return _headerSize;
}

bool EpubImageBox::isOpenable() const
{
    const auto pixels = pixelSize();
    return pixels && pixels->width() >= 200 && pixels->height() >= 200 && _spec.tappable;
}

QImage EpubImageBox::trueDarkTinted(const QImage &image)
{
    // Converted to 32 bits per pixel with unpremultiplied colour, as the QRgb access and the
    // formula below require.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            // The weights add up to 1: opaque white gives 255 - 255 = 0, opaque black 255, mid
            // grey 128 gives 127. Half-transparent white would fall to about -127, hence the
            // clamp.
            const double alpha = qAlpha(p) - 0.2126 * qRed(p) - 0.7152 * qGreen(p) - 0.0722 * qBlue(p);
            line[x] = qRgba(255, 0, 0, std::clamp(int(std::lround(alpha)), 0, 255));
        }
    }
    return out;
}

// Takes the fraction of the column if its width is usable, else of 300 inside tables, else of the
// screen less its padding. With a 400 wide screen, padding 24 and fraction 0.5 the last case gives
// 0.5 * 352 = 176, before the maximum width applies.
qreal EpubImageBox::resolvePercentWidth(const EpubImageSpec &spec, std::optional<qreal> available,
                                        std::optional<int> pixelWidth, qreal fraction)
{
    const qreal m = spec.constraints.maxWidth;
    const bool finiteM = std::isfinite(m);
    auto clampWidth = [](qreal v, qreal low, qreal high) {
        // With an upper limit below 1 the upper limit wins.
        return std::min(std::max(v, low), high);
    };
    qreal result;
    if (available && std::isfinite(*available) && *available > 0) {
        result = clampWidth(*available * fraction, 1, finiteM ? m : PictureConstraints::unbounded);
    } else if (spec.insideTable) {
        result = clampWidth(fraction * 300, 1, finiteM ? m : 300);
    } else {
        const qreal c = clampWidth(spec.screenWidth - 2 * spec.horizontalPadding, 1, std::max<qreal>(1, spec.screenWidth));
        result = clampWidth(fraction * c, 1, finiteM ? m : c);
    }
    // Fractions below 1 never enlarge the picture: half of a 400 wide column is 200, but a 150
    // pixel picture stays at 150. A fraction of 1 may stretch it to the full column.
    if (pixelWidth && fraction < 1 && result > *pixelWidth)
        result = *pixelWidth;
    return result;
}

qreal EpubImageBox::layoutContent(qreal contentWidth)
{
    // The icon's width shrinks with a narrow column, but its height stays fixed.
    if (_decoded && _failed) {
        _contentWidth = std::min(contentWidth, PlaceholderBox::kIconSize);
        return PlaceholderBox::kIconSize;
    }
    const auto pixels = knownSize();
    // Display sizes never exceed the picture's own pixels.
    std::optional<qreal> width = _spec.width;
    // Width and height are capped separately: 600 x 300 declared for a 400 x 400 picture becomes
    // 400 x 300.
    std::optional<qreal> height = _spec.height;
    if (width && pixels && *width > pixels->width())
        width = pixels->width();
    if (height && pixels && *height > pixels->height())
        height = pixels->height();

    const qreal maxWidth = std::min(contentWidth, _spec.constraints.maxWidth);
    qreal minWidth = 0;
    qreal boundWidth = maxWidth;
    // Equal lower and upper bounds force the width, where other pictures may be anything from 0 up
    // to the maximum.
    if (_spec.percentageWidth) {
        const qreal resolved = resolvePercentWidth(_spec, contentWidth, pixels ? std::optional<int>(pixels->width()) : std::nullopt,
                                                   *_spec.percentageWidth);
        // The box of exactly the resolved width (within the column).
        minWidth = boundWidth = std::clamp<qreal>(resolved, 0, contentWidth);
    }
    const QSizeF box = PictureSizing::boxSize(width, height, minWidth, boundWidth, _spec.constraints.maxHeight,
                                              pixels ? QSizeF(*pixels) : QSizeF());
    _contentWidth = box.width();
    return box.height();
}

// Percentage widths play no part here, as they depend on the column. A declared 600 on a 400 pixel
// picture with a maximum of 300 gives 300; with neither a declared nor a known width the result is
// 0.
qreal EpubImageBox::intrinsicContentWidth() const
{
    if (_decoded && _failed)
        return PlaceholderBox::kIconSize;
    const auto pixels = knownSize();
    qreal w = _spec.width.value_or(pixels ? pixels->width() : 0);
    if (pixels && w > pixels->width())
        w = pixels->width();
    return std::min(w, _spec.constraints.maxWidth);
}

void EpubImageBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    const QRectF box(contentOrigin, QSizeF(_contentWidth, _contentHeight));
    if (_decoded && _failed) {
        PlaceholderBox::paintIcon(painter, box, _spec.placeholderColor);
        return;
    }
    if (!_decoded) {
        _decodeImage(); // shown when it arrives (the relayout repaints)
        // A decode that ended at once is drawn now; its size may still
        // differ from the header's, which only a relayout mends.
        if (_decoded && (_failed || (_headerSize && _image.size() != *_headerSize)))
            requestRelayout();
    }
    // While the decode is running nothing is drawn, but the box keeps its space.
    if (!_decoded || _image.isNull())
        return;
    const QImage &shown = _spec.trueDark ? _tinted : _image;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // Cuts off whatever the fit places outside the box, and intersecting keeps the clip the
    // painter already had.
    painter->setClipRect(box, Qt::IntersectClip);
    painter->drawImage(PictureSizing::fittedRect(box, _image.size(), _spec.fit), shown);
    painter->restore();
}

std::optional<LayoutHit> EpubImageBox::hitTestContent(const QPointF &point) const
{
    // The point is relative to the content, whereas boxRect is shifted by the content offset.
    // Undecoded and failed pictures are hit too, but are reported as not openable.
    if (!QRectF(0, 0, _contentWidth, _contentHeight).contains(point))
        return std::nullopt;
    LayoutHit hit;
    hit.target = LayoutHitTarget::image;
    hit.imageSource = _spec.source;
    hit.imageOpenable = isOpenable();
    hit.boxRect = QRectF(contentOffset(), QSizeF(_contentWidth, _contentHeight));
    return hit;
}
