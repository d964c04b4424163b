/*
 * Serves decoded images from a cost-limited store, or starts a decode on a worker thread and hands
 * out its future. Requests move from _pending to _images when the decode finishes; both maps are
 * touched only on the cache's own thread, while the worker runs the static decode, which uses no
 * member. Ids tell a current decode from one whose entry was dropped.
 */
#include "features/book_library/presentation/widgets/cover_image_cache.h"

#include <QFutureWatcher>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

CoverImageCache::CoverImageCache(QObject *parent)
    : QObject(parent)
{
    _images.setMaxCost(kDefaultCostLimitBytes);
}

CoverImageCache &CoverImageCache::shared()
{
    // Keyed purely by the file's content (path and decode width), so one
    // cache serves every window.
    static CoverImageCache *cache = new CoverImageCache(qApp);
    return *cache;
}

QString CoverImageCache::_key(const QString &path, int decodeWidth)
{
    // The width comes first, as in "360|/covers/a.png", so evict can find every width of a path by
    // the key's ending.
    return QString::number(decodeWidth) + QLatin1Char('|') + path;
}

QImage CoverImageCache::cached(const QString &path, int decodeWidth) const
{
    const QImage *image = _images.object(_key(path, decodeWidth));
    return image ? *image : QImage();
}

QFuture<QImage> CoverImageCache::load(const QString &path, int decodeWidth)
{
    const QString key = _key(path, decodeWidth);
    if (const QImage *image = _images.object(key))
        return QtFuture::makeReadyFuture(*image);
    const auto pending = _pending.constFind(key);
    if (pending != _pending.constEnd())
        return pending->future;
    QFuture<QImage> future = QtConcurrent::run(&CoverImageCache::decode, path, decodeWidth);
    const quint64 id = _nextId++;
    _pending.insert(key, Pending{id, future});
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, key, id] {
        const QImage image = watcher->future().result();
        // A decode dropped by evict or clear meanwhile answers its waiters
        // but is not cached.
        if (_pending.value(key).id == id) {
            _pending.remove(key);
            // The cache owns the copy and counts its bytes as cost; an image larger than the whole
            // limit is not kept.
            if (!image.isNull())
                _images.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
        }
        watcher->deleteLater();
    });
    // Set after the connection, so that the finished signal cannot be missed.
    watcher->setFuture(future);
    return future;
}

void CoverImageCache::evict(const QString &path)
{
    const QString suffix = QLatin1Char('|') + path;
    const QList<QString> keys = _images.keys();
    for (const QString &key : keys) {
        if (key.endsWith(suffix))
            _images.remove(key);
    }
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it.key().endsWith(suffix))
            it = _pending.erase(it);
        else
            ++it;
    }
}

void CoverImageCache::clear()
{
    _images.clear();
    _pending.clear();
}

void CoverImageCache::setCostLimitBytes(qint64 bytes)
{
    _images.setMaxCost(bytes);
}

QImage CoverImageCache::decode(const QString &path, int decodeWidth)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize natural = reader.size();
    if (natural.isValid() && decodeWidth > 0 && natural.width() > decodeWidth) {
        // Keeps the proportions: 1000 × 1500 at width 360 becomes 360 × 540. Very flat images keep
        // at least one row.
        const int height = std::max(1, int(std::lround(double(natural.height()) * decodeWidth / natural.width())));
        reader.setScaledSize(QSize(decodeWidth, height));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Some formats cannot tell their size before reading; those are decoded in full and shrunk
    // afterwards.
    if (!natural.isValid() && decodeWidth > 0 && image.width() > decodeWidth)
        image = image.scaledToWidth(decodeWidth, Qt::SmoothTransformation);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}
