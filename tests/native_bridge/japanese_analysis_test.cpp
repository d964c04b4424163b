// quorvel_native's Japanese analysis over MeCab and the system's UTF-8 IPA
// dictionary, through the bridge; and the library's own handling of
// malformed requests, through its C interface.

#include "native_bridge/native_bridge.h"

#include "kusamakura_text.h"
#include "quorvel_native_abi.h"
#include "support/fixture_books.h"
#include "support/task_outcome.h"

#include <QLibrary>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace {

// Tests that call bridgeWithDictionary() need the dictionary installed in exactly this folder.
const QString kDictionary = QStringLiteral("/var/lib/mecab/dic/ipadic-utf8");

// Creates a bridge on the library chosen at build time and waits for its init(). The checks are
// EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a function
// that returns one. A failed load is therefore reported here, but the test goes on with the
// bridge.
std::unique_ptr<NativeBridge> realBridge()
{
    auto bridge = std::make_unique<NativeBridge>();
    bridge->setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    const TaskOutcome<void> init = awaitOutcome(bridge->init());
    EXPECT_TRUE(init.finished);
    EXPECT_TRUE(bridge->isAvailable()) << bridge->loadError().toStdString();
    return bridge;
}

// Adds an open dictionary to realBridge(). A failure is recorded with the library's error text,
// and the bridge is returned all the same.
std::unique_ptr<NativeBridge> bridgeWithDictionary()
{
    auto bridge = realBridge();
    const TaskOutcome<void> open = awaitOutcome(bridge->initDictionaries(kDictionary));
    EXPECT_TRUE(open.finished) << open.error.value_or(QString()).toStdString();
    return bridge;
}

QString joinedSurfaces(const std::vector<NativeToken> &tokens)
{
    QString text;
    for (const NativeToken &token : tokens)
        text += token.surface;
    return text;
}

// The dictionary is the library's, for the whole process: this test runs
// first in this program (and alone in its process under ctest).
TEST(JapaneseAnalysisTest, AnalysisBeforeAnyDictionaryFails)
{
    auto bridge = realBridge();
    const auto tokens = awaitOutcome(bridge->analyzeJapanese(QStringLiteral("日本語")));
    ASSERT_TRUE(tokens.error);
    EXPECT_EQ(*tokens.error, QStringLiteral("Japanese dictionary is not initialised"));
}

TEST(JapaneseAnalysisTest, MissingDictionaryFolderAnswersTheLibrarysError)
{
    // A bridge without the dictionary helper, as this test passes a folder of its own. The error
    // has to name that folder.
    auto bridge = realBridge();
    const TaskOutcome<void> open = awaitOutcome(bridge->initDictionaries(QStringLiteral("/nonexistent/ipadic")));
    ASSERT_TRUE(open.error);
    EXPECT_TRUE(open.error->contains(QLatin1String("/nonexistent/ipadic"))) << open.error->toStdString();
}

TEST(JapaneseAnalysisTest, TokensCarryTheirLabelsBaseFormsAndReadings)
{
    auto bridge = bridgeWithDictionary();
    struct Case
    {
        QString text;
        std::vector<NativeToken> tokens;
    };
    // A token lists surface, part of speech, base form, reading and the finer labels, joined by
    // commas and empty if there are none. An empty text has to succeed with no tokens, not fail.
    const Case cases[] = {
        {QStringLiteral("日本語の文です。"),
         {{"日本語", "名詞", "日本語", "ニホンゴ", "一般"},
          {"の", "助詞", "の", "ノ", "連体化"},
          {"文", "名詞", "文", "ブン", "一般"},
          {"です", "助動詞", "です", "デス", ""},
          {"。", "記号", "。", "。", "句点"}}},
        // Unknown to the dictionary: no reading, the surface as base form.
        {QStringLiteral("ポケモン"), {{"ポケモン", "名詞", "ポケモン", "", "固有名詞,組織"}}},
        // Inflected: the base form is the dictionary form.
        {QStringLiteral("走った"), {{"走っ", "動詞", "走る", "ハシッ", "自立"}, {"た", "助動詞", "た", "タ", ""}}},
        // The finer labels tell a given name from a common noun.
        {QStringLiteral("苦沙弥"), {{"苦", "形容詞", "苦い", "ニガ", "自立"}, {"沙弥", "名詞", "沙弥", "サヤ", "固有名詞,人名,名"}}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto tokens = awaitOutcome(bridge->analyzeJapanese(c.text));
        // Stops before the value is dereferenced below, and prints the error that took its place.
        ASSERT_TRUE(tokens.value) << tokens.error.value_or(QString()).toStdString();
        EXPECT_EQ(*tokens.value, c.tokens);
    }
}

TEST(JapaneseAnalysisTest, LinesAndSentencesAreAnalysedSeparatelyWithSurfacesUnchanged)
{
    auto bridge = bridgeWithDictionary();
    const QString text = QStringLiteral("吾輩は猫である。名前はまだ無い！\r\n「どこで生れたか。」とんと見当がつかぬ\n\n"
                                        "何でも薄暗い　じめじめした所で ABC 123 と泣いていた？");
    const auto tokens = awaitOutcome(bridge->analyzeJapanese(text));
    ASSERT_TRUE(tokens.value);
    QString withoutSpace = text;
    // Without the Unicode option, \s matches only ASCII white space. The line breaks and plain
    // spaces go, but the ideographic space in the text stays, so the analysis has to return it
    // inside a surface.
    withoutSpace.remove(QRegularExpression(QStringLiteral("\\s")));
    // Joining the surfaces shows that no character was lost, doubled or normalised, wherever the
    // text was split.
    EXPECT_EQ(joinedSurfaces(*tokens.value), withoutSpace);
    EXPECT_EQ(tokens.value->front(), (NativeToken{"吾輩", "名詞", "吾輩", "ワガハイ", "代名詞,一般"}));
}

// Calls in flight at once run on several workers, each with its own tagger.
TEST(JapaneseAnalysisTest, ParallelCallsGiveTheSameTokens)
{
    auto bridge = bridgeWithDictionary();
    const QString text = QStringLiteral("智に働けば角が立つ。情に棹させば流される。");
    // One call made alone gives the result that the parallel ones are measured against.
    const auto expected = awaitOutcome(bridge->analyzeJapanese(text));
    ASSERT_TRUE(expected.value);
    // Sized once, before the loop takes the address of each element; growing the vector later
    // would leave running calls with dangling pointers.
    std::vector<TaskOutcome<std::vector<NativeToken>>> outcomes(12);
    std::vector<QCoro::Task<>> running;
    // A QCoro task starts running when it is created, so this loop puts all twelve calls in flight
    // before the next one waits for the first. The tasks are kept because they are what the next
    // loop waits on.
    for (auto &outcome : outcomes)
        running.push_back(task_outcome_detail::capture<std::vector<NativeToken>>(bridge->analyzeJapanese(text),
                                                                                 &outcome));
    for (QCoro::Task<> &task : running)
        QCoro::waitFor(task);
    for (const auto &outcome : outcomes) {
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, *expected.value);
    }
}

TEST(JapaneseAnalysisTest, AMegabyteOfKusamakuraKeepsEverySurface)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QString unit = kusamakuraText();
    ASSERT_GT(unit.size(), 10000);
    // White space does not come back in the surfaces, so it is removed first and the final
    // comparison can be exact.
    unit.remove(QRegularExpression(QStringLiteral("\\s")));
    // 1 << 20 is 1048576 bytes of UTF-8. Kana and common kanji take three bytes each, which makes
    // roughly 350000 characters, so the count of 100000 tokens expected below means about three
    // and a half characters per token.
    const QString text = repeatToUtf8Bytes(unit, 1 << 20);
    auto bridge = bridgeWithDictionary();
    const auto tokens = awaitOutcome(bridge->analyzeJapanese(text));
    ASSERT_TRUE(tokens.value) << tokens.error.value_or(QString()).toStdString();
    EXPECT_GT(tokens.value->size(), 100000u);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of a megabyte each.
    EXPECT_TRUE(joinedSurfaces(*tokens.value) == text);
}

// The library answers a malformed request with outcome 3 and never reads
// past it; the bridge never sends one, so the C interface is used directly.
TEST(JapaneseAnalysisTest, LibraryRefusesMalformedRequestsWithAFailure)
{
    QLibrary library(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
    ASSERT_TRUE(library.load()) << library.errorString().toStdString();
    // The symbol comes back as an untyped function pointer, so this cast has to match the
    // signature in the ABI header.
    auto post = reinterpret_cast<quorvel_native_post_fn>(library.resolve("quorvel_native_post"));
    ASSERT_NE(post, nullptr);
    struct Case
    {
        const char *name;
        int32_t function;
        QByteArray request;
        const char *message;
    };
    // Lengths and counts are four bytes, signed and little-endian. The cut string states 9 bytes
    // but has 3, FF FF FF FF is -1, and the list states 2147483647 items with none following.
    // Explicit sizes keep the zero bytes, where a plain literal would end.
    const Case cases[] = {
        {"cut string", QUORVEL_NATIVE_ANALYZE_JAPANESE, QByteArray("\x09\0\0\0abc", 7), "malformed request"},
        {"negative length", QUORVEL_NATIVE_INIT_DICTIONARIES, QByteArray("\xff\xff\xff\xff", 4), "malformed request"},
        {"bytes left over", QUORVEL_NATIVE_INIT_APP, QByteArray("x", 1), "malformed request"},
        {"bool byte 2", QUORVEL_NATIVE_EMBED_TEXT_LOCAL, QByteArray("\0\0\0\0\0\0\0\0\x02", 9), "malformed request"},
        {"list count beyond the bytes", QUORVEL_NATIVE_EMBED_TEXTS_LOCAL,
         QByteArray("\0\0\0\0\xff\xff\xff\x7f", 8), "malformed request"},
        {"unknown function", 42, QByteArray(), "unknown function id 42"},
    };
    using Reply = std::promise<std::vector<uint8_t>>;
    // The port carries the address of the waiting promise through the C interface as a number. The
    // lambda captures nothing, which is what lets it convert to a plain function pointer. The
    // bytes are copied into a vector, so the test does not depend on the library's buffer after
    // the callback returns.
    const quorvel_native_reply_fn callback = [](int64_t port, const uint8_t *bytes, size_t length) {
        reinterpret_cast<Reply *>(static_cast<intptr_t>(port))->set_value(std::vector<uint8_t>(bytes, bytes + length));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A promise can be set only once, so each case needs its own.
        Reply reply;
        std::future<std::vector<uint8_t>> answer = reply.get_future();
        ASSERT_EQ(post(c.function, reinterpret_cast<const uint8_t *>(c.request.constData()), size_t(c.request.size()),
                       callback, static_cast<int64_t>(reinterpret_cast<intptr_t>(&reply))),
                  0);
        // Blocks until the callback has delivered the reply; post() returning 0 only means that
        // the request was accepted.
        const std::vector<uint8_t> bytes = answer.get();
        // The outcome is byte 0 and the message starts at byte 5. A shorter reply would make the
        // length computed below negative.
        ASSERT_GE(bytes.size(), 5u);
        EXPECT_EQ(bytes[0], QUORVEL_NATIVE_OUTCOME_PANIC);
        const QByteArray message(reinterpret_cast<const char *>(bytes.data()) + 5, qsizetype(bytes.size()) - 5);
        EXPECT_TRUE(message.contains(c.message)) << message.toStdString();
    }
    // A call without a callback is refused through the return value, as there is no way to send a
    // reply.
    EXPECT_EQ(post(QUORVEL_NATIVE_INIT_APP, nullptr, 0, nullptr, 0), -1);
    // A null request with a length of 4 must be refused before any reply: port 0 would make the
    // callback use a null promise.
    EXPECT_EQ(post(QUORVEL_NATIVE_INIT_APP, nullptr, 4, callback, 0), -1);
}

} // namespace
