/*
 * Reads title, author, language and similar fields from an EPUB's package document with regular
 * expressions, and finds, encodes and saves covers of EPUB and PDF files. Both EPUB paths open the
 * archive from the bytes and reach the package through META-INF/container.xml; the metadata path
 * may also sample pages to tell the Chinese scripts apart. Breaking the archive limits sets
 * overLimits, while other archive errors give an empty result and a log line.
 * _extractAndSaveCover() joins the cover steps and writes cover.png beside the book file, with the
 * PDF work on worker threads.
 */
#include "features/books/book_metadata_extractor.h"

#include "core/utils/log_categories.h"
#include "features/books/epub_sanitizer.h"
#include "epub/images/epub_image_decoder.h"
#include "language/language_detector.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_engine_binding.h"
#include "epub/zip_archive_reader.h"
#include "core/utils/write_failure_error.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <exception>

namespace {

constexpr int kSampleCharacters = 20000;

QString decodeLossy(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes); // malformed sequences become U+FFFD
}

// The first entry whose name in lower case is `lowerName`.
const ZipEntryInfo *findEntry(const ZipArchiveReader &archive, const QString &lowerName)
{
    // The caller must pass lowerName already in lower case, as only the entry's side is converted.
    // The pointer leads into the archive's entry list, so it must not outlive the archive.
    for (const ZipEntryInfo &entry : archive.entries()) {
        if (!entry.isDirectory && entry.name.toLower() == lowerName)
            return &entry;
    }
    return nullptr;
}

// The character references of XML text: the five named ones and numeric
// ones. Anything else stays as written.
QString decodeXmlText(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos);"));
    QString out;
    qsizetype last = 0;
    // The text between matches is copied as it is, and replaced text is not scanned again, so
    // "&amp;lt;" ends as "&lt;" and not as "<".
    for (auto it = reference.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const uint code = hex ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
            // Zero, surrogates and values above U+10FFFF are not valid characters in XML, so such
            // a reference is copied as written: "&#x41;" becomes "A", but "&#xD800;" stays.
            if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
                const char32_t c = code;
                out += QString::fromUcs4(&c, 1);
            } else {
                out += m.captured(0);
            }
        } else if (name == QLatin1String("amp")) {
            out += QLatin1Char('&');
        } else if (name == QLatin1String("lt")) {
            out += QLatin1Char('<');
        } else if (name == QLatin1String("gt")) {
            out += QLatin1Char('>');
        } else if (name == QLatin1String("quot")) {
            out += QLatin1Char('"');
        } else {
            out += QLatin1Char('\'');
        }
    }
    return out + text.mid(last);
}

// Takes the first element of that name, with or without the "dc:" prefix, whose content holds no
// nested tag. If that content is blank the answer is none, and later elements are not tried.
std::optional<QString> firstField(const QString &opf, const QString &tag)
{
    const QRegularExpression pattern(
        QStringLiteral("<(?:dc:)?%1[^>]*>([^<]*)</(?:dc:)?%1>").arg(QRegularExpression::escape(tag)),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(opf);
    if (!match.hasMatch())
        return std::nullopt;
    // "Harper &amp; Brothers" is the text "Harper & Brothers".
    const QString value = decodeXmlText(match.captured(1)).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Attributes of one start tag, names in lower case; values as written.
QHash<QString, QString> attributesOf(const QString &tag)
{
    static const QRegularExpression attribute(QStringLiteral(R"re((?:^|\s)([\w:-]+)=(?:"([^"]*)"|'([^']*)'))re"));
    QHash<QString, QString> out;
    for (auto it = attribute.globalMatch(tag); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1).toLower();
        // The first of two equal names wins. Group 2 starts at -1 when the value stood in single
        // quotes, which tells that case apart from an empty value in double quotes.
        if (!out.contains(name))
            out.insert(name, m.capturedStart(2) >= 0 ? m.captured(2) : m.captured(3));
    }
    return out;
}

bool isImageKey(const QString &key)
{
    // Expects a key already in lower case: "images/a.jpg" passes, "images/a.JPG" would not.
    const int dot = key.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    static const QStringList extensions = {"jpg", "jpeg", "png", "gif", "webp", "bmp"};
    return extensions.contains(key.mid(dot + 1));
}

QString stemOf(const QString &key)
{
    // The folder does not count: "oebps/images/cover.jpg" gives "cover", but "covers/front.png"
    // gives "front". Without a slash lastIndexOf() is -1, so mid(0) takes the whole key.
    const QString base = key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? base : base.left(dot);
}

} // namespace

EpubPathMap EpubPathMap::build(const ZipArchiveReader &archive)
{
    EpubPathMap map;
    for (const ZipEntryInfo &entry : archive.entries()) {
        if (entry.isDirectory)
            continue;
        const QString key = normalizePath(entry.name).toLower();
        // Keys are normalised and in lower case, so two entries can share one. The key keeps its
        // first place in the list, but its index is overwritten, so the last such entry is the one
        // that gets read.
        if (!map.entryIndex.contains(key))
            map.keys.append(key);
        map.entryIndex.insert(key, entry.index);
    }
    return map;
}

EpubMetadata extractEpubMetadataFallback(const QByteArray &bytes, const ArchiveLimits &limits)
{
    EpubMetadata metadata;
    try {
        ZipArchiveReader archive(bytes, limits);
        const ZipEntryInfo *container = findEntry(archive, QStringLiteral("meta-inf/container.xml"));
        if (!container)
            return metadata;
        static const QRegularExpression fullPath(QStringLiteral(R"(full-path\s*=\s*['"]([^'"]+)['"])"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = fullPath.match(decodeLossy(archive.read(container->index)));
        if (!match.hasMatch())
            return metadata;
        const ZipEntryInfo *package = findEntry(archive, match.captured(1).toLower());
        if (!package)
            return metadata;
        const QString opf = decodeLossy(archive.read(package->index));

        metadata.title = firstField(opf, QStringLiteral("title"));
        metadata.author = firstField(opf, QStringLiteral("creator"));
        // With a missing or unclear language this reads pages of the book and can break the
        // archive limits. The catch below then returns a fresh result, so the title and author
        // read so far are dropped with it.
        metadata.language = _refineChineseLanguage(firstField(opf, QStringLiteral("language")), archive);
        metadata.description = firstField(opf, QStringLiteral("description"));
        metadata.publisher = firstField(opf, QStringLiteral("publisher"));
        metadata.publishDate = firstField(opf, QStringLiteral("date"));
        return metadata;
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("EPUB metadata fallback extraction failed: ")
                + QString::fromUtf8(error.what());
        EpubMetadata empty;
        // dynamic_cast on a pointer gives null for other errors, so the flag marks only a book
        // that broke the limits.
        empty.overLimits = dynamic_cast<const ArchiveLimitError *>(&error) != nullptr;
        return empty;
    }
}

// Settles on zh-Hant or zh-Hans, or returns the language as declared. Clear tags decide without
// reading pages: "zh_TW" becomes "zh-tw" and gives zh-Hant, while "en" comes back untouched. A
// missing or blank tag, "zh" and "chinese" are decided by a sample of the text, and if its script
// stays unknown the input is returned.
std::optional<QString> _refineChineseLanguage(const std::optional<QString> &language, ZipArchiveReader &archive)
{
    std::optional<QString> n;
    if (language)
        n = language->trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    if (n) {
        if (n->contains(QLatin1String("hant")) || *n == QLatin1String("zh-tw") || *n == QLatin1String("zh-hk")
            || *n == QLatin1String("zh-mo"))
            return QStringLiteral("zh-Hant");
        if (n->contains(QLatin1String("hans")) || *n == QLatin1String("zh-cn") || *n == QLatin1String("zh-sg"))
            return QStringLiteral("zh-Hans");
        if (!n->isEmpty() && *n != QLatin1String("zh") && *n != QLatin1String("chinese"))
            return language;
    }
    switch (detectChineseScript(_sampleEpubText(archive))) {
    case ChineseScript::traditional:
        return QStringLiteral("zh-Hant");
    case ChineseScript::simplified:
        return QStringLiteral("zh-Hans");
    case ChineseScript::unknown:
        break;
    }
    return language;
}

QString _sampleEpubText(ZipArchiveReader &archive)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString sample;
    for (const ZipEntryInfo &entry : archive.entries()) {
        // The limit is tested before an entry, not within it, so the last page is added whole: at
        // 19,999 characters, a page of 50,000 more gives 69,999.
        if (sample.size() >= kSampleCharacters)
            break;
        const QString lower = entry.name.toLower();
        if (entry.isDirectory
            || !(lower.endsWith(QLatin1String(".html")) || lower.endsWith(QLatin1String(".xhtml"))
                 || lower.endsWith(QLatin1String(".htm"))))
            continue;
        QByteArray content;
        try {
            content = archive.read(entry.index);
        } catch (const ArchiveLimitError &) {
            throw; // over the caps is the whole book's answer
        } catch (const ArchiveError &) {
            continue; // an entry that fails to inflate is skipped
        }
        QString text = decodeLossy(content);
        // The space keeps words of neighbouring elements apart. Only the tags go; text inside
        // style or script elements stays in the sample.
        text.replace(tag, QStringLiteral(" "));
        if (!text.isEmpty())
            sample += text;
    }
    return sample;
}

std::optional<QString> _findCoverHrefInOpf(ZipArchiveReader &archive, const EpubPathMap &paths)
{
    try {
        const ZipEntryInfo *container = findEntry(archive, QStringLiteral("meta-inf/container.xml"));
        if (!container)
            return std::nullopt;
        static const QRegularExpression fullPath(QStringLiteral(R"(full-path=['"]([^'"]+)['"])"),
                                                 QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = fullPath.match(decodeLossy(archive.read(container->index)));
        if (!match.hasMatch())
            return std::nullopt;
        const QString packagePath = match.captured(1);
        const auto package = paths.entryIndex.constFind(normalizePath(packagePath).toLower());
        if (package == paths.entryIndex.constEnd())
            return std::nullopt;
        const QString opf = decodeLossy(archive.read(*package));
        // An href in the package is relative to the package's folder: "OEBPS/content.opf" gives
        // "OEBPS/". Without a slash lastIndexOf() is -1, so left(0) gives an empty folder and the
        // href stands alone.
        const QString folder = packagePath.left(packagePath.lastIndexOf(QLatin1Char('/')) + 1);

        // EPUB 3: the manifest item with the "cover-image" property.
        static const QRegularExpression coverItem(
            QStringLiteral(R"(<item\b[^>]*properties=["'][^"']*\bcover-image\b[^"']*["'][^>]*>)"),
            QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression href(QStringLiteral(R"(\bhref=["']([^"']+)["'])"),
                                             QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch item3 = coverItem.match(opf);
        if (item3.hasMatch()) {
            const QRegularExpressionMatch h = href.match(item3.captured(0));
            if (h.hasMatch())
                return folder + h.captured(1);
        }

        // EPUB 2: <meta name="cover" content="ITEM-ID"/> and that item.
        static const QRegularExpression metaTag(QStringLiteral(R"(<meta\b[^>]*>)"),
                                                QRegularExpression::CaseInsensitiveOption);
        std::optional<QString> coverId;
        for (auto it = metaTag.globalMatch(opf); it.hasNext() && !coverId;) {
            // mid(5) cuts off "<meta", leaving the attributes. The order of name and content in
            // the tag does not matter this way, as it would in a single pattern.
            const QHash<QString, QString> attributes = attributesOf(it.next().captured(0).mid(5));
            if (attributes.value(QStringLiteral("name")).compare(QLatin1String("cover"), Qt::CaseInsensitive) == 0
                && attributes.contains(QStringLiteral("content")))
                coverId = attributes.value(QStringLiteral("content"));
        }
        if (!coverId)
            return std::nullopt;
        static const QRegularExpression itemTag(QStringLiteral(R"(<item\b[^>]*>)"),
                                                QRegularExpression::CaseInsensitiveOption);
        for (auto it = itemTag.globalMatch(opf); it.hasNext();) {
            const QHash<QString, QString> attributes = attributesOf(it.next().captured(0).mid(5));
            // The id is compared with case, and an item without an href is passed over.
            if (attributes.value(QStringLiteral("id")) == *coverId && attributes.contains(QStringLiteral("href")))
                return folder + attributes.value(QStringLiteral("href"));
        }
        return std::nullopt;
    } catch (const ArchiveLimitError &) {
        throw; // the caller reports the book as over the caps
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

EpubCover extractEpubCoverBytes(const QByteArray &bytes, const ArchiveLimits &limits)
{
    EpubCover cover;
    try {
        ZipArchiveReader archive(bytes, limits);
        const EpubPathMap paths = EpubPathMap::build(archive);
        QStringList candidates;
        for (const QString &key : paths.keys) {
            if (isImageKey(key))
                candidates.append(key);
        }

        // The choice falls through five steps and ends at the first hit: an image named exactly
        // "cover", the file the package declares, a JPEG with "cover" anywhere in its path, any
        // image with it, and the first image. Given "a.png", "backcover.png" and "mycover.jpg"
        // with nothing declared, "mycover.jpg" wins in the third step although "backcover.png"
        // comes earlier.
        std::optional<QString> chosen;
        for (const QString &key : candidates) {
            if (stemOf(key) == QLatin1String("cover")) {
                chosen = key;
                break;
            }
        }
        if (!chosen) {
            if (const auto declared = _findCoverHrefInOpf(archive, paths)) {
                const QString key = normalizePath(*declared).toLower();
                // The declared file need not have an image extension, but it must be in the
                // archive; otherwise the guesses below go on.
                if (paths.entryIndex.contains(key))
                    chosen = key;
            }
        }
        if (!chosen) {
            for (const QString &key : candidates) {
                if (key.contains(QLatin1String("cover"))
                    && (key.endsWith(QLatin1String(".jpg")) || key.endsWith(QLatin1String(".jpeg")))) {
                    chosen = key;
                    break;
                }
            }
        }
        if (!chosen) {
            for (const QString &key : candidates) {
                if (key.contains(QLatin1String("cover"))) {
                    chosen = key;
                    break;
                }
            }
        }
        if (!chosen && !candidates.isEmpty())
            chosen = candidates.first();
        if (!chosen)
            return cover;

        const qint64 index = paths.entryIndex.value(*chosen);
        cover.bytes = archive.read(index);
        // The chosen key is normalised and in lower case, so the name as the archive spells it is
        // looked up by index.
        for (const ZipEntryInfo &entry : archive.entries()) {
            if (entry.index == index)
                cover.entry = entry.name;
        }
        return cover;
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("EPUB cover extraction failed: ")
                + QString::fromUtf8(error.what());
        EpubCover none;
        none.overLimits = dynamic_cast<const ArchiveLimitError *>(&error) != nullptr;
        return none;
    }
}

QByteArray _encodeBgraPixelsAsPng(int width, int height, const QByteArray &bgra)
{
    // The buffer must hold exactly four bytes a pixel, or the loop would read past its end: 2 by 3
    // pixels need 24. Widening to qsizetype first keeps the product from overflowing an int.
    if (width <= 0 || height <= 0 || bgra.size() != qsizetype(width) * height * 4)
        return {};
    QImage image(width, height, QImage::Format_ARGB32);
    if (image.isNull())
        return {};
    const auto *in = reinterpret_cast<const uchar *>(bgra.constData());
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // The input runs blue, green, red, alpha while qRgba() takes red first, hence the indices
        // 2, 1, 0, 3.
        for (int x = 0; x < width; ++x, in += 4)
            line[x] = qRgba(in[2], in[1], in[0], in[3]);
    }
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return {};
    return png;
}

// Answers the page as PNG bytes, or none when the picture or its encoding comes out empty. A
// worker draws the page, the pixels are packed here as BGRA without line padding, and a second
// worker encodes them. That worker captures the buffer by value, so it does not depend on the
// coroutine's locals.
QCoro::Task<std::optional<QByteArray>> _renderPdfCoverPngBytes(PdfEngine &engine, int pageIndex)
{
    // The engine renders on a worker; the caller holds it until this task ends.
    QFuture<QImage> rendering = QtConcurrent::run([&engine, pageIndex] {
        return engine.renderPage(pageIndex, kPdfCoverWidth, kPdfCoverMaxHeight);
    });
    QImage image = co_await rendering;
    if (image.isNull())
        co_return std::nullopt;
    // The loop below reads each pixel as a QRgb, so a picture in another format has to be
    // converted first.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const int width = image.width();
    const int height = image.height();
    QByteArray pixels(qsizetype(width) * height * 4, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(pixels.data());
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x, out += 4) {
            out[0] = uchar(qBlue(line[x]));
            out[1] = uchar(qGreen(line[x]));
            out[2] = uchar(qRed(line[x]));
            out[3] = uchar(qAlpha(line[x]));
        }
    }
    image = QImage(); // the engine's picture is released before the encoding
    // A named future: GCC 12 mis-handles temporaries inside a co_await expression.
    QFuture<QByteArray> encoding =
        QtConcurrent::run([width, height, pixels] { return _encodeBgraPixelsAsPng(width, height, pixels); });
    const QByteArray png = co_await encoding;
    if (png.isEmpty())
        co_return std::nullopt;
    co_return png;
}

namespace {

bool writeCoverFile(const QString &path, const QByteArray &png)
{
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed write
    // leaves an earlier cover as it was. Failure is reported by the exception alone; the result is
    // not false in any case.
    QSaveFile file(path);
    // Unbuffered: through the buffer a full disk would surface only in
    // commit(), which lets it pass and leaves an empty cover.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(png) != png.size() || !file.commit())
        throw WriteFailureError::atPath(path, QStringLiteral("cannot write %1: %2")
                                                  .arg(path, WriteFailure::fileErrorText(file, errno)));
    return true;
}

} // namespace

// Answers the saved cover's path or none. An EPUB is read from bytes, whereas a PDF is opened from
// filePath and bytes goes unread. Another format, an archive without a cover or a PDF without
// pages gives none with no log line, because only a recorded failure is logged at the end.
QCoro::Task<std::optional<QString>> _extractAndSaveCover(QByteArray bytes, QString filePath, QString format,
                                                         PdfEngineBinding *engineBinding)
{
    const QString coverPath = QFileInfo(filePath).dir().filePath(QStringLiteral("cover.png"));
    const QString kind = format.toLower();
    std::optional<QString> result;
    QString failure;
    if (kind == QLatin1String("epub")) {
        try {
            // This call catches and logs its own archive errors and then returns no bytes, so the
            // catch below serves the decoding, encoding and writing.
            const EpubCover cover = extractEpubCoverBytes(bytes);
            if (cover.bytes) {
                const std::optional<QImage> image = EpubImageDecoder::_decodeWithToolkit(*cover.bytes);
                if (image) {
                    QByteArray png;
                    QBuffer buffer(&png);
                    if (!buffer.open(QIODevice::WriteOnly) || !image->save(&buffer, "PNG"))
                        throw std::runtime_error("cannot encode the cover as PNG");
                    writeCoverFile(coverPath, png);
                    result = coverPath;
                }
            }
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    } else if (kind == QLatin1String("pdf")) {
        bool ready = true;
        // A null binding skips this step, and the engine is opened directly.
        if (engineBinding && !engineBinding->isInitialized()) {
            // No co_await inside a catch block (GCC 12): note the failure and go on outside.
            try {
                co_await engineBinding->init();
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
                ready = false;
            }
        }
        if (ready) {
            PdfEngine engine;
            if (!engine.open(filePath)) {
                failure = engine.errorString();
            } else if (engine.pageCount() > 0) {
                std::optional<QByteArray> png;
                try {
                    png = co_await _renderPdfCoverPngBytes(engine, 0);
                } catch (const std::exception &error) {
                    failure = QString::fromUtf8(error.what());
                }
                if (png) {
                    try {
                        writeCoverFile(coverPath, *png);
                        result = coverPath;
                    } catch (const std::exception &error) {
                        failure = QString::fromUtf8(error.what());
                    }
                }
            }
            // Closed only after the page task has ended, since its worker draws with this engine.
            engine.close();
        }
    }
    if (!failure.isEmpty()) {
        qCWarning(lcLibrary).noquote() << "Failed to extract and save cover for format " + format + ": " + failure;
        co_return std::nullopt;
    }
    co_return result;
}
