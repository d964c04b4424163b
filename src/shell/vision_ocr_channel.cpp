#include "shell/vision_ocr_channel.h"

#include "shell/tesseract_recognizer.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <limits>

namespace {

// "width" and "height" must be integers: a double is refused even when whole.
std::optional<qint64> integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // Beyond any buffer: kept as the largest value, refused when built.
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        return qint64(unsignedValue);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

namespace VisionOcrChannel {

std::optional<Request> parseRequest(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const QVariant width = map.value(QStringLiteral("width"));
    const QVariant height = map.value(QStringLiteral("height"));
    const QVariant bgra = map.value(QStringLiteral("bgra"));
    const auto widthValue = integerValue(width);
    const auto heightValue = integerValue(height);
    if (!widthValue || !heightValue || bgra.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    Request request;
    request.width = *widthValue;
    request.height = *heightValue;
    request.widthText = width.toString();
    request.heightText = height.toString();
    request.bgra = bgra.toByteArray();
    const QVariant languages = map.value(QStringLiteral("languages"));
    if (languages.typeId() == QMetaType::QStringList) {
        request.languages = languages.toStringList();
    } else if (languages.typeId() == QMetaType::QVariantList) {
        QStringList list;
        bool allStrings = true;
        for (const QVariant &item : languages.toList()) {
            if (item.typeId() != QMetaType::QString) {
                allStrings = false;
                break;
            }
            list.append(item.toString());
        }
        if (allStrings)
            request.languages = list;
    }
    return request;
}

std::optional<QImage> makeImage(const QByteArray &bgra, qint64 width, qint64 height, QString *error)
{
    auto fail = [&] {
        *error = QStringLiteral("Could not build CGImage from %1x%2 BGRA buffer").arg(width).arg(height);
        return std::nullopt;
    };
    if (width < 1 || height < 1)
        return fail();
    // 64-bit, overflow-checked: in 32 bits a large size wraps and passes the
    // check over a short buffer.
    qint64 needed = 0;
    if (__builtin_mul_overflow(width, height, &needed) || __builtin_mul_overflow(needed, qint64(4), &needed))
        return fail();
    if (qint64(bgra.size()) < needed || width > std::numeric_limits<int>::max() / 4
        || height > std::numeric_limits<int>::max())
        return fail();
    // Little-endian ARGB32 reads memory as B, G, R, A: the buffer as it is.
    QImage image(reinterpret_cast<const uchar *>(bgra.constData()), int(width), int(height), int(width * 4),
                 QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return fail();
    return image;
}

MethodResult recognize(TesseractRecognizer &recognizer, const Request &request)
{
    QString error;
    const std::optional<QImage> image = makeImage(request.bgra, request.width, request.height, &error);
    if (!image) {
        // The message names the sizes as the caller gave them.
        error = QStringLiteral("Could not build CGImage from %1x%2 BGRA buffer").arg(request.widthText, request.heightText);
        return MethodResult::error(QStringLiteral("OCR_FAILED"), error);
    }
    TesseractRecognizer::Outcome outcome = recognizer.recognize(*image, request.languages);
    if (outcome.error)
        return MethodResult::error(QStringLiteral("OCR_FAILED"), *outcome.error);
    return MethodResult::success(outcome.lines);
}

void registerHandler(MethodChannel &channel, TesseractRecognizer &recognizer)
{
    // Whether Tesseract starts is asked at the first call, on the
    // recogniser's pool, so that making a window does not load a model.
    if (recognizer.hasProbed() && !recognizer.isAvailable()) {
        channel.setMethodCallHandler({});
        return;
    }
    QPointer<MethodChannel> host(&channel);
    QPointer<TesseractRecognizer> worker(&recognizer);
    channel.setMethodCallHandler([host, worker](MethodCall call) -> QCoro::Task<MethodResult> {
        if (!worker)
            co_return MethodResult::notImplemented();
        if (!worker->hasProbed()) {
            TesseractRecognizer *probing = worker.data();
            co_await QtConcurrent::run(&probing->pool(), [probing] { probing->isAvailable(); });
            if (!host || !worker)
                co_return MethodResult::notImplemented();
        }
        // Without recognition data the channel answers as if it had no handler.
        if (!worker->isAvailable())
            co_return MethodResult::notImplemented();
        if (call.method == QLatin1String("isAvailable"))
            co_return MethodResult::success(true);
        if (call.method != QLatin1String("recognize") || !worker)
            co_return MethodResult::notImplemented();
        const std::optional<Request> parsed = parseRequest(call.arguments);
        if (!parsed)
            co_return MethodResult::error(QStringLiteral("INVALID_ARGUMENTS"), invalidArgumentsMessage);
        const Request request = *parsed;
        TesseractRecognizer *recognizer = worker.data();
        QFuture<MethodResult> work = QtConcurrent::run(&recognizer->pool(), [recognizer, request] {
            return VisionOcrChannel::recognize(*recognizer, request);
        });
        MethodResult result = co_await work;
        if (!host) {
            // The window went while its call ran: nobody is left to answer.
            co_return MethodResult::notImplemented();
        }
        co_return result;
    });
}

} // namespace VisionOcrChannel
