/*
 * Runs the OCR method channel from the app side's end, checking the recognised text, the character
 * boxes, the error codes and what happens when a window closes during a call. Tests draw text with
 * QPainter, pack the pixels into a request and send it through a linked pair of channels, or
 * through a real window, to a recognizer that works on a thread pool. Boxes come back as fractions
 * of the page with the origin at the bottom left, so helpers convert drawn positions to the same
 * space. Two further suites call the line builder and the language mapping directly, without a
 * channel or an image. The shared recognizer and its pool live across tests, while tests that
 * change the data folder build a recognizer of their own.
 */
#include "platform/method_channel.h"
#include "shell/ocr_line_builder.h"
#include "platform/preferences_store.h"
#include "shell/main_host_window.h"
#include "shell/sub_host_window.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A page and the region its text should fill, so that returned boxes can be checked against where
// the text was really drawn.
struct Drawn
{
    QImage image;
    QRectF textArea; // normalised, origin at the bottom left
};

// Black text on white, as the PDF reader sends a page.
Drawn drawText(const QString &text, const QString &family, int pixelSize, QSize size = {})
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const QRect bounds = metrics.boundingRect(text);
    // A default QSize is (-1, -1), which counts as empty, so the page is then sized to the text
    // with 80 pixels of margin left and right and 60 above and below.
    if (size.isEmpty())
        size = QSize(bounds.width() + 160, bounds.height() + 120);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // QPainter places text by its baseline, so the ascent is added to keep the top of the letters
    // below the 60 pixel margin.
    const QPoint origin(80, 60 + metrics.ascent());
    painter.drawText(origin, text);
    painter.end();
    // The metrics give bounds relative to the baseline origin, with a negative top, so they are
    // moved by that origin. As a QRectF, bottom() is top plus height, without the minus one of
    // QRect.
    const QRectF drawn = bounds.translated(origin);
    const double w = size.width(), h = size.height();
    // Qt counts y downwards and the channel counts it upwards, so the lower edge becomes the
    // rectangle's y. On a page 200 high, text from y 60 to 110 gives y = 1 - 110/200 = 0.45 and
    // height 50/200 = 0.25.
    return {image, QRectF(drawn.left() / w, 1 - drawn.bottom() / h, drawn.width() / w, drawn.height() / h)};
}

// A 32-bit ARGB pixel lies in memory as B, G, R, A on a little-endian machine, which is the order
// the request needs. Four bytes per pixel leave no padding at the row ends, so the size is exactly
// width * height * 4. QByteArray copies the bytes, so the result outlives the local image.
QByteArray bgraOf(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return QByteArray(reinterpret_cast<const char *>(argb.constBits()), argb.sizeInBytes());
}

// The "languages" key is left out altogether when no value is given, so tests can also cover a
// request that names no language.
QVariantMap requestFor(const QImage &image, const QVariant &languages = {})
{
    QVariantMap map{{"width", image.width()}, {"height", image.height()}, {"bgra", bgraOf(image)}};
    if (languages.isValid())
        map.insert("languages", languages);
    return map;
}

// A host end with the channel's handler and the app side's end linked to it.
struct ChannelPair
{
    // Both ends are built by their member initialisers before this body runs, so link gets two
    // complete channels. Tests that need a different data folder pass their own recognizer,
    // declared before the pair so that it outlives it.
    ChannelPair(TesseractRecognizer &recognizer = TesseractRecognizer::shared())
    {
        MethodChannel::link(host, app);
        VisionOcrChannel::registerHandler(host, recognizer);
    }
    MethodResult call(const QString &method, const QVariant &arguments = {})
    {
        // waitFor runs a nested event loop until the task ends, so an answer that is posted back
        // to this thread can still arrive while the test waits here.
        return QCoro::waitFor(app.invokeMethod(method, arguments));
    }
    MethodChannel host{VisionOcrChannel::channelName};
    MethodChannel app{VisionOcrChannel::channelName};
};

// A box is the list x, y, width, height. Missing entries read as 0, so a malformed box gives a
// wrong rectangle, not an out-of-range read. As y grows upwards here, top() is the lower edge on
// the page and bottom() the upper one.
QRectF rectOf(const QVariant &box)
{
    const QVariantList v = box.toList();
    return QRectF(v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toDouble(), v.value(3).toDouble());
}

// Counts user-visible characters, not UTF-16 units: the finder stops at the end of each cluster
// and returns -1 past the last one. For "e", U+0301, "x" it stops at 2 and 3, so the count is 2
// although the string holds three units.
int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// What reached the app side of a window for one call.
QCoro::Task<> askInto(MethodChannel *channel, QVariantMap request, std::optional<MethodResult::Kind> *received)
{
    // The request is a by-value parameter, so it lives in the coroutine frame while the call is
    // suspended, even when the caller passed a temporary. The channel may be deleted by the time
    // this resumes, so it must not be touched after the await. The target of received has to
    // outlive the task.
    const MethodResult result = co_await channel->invokeMethod(QStringLiteral("recognize"), request);
    *received = result.kind;
}

} // namespace

TEST(VisionOcrChannelTest, HelloWorldIsOneLineWithABoxPerCharacter)
{
    ChannelPair channel;
    const Drawn drawn = drawText(QStringLiteral("Hello world"), QStringLiteral("DejaVu Sans"), 40);
    const MethodResult result = channel.call("recognize", requestFor(drawn.image));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    const QVariantList lines = result.value.toList();
    // Later lines read first() and fixed indices, so the sizes are asserted, which ends the test,
    // and not merely expected.
    ASSERT_EQ(lines.size(), 1);
    const QVariantMap line = lines.first().toMap();
    EXPECT_EQ(line.value("text").toString(), QStringLiteral("Hello world"));
    EXPECT_GT(line.value("confidence").toDouble(), 0.8);
    EXPECT_LE(line.value("confidence").toDouble(), 1.0);
    const QVariantList chars = line.value("chars").toList();
    ASSERT_EQ(chars.size(), 11);
    // Font metrics and recognised boxes do not match to the pixel, so the area grows by 2% of the
    // page width on each side and 5% of its height above and below.
    const QRectF area = drawn.textArea.adjusted(-0.02, -0.05, 0.02, 0.05);
    double previousX = 0;
    for (int i = 0; i < chars.size(); ++i) {
        const QRectF box = rectOf(chars[i]);
        SCOPED_TRACE(i);
        EXPECT_GE(box.left(), 0.0);
        EXPECT_GE(box.top(), 0.0);
        EXPECT_LE(box.right(), 1.0);
        EXPECT_LE(box.bottom(), 1.0);
        // Equal left edges are allowed, as a box may have zero width; the small term only absorbs
        // rounding.
        EXPECT_GE(box.left(), previousX - 1e-9) << "left to right";
        EXPECT_TRUE(area.contains(box)) << "inside the drawn line";
        previousX = box.left();
    }
    // The space spans the gap between "Hello" and "world".
    const QRectF o = rectOf(chars[4]), space = rectOf(chars[5]), w = rectOf(chars[6]);
    // In "Hello world" the o has index 4, the space 5 and the w 6. The space's edges are derived
    // from its neighbours' boxes, so they must agree up to rounding.
    EXPECT_NEAR(space.left(), o.right(), 1e-9);
    EXPECT_NEAR(space.right(), w.left(), 1e-9);
}

TEST(VisionOcrChannelTest, EveryWindowHasTheChannel)
{
    // Declared before the store so that the folder is removed only after the store using it is
    // gone.
    QTemporaryDir dir;
    PreferencesStore preferences(dir.filePath(QStringLiteral("prefs.ini")));
    MainHostWindow main(preferences);
    SubHostWindow reader;
    for (MethodChannel *app : {main.appVisionOcrChannel(), reader.appVisionOcrChannel()}) {
        // The name is written out here, not taken from the constant, so a change to the constant
        // fails this test before it breaks an app side that uses the old name.
        EXPECT_EQ(app->name(), QStringLiteral("quorvel/vision_ocr"));
        const MethodResult available = QCoro::waitFor(app->invokeMethod(QStringLiteral("isAvailable")));
        ASSERT_TRUE(available.isSuccess());
        EXPECT_TRUE(available.value.toBool());
    }
    EXPECT_TRUE(main.visionOcrChannel()->hasHandler());
    EXPECT_TRUE(reader.visionOcrChannel()->hasHandler());
}

TEST(VisionOcrChannelTest, BlankImageAvailabilityAndOtherMethods)
{
    ChannelPair channel;
    QImage blank(400, 200, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::white);
    const MethodResult result = channel.call("recognize", requestFor(blank));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    // A page without text is a success with an empty list; callers need not treat it as an error.
    EXPECT_TRUE(result.value.toList().isEmpty());

    const MethodResult available = channel.call("isAvailable");
    ASSERT_TRUE(available.isSuccess());
    // toBool() would also accept a number or a string, so the type of the reply is checked on its
    // own.
    EXPECT_EQ(available.value.typeId(), QMetaType::Bool);
    EXPECT_TRUE(available.value.toBool());

    EXPECT_TRUE(channel.call("recognizeHandwriting", requestFor(blank)).isNotImplemented());
}

// Two kinds of failure are kept apart. A missing field or one of the wrong type gives
// INVALID_ARGUMENTS with a fixed message; fields of the right type whose size cannot be served by
// the buffer give OCR_FAILED with the size repeated in the message.
TEST(VisionOcrChannelTest, BadArgumentsAndBadBuffers)
{
    const QString invalid = QStringLiteral("INVALID_ARGUMENTS");
    const QString failed = QStringLiteral("OCR_FAILED");
    const QString invalidMessage = QStringLiteral("recognize expects width, height and bgra bytes");
    // Exactly the 400 bytes a 10x10 page needs, so in the rows that use it the named field is the
    // only thing wrong.
    const QByteArray pixels(10 * 10 * 4, char(0xff));
    struct Case
    {
        const char *name;
        QVariant arguments;
        QString code;
        QString message;
    };
    // The size check must not overflow. 70,000 * 70,000 * 4 is 19,600,000,000, which as a signed
    // 32-bit value becomes -1,874,836,480, and 400 bytes would pass as enough. 2^40 * 2^40 * 4 is
    // 2^82, which wraps to 0 in 64 bits and would pass too. The last row also shows that
    // dimensions beyond 32 bits reach the message unchanged. A width of 10.0 is refused although
    // it is a whole number.
    const Case cases[] = {
        {"not a map", QVariantList{10, 10}, invalid, invalidMessage},
        {"width missing", QVariantMap{{"height", 10}, {"bgra", pixels}}, invalid, invalidMessage},
        {"width a double", QVariantMap{{"width", 10.0}, {"height", 10}, {"bgra", pixels}}, invalid, invalidMessage},
        {"height a string", QVariantMap{{"width", 10}, {"height", "10"}, {"bgra", pixels}}, invalid, invalidMessage},
        {"bgra missing", QVariantMap{{"width", 10}, {"height", 10}}, invalid, invalidMessage},
        {"bgra a string", QVariantMap{{"width", 10}, {"height", 10}, {"bgra", QString("abc")}}, invalid, invalidMessage},
        {"width 0", QVariantMap{{"width", 0}, {"height", 10}, {"bgra", pixels}}, failed,
         "Could not build CGImage from 0x10 BGRA buffer"},
        {"height 0", QVariantMap{{"width", 10}, {"height", 0}, {"bgra", pixels}}, failed,
         "Could not build CGImage from 10x0 BGRA buffer"},
        {"negative width", QVariantMap{{"width", -3}, {"height", 10}, {"bgra", pixels}}, failed,
         "Could not build CGImage from -3x10 BGRA buffer"},
        {"one byte short", QVariantMap{{"width", 10}, {"height", 10}, {"bgra", pixels.left(399)}}, failed,
         "Could not build CGImage from 10x10 BGRA buffer"},
        // 70,000 x 70,000 x 4 wraps in 32 bits to a size the small buffer passes.
        {"size past 32 bits", QVariantMap{{"width", 70000}, {"height", 70000}, {"bgra", pixels}}, failed,
         "Could not build CGImage from 70000x70000 BGRA buffer"},
        {"size past 64 bits", QVariantMap{{"width", qlonglong(1) << 40}, {"height", qlonglong(1) << 40}, {"bgra", pixels}},
         failed, "Could not build CGImage from 1099511627776x1099511627776 BGRA buffer"},
    };
    ChannelPair channel;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MethodResult result = channel.call("recognize", c.arguments);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, c.code);
        EXPECT_EQ(result.errorMessage, c.message);
        EXPECT_FALSE(result.errorDetails.isValid());
    }
}

// The buffer length is a minimum: 399 bytes fail for a 10x10 page in the test above, while 1000
// bytes after the last row do no harm here. The number among the language codes must not fail the
// call either.
TEST(VisionOcrChannelTest, ExtraBytesAreIgnoredAndLanguagesOfTheWrongTypeToo)
{
    ChannelPair channel;
    const Drawn drawn = drawText(QStringLiteral("Quiet river"), QStringLiteral("DejaVu Sans"), 40);
    QVariantMap request = requestFor(drawn.image, QVariantList{"en", 3});
    request["bgra"] = request["bgra"].toByteArray() + QByteArray(1000, '\x7f');
    const MethodResult result = channel.call("recognize", request);
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    ASSERT_EQ(result.value.toList().size(), 1);
    EXPECT_EQ(result.value.toList().first().toMap().value("text").toString(), QStringLiteral("Quiet river"));
}

TEST(VisionOcrChannelTest, TwoCallsAtOnceAreEachAnsweredOnce)
{
    ChannelPair channel;
    const Drawn first = drawText(QStringLiteral("First page"), QStringLiteral("DejaVu Sans"), 40);
    const Drawn second = drawText(QStringLiteral("Second page"), QStringLiteral("DejaVu Sans"), 40);
    int answers[2] = {0, 0};
    QString texts[2];
    // The lambda is a coroutine, so its captures are reached through the closure object after each
    // suspension. It must therefore stay a named local that outlives both tasks; calling a
    // temporary lambda would leave them dangling.
    auto ask = [&](int index, QVariantMap request) -> QCoro::Task<> {
        const MethodResult result = co_await channel.app.invokeMethod(QStringLiteral("recognize"), request);
        ++answers[index];
        const QVariantList lines = result.value.toList();
        // An empty result leaves the text empty, so the comparison at the end fails cleanly
        // instead of first() being called on an empty list.
        if (!lines.isEmpty())
            texts[index] = lines.first().toMap().value("text").toString();
    };
    const QVariantMap firstRequest = requestFor(first.image, QStringList{"en"});
    const QVariantMap secondRequest = requestFor(second.image, QStringList{"en"});
    // A QCoro task starts running when it is called, so both requests are issued before the event
    // loop below gets to run.
    auto a = ask(0, firstRequest);
    auto b = ask(1, secondRequest);
    QTRY_VERIFY_WITH_TIMEOUT(answers[0] == 1 && answers[1] == 1, 60000);
    // The counters already read 1 here. Draining the pool and then the event queue gives a second,
    // late answer the chance to raise one of them before the final checks.
    TesseractRecognizer::shared().pool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers[0], 1);
    EXPECT_EQ(answers[1], 1);
    EXPECT_EQ(texts[0], QStringLiteral("First page"));
    EXPECT_EQ(texts[1], QStringLiteral("Second page"));
}

TEST(VisionOcrChannelTest, AWindowClosedWhileItsCallRunsGetsNoAnswer)
{
    // On the heap so that the test can destroy it in the middle of the call.
    auto *window = new SubHostWindow();
    const Drawn drawn = drawText(QStringLiteral("Closing time"), QStringLiteral("DejaVu Sans"), 40);
    std::optional<MethodResult::Kind> received;
    auto task = askInto(window->appVisionOcrChannel(), requestFor(drawn.image), &received);
    // Let the call reach the host and start on the pool, then the window goes.
    QThreadPool &pool = TesseractRecognizer::shared().pool();
    // The count covers the whole shared pool, so it stands for this call only as long as no other
    // work is running there.
    QTRY_VERIFY_WITH_TIMEOUT(pool.activeThreadCount() > 0, 10000);
    // Without this check an answer that came before the deletion would make the rest of the test
    // meaningless.
    ASSERT_FALSE(received.has_value());
    delete window;
    // waitForDone blocks without running the event loop, so the result is finished but still
    // undelivered when the wait below starts to process events.
    pool.waitForDone();
    // The finished work resumes on the UI thread and finds its channel gone:
    // the recognised lines are dropped, not delivered.
    QTRY_VERIFY_WITH_TIMEOUT(task.isReady(), 10000);
    ASSERT_TRUE(received.has_value());
    // The await still completes, so the coroutine is not left suspended for good, but it gets
    // NotImplemented in place of the recognised lines.
    EXPECT_EQ(*received, MethodResult::Kind::NotImplemented);
}

TEST(VisionOcrChannelTest, NoHandlerWithoutRecognitionData)
{
    const QTemporaryDir empty;
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    // qgetenv returns an empty array both for an unset variable and for an empty one, so a
    // separate flag is needed to restore the right state.
    const bool had = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", empty.path().toLocal8Bit());
    TesseractRecognizer recognizer;
    // Put back before the first check, so a failure cannot leave the changed variable to later
    // tests. The recognizer keeps the folder it was constructed with, even though it is questioned
    // only afterwards.
    if (had)
        qputenv("TESSDATA_PREFIX", saved);
    else
        qunsetenv("TESSDATA_PREFIX");
    // Asked before the channel is made, so the lack of data is already known at registration and
    // no handler is set. The next test takes the opposite order.
    EXPECT_FALSE(recognizer.isAvailable());
    EXPECT_FALSE(recognizer.unavailableReason().isEmpty());

    ChannelPair channel(recognizer);
    EXPECT_FALSE(channel.host.hasHandler());
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    EXPECT_TRUE(channel.call("isAvailable").isNotImplemented());
    EXPECT_TRUE(channel.call("recognize", requestFor(image)).isNotImplemented());
}

// Starting Tesseract loads a model: making a window (its channel) must not,
// the first question does, and the answers stay those of an eager check.
TEST(VisionOcrChannelTest, TesseractStartsAtTheFirstCallNotWhenTheChannelIsMade)
{
    // Lives for the whole test because the second case holds its path; the folder would otherwise
    // be deleted before Tesseract looks into it.
    const QTemporaryDir empty;
    struct Case
    {
        const char *name;
        std::optional<QByteArray> dataFolder; // none: Tesseract's own
    };
    const Case cases[] = {{"installed data", std::nullopt}, {"empty data folder", empty.path().toLocal8Bit()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray saved = qgetenv("TESSDATA_PREFIX");
        const bool had = qEnvironmentVariableIsSet("TESSDATA_PREFIX");
        // Without a folder the variable stays as the environment has it, so the first case needs
        // English data that Tesseract can find on the machine.
        if (c.dataFolder)
            qputenv("TESSDATA_PREFIX", *c.dataFolder);
        TesseractRecognizer recognizer;
        if (had)
            qputenv("TESSDATA_PREFIX", saved);
        else
            qunsetenv("TESSDATA_PREFIX");

        ChannelPair channel(recognizer);
        // Must come before the call and before isAvailable(), as either would start the probe.
        EXPECT_FALSE(recognizer.hasProbed());
        const MethodResult answer = channel.call("isAvailable");
        EXPECT_TRUE(recognizer.hasProbed());
        // An empty optional stands for the installed data, so availability is expected in the
        // first case and not in the second.
        EXPECT_EQ(recognizer.isAvailable(), !c.dataFolder);
        if (recognizer.isAvailable()) {
            ASSERT_TRUE(answer.isSuccess());
            EXPECT_TRUE(answer.value.toBool());
        } else {
            // Here the channel was made before the data was found missing, yet the app side gets
            // the same reply as from a host with no handler at all.
            EXPECT_TRUE(answer.isNotImplemented());
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            EXPECT_TRUE(channel.call("recognize", requestFor(image)).isNotImplemented());
        }
    }
}

TEST(VisionOcrChannelTest, JapaneseLineIsMostlyRight)
{
    ChannelPair channel;
    const QString text = QStringLiteral("吾輩は猫である。名前はまだ無い。");
    const Drawn drawn = drawText(text, QStringLiteral("Noto Sans CJK JP"), 48);
    const MethodResult result = channel.call("recognize", requestFor(drawn.image, QStringList{"ja"}));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    QString recognised;
    // Lines are joined first, so a sentence split into several lines still counts in full.
    for (const QVariant &line : result.value.toList())
        recognised += line.toMap().value("text").toString();
    // Counts the characters of the sentence that occur anywhere in the result, so order is not
    // checked and a repeated one counts each time. The text has 16 characters and int(16 * 0.7) is
    // 11, so up to five may be missing.
    int right = 0;
    for (int i = 0; i < text.size(); ++i)
        if (recognised.contains(text[i]))
            ++right;
    EXPECT_GE(right, int(text.size() * 0.7)) << recognised.toStdString();
}

TEST(VisionOcrChannelTest, MixedScriptsGetOneBoxPerCharacter)
{
    ChannelPair channel;
    const Drawn drawn = drawText(QStringLiteral("東京abc"), QStringLiteral("Noto Sans CJK JP"), 48);
    const MethodResult result = channel.call("recognize", requestFor(drawn.image, QStringList{"ja", "en"}));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    ASSERT_FALSE(result.value.toList().isEmpty());
    for (const QVariant &value : result.value.toList()) {
        const QVariantMap line = value.toMap();
        const QString text = line.value("text").toString();
        SCOPED_TRACE(text.toStdString());
        // Compared with the text that was recognised, not the text that was drawn, so a misread
        // Latin letter does not fail the test but a missing box does.
        EXPECT_EQ(line.value("chars").toList().size(), graphemeCount(text));
        EXPECT_TRUE(text.contains(QStringLiteral("東京"))) << "the Japanese part";
    }
}

TEST(OcrLineBuilderTest, OneBoxPerClusterWithTheLineAsFallback)
{
    // Spans x 0.1 to 0.7 and y 0.5 to 0.6; the expected boxes below are cut to these limits or
    // fall back to them.
    const QRectF lineBox(0.1, 0.5, 0.6, 0.1);
    auto symbol = [](QString text, std::optional<QRectF> box, bool startsWord = false) {
        return OcrSymbol{std::move(text), box, startsWord};
    };
    struct Case
    {
        const char *name;
        QVector<OcrSymbol> symbols;
        QString text;
        QVector<QRectF> boxes;
    };
    // In the cut case the symbol spans x 0.05 to 0.15 and y 0.45 to 0.65, so x 0.1 to 0.15 and y
    // 0.5 to 0.6 remain. In the outside case the running x is 0.2, the right edge of "a". A word
    // start puts no space before the first symbol. Between "b", ending at 0.4, and a kanji
    // starting at 0.4 the space is kept with zero width, because the text and the boxes must stay
    // the same length.
    const Case cases[] = {
        {"no boxes at all: each takes the line's box, the running x moves to its right edge",
         {symbol("a", std::nullopt, true), symbol("b", std::nullopt)},
         "ab",
         {lineBox, lineBox}},
        {"a box wholly outside the line: zero width at the running x over the line's height",
         {symbol("a", QRectF(0.1, 0.5, 0.1, 0.1), true), symbol("b", QRectF(0.8, 0.1, 0.05, 0.05)),
          symbol("c", QRectF(0.3, 0.52, 0.1, 0.05))},
         "abc",
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.2, 0.5, 0, 0.1), QRectF(0.3, 0.52, 0.1, 0.05)}},
        {"a box reaching past the line is cut to it",
         {symbol("a", QRectF(0.05, 0.45, 0.1, 0.2), true)},
         "a",
         {QRectF(0.1, 0.5, 0.05, 0.1)}},
        {"a combining mark of its own joins its base: one cluster, one box",
         {symbol("e", QRectF(0.1, 0.5, 0.1, 0.1), true), symbol(QString::fromUtf8("\u0301"), QRectF(0.12, 0.55, 0.05, 0.05)),
          symbol("x", QRectF(0.3, 0.5, 0.1, 0.1))},
         QString::fromUtf8("e\u0301x"),
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.3, 0.5, 0.1, 0.1)}},
        {"an emoji (a surrogate pair) is one cluster",
         {symbol(QString::fromUtf8("\U0001F600"), QRectF(0.1, 0.5, 0.1, 0.1), true), symbol("!", QRectF(0.2, 0.5, 0.05, 0.1))},
         QString::fromUtf8("\U0001F600!"),
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.2, 0.5, 0.05, 0.1)}},
        {"a space between words spans their gap; none between CJK words",
         {symbol("a", QRectF(0.1, 0.5, 0.1, 0.1), true), symbol("b", QRectF(0.3, 0.5, 0.1, 0.1), true),
          symbol(QString::fromUtf8("東"), QRectF(0.4, 0.5, 0.1, 0.1), true),
          symbol(QString::fromUtf8("京"), QRectF(0.5, 0.5, 0.1, 0.1), true)},
         QString::fromUtf8("a b 東京"),
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.2, 0.5, 0.1, 0.1), QRectF(0.3, 0.5, 0.1, 0.1),
          QRectF(0.4, 0.5, 0.0, 0.1), QRectF(0.4, 0.5, 0.1, 0.1), QRectF(0.5, 0.5, 0.1, 0.1)}},
        {"no space between CJK words beyond the BMP: a rare kanji, the compatibility supplement, hentaigana",
         {symbol(QString::fromUtf8("\U00020BB7"), QRectF(0.1, 0.5, 0.1, 0.1), true),
          symbol(QString::fromUtf8("\U0002F800"), QRectF(0.2, 0.5, 0.1, 0.1), true),
          symbol(QString::fromUtf8("\U0001B001"), QRectF(0.3, 0.5, 0.1, 0.1), true),
          symbol(QString::fromUtf8("\U0001B150"), QRectF(0.4, 0.5, 0.1, 0.1), true)},
         QString::fromUtf8("\U00020BB7\U0002F800\U0001B001\U0001B150"),
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.2, 0.5, 0.1, 0.1), QRectF(0.3, 0.5, 0.1, 0.1),
          QRectF(0.4, 0.5, 0.1, 0.1)}},
        {"a space between a rare kanji and a Latin word",
         {symbol(QString::fromUtf8("\U00020BB7"), QRectF(0.1, 0.5, 0.1, 0.1), true),
          symbol("a", QRectF(0.3, 0.5, 0.1, 0.1), true)},
         QString::fromUtf8("\U00020BB7 a"),
         {QRectF(0.1, 0.5, 0.1, 0.1), QRectF(0.2, 0.5, 0.1, 0.1), QRectF(0.3, 0.5, 0.1, 0.1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QVariantMap map = OcrLineBuilder::build(OcrLine{lineBox, 0.75, c.symbols});
        EXPECT_EQ(map.value("text").toString(), c.text);
        EXPECT_DOUBLE_EQ(map.value("confidence").toDouble(), 0.75);
        const QVariantList chars = map.value("chars").toList();
        ASSERT_EQ(chars.size(), graphemeCount(c.text));
        // Also guards the indexing into the expected boxes below.
        ASSERT_EQ(chars.size(), c.boxes.size());
        for (int i = 0; i < chars.size(); ++i) {
            const QRectF box = rectOf(chars[i]);
            SCOPED_TRACE(i);
            EXPECT_NEAR(box.x(), c.boxes[i].x(), 1e-9);
            EXPECT_NEAR(box.y(), c.boxes[i].y(), 1e-9);
            EXPECT_NEAR(box.width(), c.boxes[i].width(), 1e-9);
            EXPECT_NEAR(box.height(), c.boxes[i].height(), 1e-9);
        }
    }
    // A line without symbols gives an empty map, not a map with empty text and no boxes.
    EXPECT_TRUE(OcrLineBuilder::build(OcrLine{lineBox, 0.5, {}}).isEmpty());
}

TEST(TesseractLanguagesTest, CodesMapToInstalledDataWithEnglishAlongside)
{
    const QStringList all{"eng", "jpn", "jpn_vert", "chi_sim", "chi_tra", "kor", "osd"};
    struct Case
    {
        QStringList codes;
        QStringList installed;
        QStringList names;
        QStringList dropped;
    };
    // Japanese brings its vertical data along when that is installed, and English is added at the
    // end once, even if it was also asked for. A code without installed data goes to the dropped
    // list and the rest keep working. When no code is left, the result is empty: English is not
    // used by itself.
    const Case cases[] = {
        {{"ja"}, all, {"jpn", "jpn_vert", "eng"}, {}},
        {{"zh-Hant", "en"}, all, {"chi_tra", "eng"}, {}},
        {{"zh-Hans"}, all, {"chi_sim", "eng"}, {}},
        {{"ko"}, all, {"kor", "eng"}, {}},
        {{"fr", "ja"}, {"eng", "jpn"}, {"jpn", "eng"}, {"fr"}},
        {{"ko"}, {"eng"}, {}, {"ko"}},
        {{}, all, {}, {}},
    };
    for (const Case &c : cases) {
        QStringList dropped;
        EXPECT_EQ(TesseractRecognizer::tesseractLanguages(c.codes, c.installed, &dropped), c.names) << c.codes.join(',').toStdString();
        EXPECT_EQ(dropped, c.dropped);
    }
    // A detected script maps differently from a code: Han cannot tell the two Chinese sets apart,
    // so both are used, and a script with no match in this set falls back to English alone.
    EXPECT_EQ(TesseractRecognizer::languagesForScript("Japanese", all), QStringList({"jpn", "jpn_vert", "eng"}));
    EXPECT_EQ(TesseractRecognizer::languagesForScript("Han", all), QStringList({"chi_sim", "chi_tra", "eng"}));
    EXPECT_EQ(TesseractRecognizer::languagesForScript("Hangul", all), QStringList({"kor", "eng"}));
    EXPECT_EQ(TesseractRecognizer::languagesForScript("Cyrillic", all), QStringList({"eng"}));
}

TEST(VisionOcrChannelTest, VerticalColumnsGetBoxesDownEachColumn)
{
    // Tesseract gives a vertical line's symbols no width; they share the
    // line's height instead of all collapsing onto one zero-width box.
    const QStringList columns{QStringLiteral("あいうえお"), QStringLiteral("日本語")};
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(48);
    QImage image(800, 1000, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetrics metrics(font);
    // Columns run from right to left, the first at x 700 and the second at 620. Characters are
    // drawn one at a time, 56 pixels apart for a 48 pixel font, which leaves a small gap between
    // them.
    for (int c = 0; c < columns.size(); ++c)
        for (int i = 0; i < columns[c].size(); ++i)
            painter.drawText(QPoint(700 - c * 80, 60 + metrics.ascent() + i * 56), QString(columns[c][i]));
    painter.end();

    ChannelPair channel;
    const MethodResult result = channel.call("recognize", requestFor(image, QStringList{"ja"}));
    ASSERT_TRUE(result.isSuccess()) << result.errorMessage.toStdString();
    const QVariantList lines = result.value.toList();
    ASSERT_EQ(lines.size(), 2);
    for (int l = 0; l < lines.size(); ++l) {
        const QVariantMap line = lines[l].toMap();
        SCOPED_TRACE(line.value("text").toString().toStdString());
        // Matching by index also checks the reading order: the rightmost column has to come first.
        EXPECT_EQ(line.value("text").toString(), columns[l]);
        const QVariantList chars = line.value("chars").toList();
        ASSERT_EQ(chars.size(), graphemeCount(line.value("text").toString()));
        // Above the largest possible value of 1, so the first box passes.
        double previousTop = 2;
        for (const QVariant &value : chars) {
            const QRectF box = rectOf(value);
            EXPECT_GT(box.width(), 0.0);
            EXPECT_GT(box.height(), 0.0);
            // With y growing upwards, y plus height is a box's upper edge, and it has to sink from
            // one character to the next. The check on height above rules out symbols squeezed to
            // nothing within the shared line.
            EXPECT_LT(box.bottom(), previousTop + 1e-9) << "top to bottom";
            previousTop = box.bottom();
        }
    }
}
