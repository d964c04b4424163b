#pragma once

#include "epub/images/epub_decoded_image.h"

#include <QByteArray>
#include <QFuture>
#include <QSize>
#include <QString>

#include <optional>

// The one decoder of book images, shared by the horizontal layout model and
// the vertical image units.
//
// A decode first asks Qt's image readers (with the image-format plugins); when
// none of them reads the bytes, the fallback codec (stb_image) decodes them
// and the picture is re-encoded as PNG, which Qt then reads.
//
// Results are shared through one process-wide cache of pending or finished
// decodes keyed by a caller-chosen key ("<archive cache namespace>::<path>",
// so one key always stands for the same bytes). The cache is keyed purely by
// content, which is why it may be process-wide:
// - at most kCacheCapacity entries; inserting into a full cache drops the
//   oldest inserted key (hits do not refresh an entry);
// - an entry stays whatever its decode gave, so a key whose decode failed
//   keeps answering "none" until it is evicted;
// - requests for a key whose decode is still running share its future.
//
// Decoding itself runs on the global thread pool; the cache is guarded by a
// mutex, so callers on any thread are safe (the views call from the UI
// thread).
class EpubImageDecoder
{
public:
    using Result = std::optional<EpubDecodedImage>;

    static constexpr int kCacheCapacity = 128;

    // The decoded image, or none when neither Qt nor the fallback codec reads
    // the bytes. Without a key the bytes are decoded every time and the cache
    // is left alone.
    static QFuture<Result> decode(const QByteArray &bytes, const std::optional<QString> &cacheKey = std::nullopt);

    // The picture's size as its header gives it, read without decoding any
    // pixel; none when Qt's readers do not know the format or the header has
    // no usable size (the fallback codec's pictures).
    static std::optional<QSize> headerSize(const QByteArray &bytes);
    // The cached decode of a key, pending or finished, without starting one.
    static std::optional<QFuture<Result>> cached(const QString &cacheKey);

    // The PNG encoding of what the fallback codec decodes from the bytes; none
    // when it cannot decode them or encoding fails.
    static std::optional<QByteArray> normalizeBytes(const QByteArray &bytes);

    // The uncached decode (synchronous; decode() runs it on a worker).
    static Result _decode(const QByteArray &bytes);
    // The first frame Qt's readers give for the bytes; none on any failure.
    static std::optional<QImage> _decodeWithToolkit(const QByteArray &bytes);

    // Inspection for tests: entries held, whether a key is held, and how many
    // uncached decodes have started since the program began.
    static int _cacheSize();
    static bool _cacheContains(const QString &cacheKey);
    static int _decodeCount();
};
