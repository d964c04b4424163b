/*
 * Builds small books with MobiWriter, varies or damages them, and checks what _MobiFile makes of
 * the bytes. A test sets writer fields, calls build() and parses the result, so writer and reader
 * have to agree on the offsets used. Damage to the record table, the PalmDOC fields or the text
 * records is expected as a MobiConversionException, whose text parseError hands back, while damage
 * to the EXTH block or the full name only leaves values absent. The helpers for trailing entries,
 * PalmDOC and character decoding are also called directly with hand-written bytes.
 */
#include "mobi_writer.h"

#include "mobi/mobi_conversion_exception.h"
#include "mobi/mobi_file.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns the message of a MobiConversionException thrown by either step, or a null string when
// both succeed. The text is extracted as well, so that damage noticed only inside the text records
// counts too.
QString parseError(const QByteArray &bytes)
{
    try {
        const _MobiFile file = _MobiFile::parse(bytes);
        file.extractRawTextBytes();
    } catch (const MobiConversionException &e) {
        return e.message;
    }
    return QString();
}

// Takes the array by value, so the caller's book stays intact and can serve several cases. The
// value is written big-endian: 10 becomes 00 00 00 0A. The four bytes at the position must already
// exist.
QByteArray withU32(QByteArray bytes, int at, quint32 value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
    return bytes;
}

// The change runs after the default text is set and before build(), so it can override any field,
// the text included. Unchanged, the book has two records: record 0 with 252 bytes at offset 96 and
// the text with 38 bytes at 348, 386 bytes in all.
QByteArray book(const std::function<void(MobiWriter &)> &change)
{
    MobiWriter writer;
    writer.text = "<html><body><p>Hello</p></body></html>";
    change(writer);
    return writer.build();
}

struct FailureCase
{
    const char *name;
    // Called when the loop reaches the case. Some of the lambdas hold a reference to the good
    // book, which therefore has to outlive the table.
    std::function<QByteArray()> bytes;
    QString message;
};

TEST(MobiFileTest, RefusesUnusableFilesWithTheirMessages)
{
    const QByteArray good = book([](MobiWriter &) {});
    // The record count is at byte 76 and the 8-byte table entries start at 78, so 78 + 8 is the
    // offset of record 1. Setting it to 10 puts it below record 0 at 96, and good.size() + 1 puts
    // it one byte past the end of the file.
    const FailureCase cases[] = {
        {"85 bytes", [&] { return good.left(85); }, "File is too small to be a MOBI book."},
        // 86 bytes pass the size check; two records need a table up to 94.
        {"86 bytes", [&] { return good.left(86); }, "MOBI record table is corrupt."},
        {"wrong type", [] { return book([](MobiWriter &w) { w.type = "TEXt"; w.creator = "REAd"; }); },
         "Not a MOBI file (PDB type \"TEXtREAd\", expected \"BOOKMOBI\")."},
        {"byte above 127 in the creator",
         [] { return book([](MobiWriter &w) { w.creator = "MOB\xC9"; }); },
         QStringLiteral("Not a MOBI file (PDB type \"BOOKMOB\uFFFD\", expected \"BOOKMOBI\").")},
        {"one record", [] { return MobiWriter::database("BOOK", "MOBI", {QByteArray(40, '\0')}); },
         "MOBI record table is corrupt."},
        {"record count beyond the file",
         [&] {
             QByteArray b = good;
             // This is the high byte of the big-endian count: 2 becomes 0x7F02 = 32514 records,
             // whose table alone would need 260112 bytes.
             b[76] = char(0x7F);
             return b;
         },
         "MOBI record table is corrupt."},
        {"decreasing offsets", [&] { return withU32(good, 78 + 8, 10); }, "MOBI record offsets are corrupt."},
        {"offset beyond the file", [&] { return withU32(good, 78 + 8, quint32(good.size() + 1)); },
         "MOBI record offsets are corrupt."},
        {"record 0 of 15 bytes",
         [] { return MobiWriter::database("BOOK", "MOBI", {QByteArray(15, '\0'), QByteArray("text")}); },
         "MOBI header record is truncated."},
        {"DRM", [] { return book([](MobiWriter &w) { w.encryption = 2; }); },
         "This book is DRM-protected and cannot be converted."},
        {"HUFF/CDIC", [] { return book([](MobiWriter &w) { w.compression = 17480; }); },
         "This book uses HUFF/CDIC compression, which is not supported yet. Please convert it to EPUB with a tool "
         "like Calibre."},
        {"unknown compression", [] { return book([](MobiWriter &w) { w.compression = 5; }); },
         "Unknown MOBI compression type (5)."},
        {"no text records", [] { return book([](MobiWriter &w) { w.textRecordCount = 0; }); },
         "MOBI text record count is corrupt."},
        {"text records up to the record count",
         [] { return book([](MobiWriter &w) { w.textRecordCount = 2; }); }, "MOBI text record count is corrupt."},
        {"trailing entry longer than its record",
         [] {
             return book([](MobiWriter &w) {
                 w.extraDataFlags = 2;
                 // The size is read backwards, seven bits per byte, up to a byte with its top bit
                 // set: 0x7F gives 127 and 0x81 adds 1 << 7. The record holds only 38 + 2 = 40
                 // bytes.
                 w.trailingBytes = "\x81\x7F"; // 255 bytes
             });
         },
         "MOBI text record is corrupt."},
    };
    for (const FailureCase &c : cases)
        EXPECT_EQ(parseError(c.bytes()), c.message) << c.name;
    // Shows that the messages above come from the damage and not from the book they all start
    // with.
    EXPECT_EQ(parseError(good), QString());
}

TEST(MobiFileTest, ExceptionTextNamesItsType)
{
    const MobiConversionException e(QStringLiteral("MOBI header record is truncated."));
    EXPECT_EQ(e.toString(), QStringLiteral("MobiConversionException: MOBI header record is truncated."));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare the pointers.
    EXPECT_STREQ(e.what(), "MobiConversionException: MOBI header record is truncated.");
}

// Bit 0 of the flags announces a multibyte count, and each higher bit an entry that ends with its
// own size. The sized entries come off first, starting at the end of the record, and the multibyte
// count last. A size includes the bytes that state it: 0x85 on nine bytes removes 5 and leaves 4.
TEST(MobiFileTest, RemovesTrailingEntries)
{
    struct Case
    {
        const char *name;
        QByteArray record;
        quint32 flags;
        QByteArray kept;
    };
    // Lengths are passed explicitly because a record may contain a zero byte, where a plain
    // literal would end. With flags 3, 0x82 drops two bytes, then 0x01 is last and drops 1 + 1,
    // which leaves "abcd". With flags 6, 0x81 drops only itself, then 0x82 drops itself and the f.
    const Case cases[] = {
        {"flags 2, last byte 0x85 removes 5", QByteArray("abcdefgh\x85", 9), 2, "abcd"},
        {"0x81 0x02 is an entry of 130 bytes", QByteArray(140, 'a') + QByteArray("\x81\x02", 2), 2,
         QByteArray(12, 'a')},
        {"flags 3: entry of 2, then multibyte 0x01 removes 2 more", QByteArray("abcde\x01\x00\x82", 8), 3, "abcd"},
        {"flags 1 only: multibyte count from the last byte", QByteArray("abcd\x02", 5), 1, "ab"},
        {"no flags", QByteArray("abc\x85", 4), 0, QByteArray("abc\x85", 4)},
        {"bits 1 and 2: two entries, the last first", QByteArray("abcdef\x82\x81", 8), 6, "abcde"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_MobiFile::_removeTrailingEntries(c.record, c.flags).toByteArray(), c.kept) << c.name;
    // Claiming more bytes than the record has is an error and not a cut to nothing: 0x85 claims 5
    // of 2 bytes, and the multibyte 0x03 claims 3 + 1 of 1.
    EXPECT_THROW(_MobiFile::_removeTrailingEntries(QByteArray("a\x85", 2), 2), MobiConversionException);
    EXPECT_THROW(_MobiFile::_removeTrailingEntries(QByteArray("\x03", 1), 1), MobiConversionException);
}

// In a two-byte pair the low 14 bits hold the distance (upper 11 bits) and the length minus 3
// (lower 3 bits). For 0x80 0x17 that is 0x17 >> 3 = 2 and 7 + 3 = 10. The copy goes byte by byte,
// because a length above the distance reads bytes the same copy has just written.
TEST(MobiFileTest, DecompressesPalmDoc)
{
    struct Case
    {
        const char *name;
        QByteArray input;
        QByteArray output;
    };
    const Case cases[] = {
        {"literal bytes", "Hello", "Hello"},
        // 0x80 0x0B: distance 1, length 6.
        {"pair 0x80 0x0B repeats the last byte six times", QByteArray("ab\x80\x0B", 4), "abbbbbbb"},
        // distance 3, length 3: "abc" again.
        {"back-reference of three", QByteArray("abc\x80\x18", 5), "abcabc"},
        {"overlapping copy: distance 2, length 10", QByteArray("ab\x80\x17", 4), "abababababab"},
        {"0xC0 and above: space and byte ^ 0x80", QByteArray("a\xE8", 2), "a h"},
        {"0x01..0x08: the next bytes as they are", QByteArray("\x03\x81\xC5\x00z", 5), QByteArray("\x81\xC5\x00z", 4)},
        {"literal run cut by the end of the input", QByteArray("\x05\xAA", 2), QByteArray("\xAA", 1)},
        {"pair without its second byte ends the input", QByteArray("ab\x80", 3), "ab"},
        {"distance 0 copies nothing", QByteArray("ab\x80\x07", 4), "ab"},
        {"before the start of the output: spaces", QByteArray("a\x80\x28", 3), "a   "}, // distance 5, length 3
    };
    for (const Case &c : cases) {
        // The function appends to its output, so each case needs a fresh array.
        QByteArray out;
        _MobiFile::_decompressPalmDoc(c.input, out);
        EXPECT_EQ(out, c.output) << c.name;
    }
    // Each record starts its own output: a back-reference cannot reach into
    // the text of the record before.
    QByteArray joined = "previous";
    _MobiFile::_decompressPalmDoc(QByteArray("\x80\x1B", 2), joined); // distance 3, length 6
    // Distance 3 would reach "ous" in the earlier text. Six spaces are added instead, because only
    // bytes written by this call can be copied.
    EXPECT_EQ(joined, "previous      ");
}

TEST(MobiFileTest, DecodesText)
{
    EXPECT_EQ(_decodeMobiText(QByteArray("\x93quoted\x94", 8), 1252), QStringLiteral("\u201Cquoted\u201D"));
    // Windows-1252 assigns no character to 0x81, 0x8D, 0x8F, 0x90 and 0x9D. They come out as the
    // control characters of the same number, not as U+FFFD.
    EXPECT_EQ(_decodeMobiText(QByteArray("\x80\x81\x8D\x8F\x90\x9D\x9F\xE9", 8), 1252),
              QStringLiteral("\u20AC\u0081\u008D\u008F\u0090\u009D\u0178\u00E9"));
    EXPECT_EQ(_decodeMobiText(QByteArray("caf\xC3\xA9", 5), 65001), QStringLiteral("caf\u00E9"));
    // The literal is split because "\xFFb" would be read as one longer hex escape. 0xFF cannot
    // occur in UTF-8 and becomes a single U+FFFD, and the b after it survives.
    EXPECT_EQ(_decodeMobiText(QByteArray("a\xFF" "b", 3), 65001), QStringLiteral("a\uFFFDb"));
    // Encoding 0 is decoded as UTF-8: the cut sequence gives U+FFFD, where windows-1252 would give
    // an accented capital A.
    EXPECT_EQ(_decodeMobiText(QByteArray("a\xC3", 2), 0), QStringLiteral("a\uFFFD"));
}

// The flags take bytes 242 and 243 of record 0, so they belong to the MOBI header only when it has
// at least 228 bytes (16 + 228 = 244). With a length of 200 the writer still puts the 2 there, in
// the padding, and the reader has to report 0.
TEST(MobiFileTest, ReadsTrailingFlagsOnlyFromALongEnoughHeader)
{
    struct Case
    {
        const char *name;
        quint32 headerLength;
        int record0Size;
        quint32 flags;
    };
    const Case cases[] = {
        {"header 232, record 0 of 250 bytes", 232, 250, 2},
        {"header 200, record 0 long enough", 200, 250, 0},
    };
    for (const Case &c : cases) {
        MobiWriter writer;
        writer.headerLength = c.headerLength;
        writer.record0MinimumSize = c.record0Size;
        writer.extraDataFlags = 2;
        // Where the flags are ignored, the trailing 0x81 stays in the record. PalmDOC would take
        // it for the first byte of a pair; uncompressed, it shows up as itself.
        writer.compression = 1;
        writer.text = "<p>Text</p>";
        // Larger than the 11 bytes of text. With the true length the 0x81 would be cut off in both
        // cases, and they could not be told apart.
        writer.textLength = 100;
        writer.trailingBytes = "\x81"; // an entry of one byte
        const _MobiFile file = _MobiFile::parse(writer.build());
        EXPECT_EQ(file.extraDataFlags(), c.flags) << c.name;
        const QByteArray expected = c.flags ? QByteArray("<p>Text</p>") : QByteArray("<p>Text</p>\x81");
        EXPECT_EQ(file.extractRawTextBytes(), expected) << c.name;
    }
}

TEST(MobiFileTest, ReadsTextRecordsAndCutsToTheStatedLength)
{
    MobiWriter writer;
    // These 10103 bytes are cut into records of 4096, 4096 and 1911. The three-byte quotation mark
    // at 10000 lies wholly in the last one.
    writer.text = QByteArray(10000, 'x') + "\xE2\x80\x9C" + QByteArray(100, 'y');
    writer.textRecordSize = 4096;
    writer.extraDataFlags = 3;
    // A multibyte count (0x00: one byte), then an entry of three bytes.
    writer.trailingBytes = QByteArray("\x00zz\x83", 4);
    const _MobiFile file = _MobiFile::parse(writer.build());
    EXPECT_EQ(file.textRecordCount(), 3);
    EXPECT_EQ(file.extractRawTextBytes(), writer.text);

    // The stated length wins over what the records hold, so only the first 50 of the 10103 bytes
    // remain.
    writer.textLength = 50;
    EXPECT_EQ(_MobiFile::parse(writer.build()).extractRawTextBytes(), QByteArray(50, 'x'));

    writer.compression = 1;
    // Without the reset the writer would go on stating 50 and the text would be cut again.
    writer.textLength.reset();
    writer.extraDataFlags = 0;
    writer.trailingBytes.clear();
    EXPECT_EQ(_MobiFile::parse(writer.build()).extractRawTextBytes(), writer.text);
}

TEST(MobiFileTest, ReadsHeaderFieldsAndExth)
{
    MobiWriter writer;
    writer.encoding = 1252;
    writer.fullName = "  Lady \x93Susan\x94  ";
    // Type 100 occurs twice and the later value wins. 201 and 202 hold four-byte numbers: 5 is
    // returned as the text "5", and the 2 of type 201 becomes image 3 because images are numbered
    // from 1. White space around 524 is trimmed, while the full name keeps its spaces.
    writer.exth = {{100, "Jane Austen"},  {101, "Publisher"},        {100, "Replaced Author"},
                   {201, QByteArray("\x00\x00\x00\x02", 4)}, {202, QByteArray("\x00\x00\x00\x05", 4)}, {524, "  fr \n"}};
    writer.text = "<p>x</p>";
    const _MobiFile file = _MobiFile::parse(writer.build());
    EXPECT_EQ(file.textEncoding(), 1252);
    EXPECT_EQ(file.fullName(), QStringLiteral("  Lady \u201CSusan\u201D  "));
    EXPECT_EQ(file.exth().value(100), QStringLiteral("Replaced Author"));
    EXPECT_EQ(file.exth().value(101), QStringLiteral("Publisher"));
    EXPECT_EQ(file.exth().value(202), QStringLiteral("5"));
    EXPECT_EQ(file.coverImageIndex(), 3);
    EXPECT_EQ(file.language(), QStringLiteral("fr"));
}

// An image's number is its distance from the first image record plus 1, whatever the records
// between them hold. Here the jpg is 1, FLIS uses up 2, the png is 3, the gif 4, the four-byte
// record uses up 5 and the bmp is 6.
TEST(MobiFileTest, NumbersImagesCountingEveryRecordFromTheFirstImage)
{
    MobiWriter writer;
    writer.text = "<p>x</p>";
    writer.extraRecords = {fakeImage("jpg"), fakeImage("FLIS"), fakeImage("png"), fakeImage("gif"),
                           QByteArray("\x89PNG", 4) /* under 8 bytes */, fakeImage("bmp"), fakeImage("EOF\r", 4)};
    const MobiImageMap images = _MobiFile::parse(writer.build()).extractImages();
    EXPECT_EQ(images.keys(), (QList<int>{1, 3, 4, 6}));
    EXPECT_EQ(images.value(1), (MobiImage{fakeImage("jpg"), "jpg"}));
    EXPECT_EQ(images.value(3).extension, QStringLiteral("png"));
    EXPECT_EQ(images.value(4).extension, QStringLiteral("gif"));
    EXPECT_EQ(images.value(6).extension, QStringLiteral("bmp"));

    // A first image record of 0, or of the record count or above, leaves the
    // book without image records.
    for (const quint32 first : {0u, 9u, 70000u}) {
        writer.firstImageRecord = first;
        const _MobiFile file = _MobiFile::parse(writer.build());
        // 9 is the record count: record 0, one text record and seven extra ones. Returning the
        // count stands for "no images", as no record has that index.
        EXPECT_EQ(file.firstImageRecord(), 9) << first;
        EXPECT_TRUE(file.extractImages().isEmpty()) << first;
    }
}

// The value is an offset from the first image, so the cover's number is one higher. A value of
// another size gives no cover instead of a number made from part of its bytes.
TEST(MobiFileTest, CoverComesFromAFourByteExth201)
{
    struct Case
    {
        const char *name;
        QList<QPair<quint32, QByteArray>> exth;
        std::optional<int> cover;
    };
    const Case cases[] = {
        {"offset 0 is image 1", {{201, QByteArray("\0\0\0\0", 4)}}, 1},
        {"three bytes are ignored", {{201, QByteArray("\0\0\x02", 3)}}, std::nullopt},
        {"five bytes are ignored", {{201, QByteArray("\0\0\0\0\x02", 5)}}, std::nullopt},
        {"none", {{100, "Author"}}, std::nullopt},
    };
    for (const Case &c : cases) {
        MobiWriter writer;
        writer.text = "<p>x</p>";
        writer.exth = c.exth;
        EXPECT_EQ(_MobiFile::parse(writer.build()).coverImageIndex(), c.cover) << c.name;
    }
}

TEST(MobiFileTest, DamagedMetadataNeverFails)
{
    MobiWriter writer;
    writer.text = "<p>x</p>";
    writer.fullName = "Title";
    writer.exth = {{100, "Author"}, {524, "de"}};
    QByteArray bytes = writer.build();
    const _MobiFile good = _MobiFile::parse(bytes);
    // Both values have to be present in the intact book, or their absence further down would prove
    // nothing.
    ASSERT_EQ(good.exth().value(100), QStringLiteral("Author"));
    ASSERT_EQ(good.fullName(), QStringLiteral("Title"));

    // Second EXTH record's length runs past record 0: the first stays.
    const qint64 record0 = good.recordOffsets()[0];
    // EXTH follows the 16-byte PalmDOC header and the 232-byte MOBI header.
    const qint64 exthStart = record0 + 16 + 232;
    // The EXTH header takes 12 bytes, and the first record 8 plus the 6 of "Author", so the second
    // record starts 26 bytes in.
    const qint64 second = exthStart + 12 + 8 + 6;
    QByteArray broken = bytes;
    // Byte 4 is the top byte of the record's big-endian length, which goes from 10 to 0x7F00000A.
    broken[second + 4] = char(0x7F);
    const _MobiFile partial = _MobiFile::parse(broken);
    EXPECT_EQ(partial.exth().value(100), QStringLiteral("Author"));
    EXPECT_FALSE(partial.exth().contains(524));
    EXPECT_EQ(partial.language(), std::nullopt);

    // Not "EXTH": no metadata at all.
    broken = bytes;
    broken[exthStart] = 'X';
    EXPECT_TRUE(_MobiFile::parse(broken).exth().isEmpty());

    // A full name beyond record 0 is absent.
    broken = withU32(bytes, int(record0 + 88), 100000);
    EXPECT_EQ(_MobiFile::parse(broken).fullName(), std::nullopt);
    // The name's offset is at 84 and its length at 88. An offset of 0 would point at the start of
    // record 0 and counts as no name.
    broken = withU32(bytes, int(record0 + 84), 0);
    EXPECT_EQ(_MobiFile::parse(broken).fullName(), std::nullopt);
}

// Record 0 is now only the PalmDOC header and four bytes of padding, so the getters have to fall
// back on defaults. The jpg record is in the file, but with no stated first image it is not found.
TEST(MobiFileTest, WithoutMobiHeaderTheTextIsUtf8AndThereIsNoMetadata)
{
    MobiWriter writer;
    writer.withMobiHeader = false;
    writer.text = "<p>caf\xC3\xA9</p>";
    writer.extraRecords = {fakeImage("jpg")};
    const _MobiFile file = _MobiFile::parse(writer.build());
    EXPECT_EQ(file.textEncoding(), 65001);
    EXPECT_EQ(file.firstImageRecord(), file.recordCount());
    EXPECT_EQ(file.extraDataFlags(), 0u);
    EXPECT_EQ(file.fullName(), std::nullopt);
    EXPECT_TRUE(file.exth().isEmpty());
    EXPECT_TRUE(file.extractImages().isEmpty());
    EXPECT_EQ(_decodeMobiText(file.extractRawTextBytes(), file.textEncoding()), QStringLiteral("<p>caf\u00E9</p>"));
}

// Compares addresses, not contents: the parsed file shares the caller's array, and record() points
// into it without copying.
TEST(MobiFileTest, RecordsAreViewsIntoTheFile)
{
    MobiWriter writer;
    writer.text = "<p>x</p>";
    const QByteArray bytes = writer.build();
    const _MobiFile file = _MobiFile::parse(bytes);
    EXPECT_EQ(file.bytes().constData(), bytes.constData());
    EXPECT_EQ(file.record(1).data(), bytes.constData() + file.recordOffsets()[1]);
    // The offsets have one entry more than there are records, the file size, which gives the last
    // record an end as well.
    EXPECT_EQ(file.recordOffsets().last(), bytes.size());
}

} // namespace
