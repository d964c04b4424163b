#pragma once

#include "pdf/pdf_page.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_word_census.h"
#include "language/text/token_bounds.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPromise>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class PdfPageSource;
class TimerSource;

// The text of a document's pages, one object per open document. A page's
// text is its own text layer unless that is missing, or too thin over a
// page that is mostly a picture (a scan with a stamped page number), in
// which case the recognition function's text stands in for it. A real
// layer is never swapped for a guess: a thin one on a page of type (a title
// page) stays.
//
// Invariants:
// - at most `capacity` pages in the use order; loads, resolved texts and
//   token bounds hold only pages of the use order (token bounds may also
//   hold pages asked for directly);
// - concurrent requests for a page share its one pending load;
// - a load stores its text, and asks for recognition, only while it is still
//   the page's load: a load dropped by trimming or by a failed page wait
//   answers its callers but leaves the cache alone.
class PdfTextCache : public QObject
{
    Q_OBJECT

public:
    // Recognised text of a page, or nothing. stillWanted answers false once
    // the load that asked was dropped, so a queued recognition can be skipped.
    using OcrPageText =
        std::function<QCoro::Task<std::optional<PdfPageText>>(int pageNumber, std::function<bool()> stillWanted)>;

    static constexpr int capacity = 20;
    static constexpr std::chrono::milliseconds pageLoadTimeout{30'000};

    PdfTextCache(PdfPageSource &source, OcrPageText ocrPageText, TextAnalysisHooks analysis, TimerSource &timers,
                 QObject *parent = nullptr);
    ~PdfTextCache() override;

    // Called when token bounds had to be computed without the Japanese
    // tokenizer, before those bounds are delivered.
    std::function<void()> onMissingJapaneseTokenizer;

    QFuture<std::optional<PdfPageText>> pageText(int pageNumber);
    // A load of the page finished and is still cached (also when it gave
    // nothing).
    bool hasResolvedPageText(int pageNumber) const;
    std::optional<PdfPageText> cachedPageText(int pageNumber) const;
    QFuture<TokenBoundsResult> tokenBoundsForText(int pageNumber, const QString &text);

    // Pictures covering at least this share of a page make it a scan.
    static constexpr double minimumPictureCoverage = 0.5;

    // The text layer says nothing: none, or only white space.
    static bool _lacksText(const std::optional<PdfPageText> &text);
    // Under 100 characters whose boxes cover less than 2 % of the page: a
    // stamp over a scan, or the large type of a title page.
    static bool _isThinLayer(const PdfPage &page, const PdfPageText &text);
    // Whether the text layer gives way to recognition: it lacks text, or it
    // is thin over pictures covering at least minimumPictureCoverage.
    static bool _shouldOcr(const PdfPage &page, const std::optional<PdfPageText> &text, double pictureCoverage);

    // The words of every page whose text was read so far (also of pages
    // trimmed since), and the source's producer: how line-end hyphens read.
    const PdfWordCensus &wordCensus() const { return _census; }
    // Reads the text layer of every page into the word census once, in the
    // background, one page at a time and only while no load of the cache
    // runs (pages loaded meanwhile count as they come, a load of a page the
    // census is reading shares its read, and the first few pages it read
    // that no load asked for are kept for their loads; a page that
    // recognition would read is left to its own load), then announces
    // wordCensusCompleted().
    // Until then a line-end hyphen reads as the pages read so far say.
    // Later calls do nothing.
    void startWordCensus();
    bool isWordCensusComplete() const { return _censusComplete; }

    // Least recently used first; for tests.
    const QList<int> &useOrder() const { return _useOrder; }

signals:
    void wordCensusCompleted();

private:
    struct Load
    {
        quint64 id = 0;
        QFuture<std::optional<PdfPageText>> future;
    };
    struct TokenBoundsEntry
    {
        QString text;
        QFuture<TokenBoundsResult> future;
    };

    QCoro::Task<> _load(int pageNumber, quint64 loadId, std::shared_ptr<QPromise<std::optional<PdfPageText>>> promise);
    QCoro::Task<> _computeTokenBounds(QString text, std::shared_ptr<QPromise<TokenBoundsResult>> promise);
    QCoro::Task<> _countEveryPage();
    // The page's text layer as the source reads it: one read of a page at a
    // time, shared by the cache's load and the census, or the census's read
    // kept for it.
    QFuture<std::optional<PdfPageText>> _textLayer(int pageNumber);
    QCoro::Task<> _readTextLayer(int pageNumber, std::shared_ptr<QPromise<std::optional<PdfPageText>>> promise);
    // A load of the cache not finished yet, or an invalid future.
    QFuture<std::optional<PdfPageText>> _runningLoad() const;
    bool _isCurrentLoad(int pageNumber, quint64 loadId) const;
    std::function<bool()> _stillWanted(int pageNumber, quint64 loadId);
    void _touch(int pageNumber);
    void _evictIfNeeded();

    PdfPageSource &_source;
    OcrPageText _ocrPageText;
    TextAnalysisHooks _analysis;
    TimerSource &_timers;
    QHash<int, Load> _loads;
    QHash<int, QFuture<std::optional<PdfPageText>>> _layerReads;
    // Text layers the census read while no load of the cache wanted them,
    // the earliest first, until a load takes them: a reader paging on finds
    // the pages the census read ahead of it.
    static constexpr int censusReadsKept = 8;
    QList<std::pair<int, PdfPageText>> _censusReads;
    QHash<int, std::optional<PdfPageText>> _resolved;
    QHash<int, TokenBoundsEntry> _tokenBounds;
    QList<int> _useOrder;
    quint64 _nextLoadId = 0;
    PdfWordCensus _census;
    bool _censusStarted = false;
    bool _censusComplete = false;
};
