/*
 * Exercises the asynchronous decode of picture bytes: Qt's reader first, another codec for what Qt
 * cannot read, and a bounded cache that holds failures as well as pictures. The tests watch the
 * cache through its counters, taking a value before the calls and comparing afterwards. Cache and
 * counters outlive a single test, so expectations are written as differences or against the
 * capacity, and keyed requests use fresh keys. Futures are awaited before their results are read.
 */
#include "epub/images/epub_image_decoder.h"

#include <QBuffer>
#include <QImage>
#include <QUuid>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

QByteArray decoderPngBytes(int width, int height, QColor colour = Qt::black)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An uncompressed 8-bit RGB Photoshop file: a format Qt has no reader for,
// while the fallback codec reads it.
QByteArray psdBytes(int width, int height)
{
    // PSD fields are big-endian and have no padding, so the header is appended field by field; the
    // order of the appends is the file format.
    QByteArray out("8BPS");
    auto be16 = [&out](quint16 v) {
        char b[2];
        qToBigEndian(v, b);
        out.append(b, 2);
    };
    auto be32 = [&out](quint32 v) {
        char b[4];
        qToBigEndian(v, b);
        out.append(b, 4);
    };
    be16(1);                 // version
    out.append(6, '\0');     // reserved
    be16(3);                 // channels
    // Height comes before width in this header. Swapped, the 7 x 5 picture of the test would come
    // out as 5 x 7.
    be32(quint32(height));
    be32(quint32(width));
    be16(8);                 // depth
    be16(3);                 // RGB
    be32(0);                 // colour mode data
    be32(0);                 // image resources
    be32(0);                 // layers and masks
    be16(0);                 // raw image data, planar
    // Planar data holds one whole plane per channel, not RGB triples: at 7 x 5 that is 35 bytes of
    // red, then 35 of green, then 35 of blue. Each pixel therefore reads as (200, 10, 10).
    out.append(width * height, char(200)); // red
    out.append(width * height, char(10));  // green
    out.append(width * height, char(10));  // blue
    return out;
}

// The UUID keeps a key from meeting an entry left by another test or an earlier repetition in the
// same process, which would turn an expected decode into a cache hit.
QString uniqueKey(const QString &tag)
{
    return QStringLiteral("test-%1::%2").arg(QUuid::createUuid().toString(QUuid::WithoutBraces), tag);
}

EpubImageDecoder::Result await(QFuture<EpubImageDecoder::Result> future)
{
    future.waitForFinished();
    return future.result();
}

} // namespace

TEST(EpubImageDecoder, DecodesWhatQtReadsAndKeepsTheCallersBytes)
{
    const QByteArray bytes = decoderPngBytes(30, 20);
    const auto result = await(EpubImageDecoder::decode(bytes));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image.size(), QSize(30, 20));
    EXPECT_EQ(result->bytes, bytes);
}

TEST(EpubImageDecoder, FallbackCodecGivesPngBytes)
{
    const QByteArray psd = psdBytes(7, 5);
    // Precondition: if Qt could read the file, the decode below would never reach the fallback and
    // the test would prove nothing.
    ASSERT_FALSE(EpubImageDecoder::_decodeWithToolkit(psd).has_value());
    const auto result = await(EpubImageDecoder::decode(psd, uniqueKey("a.psd")));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image.size(), QSize(7, 5));
    // The bytes handed back are a re-encoding that Qt can read, unlike the case above where the
    // caller's own bytes return unchanged.
    EXPECT_TRUE(result->bytes.startsWith("\x89PNG"));
    EXPECT_NE(result->bytes, psd);
    EXPECT_EQ(QColor(result->image.pixel(3, 2)), QColor(200, 10, 10));
}

TEST(EpubImageDecoder, UndecodableBytesGiveNoneAndAreNotRetried)
{
    const QByteArray garbage("this is no picture at all");
    EXPECT_FALSE(EpubImageDecoder::normalizeBytes(garbage).has_value());
    EXPECT_FALSE(EpubImageDecoder::normalizeBytes(QByteArray()).has_value());

    const QString key = uniqueKey("broken.jpg");
    EXPECT_FALSE(await(EpubImageDecoder::decode(garbage, key)).has_value());
    // Read after the first failure, so an unchanged count means the second request was answered
    // from the remembered failure.
    const int before = EpubImageDecoder::_decodeCount();
    EXPECT_FALSE(await(EpubImageDecoder::decode(garbage, key)).has_value());
    EXPECT_EQ(EpubImageDecoder::_decodeCount(), before);
    EXPECT_TRUE(EpubImageDecoder::_cacheContains(key));
}

TEST(EpubImageDecoder, RequestsForOneKeyShareOneDecode)
{
    const QString key = uniqueKey("shared.png");
    const QByteArray bytes = decoderPngBytes(400, 300);
    const int before = EpubImageDecoder::_decodeCount();
    auto first = EpubImageDecoder::decode(bytes, key);
    auto second = EpubImageDecoder::decode(bytes, key);
    // Checked before either future is awaited: the second request has to join the first while it
    // may still be running, not merely find its finished result.
    EXPECT_EQ(EpubImageDecoder::_decodeCount(), before + 1);
    const auto a = await(first);
    const auto b = await(second);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(EpubImageDecoder, RequestsWithoutKeyAlwaysDecodeAndStayOutOfTheCache)
{
    const QByteArray bytes = decoderPngBytes(4, 4);
    // The cache may already hold entries of other tests, so its size is compared with this value
    // and not with zero.
    const int sizeBefore = EpubImageDecoder::_cacheSize();
    const int before = EpubImageDecoder::_decodeCount();
    await(EpubImageDecoder::decode(bytes));
    await(EpubImageDecoder::decode(bytes));
    EXPECT_EQ(EpubImageDecoder::_decodeCount(), before + 2);
    EXPECT_EQ(EpubImageDecoder::_cacheSize(), sizeBefore);
}

TEST(EpubImageDecoder, TheOldestInsertedKeyIsEvictedEvenWhenJustRequested)
{
    const QByteArray bytes = decoderPngBytes(2, 2);
    const QString first = uniqueKey("first");
    await(EpubImageDecoder::decode(bytes, first));
    QStringList others;
    // One key is in already, so capacity - 1 more fill the cache exactly, pushing out whatever
    // older tests left but not yet the first key.
    for (int i = 0; i < EpubImageDecoder::kCacheCapacity - 1; ++i) {
        others << uniqueKey(QString::number(i));
        EpubImageDecoder::decode(bytes, others.last());
    }
    // A hit does not refresh the entry.
    await(EpubImageDecoder::decode(bytes, first));
    EXPECT_TRUE(EpubImageDecoder::_cacheContains(first));
    EXPECT_EQ(EpubImageDecoder::_cacheSize(), EpubImageDecoder::kCacheCapacity);

    const QString newest = uniqueKey("129th");
    // One key over capacity drops one entry. Under a least-recently-used rule the hit above would
    // have saved the first key and others.first() would go instead; the checks below tell the two
    // apart.
    await(EpubImageDecoder::decode(bytes, newest));
    EXPECT_FALSE(EpubImageDecoder::_cacheContains(first));
    EXPECT_TRUE(EpubImageDecoder::_cacheContains(others.first()));
    EXPECT_TRUE(EpubImageDecoder::_cacheContains(newest));
    EXPECT_EQ(EpubImageDecoder::_cacheSize(), EpubImageDecoder::kCacheCapacity);
}
