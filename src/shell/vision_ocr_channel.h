#pragma once

#include "platform/method_channel.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>

class TesseractRecognizer;

// The host's handler of "quorvel/vision_ocr" on every window: "isAvailable"
// and "recognize" (a page image as BGRA bytes in, text lines with one box
// per character out). Holds no state of its own; the work runs on the
// recogniser's pool and every call is answered once, on the UI thread.
namespace VisionOcrChannel {

inline const QString channelName = QStringLiteral("quorvel/vision_ocr");
inline const QString invalidArgumentsMessage = QStringLiteral("recognize expects width, height and bgra bytes");

// A checked "recognize" argument.
struct Request
{
    qint64 width = 0;
    qint64 height = 0;
    QString widthText; // as given, for the messages
    QString heightText;
    QByteArray bgra;
    QStringList languages; // empty: the page's script chooses
};

// The argument checked as the channel does on the UI thread; nullopt means
// "INVALID_ARGUMENTS".
std::optional<Request> parseRequest(const QVariant &arguments);

// Installs the handler on the host's end. Without recognition data every
// call is answered "not implemented": at once by no handler when the
// recogniser already knows, else by the handler after its first call found
// out (on the recogniser's pool).
void registerHandler(MethodChannel &channel, TesseractRecognizer &recognizer);

// The image over the caller's bytes without a copy (alpha premultiplied,
// B G R A in memory); nullopt with error set ("Could not build CGImage
// from W x H BGRA buffer") for a size below 1 or a short buffer.
std::optional<QImage> makeImage(const QByteArray &bgra, qint64 width, qint64 height, QString *error);

// The work of one call, on the calling thread: the answer list or "OCR_FAILED".
MethodResult recognize(TesseractRecognizer &recognizer, const Request &request);

} // namespace VisionOcrChannel
