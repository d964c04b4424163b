#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// quorvel-pdftool recognize: an image (a file, or a PDF page the caller
// renders) through the host's "quorvel/vision_ocr" channel, the answer
// printed as JSON:
//   [{"text", "confidence", "chars": [[x, y, w, h], …]}, …]
// or {"error": {"code", "message"}} with exit code 1.
namespace RecognizeCommand {

// Renders page (from 1) of a PDF at the size the PDF reader recognises it
// at (PdfOcrService::recognitionRenderSize) on white without annotations;
// nullopt with error set when it cannot.
using PageRenderer = std::function<std::optional<QImage>(const QString &file, int page,
                                                         const std::optional<QString> &password, QString *error)>;

// args: the words after "recognize". renderPage may be empty (no --pdf).
int run(const QStringList &args, const PageRenderer &renderPage);

} // namespace RecognizeCommand
