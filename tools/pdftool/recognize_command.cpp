/*
 * Turns a picture, or one PDF page drawn by the caller's renderer, into recognised text printed as
 * a line of JSON. run() reads the arguments, obtains a QImage, packs its pixels into a request map
 * and sends that through two linked channels in this process, then blocks until the reply is
 * there. Usage mistakes, load failures and channel errors leave through printError(), so stdout
 * carries JSON on failure too.
 */
#include "pdftool/recognize_command.h"

#include "platform/method_channel.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "core/utils/task_wait.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

using ordered_json = nlohmann::ordered_json;

void printJson(const ordered_json &value)
{
    // The replace handler writes U+FFFD for malformed UTF-8, where the default one would throw.
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

int printError(const QString &code, const QString &message)
{
    printJson({{"error", {{"code", code.toStdString()}, {"message", message.toStdString()}}}});
    return 1;
}

int recognizeUsage()
{
    return printError(QStringLiteral("USAGE"),
                      QStringLiteral("usage: quorvel-pdftool recognize IMAGE [--languages ja,en] | "
                                     "recognize --pdf FILE --page N [--password PW] [--languages ja,en]"));
}

// Copies the loosely typed reply into JSON. A key missing from a line does not stop it: absent
// text becomes "", absent confidence 0 and absent chars [].
ordered_json answerJson(const QVariantList &lines)
{
    ordered_json out = ordered_json::array();
    for (const QVariant &value : lines) {
        const QVariantMap line = value.toMap();
        ordered_json chars = ordered_json::array();
        for (const QVariant &box : line.value(QStringLiteral("chars")).toList()) {
            ordered_json numbers = ordered_json::array();
            for (const QVariant &n : box.toList())
                numbers.push_back(n.toDouble());
            chars.push_back(numbers);
        }
        out.push_back({{"text", line.value(QStringLiteral("text")).toString().toStdString()},
                       {"confidence", line.value(QStringLiteral("confidence")).toDouble()},
                       {"chars", chars}});
    }
    return out;
}

} // namespace

namespace RecognizeCommand {

int run(const QStringList &args, const PageRenderer &renderPage)
{
    QString image;
    QString pdf;
    std::optional<QString> password;
    // 0 stands for "no --page"; a page that is given must be at least 1.
    int page = 0;
    QStringList languages;
    for (int i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        const bool hasValue = i + 1 < args.size();
        // An option that is the last word has no value, misses its branch and ends in the usage
        // error.
        if (arg == QLatin1String("--languages") && hasValue) {
            // Empty entries are skipped and spaces trimmed: "ja,, en" gives "ja" and "en".
            for (const QString &code : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                languages.append(code.trimmed());
        } else if (arg == QLatin1String("--pdf") && hasValue) {
            pdf = args[++i];
        } else if (arg == QLatin1String("--page") && hasValue) {
            bool ok = false;
            page = args[++i].toInt(&ok);
            if (!ok || page < 1)
                return recognizeUsage();
        } else if (arg == QLatin1String("--password") && hasValue) {
            password = args[++i];
        } else if (!arg.startsWith(QLatin1String("--")) && image.isEmpty()) {
            // Only one plain word fits; a second finds image filled and falls through to the usage
            // error.
            image = arg;
        } else {
            return recognizeUsage();
        }
    }

    QImage picture;
    if (!pdf.isEmpty()) {
        if (!image.isEmpty() || page < 1 || !renderPage)
            return recognizeUsage();
        QString error;
        const std::optional<QImage> rendered = renderPage(pdf, page, password, &error);
        if (!rendered)
            return printError(QStringLiteral("PDF_FAILED"), error);
        picture = *rendered;
    } else {
        // --page and --password belong to PDFs, so with an image they are refused rather than
        // ignored.
        if (image.isEmpty() || page != 0 || password)
            return recognizeUsage();
        if (!picture.load(image))
            return printError(QStringLiteral("IMAGE_FAILED"), QStringLiteral("Could not read the image ") + image);
    }

    // The pixels as the PDF reader sends them: premultiplied BGRA, no row padding.
    const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Four bytes a pixel leave no gap between rows, so 200 x 100 pixels make 80000 bytes. The
    // QByteArray copies them and does not depend on bgra afterwards.
    QVariantMap request{{QStringLiteral("width"), bgra.width()},
                        {QStringLiteral("height"), bgra.height()},
                        {QStringLiteral("bgra"), QByteArray(reinterpret_cast<const char *>(bgra.constBits()),
                                                            bgra.sizeInBytes())}};
    if (!languages.isEmpty())
        request.insert(QStringLiteral("languages"), languages);

    MethodChannel host(VisionOcrChannel::channelName);
    MethodChannel app(VisionOcrChannel::channelName);
    MethodChannel::link(host, app);
    // The handler answers on host, while the request leaves from app, the other end of the link.
    VisionOcrChannel::registerHandler(host, TesseractRecognizer::shared());
    const MethodResult result = waitForTask(app.invokeMethod(QStringLiteral("recognize"), request));
    if (result.isNotImplemented())
        return printError(QStringLiteral("NOT_IMPLEMENTED"),
                          QStringLiteral("Text recognition is unavailable: ") + TesseractRecognizer::shared().unavailableReason());
    if (result.isError())
        return printError(result.errorCode, result.errorMessage);
    printJson(answerJson(result.value.toList()));
    return 0;
}

} // namespace RecognizeCommand
