/*
 * Builds small GGUF files in memory with GgufWriter and reads them back, checking the parsed
 * metadata, the tensor table and the computed sizes. The damaged inputs start from one good model
 * that is then cut short or given a false count, and each must raise GgufFormatError.
 * tensorByteSize is also tested alone, where a size that cannot be computed is an empty optional,
 * not an exception.
 */
#include "core/utils/gguf_header_reader.h"

#include "support/gguf_writer.h"

#include <QtEndian>

#include <gtest/gtest.h>

namespace {

TEST(GgufHeaderReaderTest, ReadsMetadataAndTheTensorTable)
{
    const QByteArray bytes = GgufWriter()
                                 .addString("general.architecture", "nomic-bert")
                                 .addUint32("nomic-bert.block_count", 12)
                                 .addStringArray("tokenizer.ggml.tokens", {"a", "bc"})
                                 .addTensor("a", {8, 2})
                                 .addTensor("q", {256, 3}, 12) // Q4_K: 144 bytes a block of 256
                                 .build();
    const GgufHeader header = GgufHeaderReader::read(bytes);
    EXPECT_EQ(header.version, 3u);
    EXPECT_EQ(header.stringValue("general.architecture"), "nomic-bert");
    EXPECT_FALSE(header.stringValue("nomic-bert.block_count")) << "not a string";
    EXPECT_EQ(header.find("nomic-bert.block_count")->value.toUInt(), 12u);
    EXPECT_EQ(header.find("tokenizer.ggml.tokens")->arrayCount, 2u);
    ASSERT_EQ(header.tensors.size(), 2);
    // 8 * 2 = 16 elements of four bytes.
    EXPECT_EQ(header.tensors[0].byteSize, 64u);
    // 256 * 3 = 768 elements make three blocks: 3 * 144 = 432.
    EXPECT_EQ(header.tensors[1].byteSize, 432u);
    EXPECT_EQ(header.dataOffset % 32, 0u);
    // The last tensor's data ends exactly where the file does.
    EXPECT_EQ(header.requiredLength, quint64(bytes.size()));
}

TEST(GgufHeaderReaderTest, EveryCutOfAFileIsAFormatError)
{
    const QByteArray bytes = GgufWriter::embeddingModel();
    const quint64 headerEnd = GgufHeaderReader::read(bytes).dataOffset;
    // Up to 31 bytes of padding may stand before the data offset, and a cut inside them still
    // leaves a whole header. The last length tried is headerEnd - 32, which must lose real header
    // bytes.
    for (qsizetype length = 0; length < qsizetype(headerEnd) - 31; ++length)
        EXPECT_THROW(GgufHeaderReader::read(bytes.left(length)), GgufFormatError) << length;
}

TEST(GgufHeaderReaderTest, LyingCountsAreRefusedWithoutAllocating)
{
    struct Case
    {
        const char *name;
        qsizetype offset; // of the little-endian quint64 to overwrite
        quint64 value;
    };
    // Layout: magic 0, version 4, tensor count 8, key count 16, first key length 24.
    const Case cases[] = {
        {"tensor count", 8, ~0ull},
        {"key count", 16, 1ull << 60},
        {"key length", 24, 1ull << 40},
    };
    for (const Case &c : cases) {
        QByteArray bytes = GgufWriter::embeddingModel();
        // Only the number changes; the file stays as short as before, so it cannot hold what is
        // claimed.
        qToLittleEndian<quint64>(c.value, bytes.data() + c.offset);
        EXPECT_THROW(GgufHeaderReader::read(bytes), GgufFormatError) << c.name;
    }
}

TEST(GgufHeaderReaderTest, TensorSizes)
{
    EXPECT_EQ(GgufHeaderReader::tensorByteSize(0, {4, 4}), 64u);
    EXPECT_EQ(GgufHeaderReader::tensorByteSize(1, {10}), 20u);
    // Two blocks of 32 elements at 34 bytes each.
    EXPECT_EQ(GgufHeaderReader::tensorByteSize(8, {64}), 68u);            // Q8_0
    EXPECT_FALSE(GgufHeaderReader::tensorByteSize(12, {100}));            // not whole blocks
    EXPECT_FALSE(GgufHeaderReader::tensorByteSize(4, {32}));              // a removed type
    // The element count would be 2 to the 72nd, beyond 64 bits.
    EXPECT_FALSE(GgufHeaderReader::tensorByteSize(0, {1ull << 62, 1ull << 10})); // overflows
}

} // namespace
