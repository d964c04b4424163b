/*
 * Feeds server-sent-event bytes to SseDecoder in pieces of different sizes and checks the payload
 * strings that feed() and finish() return. A cut may fall anywhere, even inside a UTF-8 character,
 * so the decoder has to hold back an unfinished line between calls.
 */
#include "services/sse_decoder.h"

#include <gtest/gtest.h>

namespace {

// Every way of cutting the body in two gives the same payloads.
TEST(SseDecoder, PayloadsSurviveAnySplit)
{
    // Payloads are trimmed, empty ones are dropped, and [DONE] ends the stream, so "after" yields
    // nothing.
    const QByteArray body = "event: x\r\ndata: {\"a\":\"日本🙂\"}\r\n\ndata:\n: comment\ndata:   two  \n\ndata: [DONE]\ndata: after\n";
    const QStringList expected{QStringLiteral("{\"a\":\"日本🙂\"}"), QStringLiteral("two")};
    for (int cut = 0; cut <= body.size(); ++cut) {
        SseDecoder decoder;
        QStringList payloads = decoder.feed(QByteArrayView(body).first(cut));
        payloads += decoder.feed(QByteArrayView(body).sliced(cut));
        payloads += decoder.finish();
        EXPECT_EQ(payloads, expected) << "cut at " << cut;
        EXPECT_TRUE(decoder.isDone());
    }
}

TEST(SseDecoder, ByteByByteAndALastLineWithoutBreak)
{
    const QByteArray body = "data: 1\n\ndata: ü\ndata: 3";
    SseDecoder decoder;
    QStringList payloads;
    for (char byte : body)
        payloads += decoder.feed(QByteArrayView(&byte, 1));
    // A line break is enough to release "ü"; "3" has none and waits for finish().
    EXPECT_EQ(payloads, (QStringList{"1", "ü"}));
    EXPECT_EQ(decoder.finish(), QStringList{"3"});
    EXPECT_FALSE(decoder.isDone());
}

TEST(SseDecoder, AnEndlessLineFails)
{
    SseDecoder decoder;
    // Ten of these make 10 MiB without a line break.
    const QByteArray block(1024 * 1024, 'x');
    EXPECT_THROW(
        {
            for (int i = 0; i < 10; ++i)
                decoder.feed(block);
        },
        std::runtime_error);
}

} // namespace
