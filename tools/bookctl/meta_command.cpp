// quorvel-bookctl meta FILE [--cover OUT.png]: prints a book's catalogue
// fields and the archive entry of its cover; writes the cover as PNG when
// asked (an EPUB's cover image, a PDF's first page 400 pixels wide).

#include "bookctl/bookctl_command.h"

#include "features/books/book_metadata_extractor.h"
#include "epub/images/epub_image_decoder.h"
#include "pdf/pdf_engine.h"
#include "epub/zip_archive_reader.h"
#include "core/utils/task_wait.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <qcoro/qcorotask.h>

namespace {

// Reads a book file from disk, without a library, and prints its metadata as one JSON object,
// optionally saving the cover as PNG. runMeta loads the whole file and takes a PDF or an EPUB
// path; both fill the same keys and may leave PNG bytes in coverPng. The shared end then writes
// those bytes through writeBytes and prints the JSON last, so a failed write gives an error and no
// metadata.
nlohmann::ordered_json valueOf(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

bool writeBytes(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(). If opening or
    // writing fails, the chain stops before commit() and a file already at the path keeps its
    // content.
    QSaveFile out(path);
    // Unbuffered: through the buffer a full disk would surface only in
    // commit(), which lets it pass and leaves an empty file.
    if (out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    *error = bookctl::fileWriteFailureText(path, out.errorString());
    return false;
}

} // namespace

int runMeta(const QStringList &words)
{
    QStringList args = words;
    const QString coverOut = bookctl::takeOption(args, QStringLiteral("--cover"));
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 1)
        return 2;
    const QString path = args.at(0);
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return bookctl::fail(QStringLiteral("Cannot read %1: %2").arg(path, in.errorString()));
    const QByteArray bytes = in.readAll();

    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    std::optional<QByteArray> coverPng;
    // Either sign is enough: a PDF under another name is known by its first bytes, and a file
    // named .pdf without them still takes this path and is reported as an unreadable PDF.
    const bool isPdf = bytes.startsWith("%PDF-") || path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    if (isPdf) {
        PdfEngine engine;
        if (!engine.openBytes(bytes))
            return bookctl::fail(QStringLiteral("Not a readable PDF: ") + engine.errorString());
        // No catalogue fields are read from a PDF; the keys are set to null so the object has the
        // same shape as an EPUB's.
        for (const char *key : {"title", "author", "language", "description", "publisher", "publishDate", "coverEntry"})
            json[key] = nullptr;
        if (!coverOut.isEmpty() && engine.pageCount() > 0)
            coverPng = waitForTask(_renderPdfCoverPngBytes(engine, 0));
    } else {
        try {
            // Opened just for its exceptions, which carry the reason an archive cannot be read.
            // The extractors below work from the bytes again and report exceeded limits through a
            // flag.
            ZipArchiveReader probe(bytes);
        } catch (const ArchiveLimitError &error) {
            return bookctl::fail(QStringLiteral("Archive over the limits: ") + QString::fromUtf8(error.what()));
        } catch (const ArchiveError &error) {
            return bookctl::fail(QStringLiteral("Not a readable EPUB archive: ") + QString::fromUtf8(error.what()));
        }
        const EpubMetadata meta = extractEpubMetadataFallback(bytes);
        const EpubCover cover = extractEpubCoverBytes(bytes);
        if (meta.overLimits || cover.overLimits)
            return bookctl::fail(QStringLiteral("Archive over the limits"));
        json["title"] = valueOf(meta.title);
        json["author"] = valueOf(meta.author);
        json["language"] = valueOf(meta.language);
        json["description"] = valueOf(meta.description);
        json["publisher"] = valueOf(meta.publisher);
        json["publishDate"] = valueOf(meta.publishDate);
        json["coverEntry"] = cover.bytes ? nlohmann::ordered_json(cover.entry.toStdString()) : nullptr;
        if (!coverOut.isEmpty() && cover.bytes) {
            // An image that does not decode leaves coverPng empty, which is not an error: the
            // metadata is still printed, with "cover" null and exit code 0.
            if (const std::optional<QImage> image = EpubImageDecoder::_decodeWithToolkit(*cover.bytes)) {
                QByteArray png;
                QBuffer buffer(&png);
                if (buffer.open(QIODevice::WriteOnly) && image->save(&buffer, "PNG"))
                    coverPng = png;
            }
        }
    }
    // The "cover" key appears only when --cover was given, so its absence differs from a null.
    if (!coverOut.isEmpty()) {
        // Where the cover went, or null when the book has none that decodes.
        json["cover"] = nullptr;
        if (coverPng) {
            QString error;
            if (!writeBytes(coverOut, *coverPng, &error))
                return bookctl::fail(error);
            json["cover"] = coverOut.toStdString();
        }
    }
    bookctl::printJson(json);
    return 0;
}
