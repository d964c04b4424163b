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

// The longer side of a page image, as the PDF reader sends it.
constexpr int pageImageLongSide = 2600;

// Renders page (from 1) of a PDF at pageImageLongSide on white without
// annotations; nullopt with error set when it cannot.
using PageRenderer = std::function<std::optional<QImage>(const QString &file, int page,
                                                         const std::optional<QString> &password, QString *error)>;

// args: the words after "recognize". renderPage may be empty (no --pdf).
int run(const QStringList &args, const PageRenderer &renderPage);

} // namespace RecognizeCommand
