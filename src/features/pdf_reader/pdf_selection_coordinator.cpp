/*
 * Turns document points, saved highlights and the viewer's own selection changes into one
 * published snapshot. Callers that choose a range themselves publish through applySelectionNow,
 * while changes announced by the viewer take a later turn through onTextSelectionChange and
 * _followViewerSelection, which may first snap the ends to tokens. _generation orders the two
 * routes: it rises with an announced change, an accepted apply and a clear, so work begun under an
 * older number gives up instead of overwriting a newer selection. The coordinator may be destroyed
 * during a co_await, so its coroutines hold a QPointer to it and test that before touching members
 * again.
 */
#include "features/pdf_reader/pdf_selection_coordinator.h"

#include "pdf/pdf_char_index.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "language/text/sentence_extractor.h"
#include "language/text/word_bounds.h"
#include "features/pdf_reader/pdf_viewer_controller.h"

#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// Where a selection end falls among the paragraphs of a page: paragraph
// index (among all paragraphs collected so far) and offset in it.
struct Mark
{
    int paragraph = 0;
    int offset = 0;
};

// Splits a page text at "\n" into `paragraphs` (an empty trailing piece
// counts) and finds the marks asked for: a start belongs to the paragraph
// whose [start, line break) holds it, or to the last one at the text's
// length; an end to the paragraph whose [start, line break] holds it.
void splitPage(const QString &text, QStringList &paragraphs, std::optional<int> markStart,
               std::optional<int> markEnd, std::optional<Mark> *foundStart, std::optional<Mark> *foundEnd)
{
    // For "ab\ncd" the pieces cover 0 to 2 and 3 to 5: an end of 2 gives paragraph 0, offset 2,
    // and a start of 3 gives paragraph 1, offset 0.
    const QStringList pieces = text.split(QLatin1Char('\n'));
    int paragraphStart = 0;
    for (int i = 0; i < pieces.size(); ++i) {
        // Taken before the append, so a second page's paragraphs continue the numbering of the
        // first page's.
        const int index = int(paragraphs.size());
        const int lineBreak = paragraphStart + int(pieces[i].size());
        const bool last = i == pieces.size() - 1;
        if (markStart && !*foundStart
            && ((*markStart >= paragraphStart && *markStart < lineBreak) || (last && *markStart == text.size())))
            *foundStart = Mark{index, *markStart - paragraphStart};
        // The upper bound is inclusive because the end is exclusive: a selection reaching the end
        // of a line has its end on the line break itself.
        if (markEnd && !*foundEnd && *markEnd >= paragraphStart && *markEnd <= lineBreak)
            *foundEnd = Mark{index, *markEnd - paragraphStart};
        paragraphs.append(pieces[i]);
        // Steps over the "\n", which split() removed from the pieces but which still counts in
        // page offsets.
        paragraphStart = lineBreak + 1;
    }
}

} // namespace

// Counts a running step for as long as it lives (and the coordinator does).
class PdfSelectionCoordinator::Running
{
public:
    explicit Running(PdfSelectionCoordinator *coordinator)
        : _coordinator(coordinator)
    {
        ++_coordinator->_running;
    }
    ~Running()
    {
        if (_coordinator)
            --_coordinator->_running;
    }
    // A copy would lower the count a second time for a single increment.
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    QPointer<PdfSelectionCoordinator> _coordinator;
};

PdfSelectionCoordinator::PdfSelectionCoordinator(PdfViewerController &controller, PdfTextCache &textCache,
                                                 ReaderSettingsManager &settings, SelectionNotifier &selection,
                                                 QObject *parent)
    : QObject(parent)
    , _controller(&controller)
    , _textCache(textCache)
    , _settings(settings)
    , _selection(selection)
{
    // The viewer's selection must be made of the texts hit tests see (the
    // text cache may stand recognised text in for a page).
    controller.setPageTextSource([cache = QPointer<PdfTextCache>(&_textCache)](int pageNumber) {
        // The callback holds a guarded pointer to the cache and nothing of the coordinator; once
        // the cache is gone the viewer gets a finished future without a text.
        return cache ? cache->pageText(pageNumber) : QtFuture::makeReadyFuture(std::optional<PdfPageText>());
    });
    connect(&controller, &PdfViewerController::textSelectionChanged, this,
            &PdfSelectionCoordinator::onTextSelectionChange);
}

PdfSelectionCoordinator::~PdfSelectionCoordinator()
{
    // The viewer outlives the document's services.
    if (_controller)
        _controller->setPageTextSource({});
}

std::optional<int> PdfSelectionCoordinator::_charIndexAt(const PdfPageText &pageText, QPointF pagePoint,
                                                         double tolerance)
{
    return pdfCharIndexAt(pageText, pagePoint, tolerance);
}

bool PdfSelectionCoordinator::smartSelectionEnabled() const
{
    return _settings.smartSelectionEnabled();
}

// Finds the page under the point, converts the point to page coordinates and looks up the
// character in the page's text. The result is empty when the viewer is not ready, the point lies
// on no page, the page has no text or no character is near enough. It does not look at
// _generation; callers that publish must do so after awaiting it.
QCoro::Task<std::optional<PdfCharHit>> PdfSelectionCoordinator::hitTestCharacter(QPointF documentPosition,
                                                                                 double toleranceInPoints,
                                                                                 double lineReachInPoints)
{
    if (!_controller || !_controller->isReady())
        co_return std::nullopt;
    const QList<QRectF> rects = _controller->pageRects();
    const QList<PdfPage> pages = _controller->pages();
    // The two lists are fetched separately, so only indexes valid in both are used.
    const int count = int(std::min(rects.size(), pages.size()));
    int found = -1;
    for (int i = 0; i < count; ++i) {
        const QRectF &rect = rects[i];
        // Right and bottom edges belong to the next page (or the gap).
        if (documentPosition.x() >= rect.left() && documentPosition.x() < rect.right()
            && documentPosition.y() >= rect.top() && documentPosition.y() < rect.bottom()) {
            found = i;
            break;
        }
    }
    if (found < 0)
        co_return std::nullopt;
    const QRectF rect = rects[found];
    const PdfPage page = pages[found];
    // Page coordinates have their origin at the bottom left, so y is flipped. With a 600 x 800
    // page shown at (100, 50) in 300 x 400, the point (250, 150) becomes (300, 600). The half-open
    // test above accepts no rect of zero width or height, so the divisions are defined.
    const QPointF pagePoint((documentPosition.x() - rect.left()) * page.width / rect.width(),
                            page.height - (documentPosition.y() - rect.top()) * page.height / rect.height());

    QPointer<PdfSelectionCoordinator> self(this);
    QFuture<std::optional<PdfPageText>> loading = _textCache.pageText(page.pageNumber);
    const std::optional<PdfPageText> text = co_await loading;
    if (!self || !text || text->text.isEmpty())
        co_return std::nullopt;
    std::optional<int> index;
    // With a line reach the order matters: a character exactly under the point wins, then one
    // beside it on a line, and only if both fail does the general tolerance apply below.
    if (lineReachInPoints > 0) {
        index = pdfCharIndexAt(*text, pagePoint, 0);
        if (!index)
            index = pdfLineCharIndexBeside(*text, pagePoint, lineReachInPoints);
    }
    if (!index)
        index = _charIndexAt(*text, pagePoint, toleranceInPoints);
    if (!index)
        co_return std::nullopt;
    co_return PdfCharHit{page, *text, *index};
}

// Selects the token or word under the point in the viewer, then publishes it. The generation is
// noted before the first await, so a selection made while the text or the tokens load wins over
// this one.
QCoro::Task<bool> PdfSelectionCoordinator::selectTokenAt(QPointF documentPosition)
{
    QPointer<PdfSelectionCoordinator> self(this);
    Running running(this);
    const quint64 generation = _generation;
    const std::optional<PdfCharHit> hit = co_await hitTestCharacter(documentPosition);
    if (!self || !hit || !_current(generation))
        co_return false;
    const int index = hit->charIndex;
    std::optional<std::pair<int, int>> range;
    if (_settings.smartSelectionEnabled()) {
        QFuture<TokenBoundsResult> computing = _textCache.tokenBoundsForText(hit->page.pageNumber, hit->pageText.text);
        const TokenBoundsResult tokens = co_await computing;
        if (!self || !_current(generation))
            co_return false;
        // Bounds are half-open and the first one holding the index is taken; an index between
        // tokens leaves the range unset.
        for (const TokenRange &bound : tokens.bounds) {
            if (bound.first <= index && index < bound.second) {
                range = bound;
                break;
            }
        }
    }
    // Reached with smart selection off as well as when no token covers the character.
    if (!range)
        range = wordBoundsAt(hit->pageText.text, index);
    if (range->first >= range->second || !_controller)
        co_return false;
    const PdfTextSelectionPoint from{hit->pageText, range->first};
    // The viewer's points name characters inclusively while ranges exclude their end: the token
    // [4, 9) is passed as the points 4 and 8.
    const PdfTextSelectionPoint to{hit->pageText, range->second - 1};
    co_await _controller->setTextSelectionPointRange(from, to);
    if (!self)
        co_return false;
    // No generation test comes before this, because the viewer's announcement of the selection
    // just set raises _generation itself. Publishing here raises it again and makes the queued
    // follow-up stale.
    applySelectionNow({PdfPageTextRange{hit->pageText, range->first, range->second}});
    co_return true;
}

// Publishes ranges without waiting for the viewer's announcement. Ranges that are empty or reach
// outside their page text are dropped; the text is `shownText` or, without one, the pieces joined
// with line breaks.
void PdfSelectionCoordinator::applySelectionNow(const QList<PdfPageTextRange> &ranges, const QString &shownText)
{
    QList<PdfPageTextRange> kept;
    QStringList parts;
    for (const PdfPageTextRange &range : ranges) {
        if (range.start < range.end && range.end <= range.pageText.text.size() && range.start >= 0) {
            kept.append(range);
            parts.append(range.text());
        }
    }
    if (kept.isEmpty())
        return;
    const QString text = shownText.isEmpty() ? parts.join(QLatin1Char('\n')) : shownText;
    // Leaving before _generation rises keeps a queued _followViewerSelection current, so that step
    // then decides about a selection of blanks only.
    if (text.trimmed().isEmpty())
        return;
    ++_generation;
    _publish(kept, text);
}

// `ranges` must not be empty, since the snapshot reads its first and last element; both callers
// check that. The snapshot is stored before the notifications go out, so a listener already reads
// the new one.
void PdfSelectionCoordinator::_publish(const QList<PdfPageTextRange> &ranges, const QString &text)
{
    _snapshot = _buildSnapshot(ranges, text);
    _selection.updateSelection(_snapshot->start, _snapshot->end);
    emit changed();
}

// Does nothing without a published snapshot, so repeated calls neither clear the window's
// selection nor emit changed() again.
void PdfSelectionCoordinator::_dropPublished()
{
    if (!_snapshot)
        return;
    _snapshot.reset();
    _selection.clear();
    emit changed();
}

void PdfSelectionCoordinator::onTextSelectionChange()
{
    // Raised at once rather than in the later turn, so of several changes in one turn only the
    // last is followed: with 5 before three changes, the queued steps carry 6, 7 and 8, and only 8
    // is still current.
    const quint64 generation = ++_generation;
    // The rest runs in a later turn: a caller that set this selection itself
    // publishes first and so makes this generation stale.
    ++_running;
    // The wait is counted by hand because no Running object exists yet; _followViewerSelection
    // takes its own count when it starts. With `this` as context, the timer's call is dropped if
    // the coordinator is destroyed first.
    QTimer::singleShot(0, this, [this, generation] {
        --_running;
        _followViewerSelection(generation);
    });
}

// Publishes what the viewer has selected, or drops the snapshot when nothing is selected. Outside
// a drag the ends are snapped first; if that moves them, the new selection goes to the viewer and
// this run ends without publishing.
QCoro::Task<> PdfSelectionCoordinator::_followViewerSelection(quint64 generation)
{
    QPointer<PdfSelectionCoordinator> self(this);
    Running running(this);
    if (!_controller || !_current(generation))
        co_return;
    if (!_controller->hasTextSelection()) {
        _dropPublished();
        co_return;
    }
    const QList<PdfPageTextRange> ranges = _controller->selectedTextRanges();
    // A selection without ranges leaves the published snapshot as it is.
    if (ranges.isEmpty())
        co_return;

    const std::optional<PdfTextSelectionPoint> start = _controller->textSelectionStart();
    const std::optional<PdfTextSelectionPoint> end = _controller->textSelectionEnd();
    if (start && end && !isDragging()) {
        const QList<PdfPage> pages = _controller->pages();
        const auto pageOf = [&pages](int number) -> std::optional<PdfPage> {
            for (const PdfPage &page : pages)
                if (page.pageNumber == number)
                    return page;
            return std::nullopt;
        };
        const std::optional<PdfPage> startPage = pageOf(start->pageText.pageNumber);
        const std::optional<PdfPage> endPage = pageOf(end->pageText.pageNumber);
        if (startPage && endPage) {
            const int newStart = co_await snapOffsetToToken(start->pageText, *startPage, start->index, true);
            if (!self)
                co_return;
            const int newEndExclusive = co_await snapOffsetToToken(end->pageText, *endPage, end->index, false);
            // The viewer's selection may have changed during the two awaits; the ranges read above
            // describe it only while the generation is current.
            if (!self || !_controller || !_current(generation))
                co_return;
            const int lastIndex = std::max(int(end->pageText.text.size()) - 1, 0);
            // Turns the exclusive end back into an inclusive index, held inside the text. With
            // smart selection off, end index 7 comes back as 8 and is 7 again here, so nothing
            // counts as moved.
            const int newEnd = std::clamp(newEndExclusive - 1, 0, lastIndex);
            // In a token [4, 9), ends at 6 and 7 move to 4 and 8. The next pass snaps these to 4
            // and 8 again, finds no difference and goes on to publish, which is what ends the
            // cycle.
            if (newStart != start->index || newEnd != end->index) {
                // The viewer announces the snapped selection, which comes
                // back here unchanged and is published then.
                const PdfTextSelectionPoint from{start->pageText, newStart};
                const PdfTextSelectionPoint to{end->pageText, newEnd};
                _controller->setTextSelectionPointRange(from, to);
                co_return;
            }
        }
    }

    const QString text = _controller->selectedText();
    if (!_current(generation))
        co_return;
    // Unlike applySelectionNow, which leaves the old snapshot alone, a selection of blanks drops
    // it here.
    if (text.trimmed().isEmpty()) {
        _dropPublished();
        co_return;
    }
    _publish(ranges, text);
}

// Gives the inclusive start or the exclusive end of the token around a character: index 6 in [4,
// 9) yields 4 or 9. Without smart selection, or if the coordinator goes away while waiting, the
// character itself is the range, 6 or 7. The texts are taken by value, so the suspended coroutine
// owns them.
QCoro::Task<int> PdfSelectionCoordinator::snapOffsetToToken(PdfPageText pageText, PdfPage page, int charIndex,
                                                            bool isStart)
{
    if (!_settings.smartSelectionEnabled())
        co_return isStart ? charIndex : charIndex + 1;
    QPointer<PdfSelectionCoordinator> self(this);
    QFuture<TokenBoundsResult> computing = _textCache.tokenBoundsForText(page.pageNumber, pageText.text);
    const TokenBoundsResult tokens = co_await computing;
    if (!self)
        co_return isStart ? charIndex : charIndex + 1;
    for (const TokenRange &bound : tokens.bounds)
        if (bound.first <= charIndex && charIndex < bound.second)
            co_return isStart ? bound.first : bound.second;
    const auto [wordStart, wordEnd] = wordBoundsAt(pageText.text, charIndex);
    co_return isStart ? wordStart : wordEnd;
}

// Selects a saved highlight again by loading the text of its end pages and setting the viewer's
// selection. It fails if a node id names no page, a page lies past the document's end, a text
// cannot be loaded or another selection came in meanwhile.
QCoro::Task<bool> PdfSelectionCoordinator::selectHighlight(Highlight highlight)
{
    QPointer<PdfSelectionCoordinator> self(this);
    Running running(this);
    const std::optional<int> startPage = pageNumberFromNodeId(highlight.startNodeId);
    const std::optional<int> endPage = pageNumberFromNodeId(highlight.endNodeId);
    if (!startPage || !endPage || !_controller || !_controller->isReady() || *startPage < 1)
        co_return false;
    const int pageCount = _controller->pageCount();
    if (*startPage > pageCount || *endPage > pageCount)
        co_return false;
    const quint64 generation = _generation;

    QFuture<std::optional<PdfPageText>> loadingStart = _textCache.pageText(*startPage);
    const std::optional<PdfPageText> startText = co_await loadingStart;
    if (!self)
        co_return false;
    std::optional<PdfPageText> endText = startText;
    if (*endPage != *startPage) {
        QFuture<std::optional<PdfPageText>> loadingEnd = _textCache.pageText(*endPage);
        endText = co_await loadingEnd;
        if (!self)
            co_return false;
    }
    if (!startText || !endText || !_controller || !_current(generation))
        co_return false;

    // Saved offsets may exceed the text now loaded, so both ends are clamped, the exclusive end
    // becoming inclusive. A highlight [10, 15) on a text of 12 characters gives 10 and 11,
    // published as [10, 12).
    const int s = std::clamp(highlight.startOffset, 0, std::max(int(startText->text.size()) - 1, 0));
    const int e = std::clamp(highlight.endOffset - 1, 0, std::max(int(endText->text.size()) - 1, 0));
    const PdfTextSelectionPoint from{*startText, s};
    const PdfTextSelectionPoint to{*endText, e};
    co_await _controller->setTextSelectionPointRange(from, to);
    if (!self)
        co_return false;
    // Across two pages the first range runs to the end of its text and the second starts at 0.
    if (startText->pageNumber == endText->pageNumber)
        applySelectionNow({PdfPageTextRange{*startText, s, e + 1}});
    else
        applySelectionNow({PdfPageTextRange{*startText, s, int(startText->text.size())},
                           PdfPageTextRange{*endText, 0, e + 1}});
    co_return true;
}

// Returns the first highlight in list order that covers the character, so the order decides
// between overlapping ones. The list is taken by value because it is read after the await.
QCoro::Task<std::optional<Highlight>> PdfSelectionCoordinator::highlightAt(QPointF documentPosition,
                                                                          QList<Highlight> highlights)
{
    if (highlights.isEmpty())
        co_return std::nullopt;
    QPointer<PdfSelectionCoordinator> self(this);
    const std::optional<PdfCharHit> hit = co_await hitTestCharacter(documentPosition, kHighlightTolerance);
    if (!self || !hit)
        co_return std::nullopt;
    const int length = int(hit->pageText.text.size());
    for (const Highlight &highlight : std::as_const(highlights)) {
        const std::optional<std::pair<int, int>> range =
            highlightRangeOnPage(highlight, hit->page.pageNumber, length);
        if (range && range->first <= hit->charIndex && hit->charIndex < range->second)
            co_return highlight;
    }
    co_return std::nullopt;
}

QCoro::Task<> PdfSelectionCoordinator::clearSelection()
{
    QPointer<PdfSelectionCoordinator> self(this);
    if (_controller && _controller->isReady()) {
        co_await _controller->clearTextSelection();
        if (!self)
            co_return;
    }
    // Raised after the viewer has cleared, so its queued announcement becomes stale along with any
    // selection still being worked out. This also runs when the viewer is not ready.
    ++_generation;
    _dropPublished();
}

// Unites the boxes of the snapshot's ranges in document coordinates, using the present page
// layout; the result is empty when no range yields a box.
std::optional<QRectF> PdfSelectionCoordinator::selectionBoundsInDocument() const
{
    if (!_snapshot || !_controller || !_controller->isReady())
        return std::nullopt;
    const QList<PdfPage> pages = _controller->pages();
    const QList<QRectF> rects = _controller->pageRects();
    std::optional<QRectF> bounds;
    for (const PdfPageTextRange &range : _snapshot->ranges) {
        // Page numbers start at 1 and the lists at 0. Ranges whose page the viewer does not list
        // are skipped.
        const int index = range.pageNumber() - 1;
        if (index < 0 || index >= pages.size() || index >= rects.size() || range.start >= range.end)
            continue;
        const std::optional<PdfTextRect> box =
            PdfViewerController::boundingRectOf(range.pageText.charRects, range.start, range.end);
        if (!box)
            continue;
        const PdfPage &page = pages[index];
        const QRectF pageRect = rects[index];
        // The box is first scaled into a page placed at the origin, then moved to where the page
        // lies in the document.
        const QRectF rect = PdfViewerController::calcRectForRectInsidePage(*box, QSizeF(page.width, page.height),
                                                                           pageRect.size())
                                .translated(pageRect.topLeft());
        bounds = bounds ? bounds->united(rect) : rect;
    }
    return bounds;
}

PdfSelectionSnapshot PdfSelectionCoordinator::_buildSnapshot(const QList<PdfPageTextRange> &ranges,
                                                             const QString &text) const
{
    const PdfPageTextRange &first = ranges.first();
    const PdfPageTextRange &last = ranges.last();
    PdfSelectionSnapshot snapshot;
    snapshot.text = text;
    const ExtractedSentence sentence = SentenceExtractor::extractWithRange(first.pageText.text, first.start);
    snapshot.sentence = sentence.text;
    // Where the selection starts inside the sentence: with the sentence at 40 and the selection at
    // 52 this is 12. The clamp keeps it within the sentence's text.
    snapshot.sentenceOffset = std::clamp(first.start - sentence.start, 0, int(sentence.text.size()));
    snapshot.aiContext = _buildAiContext(ranges);
    snapshot.ranges = ranges;
    const QString &firstText = first.pageText.text;
    snapshot.start = SelectionPosition{pdfNodeId(first.pageNumber()), first.start,
                                       first.start < firstText.size() ? QString(firstText.at(first.start)) : QString(),
                                       std::nullopt};
    // The end offset is exclusive and carries no character, unlike the start.
    snapshot.end = SelectionPosition{pdfNodeId(last.pageNumber()), last.end, QString(), std::nullopt};
    return snapshot;
}

// Lists the paragraphs of the first and last page and locates both selection ends among them. If
// the first page has 3 paragraphs, an end in the first paragraph of the last page gets index 3.
QString PdfSelectionCoordinator::_buildAiContext(const QList<PdfPageTextRange> &ranges)
{
    if (ranges.isEmpty())
        return {};
    const PdfPageTextRange &first = ranges.first();
    const PdfPageTextRange &last = ranges.last();
    QStringList paragraphs;
    std::optional<Mark> start;
    std::optional<Mark> end;
    if (first.pageNumber() == last.pageNumber()) {
        splitPage(first.pageText.text, paragraphs, first.start, last.end, &start, &end);
    } else {
        splitPage(first.pageText.text, paragraphs, first.start, std::nullopt, &start, &end);
        splitPage(last.pageText.text, paragraphs, std::nullopt, last.end, &start, &end);
        // An end not found on the last page falls back to the end of the last paragraph.
        if (!end && !paragraphs.isEmpty())
            end = Mark{int(paragraphs.size()) - 1, int(paragraphs.last().size())};
    }
    if (paragraphs.isEmpty())
        return {};
    // A mark that was not found counts as the very beginning, paragraph 0, offset 0.
    const Mark from = start.value_or(Mark{});
    const Mark to = end.value_or(Mark{});
    return TextContextFetcher::getSmartPdfContext(paragraphs, from.paragraph, from.offset, to.paragraph, to.offset);
}
