/*
 * Searches a PDF's pages for a query, one page after another, and keeps, steps through and paints
 * the matches. startTextSearch clears the old results and starts _run, which loads page texts
 * ahead, matches each with findMatches and adds to _matches, _boxes and _matchesByPage. The last
 * holds indexes into _matches, so the three are cleared together and _matches only grows during a
 * walk. Each start or reset raises _generation, which ends an older walk at its next check. Pages
 * count from 1, matches from 0.
 */
#include "features/pdf_reader/pdf_text_searcher.h"

#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "pdf/pdf_line_join.h"
#include "pdf/pdf_reflow_extractor.h"

#include <QPainter>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <deque>
#include <exception>

namespace {

// Kangxi radicals and the BMP compatibility ideographs.
bool pdfSearchFoldableUnit(char16_t unit)
{
    // The fold is limited to these blocks on purpose of length and meaning: the same normalization
    // would also turn a full-width A (U+FF21) into a plain one, which stays distinct here.
    return (unit >= 0x2F00 && unit <= 0x2FD5) || (unit >= 0xF900 && unit <= 0xFAFF);
}

// The supplement's compatibility ideographs (U+2F800..U+2FA1F).
bool pdfSearchFoldableCodePoint(char32_t codePoint)
{
    return codePoint >= 0x2F800 && codePoint <= 0x2FA1F;
}

const QColor kPdfSearchMatchColor = QColor::fromRgba(PdfTextSearcher::kMatchColor);
const QColor kPdfSearchCurrentColor = QColor::fromRgba(PdfTextSearcher::kCurrentMatchColor);

} // namespace

PdfTextSearcher::PdfTextSearcher(PdfViewerController *controller, int pageCount, PageTextSource texts,
                                 QObject *parent)
    : QObject(parent)
    , _controller(controller)
    , _pageCount(pageCount)
    , _texts(std::move(texts))
{
}

PdfTextSearcher::~PdfTextSearcher()
{
    // A walk still waiting for a page sees the new generation and stops.
    ++_generation;
}

// The result has exactly the length of the input, so an offset in the folded text is valid in the
// original too. U+2F00, for example, becomes U+4E00 in the same place. The copy is made at the
// first replacement; text without any is returned as it came.
QString PdfTextSearcher::foldCompatibilityIdeographs(const QString &text)
{
    QString folded;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t codePoint = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (pdfSearchFoldableCodePoint(codePoint)) {
                const QString unified = text.mid(i, 2).normalized(QString::NormalizationForm_KC);
                // Only a replacement that also takes two units is used. U+2F800 would become the
                // single unit U+4E3D and shift every later offset by one, so it stays as it is.
                if (unified.size() == 2) {
                    if (folded.isNull())
                        folded = text;
                    folded[i] = unified[0];
                    folded[i + 1] = unified[1];
                }
            }
            // Steps over the low surrogate; the loop's own increment then leaves the pair.
            ++i;
            continue;
        }
        if (!pdfSearchFoldableUnit(c.unicode()))
            continue;
        const QString unified = QString(c).normalized(QString::NormalizationForm_KC);
        // Some characters in these blocks have no other form and come back unchanged; they cause
        // no copy.
        if (unified.size() == 1 && unified[0] != c) {
            if (folded.isNull())
                folded = text;
            folded[i] = unified[0];
        }
    }
    return folded.isNull() ? text : folded;
}

// A match in one piece leaves pieces empty and is described by start and end alone. With several
// pieces, start and end may span text that is not part of the match, so painting goes by this
// list.
QList<std::pair<int, int>> PdfTextSearcher::Match::ranges() const
{
    return pieces.isEmpty() ? QList<std::pair<int, int>>{{start, end}} : pieces;
}

QList<std::pair<int, int>> PdfTextSearcher::findMatches(const QString &text, const QString &query)
{
    PdfPageText page;
    page.text = text;
    QList<std::pair<int, int>> found;
    // constFirst and constLast need a non-empty list, which holds because the search leaves out
    // matches without ranges.
    for (const QList<std::pair<int, int>> &ranges : findMatches(page, query))
        found.append({ranges.constFirst().first, ranges.constLast().second});
    return found;
}

// Gives one to four readings of the page, in order of preference. A dropped hyphen adds one and a
// different line order adds one; both together make four. haystacks[i] is the folded text of
// joined[i] and equally long, so a position found in one is valid in the other.
PdfTextSearcher::PageReadings PdfTextSearcher::readingsOf(const PdfPageText &page)
{
    PageReadings readings;
    readings.pageText = page.text;
    if (page.text.isEmpty())
        return readings;
    const auto add = [&readings](PdfLineJoin::Joined joined) {
        // The text is folded before the next line moves the reading away; the order matters.
        readings.haystacks.append(foldCompatibilityIdeographs(joined.text));
        readings.joined.append(std::move(joined));
    };
    PdfLineJoin::Joined reflowOrder = PdfReflowExtractor::readingText(page);
    const bool dropped = reflowOrder.droppedHyphen;
    // Offsets that go back, such as 40 followed by 10, show that the lines are read in another
    // order than the page text has them. Like the hyphen flag, this is taken before reflowOrder is
    // moved.
    const bool reordered = !std::is_sorted(reflowOrder.offsets.cbegin(), reflowOrder.offsets.cend());
    add(std::move(reflowOrder));
    // A compound broken at its own hyphen ("well-" / "known") is found as
    // typed with its hyphen too.
    if (dropped)
        add(PdfReflowExtractor::readingText(page, PdfLineJoin::Hyphens::keepAll));
    // Where reflow reads the lines in another order than the page text
    // holds them, what the page text says in its own order is found too.
    if (reordered) {
        add(PdfLineJoin::join(page.text, 0, page.text.size()));
        if (dropped)
            add(PdfLineJoin::join(page.text, 0, page.text.size(), PdfLineJoin::Hyphens::keepAll));
    }
    return readings;
}

QList<QList<std::pair<int, int>>> PdfTextSearcher::findMatches(const PdfPageText &page, const QString &query)
{
    if (query.isEmpty() || page.text.isEmpty())
        return {};
    return findMatches(readingsOf(page), query);
}

QList<QList<std::pair<int, int>>> PdfTextSearcher::findMatches(const PageReadings &readings, const QString &query)
{
    using Ranges = QList<std::pair<int, int>>;
    QList<Ranges> found;
    const QString &text = readings.pageText;
    if (query.isEmpty() || text.isEmpty())
        return found;
    // The query is folded like the haystacks; otherwise a compatibility character typed in the
    // query would miss its unified form.
    const QString needle = foldCompatibilityIdeographs(query);
    // Ranges exclude their end, so 3 to 5 and 5 to 8 touch but do not overlap.
    const auto overlap = [](const Ranges &a, const Ranges &b) {
        for (const auto &x : a)
            for (const auto &y : b)
                if (x.first < y.second && y.first < x.second)
                    return true;
        return false;
    };
    // Each reading after the first adds the matches that overlap none the
    // readings before it found.
    for (qsizetype r = 0; r < readings.joined.size(); ++r) {
        const PdfLineJoin::Joined &reading = readings.joined[r];
        const QString &haystack = readings.haystacks[r];
        // Only matches from earlier readings are compared; those of one reading cannot collide
        // because the search continues behind each hit.
        const qsizetype earlier = found.size();
        qsizetype from = 0;
        // A query longer than the haystack makes the right side negative, and the loop does not
        // run.
        while (from <= haystack.size() - needle.size()) {
            const qsizetype at = haystack.indexOf(needle, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            // Matches do not overlap: "aa" is found twice in "aaaa", at 0 and 2.
            from = at + needle.size();
            // Takes the hit from the joined text back to the page text, where it can fall into
            // several ranges.
            Ranges ranges = reading.pageRanges(int(at), int(at + needle.size()), text);
            for (std::pair<int, int> &range : ranges)
                range = {std::min<int>(range.first, int(text.size())), std::min<int>(range.second, int(text.size()))};
            if (ranges.isEmpty())
                continue;
            if (r > 0 && std::any_of(found.cbegin(), found.cbegin() + earlier,
                                     [&](const Ranges &kept) { return overlap(kept, ranges); }))
                continue;
            found.append(ranges);
        }
    }
    // Later readings append their matches at the end; sorting brings them into page order by their
    // first piece. A single reading is in order already, as a reordered page has at least two.
    if (readings.joined.size() > 1)
        std::sort(found.begin(), found.end());
    return found;
}

void PdfTextSearcher::startTextSearch(const QString &query)
{
    if (query.isEmpty()) {
        resetTextSearch();
        return;
    }
    // The generation goes up before anything is cleared, so a walk still waiting for a page cannot
    // add to the new results. Listeners of changed() then see an empty list with the search
    // running.
    ++_generation;
    _query = query;
    _matches.clear();
    _boxes.clear();
    _matchesByPage.clear();
    _current.reset();
    _searching = true;
    emit changed();
    if (_controller)
        _controller->invalidate();
    _run(_generation, query);
}

void PdfTextSearcher::resetTextSearch()
{
    ++_generation;
    // Noted before the fields are cleared; resetting an idle search announces nothing.
    const bool had = _searching || !_matches.isEmpty() || !_query.isEmpty();
    _query.clear();
    _matches.clear();
    _boxes.clear();
    _matchesByPage.clear();
    _current.reset();
    _searching = false;
    if (had) {
        emit changed();
        if (_controller)
            _controller->invalidate();
    }
}

// Takes the query by value, since the caller's string may be gone after the first wait. Until that
// wait it runs inside startTextSearch.
QCoro::Task<> PdfTextSearcher::_run(quint64 generation, QString query)
{
    QPointer<PdfTextSearcher> self(this);
    // Loads asked for, oldest first: the document's thread reads the next
    // pages while this one is matched and its results are shown.
    std::deque<QFuture<std::optional<PdfPageText>>> ahead;
    int asked = 0;
    bool offScreenMarks = false;
    for (int page = 1; page <= _pageCount; ++page) {
        // Keeps up to kPagesAhead loads under way, the current page included, so the constant must
        // be at least 1. If it were 3, page 1 would ask for pages 1 to 3 and page 2 for page 4.
        while (asked < _pageCount && asked < page + kPagesAhead - 1) {
            ++asked;
            try {
                ahead.push_back(_texts(asked));
            } catch (const std::exception &) {
                // A page that cannot be read has no matches.
                ahead.emplace_back();
            } catch (...) {
                // The empty future holds the page's place, so that the front of the queue still
                // belongs to the page being matched.
                ahead.emplace_back();
            }
            ++_pagesLoaded;
        }
        QFuture<std::optional<PdfPageText>> loading = std::move(ahead.front());
        ahead.pop_front();
        std::optional<PdfPageText> text;
        try {
            if (loading.isValid())
                text = co_await loading;
        } catch (const std::exception &) {
        } catch (...) {
        }
        // The searcher may be gone after the wait, so self is tested before any member is read.
        if (!self || _generation != generation)
            co_return;
        if (!text || text->text.isEmpty())
            continue;
        const QList<QList<std::pair<int, int>>> found = findMatches(*text, query);
        if (found.isEmpty())
            continue;
        _boxes.insert(page, text->charRects);
        QList<int> &onPage = _matchesByPage[page];
        for (const QList<std::pair<int, int>> &ranges : found) {
            // The index the match is about to get, so it has to be taken before the append below.
            onPage.append(int(_matches.size()));
            Match match{page, text->text, ranges.constFirst().first, ranges.constLast().second, {}};
            if (ranges.size() > 1) {
                // Pieces out of page order: the match spans from the first
                // of them to the end of the last, in page order.
                match.pieces = ranges;
                // With the pieces 40 to 45 and 10 to 14 the match begins as start 40 and end 14;
                // the loop makes it 10 to 45.
                for (const auto &[start, end] : ranges) {
                    match.start = std::min(match.start, start);
                    match.end = std::max(match.end, end);
                }
            }
            _matches.append(match);
        }
        emit changed();
        // A repaint of the view repaints the panels over it too: only for
        // marks on screen. A page painted earlier may keep a filtered layer
        // without its new marks: the layers go once the walk ends.
        if (_controller && _controller->isPageVisible(page))
            _controller->invalidate();
        else
            offScreenMarks = true;
        // A listener of changed() may have started or reset a search; this walk must then add
        // nothing more.
        if (!self || _generation != generation)
            co_return;
    }
    // Reached only by a walk that is still the newest, so an outdated one cannot end the search
    // that replaced it.
    _searching = false;
    emit changed();
    if (_controller && offScreenMarks)
        _controller->invalidate();
}

void PdfTextSearcher::goToNextMatch()
{
    if (_matches.isEmpty())
        return;
    goToMatchOfIndex(_current ? (*_current + 1) % int(_matches.size()) : 0);
}

void PdfTextSearcher::goToPreviousMatch()
{
    if (_matches.isEmpty())
        return;
    const int count = int(_matches.size());
    // Adding count keeps the remainder from going negative: with 3 matches, going back from 0
    // gives (0 - 1 + 3) % 3 = 2. Without a current match it starts at the last.
    goToMatchOfIndex(_current ? (*_current - 1 + count) % count : count - 1);
}

void PdfTextSearcher::goToMatchOfIndex(int index)
{
    if (index < 0 || index >= _matches.size())
        return;
    _current = index;
    emit changed();
    _scrollToCurrent();
}

void PdfTextSearcher::_scrollToCurrent()
{
    if (!_controller || !_current || !_controller->isReady())
        return;
    const Match &match = _matches[*_current];
    // The current match changes colour even when the view does not have to move, so the repaint is
    // asked for first.
    _controller->invalidate();
    // Aims at the first piece only; a box around all pieces could have its centre far from any of
    // them.
    const std::pair<int, int> first = match.ranges().constFirst();
    const std::optional<PdfTextRect> box =
        PdfViewerController::boundingRectOf(_boxes.value(match.pageNumber), first.first, first.second);
    const std::optional<QRectF> rect = box ? _controller->documentRectForTextRect(match.pageNumber, *box)
                                           : std::optional<QRectF>();
    // Without a box for the characters the view can still go to the right page.
    if (!rect) {
        _controller->goToPage(match.pageNumber, true);
        return;
    }
    _controller->goToMatrix(_controller->calcMatrixCentringPoint(rect->center()),
                            PdfViewerController::kPageAnimationMs);
}

void PdfTextSearcher::paint(QPainter &painter, const QRectF &pageRect, const PdfPage &page,
                            PdfColorFilter filter) const
{
    const auto listed = _matchesByPage.constFind(page.pageNumber);
    if (listed == _matchesByPage.cend() || page.width <= 0 || page.height <= 0)
        return;
    const QList<PdfTextRect> boxes = _boxes.value(page.pageNumber);
    const QSizeF pageSize(page.width, page.height);
    const auto shown = [filter](const QColor &color) {
        if (filter == PdfColorFilter::none)
            return color;
        // Under any filter the colour is replaced by its complement with the same alpha: (255,
        // 200, 0) is painted as (0, 55, 255).
        return QColor(255 - color.red(), 255 - color.green(), 255 - color.blue(), color.alpha());
    };
    painter.save();
    painter.setPen(Qt::NoPen);
    // Multiplying darkens what is already painted instead of covering it, so dark text stays
    // readable under a mark.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (const int index : *listed) {
        const Match &match = _matches[index];
        // An empty _current equals no index, so before the first jump all matches have the
        // ordinary colour.
        painter.setBrush(shown(_current == index ? kPdfSearchCurrentColor : kPdfSearchMatchColor));
        for (const auto &[start, end] : match.ranges())
            for (const PdfTextRect &run : PdfHighlightPainter::_mergeCharRectsIntoRuns(boxes, start, end))
                painter.drawRect(PdfViewerController::calcRectForRectInsidePage(run, pageSize, pageRect.size())
                                     .translated(pageRect.topLeft()));
    }
    painter.restore();
}
