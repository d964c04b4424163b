/*
 * Checks the byte format spoken between the bridge and the native library, without loading any
 * library. Encoders are compared with byte sequences written out by hand; decoders are fed replies
 * put together by the small helpers at the top. A reply is one outcome byte followed by a payload:
 * 0 carries the result, 1 an error text and 3 a failure text. Since some helpers use the module's
 * own writers, the decoding tests lean on the encoding test to pin the real bytes. Bad replies
 * must end in a NativeBridgeError, which raisedBy turns into a value the tests can compare.
 */
#include "native_bridge/native_bridge_error.h"
#include "native_bridge/native_bridge_wire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Takes ints so that bytes above 127, such as 0xE6, can stand in a braced list without a narrowing
// error; each is then cut to one char.
QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out.append(char(value));
    return out;
}

QByteArray int32(int32_t value)
{
    QByteArray out;
    NativeBridgeWire::writeInt32(out, value);
    return out;
}

QByteArray string(const QString &text)
{
    QByteArray out;
    NativeBridgeWire::writeString(out, text);
    return out;
}

// A count followed by the raw memory of each float, so the bytes are in the host's order. One
// value makes 8 bytes: 4 for the count and 4 for the float.
QByteArray floats(std::initializer_list<float> values)
{
    QByteArray out = int32(int32_t(values.size()));
    for (float value : values)
        out.append(reinterpret_cast<const char *>(&value), sizeof value);
    return out;
}

// The default empty payload gives the one-byte reply of a function without a result. The cast
// keeps the low eight bits, so 255 becomes the byte 0xFF.
QByteArray outcome(int value, const QByteArray &payload = {})
{
    return QByteArray(1, char(value)) + payload;
}

// Runs a decoder and answers the error it raised (kind and text), or none.
struct Raised
{
    // This flag alone tells a successful decode from a general error, because kind starts out as
    // general.
    bool raised = false;
    NativeBridgeError::Kind kind = NativeBridgeError::Kind::general;
    QString message;
};

// Catches NativeBridgeError only. Any other exception passes through and fails the test, so a
// decoder that leaks, say, a standard library exception is noticed.
Raised raisedBy(const std::function<void()> &decode)
{
    Raised out;
    try {
        decode();
    } catch (const NativeBridgeError &error) {
        out = Raised{true, error.kind(), error.message()};
    }
    return out;
}

TEST(NativeBridgeWireTest, EncodesArgumentsInWireOrder)
{
    struct Case
    {
        const char *name;
        QByteArray encoded;
        QByteArray expected;
    };
    QByteArray boolTrue;
    NativeBridgeWire::writeBool(boolTrue, true);
    QByteArray boolFalse;
    NativeBridgeWire::writeBool(boolFalse, false);
    QByteArray list;
    // The null QString in the middle must still take its place as a zero length. Skipping it would
    // leave the count of 3 at odds with the entries that follow.
    NativeBridgeWire::writeStringList(list, {QStringLiteral("a"), QString(), QStringLiteral("日")});
    // Arguments follow each other without separators or padding. Lengths are little-endian int32
    // counts of UTF-8 bytes, not characters, so 猫 is written as 3 and then three bytes.
    // embedTextLocal with "/m", "hi" and true comes to 4+2+4+2+1 = 13 bytes. An empty list of
    // texts still writes its zero count ahead of the closing flag.
    const Case cases[] = {
        {"empty string", string(QString()), bytesOf({0, 0, 0, 0})},
        {"bool true", boolTrue, bytesOf({1})},
        {"bool false", boolFalse, bytesOf({0})},
        {"string list", list, bytesOf({3, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 0, 0, 0, 3, 0, 0, 0, 0xE6, 0x97, 0xA5})},
        {"analyzeJapanese", NativeBridgeWire::encodeAnalyzeJapanese(QStringLiteral("猫")),
         bytesOf({3, 0, 0, 0, 0xE7, 0x8C, 0xAB})},
        {"embedTextLocal", NativeBridgeWire::encodeEmbedTextLocal(QStringLiteral("/m"), QStringLiteral("hi"), true),
         bytesOf({2, 0, 0, 0, '/', 'm', 2, 0, 0, 0, 'h', 'i', 1})},
        {"embedTextsLocal",
         NativeBridgeWire::encodeEmbedTextsLocal(QStringLiteral("/m"), {QStringLiteral("a"), QStringLiteral("bc")},
                                                 false),
         bytesOf({2, 0, 0, 0, '/', 'm', 2, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c', 0})},
        {"embedTextsLocal, no texts", NativeBridgeWire::encodeEmbedTextsLocal(QStringLiteral("/m"), {}, false),
         bytesOf({2, 0, 0, 0, '/', 'm', 0, 0, 0, 0, 0})},
        {"initApp", NativeBridgeWire::encodeInitApp(), QByteArray()},
        {"initDictionaries", NativeBridgeWire::encodeInitDictionaries(QStringLiteral("/d")),
         bytesOf({2, 0, 0, 0, '/', 'd'})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as spaced hex so that a failure prints readable bytes, zeros included.
        EXPECT_EQ(c.encoded.toHex(' '), c.expected.toHex(' '));
    }
}

TEST(NativeBridgeWireTest, DecodesResults)
{
    EXPECT_TRUE(NativeBridgeWire::decodeEmbedTextLocal(outcome(0, floats({}))).empty());
    EXPECT_EQ(NativeBridgeWire::decodeEmbedTextLocal(outcome(0, floats({1.5f, -2.0f}))),
              (std::vector<float>{1.5f, -2.0f}));
    // An outer count of 2, then two lists that each bring their own count. The second is empty and
    // must appear as an empty vector, not vanish.
    EXPECT_EQ(NativeBridgeWire::decodeEmbedTextsLocal(outcome(0, int32(2) + floats({1.0f}) + floats({}))),
              (std::vector<std::vector<float>>{{1.0f}, {}}));
    EXPECT_TRUE(NativeBridgeWire::decodeEmbedTextsLocal(outcome(0, int32(0))).empty());
    // The order on the wire differs from the order in NativeToken: 一般 is the third string sent but
    // the fifth field of the struct. Changing either order means changing the decoder.
    const QByteArray token = string(QStringLiteral("猫")) + string(QStringLiteral("名詞")) +
                             string(QStringLiteral("一般")) + string(QStringLiteral("猫")) + string(QStringLiteral("ネコ"));
    EXPECT_EQ(NativeBridgeWire::decodeAnalyzeJapanese(outcome(0, int32(1) + token)),
              (std::vector<NativeToken>{{"猫", "名詞", "猫", "ネコ", "一般"}}));
    EXPECT_TRUE(NativeBridgeWire::decodeAnalyzeJapanese(outcome(0, int32(0))).empty());
    // These two have no result to compare, so the test is that a lone 0 byte raises nothing.
    EXPECT_FALSE(raisedBy([] { NativeBridgeWire::decodeInitApp(outcome(0)); }).raised);
    EXPECT_FALSE(raisedBy([] { NativeBridgeWire::decodeInitDictionaries(outcome(0)); }).raised);
}

TEST(NativeBridgeWireTest, DecodesErrorsAndFailures)
{
    using Kind = NativeBridgeError::Kind;
    struct Case
    {
        const char *name;
        std::function<void()> decode;
        Kind kind;
        QString message; // contained in the error's text
    };
    const QByteArray error = outcome(1, string(QStringLiteral("no model file")));
    // Outcome 3 is accepted from functions with and without an error value, as the cases for
    // functions 1 and 3 show.
    const QByteArray panic = outcome(3, string(QStringLiteral("index out of range")));
    // The same error bytes are read in two ways. Functions 3, 5 and 8 can answer an error value
    // and pass its text on; functions 1 and 7 cannot, so for them outcome 1 breaks the protocol
    // and becomes a general error naming the function. The last row shows that the outcome byte is
    // read as unsigned: 255, not -1.
    const Case cases[] = {
        {"function 3 error value", [&] { NativeBridgeWire::decodeEmbedTextLocal(error); }, Kind::error,
         "no model file"},
        {"function 5 error value", [&] { NativeBridgeWire::decodeEmbedTextsLocal(error); }, Kind::error,
         "no model file"},
        {"function 8 error value", [&] { NativeBridgeWire::decodeInitDictionaries(error); }, Kind::error,
         "no model file"},
        {"failure of function 1", [&] { NativeBridgeWire::decodeAnalyzeJapanese(panic); }, Kind::failure,
         "index out of range"},
        {"failure of function 3", [&] { NativeBridgeWire::decodeEmbedTextLocal(panic); }, Kind::failure,
         "index out of range"},
        {"function 1 has no error value", [&] { NativeBridgeWire::decodeAnalyzeJapanese(error); }, Kind::general,
         "analyzeJapanese answered the unexpected outcome 1"},
        {"function 7 has no error value", [&] { NativeBridgeWire::decodeInitApp(error); }, Kind::general,
         "initApp answered the unexpected outcome 1"},
        {"unknown outcome", [] { NativeBridgeWire::decodeEmbedTextLocal(outcome(2, floats({}))); }, Kind::general,
         "unexpected outcome 2"},
        {"outcome 255", [] { NativeBridgeWire::decodeInitDictionaries(outcome(255)); }, Kind::general,
         "unexpected outcome 255"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Raised raised = raisedBy(c.decode);
        ASSERT_TRUE(raised.raised);
        EXPECT_EQ(raised.kind, c.kind);
        EXPECT_TRUE(raised.message.contains(c.message)) << raised.message.toStdString();
        // Error and failure texts come from the native side and must be passed on exactly. General
        // errors are worded by the decoder, so containing the expected part is enough.
        if (c.kind == Kind::error || c.kind == Kind::failure) {
            EXPECT_EQ(raised.message, c.message);
        }
    }
}

// Every proper prefix of a well-formed reply is refused with a general error
// (ASan builds catch a read past the end), and so are trailing bytes and
// counts that no reply of that size could hold.
TEST(NativeBridgeWireTest, RefusesTruncatedAndMalformedReplies)
{
    struct Case
    {
        const char *name;
        QByteArray reply;
        std::function<void(QByteArrayView)> decode;
    };
    const QByteArray token = string(QStringLiteral("日本語")) + string(QStringLiteral("名詞")) +
                             string(QStringLiteral("一般")) + string(QStringLiteral("日本語")) +
                             string(QStringLiteral("ニホンゴ"));
    // Covers the three result shapes and both text outcomes, since each is read along its own
    // path. The "floats" reply, for example, has 1+4+12 = 17 bytes and so is tried at the 17
    // lengths from 0 to 16.
    const Case cases[] = {
        {"tokens", outcome(0, int32(2) + token + token),
         [](QByteArrayView r) { NativeBridgeWire::decodeAnalyzeJapanese(r); }},
        {"floats", outcome(0, floats({1.0f, 2.0f, 3.0f})),
         [](QByteArrayView r) { NativeBridgeWire::decodeEmbedTextLocal(r); }},
        {"float lists", outcome(0, int32(2) + floats({1.0f}) + floats({2.0f, 3.0f})),
         [](QByteArrayView r) { NativeBridgeWire::decodeEmbedTextsLocal(r); }},
        {"error value", outcome(1, string(QStringLiteral("bad folder"))),
         [](QByteArrayView r) { NativeBridgeWire::decodeInitDictionaries(r); }},
        {"failure message", outcome(3, string(QStringLiteral("boom"))),
         [](QByteArrayView r) { NativeBridgeWire::decodeAnalyzeJapanese(r); }},
    };
    for (const Case &c : cases) {
        // Starts at 0, where even the outcome byte is missing, and stops one short of the complete
        // reply, which would decode normally or raise its own error.
        for (qsizetype length = 0; length < c.reply.size(); ++length) {
            SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(length));
            // A copy of exactly that length, so a read past it is a heap overflow.
            const QByteArray prefix(c.reply.constData(), length);
            const Raised raised = raisedBy([&] { c.decode(prefix); });
            ASSERT_TRUE(raised.raised);
            EXPECT_EQ(raised.kind, NativeBridgeError::Kind::general);
            EXPECT_TRUE(raised.message.contains(QLatin1String("malformed reply"))) << raised.message.toStdString();
        }
        SCOPED_TRACE(c.name);
        // One byte too many after a complete reply. A decoder must use up the whole reply, or a
        // disagreement about the layout could pass as a good result.
        const Raised trailing = raisedBy([&] { c.decode(c.reply + QByteArray(1, 'x')); });
        ASSERT_TRUE(trailing.raised);
        EXPECT_EQ(trailing.kind, NativeBridgeError::Kind::general);
    }
    // The second entry claims 2147483647 items in a reply of five bytes, so the count has to be
    // weighed against the bytes that are left.
    const QByteArray lies[] = {
        outcome(0, int32(-1)),                        // negative count
        outcome(0, int32(0x7fffffff)),                // count far beyond the bytes
        outcome(0, int32(1) + int32(-5) + QByteArray(16, '\0')), // negative string length
    };
    for (const QByteArray &lie : lies) {
        EXPECT_EQ(raisedBy([&] { NativeBridgeWire::decodeAnalyzeJapanese(lie); }).kind,
                  NativeBridgeError::Kind::general);
        EXPECT_TRUE(raisedBy([&] { NativeBridgeWire::decodeEmbedTextLocal(lie); }).raised);
        // The third entry means something else to each decoder. Read as one float list, the four
        // bytes of -5 are its single float and 16 bytes are left over; read as a list of lists, -5
        // is an inner count.
        EXPECT_TRUE(raisedBy([&] { NativeBridgeWire::decodeEmbedTextsLocal(lie); }).raised);
    }
}

// Only the reading is changed between the two tokens, so both the comparison and the hash have to
// take it into account. Two tokens that compare equal must hash alike, or lookups in a QHash or
// QSet would miss them.
TEST(NativeTokenTest, ComparesAndHashesAllFourFields)
{
    const NativeToken a{"文", "名詞", "文", "ブン"};
    NativeToken b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.reading = QStringLiteral("モン");
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

} // namespace
