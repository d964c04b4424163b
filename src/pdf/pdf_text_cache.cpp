/*
 * Loads page texts on request, keeps the most recently used ones, and feeds the words it reads
 * into a census. pageText() registers a load and starts the coroutine _load(), which waits for the
 * page, reads its text layer through _textLayer() and may replace that with recognised text. The
 * census walks the same pages in the background through the same _textLayer(), giving way to
 * running loads. Coroutines can outlive the cache, so they check a QPointer after each wait before
 * touching members, and a Settler answers their promise however they end.
 */
#include "pdf/pdf_text_cache.h"

#include "core/utils/timer_source.h"
#include "pdf/pdf_page_source.h"

#include <QDebug>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <memory>

namespace {

// The share of the page that pictures cover; 0 (logged) when it cannot be
// measured, as for a page without pictures.
QCoro::Task<double> measuredPictureCoverage(PdfPageSource &source, int pageNumber)
{
    // Errors end here so that the awaiting load or census goes on. The 0.0 returned instead lies
    // below minimumPictureCoverage, so a thin layer is kept when its pictures cannot be measured.
    try {
        co_return co_await source.pictureCoverage(pageNumber);
    } catch (const std::exception &error) {
        qWarning().noquote() << "PdfTextCache: failed to measure the pictures of page" << pageNumber << ":"
                             << error.what();
    } catch (...) {
    }
    co_return 0.0;
}

// Settles a promise exactly once: with the value given, or with the default
// when the coroutine holding it ends early, so no caller waits forever on a
// load whose cache is gone.
template <typename T>
class Settler
{
public:
    Settler(std::shared_ptr<QPromise<T>> promise, T fallback)
        : _promise(std::move(promise))
        , _fallback(std::move(fallback))
    {
    }
    ~Settler() { settle(_fallback); }
    Settler(const Settler &) = delete;
    Settler &operator=(const Settler &) = delete;

    void settle(const T &value)
    {
        if (_settled)
            return;
        // Set before the promise finishes, so code that runs on completion cannot settle it a
        // second time.
        _settled = true;
        _promise->addResult(value);
        _promise->finish();
    }

private:
    std::shared_ptr<QPromise<T>> _promise;
    T _fallback;
    bool _settled = false;
};

// The page wait raced against a timer; whichever answers first wins.
struct PageWait
{
    QPromise<std::optional<PdfPage>> promise;
    std::unique_ptr<TimerSource::Handle> timer;
    bool done = false;

    void finish(const std::optional<PdfPage> &page)
    {
        if (done)
            return;
        // The loser of the race still calls finish() later; this flag turns that call into a
        // no-op, since the promise can take only one answer.
        done = true;
        promise.addResult(page);
        promise.finish();
        if (timer)
            timer->cancel();
    }
};

QCoro::Task<> relayPageWait(PdfPageSource *source, int pageNumber, std::shared_ptr<PageWait> wait)
{
    const std::optional<PdfPage> page = co_await source->waitUntilLoaded(pageNumber);
    wait->finish(page);
}

// Outside the coroutines: timers started inside one lose their captures
// with GCC 12.
QFuture<std::optional<PdfPage>> waitForPage(PdfPageSource &source, int pageNumber, TimerSource &timers,
                                            std::chrono::milliseconds limit)
{
    auto wait = std::make_shared<PageWait>();
    wait->promise.start();
    QFuture<std::optional<PdfPage>> future = wait->promise.future();
    // The wait owns the timer's handle, so the timer's callback holds it weakly; a strong pointer
    // could let the two keep each other alive. The relay coroutine holds the strong one.
    std::weak_ptr<PageWait> weak = wait;
    // Started before the relay, which may answer at once: finish() then already has a timer to
    // cancel.
    wait->timer = timers.startSingleShot(limit, [weak] {
        if (const auto held = weak.lock())
            held->finish(std::nullopt);
    });
    (void)relayPageWait(&source, pageNumber, wait);
    return future;
}

} // namespace

PdfTextCache::PdfTextCache(PdfPageSource &source, OcrPageText ocrPageText, TextAnalysisHooks analysis,
                           TimerSource &timers, QObject *parent)
    : QObject(parent)
    , _source(source)
    , _ocrPageText(std::move(ocrPageText))
    , _analysis(std::move(analysis))
    , _timers(timers)
{
    _census.setProducer(PdfWordCensus::producerOf(_source.producer()));
}

PdfTextCache::~PdfTextCache() = default;

bool PdfTextCache::_lacksText(const std::optional<PdfPageText> &text)
{
    return !text || text->text.trimmed().isEmpty();
}

bool PdfTextCache::_isThinLayer(const PdfPage &page, const PdfPageText &text)
{
    // White space at the ends is not counted, and a text of 100 characters or more is never thin,
    // however small its boxes.
    if (text.text.trimmed().size() >= 100)
        return false;
    double covered = 0;
    for (const PdfTextRect &rect : text.charRects)
        covered += std::abs(rect.right - rect.left) * std::abs(rect.top - rect.bottom);
    // On a page of 600 by 800 (480000), boxes adding up to 4800 give 0.01, which is thin; 14400
    // give 0.03, which is not. Overlapping boxes count twice.
    const double coverage = covered / (page.width * page.height);
    // A page of zero size gives no usable measure: keep what it has.
    if (!std::isfinite(coverage))
        return false;
    return coverage < 0.02;
}

bool PdfTextCache::_shouldOcr(const PdfPage &page, const std::optional<PdfPageText> &text, double pictureCoverage)
{
    if (_lacksText(text))
        return true;
    return _isThinLayer(page, *text) && pictureCoverage >= minimumPictureCoverage;
}

QFuture<std::optional<PdfPageText>> PdfTextCache::pageText(int pageNumber)
{
    // Finds running and finished loads alike, so a finished page, even one that gave nothing, is
    // answered from its future without being read again until it is evicted.
    const auto existing = _loads.constFind(pageNumber);
    if (existing != _loads.constEnd()) {
        QFuture<std::optional<PdfPageText>> future = existing->future;
        _touch(pageNumber);
        return future;
    }
    auto promise = std::make_shared<QPromise<std::optional<PdfPageText>>>();
    promise->start();
    // Kept as a local copy because _load() may run to its end at once and remove the entry from
    // _loads, while the caller still needs the future.
    const Load load{++_nextLoadId, promise->future()};
    // Registered before _load() starts, since the load checks that it is current before it asks
    // for recognition or stores its text.
    _loads.insert(pageNumber, load);
    _touch(pageNumber);
    _evictIfNeeded();
    (void)_load(pageNumber, load.id, promise);
    return load.future;
}

bool PdfTextCache::hasResolvedPageText(int pageNumber) const
{
    return _resolved.contains(pageNumber);
}

std::optional<PdfPageText> PdfTextCache::cachedPageText(int pageNumber) const
{
    return _resolved.value(pageNumber);
}

// Comparing ids tells a load from its successor. If page 3 is loaded as id 5, evicted and
// requested again as id 9, the first load finds 9 on finishing and stores nothing.
bool PdfTextCache::_isCurrentLoad(int pageNumber, quint64 loadId) const
{
    const auto found = _loads.constFind(pageNumber);
    return found != _loads.constEnd() && found->id == loadId;
}

QCoro::Task<> PdfTextCache::_load(int pageNumber, quint64 loadId,
                                  std::shared_ptr<QPromise<std::optional<PdfPageText>>> promise)
{
    Settler<std::optional<PdfPageText>> result(promise, std::nullopt);
    QPointer<PdfTextCache> self(this);

    std::optional<PdfPage> page = _source.page(pageNumber);
    if (!page || !page->isLoaded()) {
        QFuture<std::optional<PdfPage>> waiting = waitForPage(_source, pageNumber, _timers, pageLoadTimeout);
        page = co_await waiting;
        // If the cache is gone, returning lets the Settler answer the callers with nothing. The
        // same check follows the other waits.
        if (!self)
            co_return;
        if (!page) {
            // A later request tries again.
            if (_isCurrentLoad(pageNumber, loadId))
                _loads.remove(pageNumber);
            co_return;
        }
    }

    QFuture<std::optional<PdfPageText>> reading = _textLayer(pageNumber);
    std::optional<PdfPageText> text = co_await reading;
    if (!self)
        co_return;

    // Pictures are measured only where they decide: under a thin layer.
    double pictureCoverage = 0;
    // The test for missing text must come before *text is read. Without a recognition function
    // nothing is measured, as the result could not change anything.
    if (_ocrPageText && !_lacksText(text) && _isThinLayer(*page, *text) && _isCurrentLoad(pageNumber, loadId)) {
        pictureCoverage = co_await measuredPictureCoverage(_source, pageNumber);
        if (!self)
            co_return;
    }

    if (_shouldOcr(*page, text, pictureCoverage) && _ocrPageText && _isCurrentLoad(pageNumber, loadId)) {
        const std::function<bool()> stillWanted = _stillWanted(pageNumber, loadId);
        std::optional<PdfPageText> recognised;
        try {
            recognised = co_await _ocrPageText(pageNumber, stillWanted);
        } catch (const std::exception &error) {
            qWarning().noquote() << "PdfTextCache: recognition failed for page" << pageNumber << ":" << error.what();
            recognised.reset();
        } catch (...) {
            recognised.reset();
        }
        if (!self)
            co_return;
        // Blank or failed recognition leaves the layer's own text in place, even a thin one.
        if (recognised && !recognised->text.trimmed().isEmpty())
            text = std::move(recognised);
    }

    // Not tied to the load being current: a page evicted while it was being read still counts,
    // with the recognised text if that replaced the layer.
    if (text)
        _census.addPage(pageNumber, text->text);
    // Stored before the promise settles, so a caller resumed by the future already finds the page
    // resolved. An empty optional is stored too and means the load finished without text.
    if (_isCurrentLoad(pageNumber, loadId))
        _resolved.insert(pageNumber, text);
    result.settle(text);
}

void PdfTextCache::startWordCensus()
{
    if (_censusStarted)
        return;
    _censusStarted = true;
    // In a later turn: the caller may be in the middle of a request, and
    // a document whose texts answer at once would announce the end there.
    QTimer::singleShot(0, this, [this] { (void)_countEveryPage(); });
}

// Tries three places in order: a read under way, a text kept by the census, and then a new read
// from the source.
QFuture<std::optional<PdfPageText>> PdfTextCache::_textLayer(int pageNumber)
{
    const auto reading = _layerReads.constFind(pageNumber);
    if (reading != _layerReads.constEnd())
        return *reading;
    for (qsizetype i = 0; i < _censusReads.size(); ++i) {
        // A kept text is handed over once. Taking it out frees one of the censusReadsKept places
        // for a later page.
        if (_censusReads.at(i).first == pageNumber)
            return QtFuture::makeReadyFuture(std::optional<PdfPageText>(_censusReads.takeAt(i).second));
    }
    auto promise = std::make_shared<QPromise<std::optional<PdfPageText>>>();
    promise->start();
    QFuture<std::optional<PdfPageText>> future = promise->future();
    // Inserted before the read starts: a read that ends at once removes its own entry, and one
    // inserted afterwards would remain and keep answering for the page.
    _layerReads.insert(pageNumber, future);
    (void)_readTextLayer(pageNumber, promise);
    return future;
}

QCoro::Task<> PdfTextCache::_readTextLayer(int pageNumber, std::shared_ptr<QPromise<std::optional<PdfPageText>>> promise)
{
    Settler<std::optional<PdfPageText>> result(promise, std::nullopt);
    QPointer<PdfTextCache> self(this);
    std::optional<PdfPageText> text;
    try {
        text = co_await _source.loadText(pageNumber);
    } catch (const std::exception &error) {
        qWarning().noquote() << "PdfTextCache: failed to load the text of page" << pageNumber << ":" << error.what();
        text.reset();
    } catch (...) {
        text.reset();
    }
    // Removed whether or not the read worked, so a failed read is not remembered here and the next
    // request reads the source again.
    if (self)
        _layerReads.remove(pageNumber);
    result.settle(text);
}

QFuture<std::optional<PdfPageText>> PdfTextCache::_runningLoad() const
{
    // Which unfinished load comes back does not matter, because the census asks again after each
    // one until none is left.
    for (const Load &load : _loads) {
        if (!load.future.isFinished())
            return load.future;
    }
    return {};
}

QCoro::Task<> PdfTextCache::_countEveryPage()
{
    QPointer<PdfTextCache> self(this);
    // Pages count from 1, and the first number the source has no page for ends the walk.
    for (int pageNumber = 1;; ++pageNumber) {
        // Pages asked for come first: while a load of the cache runs (a
        // search walking the pages, the page on screen), the census waits,
        // and the pages those loads read count as they come.
        for (QFuture<std::optional<PdfPageText>> running = _runningLoad(); running.isValid();
             running = _runningLoad()) {
            (void)co_await running;
            if (!self)
                co_return;
        }
        std::optional<PdfPage> page = _source.page(pageNumber);
        if (!page)
            break;
        if (_census.hasPage(pageNumber))
            continue;
        if (!page->isLoaded()) {
            QFuture<std::optional<PdfPage>> waiting = waitForPage(_source, pageNumber, _timers, pageLoadTimeout);
            page = co_await waiting;
            if (!self)
                co_return;
            // A page that does not arrive in time is passed over, and the census does not come
            // back to it; a later load of it still counts it.
            if (!page)
                continue;
        }
        // A page the cache asks for meanwhile shares this read.
        QFuture<std::optional<PdfPageText>> reading = _textLayer(pageNumber);
        std::optional<PdfPageText> text = co_await reading;
        if (!self)
            co_return;
        // Asked again because a load may have counted the page during the waits above.
        if (_census.hasPage(pageNumber) || _lacksText(text))
            continue;
        // A scan whose recognised text stands in for its layer counts when
        // it is loaded, with that text.
        if (_ocrPageText && _isThinLayer(*page, *text)) {
            double pictureCoverage = 0;
            pictureCoverage = co_await measuredPictureCoverage(_source, pageNumber);
            if (!self)
                co_return;
            if (_shouldOcr(*page, text, pictureCoverage))
                continue;
        }
        // Must come before the text is moved into _censusReads below.
        _census.addPage(pageNumber, text->text);
        // A reader paging on asks for the pages after its own next: the
        // first few the cache has no load of are kept for their loads.
        if (!_loads.contains(pageNumber) && _censusReads.size() < censusReadsKept)
            _censusReads.append({pageNumber, std::move(*text)});
    }
    // Set before the signal so that receivers see the census as complete. No member is touched
    // after the emit.
    _censusComplete = true;
    emit wordCensusCompleted();
}

QFuture<TokenBoundsResult> PdfTextCache::tokenBoundsForText(int pageNumber, const QString &text)
{
    // One entry per page, matched by its text. When a page's text changes, say from its layer to
    // recognised text, the new entry replaces the old, and callers holding the old future still
    // get the bounds of the old text.
    const auto existing = _tokenBounds.constFind(pageNumber);
    if (existing != _tokenBounds.constEnd() && existing->text == text)
        return existing->future;
    auto promise = std::make_shared<QPromise<TokenBoundsResult>>();
    promise->start();
    const TokenBoundsEntry entry{text, promise->future()};
    _tokenBounds.insert(pageNumber, entry);
    (void)_computeTokenBounds(text, promise);
    return entry.future;
}

QCoro::Task<> PdfTextCache::_computeTokenBounds(QString text, std::shared_ptr<QPromise<TokenBoundsResult>> promise)
{
    Settler<TokenBoundsResult> result(promise, TokenBoundsResult{});
    QPointer<PdfTextCache> self(this);
    // Copied, like the text parameter, because the computation can go on after the cache and its
    // _analysis are gone.
    const TextAnalysisHooks hooks = _analysis;
    const TokenBoundsOptions options = pdfTokenBoundsOptions();
    TokenBoundsResult bounds;
    try {
        bounds = co_await computeTokenBounds(text, hooks, options);
    } catch (const std::exception &error) {
        qWarning().noquote() << "PdfTextCache: token bounds failed:" << error.what();
        bounds = TokenBoundsResult{};
    } catch (...) {
        bounds = TokenBoundsResult{};
    }
    if (self && bounds.tokenizerMissing && onMissingJapaneseTokenizer)
        onMissingJapaneseTokenizer();
    result.settle(bounds);
}

std::function<bool()> PdfTextCache::_stillWanted(int pageNumber, quint64 loadId)
{
    QPointer<PdfTextCache> self(this);
    // The QPointer lets the function be called after the cache is destroyed; it then answers
    // false.
    return [self, pageNumber, loadId] { return self && self->_isCurrentLoad(pageNumber, loadId); };
}

void PdfTextCache::_touch(int pageNumber)
{
    // Removing first keeps each page in the list once, with the latest use at the end.
    _useOrder.removeOne(pageNumber);
    _useOrder.append(pageNumber);
}

void PdfTextCache::_evictIfNeeded()
{
    // The 21st page pushes out the one used longest ago. pageText() touches the requested page
    // before calling this, so that page is last and stays. A load dropped while running is not
    // stopped: it still answers its callers but is no longer current.
    while (_useOrder.size() > capacity) {
        const int oldest = _useOrder.takeFirst();
        _loads.remove(oldest);
        _resolved.remove(oldest);
        _tokenBounds.remove(oldest);
    }
}
