/*
 * Shows a book's cover through a chain of steps: file availability decides between the generated
 * cover and an image request, the request ends in a content state, and painting draws that state
 * into a cached pixmap. Setters that alter the look drop the pixmap and schedule a repaint, while
 * changes of paths or hints start the chain again. Two generation counters, one for file checks
 * and one for decodes, let a late answer recognise that it is outdated. _setContent() is the one
 * place where content and settled state change.
 */
#include "features/book_library/presentation/widgets/book_cover.h"

#include "services/window_services.h"
#include "features/book_library/presentation/widgets/cover_image_cache.h"
#include "features/book_library/presentation/widgets/cover_palette.h"
#include "features/book_library/presentation/widgets/fake_book_cover.h"
#include "features/books/cached_file_existence.h"
#include "services/theme_manager.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

BookCover::BookCover(CachedFileExistence &existence, ThemeManager &themes, QWidget *parent)
    : QWidget(parent)
    , _existence(&existence)
    , _themes(&themes)
{
    // Only the drawn layer depends on the theme; the decoded image and its red version stay valid.
    connect(&themes, &ThemeManager::themeIdChanged, this, [this] {
        _layer = QPixmap();
        update();
    });
}

BookCover::BookCover(WindowServices &context, QWidget *parent)
    : BookCover(context.cachedFileExistence(), context.themeManager(), parent)
{
}

BookCover::~BookCover() = default;

// The differences are taken before _book is overwritten. A path change restarts the availability
// check, which also redraws, so the texts matter only when the paths are equal. The first book
// always goes through the check: one with empty paths would otherwise look the same as the default
// _book and never settle.
void BookCover::setBook(const Book &book)
{
    const bool pathsChanged = book.filePath != _book.filePath || book.coverPath != _book.coverPath;
    const bool textsChanged = book.title != _book.title || book.author != _book.author || book.format != _book.format;
    _book = book;
    const bool first = !_hasBook;
    _hasBook = true;
    if (pathsChanged || first) {
        _loadAvailability();
    } else if (textsChanged) {
        _layer = QPixmap();
        update();
    }
}

void BookCover::setBorderRadius(double radius)
{
    if (radius == _borderRadius)
        return;
    _borderRadius = radius;
    _layer = QPixmap();
    update();
}

void BookCover::setFit(CoverFit fit)
{
    if (fit == _fit)
        return;
    _fit = fit;
    _layer = QPixmap();
    update();
}

int BookCover::decodeWidth() const
{
    return _decodeWidth.value_or(CoverImageCache::kDefaultDecodeWidth);
}

// A generated cover needs no decode, so the new width just waits for the next request. In the
// other states a new request replaces the image or overtakes the decode still running.
void BookCover::setDecodeWidth(std::optional<int> width)
{
    if (width == _decodeWidth)
        return;
    _decodeWidth = width;
    if (_content != Content::generated)
        _requestImage();
}

// Passing no value withdraws the hint and leaves the answer to the existence cache or a new check.
void BookCover::setFileExistsHint(std::optional<bool> exists)
{
    if (exists == _fileHint)
        return;
    _fileHint = exists;
    _loadAvailability();
}

void BookCover::setCoverExistsHint(std::optional<bool> exists)
{
    if (exists == _coverHint)
        return;
    _coverHint = exists;
    _loadAvailability();
}

void BookCover::setOpening(bool opening)
{
    if (opening == _opening)
        return;
    _opening = opening;
    update();
    // A grid keeps a picture of its tiles: the mark is part of it.
    emit contentChanged();
}

// The theme manager is held weakly; without it the cover paints as in the "light" theme.
QString BookCover::_themeId() const
{
    return _themes ? _themes->themeId() : QStringLiteral("light");
}

void BookCover::_loadAvailability()
{
    // Hints may come before the book; nothing to check until it is there.
    if (!_hasBook)
        return;
    // Raised even when the answers turn out to be known at once, so that a check still running
    // from earlier cannot overwrite them.
    const quint64 generation = ++_availabilityGeneration;
    const QString filePath = _book.filePath;
    const QString coverPath = _book.coverPath.value_or(QString());
    std::optional<bool> file = _fileHint;
    std::optional<bool> cover = _coverHint;
    // A hint wins over the cache, which is asked only for what the hints leave open.
    if (!file && _existence)
        file = _existence->cachedExists(filePath);
    if (!cover && _existence)
        cover = _existence->cachedExists(coverPath);
    if (file && cover) {
        _applyAvailability(Availability{*file, *cover}, true);
        return;
    }
    // Draw with what is known (unknown counts as missing) until the check ends.
    _applyAvailability(Availability{file.value_or(false), cover.value_or(false)}, false);
    // Only the hints are handed on, not the answers found in the cache, so a path without a hint
    // is asked for again through exists().
    _checkAvailability(generation, filePath, coverPath, _fileHint, _coverHint);
}

// Works on copies of the paths and hints, since the members may change while it waits. An empty
// path without a hint counts as missing and is not looked up.
QCoro::Task<> BookCover::_checkAvailability(quint64 generation, QString filePath, QString coverPath,
                                            std::optional<bool> fileHint, std::optional<bool> coverHint)
{
    QPointer<BookCover> self(this);
    QPointer<CachedFileExistence> existence = _existence;
    bool file = false;
    bool cover = false;
    if (fileHint) {
        file = *fileHint;
    } else if (!filePath.isEmpty() && existence) {
        const bool answer = co_await existence->exists(filePath);
        file = answer;
    }
    if (coverHint) {
        cover = *coverHint;
    } else if (!coverPath.isEmpty() && existence) {
        const bool answer = co_await existence->exists(coverPath);
        cover = answer;
    }
    // The widget may have been deleted during a wait, so self is tested first; reading the
    // generation member before that would touch freed memory.
    if (!self || generation != _availabilityGeneration)
        co_return;
    _applyAvailability(Availability{file, cover}, true);
}

// The final flag reaches the content state only on the generated branch. When both files exist,
// _requestImage() decides itself when the cover is settled.
void BookCover::_applyAvailability(Availability availability, bool final)
{
    if (availability.fileExists && availability.coverExists) {
        _requestImage();
        return;
    }
    ++_imageGeneration; // a decode still running no longer counts
    _image = QImage();
    _redImage = QImage();
    _setContent(Content::generated, final);
}

// Takes a new generation before anything else, which makes a decode still running count as
// outdated even if this call ends early with a cached image or an empty path.
void BookCover::_requestImage()
{
    const quint64 generation = ++_imageGeneration;
    const QString path = _book.coverPath.value_or(QString());
    if (path.isEmpty()) {
        // Only a hint can claim a cover without a path.
        _image = QImage();
        _redImage = QImage();
        _setContent(Content::generated, true);
        return;
    }
    CoverImageCache &cache = CoverImageCache::shared();
    const QImage cached = cache.cached(path, decodeWidth());
    if (!cached.isNull()) {
        _image = cached;
        _redImage = QImage();
        _setContent(Content::image, true);
        return;
    }
    _image = QImage();
    _redImage = QImage();
    _setContent(Content::decoding, false);
    // The watcher is a child of the cover, so deleting the cover also removes the watcher and its
    // callback.
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        // Comes before the generation check so that the watcher of an outdated decode is freed
        // too.
        watcher->deleteLater();
        if (generation != _imageGeneration)
            return;
        const QImage image = watcher->future().result();
        _image = image;
        _redImage = QImage();
        // An image that cannot be decoded gives way to the generated cover.
        _setContent(image.isNull() ? Content::generated : Content::image, true);
    });
    // Set after the connection is made, so that the finished signal of a quick decode is not
    // missed.
    watcher->setFuture(cache.load(path, decodeWidth()));
}

// An image state is announced even if neither value differs, because the picture itself may be a
// new one, for example after a change of decode width. The layer is dropped in each case.
void BookCover::_setContent(Content content, bool settled)
{
    const bool changed = content != _content || settled != _settled || content == Content::image;
    _content = content;
    _settled = settled;
    _layer = QPixmap();
    update();
    if (changed)
        emit contentChanged();
}

void BookCover::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layer = QPixmap();
}

QImage BookCover::redInk(const QImage &image)
{
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(source.size(), QImage::Format_ARGB32);
    for (int y = 0; y < source.height(); ++y) {
        const QRgb *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        QRgb *px = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const double luminance = (0.2126 * qRed(in[x]) + 0.7152 * qGreen(in[x]) + 0.0722 * qBlue(in[x])) / 255.0;
            const double alpha = std::clamp(qAlpha(in[x]) / 255.0 - luminance, 0.0, 1.0);
            px[x] = qRgba(255, 0, 0, int(std::lround(alpha * 255)));
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void BookCover::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    const QRectF rect(QPointF(0, 0), QSizeF(size()));
    // Compared in device pixels, so moving to a screen with another scale also rebuilds the layer:
    // 120 x 180 at a ratio of 2 needs 240 x 360.
    if (_layer.isNull() || _layer.size() != size() * dpr) {
        _layer = QPixmap(size() * dpr);
        _layer.setDevicePixelRatio(dpr);
        _layer.fill(Qt::transparent);
        QPainter layer(&_layer);
        _paintLayer(layer, rect);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, _layer);
    // Drawn over the layer and not into it, so switching the opening mark needs no rebuild.
    if (_opening)
        _paintOpeningOverlay(painter, rect);
}

void BookCover::_paintLayer(QPainter &painter, const QRectF &rect)
{
    const QString themeId = _themeId();
    if (_content == Content::generated) {
        FakeBookCover::paint(painter, rect, FakeBookCoverData{_book.title, _book.author, _book.format},
                             CoverPalette::forBook(_book.format, themeId), _borderRadius);
        return;
    }
    // While decoding, the layer stays transparent.
    if (_content != Content::image || _image.isNull())
        return;
    QImage image = _image;
    if (themeId == QLatin1String("true_dark_red")) {
        // Computed at the first paint that needs it and kept until _image is replaced, so resizing
        // does not convert again.
        if (_redImage.isNull())
            _redImage = redInk(_image);
        image = _redImage;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(rect, _borderRadius, _borderRadius);
    painter.setClipPath(clip);
    const QSizeF imageSize = image.size();
    QRectF source(QPointF(0, 0), imageSize);
    QRectF target = rect;
    if (_fit == CoverFit::cover) {
        // The larger ratio makes both sides reach the box, and the surplus is cut equally from
        // both ends of the source. A 400 x 400 image in a 120 x 180 box has scale 0.45, so about
        // 266.7 x 400 of it is shown, starting at x = 66.7.
        const double scale = std::max(rect.width() / imageSize.width(), rect.height() / imageSize.height());
        const QSizeF shown(rect.width() / scale, rect.height() / scale);
        source = QRectF(QPointF((imageSize.width() - shown.width()) / 2, (imageSize.height() - shown.height()) / 2),
                        shown);
    } else if (_fit == CoverFit::contain) {
        // The smaller ratio keeps the whole image inside. The same 400 x 400 image has scale 0.3
        // and lands as 120 x 120 at y = 30.
        const double scale = std::min(rect.width() / imageSize.width(), rect.height() / imageSize.height());
        const QSizeF shown = imageSize * scale;
        target = QRectF(rect.center() - QPointF(shown.width() / 2, shown.height() / 2), shown);
    }
    // With CoverFit::fill neither branch applies, and the full image is stretched over the full
    // box.
    painter.drawImage(target, image, source);
}

void BookCover::_paintOpeningOverlay(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, _borderRadius, _borderRadius);
    painter.setClipPath(clip);
    painter.fillRect(rect, QColor(0, 0, 0, 128));
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    const QString text = QStringLiteral("Opening...");
    // A soft shadow: the text in black at 50 % around (0, 1), then the text.
    QColor shadow(0, 0, 0, 40);
    painter.setPen(shadow);
    // The passes add up where they overlap, which makes the middle of the shadow darker than its
    // edge.
    for (const QPointF offset : {QPointF(0, 1), QPointF(-1, 1), QPointF(1, 1), QPointF(0, 2), QPointF(0, 0)})
        painter.drawText(rect.translated(offset), Qt::AlignCenter, text);
    const bool trueDark = _themeId() == QLatin1String("true_dark_red");
    painter.setPen(trueDark ? QColor(255, 0, 0) : QColor(255, 255, 255));
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}
