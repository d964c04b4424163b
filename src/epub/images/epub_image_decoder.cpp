/*
 * Decodes picture bytes on Qt's global thread pool and hands out futures for the results. A keyed
 * request first looks in one process-wide cache and starts a decode only on a miss; a request
 * without a key goes straight to the pool. The decode tries Qt's readers, then stb_image, whose
 * pixels are turned into PNG so that the same Qt step makes the final image. Reading a header size
 * or converting to PNG leaves the cache alone.
 */
#include "epub/images/epub_image_decoder.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <stb/stb_image.h>

#include <atomic>
#include <climits>

namespace {

// Insertion-ordered map of cache key -> shared future.
struct DecodeCache
{
    // Guards futures and order, which hold the same keys and must change together. decodeCount is
    // atomic instead, since a keyless decode raises it without taking the lock.
    QMutex mutex;
    QHash<QString, QFuture<EpubImageDecoder::Result>> futures;
    QStringList order; // oldest inserted first
    std::atomic<int> decodeCount{0};
};

DecodeCache &decodeCache()
{
    static DecodeCache cache; // created on first use, kept for the program's life
    return cache;
}



QFuture<EpubImageDecoder::Result> startDecode(const QByteArray &bytes)
{
    decodeCache().decodeCount.fetch_add(1);
    // The lambda captures its own QByteArray, as the task may run after the caller's reference has
    // gone.
    return QtConcurrent::run([bytes]() { return EpubImageDecoder::_decode(bytes); });
}

} // namespace

QFuture<EpubImageDecoder::Result> EpubImageDecoder::decode(const QByteArray &bytes,
                                                          const std::optional<QString> &cacheKey)
{
    if (!cacheKey)
        return startDecode(bytes);

    DecodeCache &cache = decodeCache();
    QMutexLocker lock(&cache.mutex);
    const auto hit = cache.futures.constFind(*cacheKey);
    if (hit != cache.futures.constEnd())
        return hit.value();
    // The key is known to be absent here, so order never gains it twice. Evicting a decode that is
    // still running only drops the cache's handle: callers that already hold the future still get
    // its result.
    if (cache.order.size() >= kCacheCapacity) {
        const QString oldest = cache.order.takeFirst();
        cache.futures.remove(oldest);
    }
    // Started and inserted under one lock, so two threads asking for the same key cannot both miss
    // and decode twice. The work itself runs on the pool, outside the lock.
    QFuture<Result> future = startDecode(bytes);
    cache.futures.insert(*cacheKey, future);
    cache.order.append(*cacheKey);
    return future;
}

std::optional<QSize> EpubImageDecoder::headerSize(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // The size is invalid, with negative sides, when no reader recognises the bytes, so the check
    // below covers that as well as an empty picture.
    QSize size = reader.size();
    if (size.width() <= 0 || size.height() <= 0)
        return std::nullopt;
    // read() turns the picture as its metadata says when it transforms.
    if (reader.autoTransform() && reader.transformation().testFlag(QImageIOHandler::TransformationRotate90))
        size.transpose();
    return size;
}

std::optional<QFuture<EpubImageDecoder::Result>> EpubImageDecoder::cached(const QString &cacheKey)
{
    DecodeCache &cache = decodeCache();
    QMutexLocker lock(&cache.mutex);
    const auto hit = cache.futures.constFind(cacheKey);
    if (hit == cache.futures.constEnd())
        return std::nullopt;
    return hit.value();
}

EpubImageDecoder::Result EpubImageDecoder::_decode(const QByteArray &bytes)
{
    if (auto image = _decodeWithToolkit(bytes))
        return EpubDecodedImage{*image, bytes};
    const std::optional<QByteArray> png = normalizeBytes(bytes);
    if (!png)
        return std::nullopt;
    if (auto image = _decodeWithToolkit(*png))
        return EpubDecodedImage{*image, *png};
    return std::nullopt;
}

std::optional<QImage> EpubImageDecoder::_decodeWithToolkit(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage frame = reader.read(); // the first frame of animated pictures
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    return frame;
}

std::optional<QByteArray> EpubImageDecoder::normalizeBytes(const QByteArray &bytes)
{
    // stb_image takes the length as an int, so longer input is refused before the cast could cut
    // it.
    if (bytes.isEmpty() || bytes.size() > INT_MAX)
        return std::nullopt;
    int width = 0;
    int height = 0;
    int channels = 0;
    // The last argument asks for four channels whatever the source has, so a row takes width * 4
    // bytes and fits RGBA8888.
    stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.constData()),
                                            int(bytes.size()), &width, &height, &channels, 4);
    if (!pixels)
        return std::nullopt;
    QByteArray png;
    {
        // The QImage borrows the pixels; it is gone before they are freed.
        const QImage picture(pixels, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888);
        QBuffer out(&png);
        const bool ok = out.open(QIODevice::WriteOnly) && !picture.isNull() && picture.save(&out, "PNG");
        if (!ok)
            png.clear();
    }
    stbi_image_free(pixels);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}

int EpubImageDecoder::_cacheSize()
{
    DecodeCache &cache = decodeCache();
    QMutexLocker lock(&cache.mutex);
    return int(cache.futures.size());
}

bool EpubImageDecoder::_cacheContains(const QString &cacheKey)
{
    DecodeCache &cache = decodeCache();
    QMutexLocker lock(&cache.mutex);
    return cache.futures.contains(cacheKey);
}

int EpubImageDecoder::_decodeCount()
{
    return decodeCache().decodeCount.load();
}
