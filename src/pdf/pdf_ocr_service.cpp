/*
 * Turns pages into text with one rectangle per UTF-16 code unit, by sending rendered pixels to a
 * recogniser on a method channel and keeping the answers as JSON files. pageTextFor queues a
 * request and _drain works the queue off through _pageTextFor, which tries the stored file before
 * it renders. A fresh answer is first brought into the stored form, so _buildPageText reads both
 * alike. The awaits can outlast the object, so _drain, _pageTextFor and _recognizePage hold a
 * QPointer to it and test that before they use a member again.
 */
#include "pdf/pdf_ocr_service.h"

#include "pdf/pdf_page_source.h"
#include "platform/method_channel.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr double recognitionLongSide = 2600;

// Splits text the way _linesFromAnswer pairs it with boxes: a letter with its combining mark, or a
// surrogate pair, is one element although it takes two or more code units.
QStringList graphemeClusters(const QString &text)
{
    QStringList clusters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (end > start)
            clusters.append(text.mid(start, end - start));
        start = end;
    }
    return clusters;
}

// Takes integers as well as floating-point values. The throw makes _readCacheFile give up the
// whole file, not just the one rectangle.
double number(const ordered_json &value)
{
    if (!value.is_number())
        throw std::runtime_error("a rectangle edge is not a number");
    return value.get<double>();
}

} // namespace

// The source is kept by reference and has to outlive the service; the channel is held by a
// QPointer and may go away first.
PdfOcrService::PdfOcrService(PdfPageSource &source, QString cacheFolder, LanguageProvider language,
                             MethodChannel *channel, QObject *parent)
    : QObject(parent)
    , _source(source)
    , _cacheFolder(std::move(cacheFolder))
    , _language(std::move(language))
    , _channel(channel)
    , _unavailable(channel == nullptr)
{
}

// Gives each waiting request an empty answer, because a QPromise destroyed unfinished cancels its
// future and leaves the awaiting caller no result to read. The request being worked on has already
// left the queue; _drain answers it when its await returns.
PdfOcrService::~PdfOcrService()
{
    for (Request &request : _queue) {
        request.promise->addResult(std::nullopt);
        request.promise->finish();
    }
}

QString PdfOcrService::cacheFolderFor(const QString &pdfFilePath)
{
    return QFileInfo(pdfFilePath).dir().filePath(QStringLiteral("ocr"));
}

QSize PdfOcrService::recognitionRenderSize(double widthPoints, double heightPoints)
{
    const double longer = std::max(widthPoints, heightPoints);
    // A page of 595 by 842 points is scaled by 2600 / 842, about 3.09, to 1837 by 2600 pixels. A
    // 200-point page stops at the factor 6 and gets 1200 pixels; a page without size ends up as 1
    // by 1.
    const double scale = longer > 0 ? std::clamp(recognitionLongSide / longer, 0.25, 6.0) : 1.0;
    return QSize(std::max(1, int(std::lround(widthPoints * scale))), std::max(1, int(std::lround(heightPoints * scale))));
}

QString PdfOcrService::cacheFilePath(int pageNumber) const
{
    return QDir(_cacheFolder).filePath(QStringLiteral("page_%1.json").arg(pageNumber));
}

// Matches bare language codes in either case. For any other code the result is empty, and
// _recognizePage then sends no language list at all.
std::optional<QStringList> PdfOcrService::_recognitionLanguages(const std::optional<QString> &bookLanguage)
{
    if (!bookLanguage)
        return std::nullopt;
    const QString code = bookLanguage->toLower();
    if (code == QLatin1String("zh"))
        return QStringList{QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en")};
    if (code == QLatin1String("ja"))
        return QStringList{QStringLiteral("ja"), QStringLiteral("en")};
    if (code == QLatin1String("ko"))
        return QStringList{QStringLiteral("ko"), QStringLiteral("en")};
    if (code == QLatin1String("en"))
        return QStringList{QStringLiteral("en")};
    return std::nullopt;
}

QCoro::Task<std::optional<PdfPageText>> PdfOcrService::pageTextFor(int pageNumber, std::function<bool()> stillWanted)
{
    auto promise = std::make_shared<QPromise<std::optional<PdfPageText>>>();
    promise->start();
    QFuture<std::optional<PdfPageText>> future = promise->future();
    _queue.push_back(Request{pageNumber, std::move(stillWanted), promise});
    // A QCoro task starts running at once, so with a stored file _drain may have answered before
    // this call returns; the future was taken beforehand and holds the result either way. While a
    // run is active, its loop picks the new request up.
    if (!_draining)
        (void)_drain();
    co_return co_await future;
}

QCoro::Task<> PdfOcrService::_drain()
{
    QPointer<PdfOcrService> self(this);
    // Set before the first await, so a request that arrives during it joins this run and does not
    // start a second one.
    _draining = true;
    while (!_queue.empty()) {
        Request request = std::move(_queue.front());
        _queue.pop_front();
        std::optional<PdfPageText> text;
        // A page the reader has paged past: its load is gone, nobody reads
        // the answer, and recognising it would hold up the page in view.
        if (!request.stillWanted || request.stillWanted()) {
            // Failures are caught per request: an exception leaving the loop would keep _draining
            // set, and no later request would be served.
            try {
                text = co_await _pageTextFor(request.pageNumber);
            } catch (const std::exception &error) {
                qWarning().noquote() << QStringLiteral("PdfOcrService: OCR failed for page %1: %2")
                                            .arg(request.pageNumber)
                                            .arg(QString::fromUtf8(error.what()));
                text.reset();
            } catch (...) {
                qWarning().noquote()
                    << QStringLiteral("PdfOcrService: OCR failed for page %1: unknown error").arg(request.pageNumber);
                text.reset();
            }
        }
        // The request is a local, so its caller gets an answer even if the service was destroyed
        // during the await. The queue and the flag are members and may be touched only after the
        // check below.
        request.promise->addResult(text);
        request.promise->finish();
        if (!self)
            co_return;
    }
    _draining = false;
}

std::optional<PdfPageText> PdfOcrService::_readCacheFile(int pageNumber) const
{
    QFile file(cacheFilePath(pageNumber));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    try {
        // With exceptions turned off, malformed JSON comes back as a discarded value. The catch
        // below handles text that parses but does not have the expected structure.
        const ordered_json json = ordered_json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return std::nullopt;
        const auto version = json.find("v");
        // A file of another version counts as absent, so raising formatVersion retires the stored
        // pages without deleting them by hand.
        if (version == json.end() || !version->is_number_integer() || version->get<int>() != formatVersion)
            return std::nullopt;
        return _buildPageText(pageNumber, json);
    } catch (const std::exception &) {
        // Wrong shape: recognised again and replaced.
        return std::nullopt;
    }
}

// A failure here is only logged; _pageTextFor still returns the text it has just recognised.
void PdfOcrService::_writeCacheFile(int pageNumber, const ordered_json &json) const
{
    const QString target = cacheFilePath(pageNumber);
    const QString temporary = target + QStringLiteral(".tmp");
    const auto failed = [](const QString &error) {
        qWarning().noquote() << QStringLiteral("PdfOcrService: failed to write OCR cache: ") + error;
    };
    if (!QDir().mkpath(_cacheFolder))
        return failed(QStringLiteral("could not create ") + _cacheFolder);
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return failed(file.errorString());
    // flush() is part of the test because write() may only fill a buffer; a full disk could
    // otherwise go unnoticed until after the rename.
    const bool written = file.write(text.data(), qint64(text.size())) == qint64(text.size()) && file.flush();
    const QString writeError = file.errorString();
    file.close();
    if (!written) {
        QFile::remove(temporary);
        return failed(writeError);
    }
    // rename() replaces the old file in one step, so a crash leaves either
    // file whole.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(temporary);
        return failed(QStringLiteral("could not replace ") + target);
    }
}

QCoro::Task<std::optional<PdfPageText>> PdfOcrService::_pageTextFor(int pageNumber)
{
    QPointer<PdfOcrService> self(this);
    // Comes before the availability test, so pages already stored can be read without a channel.
    if (std::optional<PdfPageText> stored = _readCacheFile(pageNumber))
        co_return stored;
    if (_unavailable)
        co_return std::nullopt;
    const std::optional<ordered_json> recognised = co_await _recognizePage(pageNumber);
    if (!self || !recognised)
        co_return std::nullopt;
    _writeCacheFile(pageNumber, *recognised);
    co_return _buildPageText(pageNumber, *recognised);
}

// An empty result means there was nothing to recognise or nobody to do it, while an error from the
// channel is thrown and logged in _drain. Neither writes a file.
QCoro::Task<std::optional<ordered_json>> PdfOcrService::_recognizePage(int pageNumber)
{
    QPointer<PdfOcrService> self(this);
    const std::optional<PdfPage> page = _source.page(pageNumber);
    if (!page)
        co_return std::nullopt;
    const QSize size = recognitionRenderSize(page->width, page->height);
    const QColor white(Qt::white);
    QImage image = co_await _source.render(pageNumber, size, white, false);
    if (!self || image.isNull())
        co_return std::nullopt;
    // The channel may have gone while the page was being rendered. Setting the flag spares later
    // requests a render that could not be used.
    if (!_channel) {
        _unavailable = true;
        co_return std::nullopt;
    }
    // In this format a pixel lies in memory as blue, green, red, alpha on little-endian machines,
    // which is the order the "bgra" argument names.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);

    QVariantMap arguments{{QStringLiteral("width"), image.width()},
                          {QStringLiteral("height"), image.height()},
                          {QStringLiteral("bgra"), QByteArray(reinterpret_cast<const char *>(image.constBits()),
                                                              image.sizeInBytes())}};
    // The byte array made above is a copy, so the image can be released before the wait for the
    // recogniser.
    image = QImage();
    std::optional<QString> language;
    if (_language)
        language = _language();
    if (const std::optional<QStringList> languages = _recognitionLanguages(language))
        arguments.insert(QStringLiteral("languages"), *languages);

    const QString method = QStringLiteral("recognize");
    const QVariant request(arguments);
    arguments.clear();
    MethodChannel *channel = _channel.data();
    const MethodResult result = co_await channel->invokeMethod(method, request);
    if (!self)
        co_return std::nullopt;
    // A missing handler is permanent and switches recognition off; an error concerns this page
    // alone, and the next request calls the channel again.
    if (result.isNotImplemented()) {
        _unavailable = true;
        co_return std::nullopt;
    }
    if (result.isError())
        throw std::runtime_error((result.errorCode + QStringLiteral(": ") + result.errorMessage).toStdString());

    ordered_json out;
    out["v"] = formatVersion;
    out["w"] = page->width;
    out["h"] = page->height;
    out["lines"] = _linesFromAnswer(result.value, page->width, page->height);
    co_return out;
}

// Boxes arrive as x, y, width and height in fractions of the page, y up, and leave as left, top,
// right, bottom in points. On a page of 600 by 800, the box 0.1, 0.5, 0.2, 0.05 becomes 60, 440,
// 180, 400.
ordered_json PdfOcrService::_linesFromAnswer(const QVariant &answer, double pageWidth, double pageHeight)
{
    ordered_json lines = ordered_json::array();
    for (const QVariant &item : answer.toList()) {
        const QVariantMap element = item.toMap();
        const QString text = element.value(QStringLiteral("text")).toString();
        const QVariant confidenceValue = element.value(QStringLiteral("confidence"));
        // A line without a confidence counts as certain and is kept.
        const double confidence = confidenceValue.isValid() && !confidenceValue.isNull() ? confidenceValue.toDouble() : 1.0;
        const QVariantList boxes = element.value(QStringLiteral("chars")).toList();
        if (text.isEmpty() || confidence < minimumConfidence)
            continue;
        QString lineText;
        ordered_json rects = ordered_json::array();
        const QStringList clusters = graphemeClusters(text);
        // A cluster without a box is dropped; its offsets would point nowhere.
        for (qsizetype i = 0; i < clusters.size() && i < boxes.size(); ++i) {
            const QVariantList box = boxes[i].toList();
            const double x = box.value(0).toDouble();
            const double y = box.value(1).toDouble();
            const double w = box.value(2).toDouble();
            const double h = box.value(3).toDouble();
            const ordered_json rect = ordered_json::array(
                {x * pageWidth, (y + h) * pageHeight, (x + w) * pageWidth, y * pageHeight});
            lineText += clusters[i];
            // One rectangle per code unit keeps offsets and boxes aligned.
            for (qsizetype unit = 0; unit < clusters[i].size(); ++unit)
                rects.push_back(rect);
        }
        if (lineText.isEmpty())
            continue;
        lines.push_back({{"t", lineText.toStdString()}, {"r", rects}});
    }
    return lines;
}

// Joins the lines with newlines and keeps page.charRects parallel to page.text, one entry per code
// unit. The lines "ab" and "c" give "ab\nc" with four rectangles and two fragments, one at 0 with
// length 3 and one at 3 with length 1.
std::optional<PdfPageText> PdfOcrService::_buildPageText(int pageNumber, const ordered_json &json)
{
    const auto linesAt = json.find("lines");
    if (linesAt == json.end() || !linesAt->is_array() || linesAt->empty())
        return std::nullopt;
    const ordered_json &lines = *linesAt;
    PdfPageText page;
    page.pageNumber = pageNumber;
    for (size_t i = 0; i < lines.size(); ++i) {
        const ordered_json &line = lines[i];
        if (!line.is_object())
            throw std::runtime_error("a line is not an object");
        const auto textAt = line.find("t");
        const QString text =
            textAt != line.end() && textAt->is_string() ? QString::fromStdString(textAt->get<std::string>()) : QString();
        const auto rectsAt = line.find("r");
        const ordered_json rects = rectsAt != line.end() && rectsAt->is_array() ? *rectsAt : ordered_json::array();
        // A line whose rectangle count differs from its length would shift the boxes of all text
        // after it, so it is left out.
        if (text.isEmpty() || qsizetype(rects.size()) != text.size())
            continue;

        PdfTextFragment fragment;
        fragment.start = int(page.text.size());
        fragment.direction = QStringLiteral("ltr");
        for (const ordered_json &entry : rects) {
            if (!entry.is_array() || entry.size() != 4)
                throw std::runtime_error("a rectangle is not four numbers");
            const PdfTextRect rect{number(entry[0]), number(entry[1]), number(entry[2]), number(entry[3])};
            // The first rectangle sets the bounds, as growing them from zeros would stretch them
            // to the page origin. With y up, the top edge grows by max and the bottom by min.
            if (fragment.charRects.isEmpty()) {
                fragment.bounds = rect;
            } else {
                fragment.bounds.left = std::min(fragment.bounds.left, rect.left);
                fragment.bounds.top = std::max(fragment.bounds.top, rect.top);
                fragment.bounds.right = std::max(fragment.bounds.right, rect.right);
                fragment.bounds.bottom = std::min(fragment.bounds.bottom, rect.bottom);
            }
            fragment.charRects.append(rect);
        }
        page.text += text;
        page.charRects += fragment.charRects;
        if (i + 1 < lines.size()) {
            // The newline gets a rectangle of no width at the right edge of the last character. It
            // keeps text and boxes aligned and leaves the fragment's bounds as they are.
            const PdfTextRect last = fragment.charRects.constLast();
            const PdfTextRect newline{last.right, last.top, last.right, last.bottom};
            page.text += QLatin1Char('\n');
            page.charRects.append(newline);
            fragment.charRects.append(newline);
        }
        // Measured after the newline was added, so the length includes it and matches the
        // fragment's own charRects.
        fragment.length = int(page.text.size()) - fragment.start;
        page.fragments.append(fragment);
    }
    if (page.text.isEmpty())
        return std::nullopt;
    return page;
}
