#pragma once

#include "pdf/pdf_page_text.h"

#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QSize>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class MethodChannel;
class PdfPageSource;

// Text recognition of a document's pages through the host's
// "quorvel/vision_ocr" channel, one object per open document.
//
// Requests run one at a time in request order, so at most one page image is
// rendered and held at a time. Each result is kept as "page_N.json" in the
// cache folder beside the PDF (format version 2: the lines with one box per
// UTF-16 code unit), so a page is recognised once; an unreadable or outdated
// file is ignored and replaced. A host without a handler, or a window
// without the channel, makes the service unavailable for good: only
// existing files are read then.
class PdfOcrService : public QObject
{
    Q_OBJECT

public:
    using LanguageProvider = std::function<std::optional<QString>()>;

    static constexpr int formatVersion = 2;
    static constexpr double minimumConfidence = 0.3;

    // channel may be null (tool windows have none).
    PdfOcrService(PdfPageSource &source, QString cacheFolder, LanguageProvider language, MethodChannel *channel,
                  QObject *parent = nullptr);
    ~PdfOcrService() override;

    // The "ocr" folder beside a PDF file.
    static QString cacheFolderFor(const QString &pdfFilePath);
    // The pixel size a page of this size in points is recognised at: 2,600 px
    // on the longer side, the scale kept within 0.25–6.
    static QSize recognitionRenderSize(double widthPoints, double heightPoints);

    // The recognised text of the page, or nothing. Queued behind every
    // earlier request; skipped (nothing, no file) when stillWanted answers
    // false by the time its turn comes.
    QCoro::Task<std::optional<PdfPageText>> pageTextFor(int pageNumber, std::function<bool()> stillWanted = {});

    bool isUnavailable() const { return _unavailable; }
    QString cacheFilePath(int pageNumber) const;

    static std::optional<QStringList> _recognitionLanguages(const std::optional<QString> &bookLanguage);
    static std::optional<PdfPageText> _buildPageText(int pageNumber, const nlohmann::ordered_json &json);
    // The stored form of a channel answer for a page of this size.
    static nlohmann::ordered_json _linesFromAnswer(const QVariant &answer, double pageWidth, double pageHeight);

private:
    struct Request
    {
        int pageNumber = 0;
        std::function<bool()> stillWanted;
        std::shared_ptr<QPromise<std::optional<PdfPageText>>> promise;
    };

    QCoro::Task<> _drain();
    QCoro::Task<std::optional<PdfPageText>> _pageTextFor(int pageNumber);
    QCoro::Task<std::optional<nlohmann::ordered_json>> _recognizePage(int pageNumber);
    std::optional<PdfPageText> _readCacheFile(int pageNumber) const;
    void _writeCacheFile(int pageNumber, const nlohmann::ordered_json &json) const;

    PdfPageSource &_source;
    const QString _cacheFolder;
    LanguageProvider _language;
    QPointer<MethodChannel> _channel;
    std::deque<Request> _queue;
    bool _draining = false;
    bool _unavailable = false;
};
