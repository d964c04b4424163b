/*
 * Turns pointer positions over the reading view or the vertical view into a text selection held by
 * the SelectionNotifier, and answers questions about that selection. Chapters are parsed once
 * through the host's resolver and cached as numbered paragraphs. A point passes through
 * getSelectionPositionFromGlobal() and then updateSelectionDrag(), which widens it to words when
 * smart selection is allowed. Token bounds are computed by a coroutine, and simpler bounds serve
 * until they arrive. Dragging, auto-scroll and the magnifier depend on isSelecting and the current
 * pointer fields, which must be set beforehand.
 */
#include "features/reader/presentation/controllers/epub_selection_controller.h"

#include "core/utils/log_categories.h"
#include "reader_stores/highlight_manager.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "language/text/sentence_extractor.h"
#include "language/text/word_bounds.h"
#include "features/reader_chrome/reading_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "epub/reader_utils.h"

#include <QLineF>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>

namespace {

bool isTag(const EpubNode &node, const char *tag)
{
    return node.tag.compare(QLatin1String(tag), Qt::CaseInsensitive) == 0;
}

// Text runs in document order, readings and brackets left out. A numbered
// node inside a numbered node (a paragraph inside a container) is a
// paragraph of its own: its offsets start again at 0, so its text is not
// part of the container's.
void appendPlainText(const EpubNode &node, QString &out, bool top = true)
{
    // The top flag lets the node the walk starts from through, although it is numbered itself.
    if (isTag(node, "rt") || isTag(node, "rp") || (!top && node.logicalIndex))
        return;
    if (node.isText()) {
        out += node.text.value_or(QString());
        return;
    }
    for (const EpubNode &child : node.children)
        appendPlainText(child, out, false);
}

bool allChildrenInline(const EpubNode &node)
{
    // A node without children also passes, so an empty paragraph counts as inline.
    return std::all_of(node.children.begin(), node.children.end(),
                       [](const EpubNode &child) { return isInlineChild(child); });
}

void collectParagraphs(const EpubNode &node, QMap<int, QString> &texts, QMap<int, const EpubNode *> &nodes,
                       QList<int> &inlineOrder)
{
    // The map keeps a plain pointer to the node, so the chapter tree has to outlive the three
    // collections.
    if (node.logicalIndex) {
        QString text;
        appendPlainText(node, text);
        // A later node with the same number replaces an earlier one.
        texts.insert(*node.logicalIndex, text);
        nodes.insert(*node.logicalIndex, &node);
        if (allChildrenInline(node)) {
            // Removing the number first keeps it in the list once, at its latest place: 3, 4, 3
            // ends as 4, 3.
            inlineOrder.removeAll(*node.logicalIndex);
            inlineOrder.append(*node.logicalIndex);
        }
    }
    for (const EpubNode &child : node.children)
        collectParagraphs(child, texts, nodes, inlineOrder);
}

std::optional<QString> characterAt(const QString &text, int offset)
{
    // The offset just past the last character is outside too, so a caret at the end of a paragraph
    // has no character.
    if (offset < 0 || offset >= text.size())
        return std::nullopt;
    return QString(text.at(offset));
}

QString characterOrSpace(const QString &text, int offset)
{
    return characterAt(text, offset).value_or(QStringLiteral(" "));
}

// Offset of the first code unit of an element's text inside its paragraph.
std::optional<int> firstTextOffset(const EpubNode &node)
{
    // Goes down to the first descendant that knows its offset. Readings are skipped because they
    // are not part of the paragraph's text.
    if (node.textStartOffset)
        return node.textStartOffset;
    for (const EpubNode &child : node.children) {
        if (isTag(child, "rt") || isTag(child, "rp"))
            continue;
        if (auto offset = firstTextOffset(child))
            return offset;
    }
    return std::nullopt;
}

void collectCodeRanges(const EpubNode &node, QList<std::pair<int, int>> &out)
{
    static const char *const codeTags[] = {"code", "tt", "kbd", "samp", "var"};
    for (const char *tag : codeTags) {
        if (!isTag(node, tag))
            continue;
        QString text;
        appendPlainText(node, text);
        // The length comes from the text without readings, to match paragraph offsets: "foo()"
        // starting at 12 gives the range 12 to 17.
        if (const auto start = firstTextOffset(node); start && !text.isEmpty())
            out.append({*start, *start + int(text.size())});
        return; // nested code elements are part of this range
    }
    // A numbered child is a paragraph with offsets of its own, so its code must not be mixed into
    // this one's ranges.
    for (const EpubNode &child : node.children)
        if (!child.logicalIndex)
            collectCodeRanges(child, out);
}

} // namespace

EpubSelectionController::EpubSelectionController(SelectionNotifier &selection, TextAnalysisHooks analysis, Host host,
                                                 QObject *parent)
    : QObject(parent)
    , _selection(selection)
    , _analysis(std::move(analysis))
    , _host(std::move(host))
{
}

EpubSelectionController::~EpubSelectionController()
{
    dispose();
}

void EpubSelectionController::dispose()
{
    stopAutoScroll();
    // The magnifier is dropped without a signal here, unlike in clearMagnifierPosition().
    _pendingMagnifierPosition.reset();
    _magnifierPosition.reset();
}

// --- host ----------------------------------------------------------------------------

bool EpubSelectionController::_isVertical() const
{
    // Host callbacks are optional, so each is tested before it is called. An unset one here means
    // horizontal reading.
    return _host.verticalView && _host.verticalView() != nullptr;
}

bool EpubSelectionController::_smartAllowed() const
{
    return _host.isSmartSelectionAllowed && _host.isSmartSelectionAllowed();
}

bool EpubSelectionController::_mounted() const
{
    // A host without a context callback counts as mounted; one whose callback returns null does
    // not.
    return !_host.context || _host.context() != nullptr;
}

void EpubSelectionController::_rebuild()
{
    if (_host.onStateChanged && _mounted())
        _host.onStateChanged();
}

int EpubSelectionController::_spineIndex(const QString &chapterPath) const
{
    EpubV2Resolver *resolver = _host.resolver ? _host.resolver() : nullptr;
    // Gives -1 both without a resolver and for a chapter that is not in the spine, so such a
    // chapter sorts before the real ones.
    return resolver ? int(resolver->spine().indexOf(chapterPath)) : -1;
}

int EpubSelectionController::_compare(const SelectionPosition &a, const SelectionPosition &b) const
{
    // A result above 0 means that a lies after b, which is the sign callers use to swap the ends
    // of a backward selection.
    return HighlightManager::comparePosition(a.nodeId, a.offset, b.nodeId, b.offset);
}

// --- paragraphs ----------------------------------------------------------------------

const EpubSelectionController::ChapterCache *EpubSelectionController::_chapter(const QString &chapterPath)
{
    // The pointer returned leads into _chapters, so it is meant for immediate use and not for
    // keeping.
    if (const auto it = _chapters.constFind(chapterPath); it != _chapters.constEnd())
        return &*it;
    EpubV2Resolver *resolver = _host.resolver ? _host.resolver() : nullptr;
    if (!resolver || chapterPath.isEmpty())
        return nullptr;
    ChapterCache cache;
    try {
        // A failed parse is logged and not cached, so the next request for the chapter tries
        // again.
        cache.root = resolver->getChapter(chapterPath);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to parse chapter for selection: ") +
                                             QString::fromUtf8(e.what());
        return nullptr;
    }
    if (!cache.root)
        return nullptr;
    // cache.nodes points into the tree held by cache.root, so both have to stay in the same cache
    // entry.
    collectParagraphs(*cache.root, cache.texts, cache.nodes, cache.inlineParagraphs);
    return &*_chapters.insert(chapterPath, std::move(cache));
}

const EpubNode *EpubSelectionController::_paragraphNode(const QString &nodeId)
{
    // An id without an underscore carries no paragraph number and cannot name a paragraph.
    if (!nodeId.contains(QLatin1Char('_')))
        return nullptr;
    const ChapterCache *chapter = _chapter(getChapterPathFromNodeId(nodeId));
    return chapter ? chapter->nodes.value(paragraphIndexOfNodeId(nodeId), nullptr) : nullptr;
}

QString EpubSelectionController::getParagraphText(const QString &nodeId)
{
    if (!nodeId.contains(QLatin1Char('_')))
        return {};
    const ChapterCache *chapter = _chapter(getChapterPathFromNodeId(nodeId));
    return chapter ? chapter->texts.value(paragraphIndexOfNodeId(nodeId)) : QString();
}

QString EpubSelectionController::getChapterPathFromNodeId(const QString &nodeId) const
{
    // With a resolver the id is mapped to the path of its chunk; otherwise the path is taken from
    // the id itself.
    if (EpubV2Resolver *resolver = _host.resolver ? _host.resolver() : nullptr)
        return resolver->getChunkPathForNode(nodeId);
    return chapterPathOfNodeId(nodeId);
}

QList<std::pair<int, int>> EpubSelectionController::codeRanges(const QString &nodeId)
{
    if (const auto it = _codeRangesCache.constFind(nodeId); it != _codeRangesCache.constEnd())
        return *it;
    QList<std::pair<int, int>> out;
    if (const EpubNode *node = _paragraphNode(nodeId))
        collectCodeRanges(*node, out);
    // An empty list is cached too, so a paragraph without code is walked only once.
    _codeRangesCache.insert(nodeId, out);
    return out;
}

QList<BookRubyRange> EpubSelectionController::getBookRubyRanges(const QString &nodeId)
{
    if (const auto it = _rubyRangesCache.constFind(nodeId); it != _rubyRangesCache.constEnd())
        return *it;
    const EpubNode *node = _paragraphNode(nodeId);
    // Nothing is cached when the paragraph cannot be found, so a later call looks again.
    if (!node)
        return {};
    const QList<BookRubyRange> ranges = collectBookRubyRanges(*node);
    _rubyRangesCache.insert(nodeId, ranges);
    return ranges;
}

// --- positions -----------------------------------------------------------------------

QPointF EpubSelectionController::toLocal(const QWidget *widget, const QPointF &globalPoint)
{
    // Only the widget's origin is mapped in whole pixels, so fractions of the point survive:
    // origin (100, 50) and point (130.5, 60) give (30.5, 10).
    return globalPoint - QPointF(widget->mapToGlobal(QPoint(0, 0)));
}

std::optional<SelectionPosition> EpubSelectionController::getSelectionPositionFromGlobal(
    const QPointF &globalPoint) const
{
    // The vertical view takes precedence when there is one. A point on an image, or on no unit
    // with a node id, gives no position.
    if (VerticalReaderView *vertical = _host.verticalView ? _host.verticalView() : nullptr) {
        const QPointF local = toLocal(vertical, globalPoint);
        const std::optional<VerticalTextUnit> unit = vertical->hitTestUnit(local);
        if (!unit || unit->isImage() || unit->nodeId.isEmpty())
            return std::nullopt;
        SelectionPosition position = vertical->unitToSelectionPosition(*unit, local);
        if (unit->text.size() > 1) {
            // A run of several characters: the character under the point, and
            // the offset after it in the character's lower half.
            if (const std::optional<LayoutHit> hit = vertical->hitTest(local)) {
                // For a run "2024" at offset 10, a point on the "2" in third place hits offset 12.
                // Its upper half gives caret 12 and its lower half 13, while charIndex stays 12.
                position.offset = hit->offset + (local.y() > hit->boxRect.center().y() ? 1 : 0);
                position.charIndex = hit->offset;
                const int inUnit = hit->offset - unit->offset;
                // The hit offset counts from the paragraph, so the unit's own offset is taken off
                // before indexing its text, and the clamp keeps the index inside the run.
                position.character = unit->text.mid(std::clamp(inUnit, 0, int(unit->text.size()) - 1), 1);
            }
        }
        return position;
    }
    ReadingView *view = _host.readingView ? _host.readingView() : nullptr;
    if (!view)
        return std::nullopt;
    const QPointF local = toLocal(view, globalPoint);
    const std::optional<LayoutHit> hit = view->hitTest(local);
    if (!hit || hit->nodeId.isEmpty() || hit->target == LayoutHitTarget::image ||
        hit->target == LayoutHitTarget::block || hit->target == LayoutHitTarget::copyButton)
        return std::nullopt;
    // The caret goes after the character when the point is in the half of
    // its box that follows it.
    const bool after = !hit->boxRect.isEmpty() && local.x() > hit->boxRect.center().x();
    SelectionPosition position;
    position.nodeId = hit->nodeId;
    position.offset = hit->offset + (after ? 1 : 0);
    // Keeps the character actually under the point, since offset may already be that of the next
    // one. selectWordAt() relies on this.
    position.charIndex = hit->offset;
    // getParagraphText() may fill the chapter cache and so is not const, though this query does
    // not change the selection.
    auto *self = const_cast<EpubSelectionController *>(this);
    position.character = characterAt(self->getParagraphText(hit->nodeId), position.offset);
    return position;
}

SelectionPosition EpubSelectionController::positionAtTextOffset(const QString &nodeId, const QString &text,
                                                                int offset, bool preferPreviousCharacter) const
{
    const int length = int(text.size());
    const int at = std::clamp(offset, 0, length);
    SelectionPosition position;
    position.nodeId = nodeId;
    position.offset = at;
    // An empty paragraph has no character to index, so it gets offset 0 and an empty character.
    if (length == 0) {
        position.character = QString();
        return position;
    }
    // For the end of a range the character before the caret is the selected one: in "abc" offset 2
    // gives "c", or "b" with preferPreviousCharacter. The clamp covers both ends of the text.
    const int index = std::clamp(preferPreviousCharacter ? at - 1 : at, 0, length - 1);
    position.character = QString(text.at(index));
    return position;
}

SelectionPosition EpubSelectionController::getChapterStartSelection(const QString &chapterPath)
{
    return SelectionPosition{chapterPath + QStringLiteral("_0"), 0, QString(), std::nullopt};
}

SelectionPosition EpubSelectionController::getChapterEndSelection(const QString &chapterPath)
{
    const SelectionPosition fallback{chapterPath + QStringLiteral("_0"), 0, QString(), std::nullopt};
    const ChapterCache *chapter = _chapter(chapterPath);
    // Without a parsed chapter or inline paragraphs the end falls back to the same position as the
    // chapter start.
    if (!chapter || chapter->inlineParagraphs.isEmpty())
        return fallback;
    // Takes the highest number and not the last entry, because the list follows document order and
    // numbers need not rise along it.
    const int last = *std::max_element(chapter->inlineParagraphs.begin(), chapter->inlineParagraphs.end());
    return SelectionPosition{chapterPath + QLatin1Char('_') + QString::number(last),
                             int(chapter->texts.value(last).size()), QString(), std::nullopt};
}

// --- selection questions ----------------------------------------------------------------

std::optional<ChapterSelectionDetails> EpubSelectionController::getSelectionDetails()
{
    const SelectionState state = _selection.state();
    if (!state.hasBothEnds())
        return std::nullopt;
    SelectionPosition start = *state.start;
    SelectionPosition end = *state.end;
    // A backward drag can leave the start behind the end, so the two are put in reading order
    // first.
    if (_compare(start, end) > 0)
        std::swap(start, end);
    // Only the start's chapter is loaded, and the end is looked up in it by number. Drags with
    // anchors keep both ends in the anchor's chapter.
    const ChapterCache *chapter = _chapter(getChapterPathFromNodeId(start.nodeId));
    if (!chapter)
        return std::nullopt;
    // These are places in the list of inline paragraphs, not paragraph numbers: with the list 0,
    // 2, 5 the node "_5" has index 2.
    const qsizetype startIndex = chapter->inlineParagraphs.indexOf(paragraphIndexOfNodeId(start.nodeId));
    const qsizetype endIndex = chapter->inlineParagraphs.indexOf(paragraphIndexOfNodeId(end.nodeId));
    // A paragraph that holds block children is not in the list, so a selection ending in one has
    // no details.
    if (startIndex < 0 || endIndex < 0)
        return std::nullopt;
    ChapterSelectionDetails details;
    const QString chapterPath = getChapterPathFromNodeId(start.nodeId);
    // Lists every inline paragraph of the chapter, not just the selected ones, so both indices
    // apply to these lists directly.
    for (const int number : chapter->inlineParagraphs) {
        details.paragraphTexts << chapter->texts.value(number);
        details.paragraphNodeIds << chapterPath + QLatin1Char('_') + QString::number(number);
    }
    details.startIndex = int(startIndex);
    details.startOffset = start.offset;
    details.endIndex = int(endIndex);
    details.endOffset = end.offset;
    return details;
}

QString EpubSelectionController::getSelectedText()
{
    const std::optional<ChapterSelectionDetails> details = getSelectionDetails();
    if (!details)
        return {};
    QStringList pieces;
    // Only the first and last paragraphs are cut. With lengths 10, 5 and 8, a start at 4 in the
    // first and an end at 3 in the third, the pieces are 4 to 10, 0 to 5 and 0 to 3.
    for (int i = details->startIndex; i <= details->endIndex; ++i) {
        const QString &text = details->paragraphTexts[i];
        const int length = int(text.size());
        const int from = i == details->startIndex ? std::clamp(details->startOffset, 0, length) : 0;
        const int to = i == details->endIndex ? std::clamp(details->endOffset, 0, length) : length;
        // Empty pieces are left out, so they add no blank lines to the joined text.
        if (to > from)
            pieces << text.mid(from, to - from);
    }
    return pieces.join(QLatin1Char('\n'));
}

QString EpubSelectionController::getSelectionText(const std::optional<Highlight> &highlight)
{
    // A saved highlight answers with its stored text, and the live selection is not consulted.
    if (highlight)
        return highlight->text.value_or(QString());
    return getSelectedText();
}

std::optional<std::pair<QString, int>> EpubSelectionController::_startOf(const std::optional<Highlight> &highlight) const
{
    if (highlight)
        return std::make_pair(highlight->startNodeId, highlight->startOffset);
    const SelectionState state = _selection.state();
    if (!state.start)
        return std::nullopt;
    SelectionPosition start = *state.start;
    // The earlier of the two ends is the start, whichever way the selection was dragged. A missing
    // end is accepted.
    if (state.end && _compare(*state.end, start) < 0)
        start = *state.end;
    return std::make_pair(start.nodeId, start.offset);
}

QString EpubSelectionController::getSelectionSentenceContext(const std::optional<Highlight> &highlight)
{
    const auto start = _startOf(highlight);
    if (!start)
        return {};
    return SentenceExtractor::extract(getParagraphText(start->first), start->second);
}

std::optional<int> EpubSelectionController::getSelectionStartOffsetInSentence(const std::optional<Highlight> &highlight)
{
    const auto start = _startOf(highlight);
    if (!start)
        return std::nullopt;
    const int offset = start->second;
    const ExtractedSentence sentence = SentenceExtractor::extractWithRange(getParagraphText(start->first), offset);
    // Blanks are trimmed from the sentence, so an offset on a leading blank lies before its start:
    // in "Hi. You?!" offset 3 gives 3 - 4 = -1, clamped to 0.
    return std::clamp(offset - sentence.start, 0, int(sentence.text.size()));
}

QString EpubSelectionController::getSelectedContext()
{
    const std::optional<ChapterSelectionDetails> details = getSelectionDetails();
    if (!details)
        return {};
    // Passes all inline paragraphs along, and the two indices pick out the selected ones.
    return TextContextFetcher::getContextFromWidgets(details->paragraphTexts, details->startIndex,
                                                     details->startOffset, details->endIndex, details->endOffset);
}

bool EpubSelectionController::selectionHasVisibleText()
{
    return !getSelectedText().trimmed().isEmpty();
}

// --- word bounds and tokens -------------------------------------------------------------

std::pair<int, int> EpubSelectionController::getSmartWordBoundsSync(const QString &nodeId, const QString &text,
                                                                    int offset)
{
    // The checks below run in order of priority: code, ruby, blanks, tokens, plain word bounds. An
    // empty range means no word, which selectWordAt() and snapPositionToSmartWord() test for.
    if (text.isEmpty() || offset < 0 || offset >= text.size())
        return {offset, offset};
    // Inside code each character stands alone, so code can be selected character by character even
    // when tokens would join it.
    for (const auto &[s, e] : codeRanges(nodeId))
        if (offset >= s && offset < e)
            return {offset, offset + 1};
    // A ruby base is taken whole, so a selection does not separate part of it from its reading.
    // This holds without smart selection too.
    for (const BookRubyRange &ruby : getBookRubyRanges(nodeId))
        if (offset >= ruby.start && offset < ruby.end)
            return {ruby.start, ruby.end};
    if (text.at(offset).isSpace()) {
        const int length = int(text.size());
        // Looks outward for the nearest character that is not blank, to the right first at equal
        // distance. In "ab  cd" offset 2 finds "b" and offset 3 finds "c". The recursion is one
        // level deep, since its target is not blank.
        for (int distance = 1; distance < length; ++distance) {
            if (offset + distance < length && !text.at(offset + distance).isSpace())
                return getSmartWordBoundsSync(nodeId, text, offset + distance);
            if (offset - distance >= 0 && !text.at(offset - distance).isSpace())
                return getSmartWordBoundsSync(nodeId, text, offset - distance);
        }
        // Reached when the text holds nothing but blanks.
        return {offset, offset};
    }
    if (!_smartAllowed())
        return wordBoundsAt(text, offset);
    QList<TokenRange> tokens;
    if (const auto it = _tokenBoundsCache.constFind(nodeId); it != _tokenBoundsCache.constEnd()) {
        tokens = *it;
    } else {
        QPointer<EpubSelectionController> self(this);
        // The lambda captures nothing and takes its data as parameters, because a coroutine keeps
        // its parameters alive across a wait but not the captures of a temporary lambda.
        auto run = [](QPointer<EpubSelectionController> self, QString nodeId, QString text) -> QCoro::Task<> {
            co_await self->prepareTokenBoundsCache(nodeId, text);
            // The controller may have been destroyed during the wait, so the guard comes before
            // any member is read.
            if (!self)
                co_return;
            const SelectionState state = self->_selection.state();
            const bool touches = (state.start && state.start->nodeId == nodeId) ||
                                 (state.end && state.end->nodeId == nodeId);
            if (touches)
                self->_rebuild();
        };
        run(self, nodeId, text);
        // The task runs at once up to its first real wait. If the analysis finished without
        // waiting, the tokens are already here; otherwise the list is empty and the plain word
        // bounds below apply.
        if (cachedNodeId == nodeId)
            tokens = cachedTokenBounds;
    }
    for (const auto &[s, e] : tokens)
        if (s <= offset && offset < e)
            return {s, e};
    // Tokens leave out blanks and punctuation, so an offset between them still needs an answer
    // from here.
    return wordBoundsAt(text, offset);
}

QList<TokenRange> EpubSelectionController::applyRubyAtomicity(const QList<TokenRange> &tokens,
                                                              const QList<BookRubyRange> &ruby)
{
    // With no ruby in the paragraph the tokens pass through unchanged.
    if (ruby.isEmpty())
        return tokens;
    QList<TokenRange> pieces = tokens;
    // Cuts each ruby base out of the tokens and then adds it back as one piece. Tokens 0 to 3 and
    // 3 to 6 with a base at 2 to 4 become 0 to 2, 2 to 4 and 4 to 6.
    for (const BookRubyRange &base : ruby) {
        QList<TokenRange> next;
        for (const auto &[s, e] : pieces) {
            // Ranges are half-open, so a token that merely touches the base is kept whole.
            if (e <= base.start || s >= base.end) {
                next.append({s, e});
                continue;
            }
            // A token that reaches past the base on both sides leaves a remainder on each, so one
            // token can become two.
            if (s < base.start)
                next.append({s, base.start});
            if (e > base.end)
                next.append({base.end, e});
        }
        pieces = next;
    }
    // Bases are added even where no token covered them, so each stays selectable as a unit.
    for (const BookRubyRange &base : ruby)
        pieces.append({base.start, base.end});
    // The bases were appended at the end, so reading order has to be restored.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const TokenRange &a, const TokenRange &b) { return a.first < b.first; });
    return pieces;
}

std::optional<QList<TokenRange>> EpubSelectionController::cachedTokensFor(const QString &nodeId) const
{
    if (const auto it = _tokenBoundsCache.constFind(nodeId); it != _tokenBoundsCache.constEnd())
        return *it;
    // No value means the paragraph has not been analysed yet; an empty list means it was and gave
    // no tokens.
    return std::nullopt;
}

QCoro::Task<> EpubSelectionController::prepareTokenBoundsCache(QString nodeId, QString text)
{
    // _tokenBoundsCache holds the results by paragraph, while cachedNodeId and cachedTokenBounds
    // mirror the paragraph asked for last. A hit only switches the mirror.
    if (const auto it = _tokenBoundsCache.constFind(nodeId); it != _tokenBoundsCache.constEnd()) {
        cachedNodeId = nodeId;
        cachedTokenBounds = *it;
        co_return;
    }
    // Set before the wait, so callers can see which paragraph is current. The empty list tells
    // them its tokens are not ready.
    cachedNodeId = nodeId;
    cachedTokenBounds.clear();
    // Read before the wait because the flag may be set again for another request in the meantime.
    const bool skipResnap = skipDesktopSmartCacheResnap;
    if (text.isEmpty()) {
        _tokenBoundsCache.insert(nodeId, {});
        skipDesktopSmartCacheResnap = false;
        co_return;
    }
    // The controller can be destroyed while the analysis runs, so members may be used after the
    // wait only once this guard has been checked.
    QPointer<EpubSelectionController> self(this);
    QString failure;
    TokenBoundsResult result;
    try {
        // A local copy lives in the coroutine's frame and does not depend on the controller
        // surviving the wait.
        const TextAnalysisHooks hooks = _analysis;
        result = co_await computeTokenBounds(text, hooks);
    } catch (const std::exception &e) {
        // The error is only noted here, so that the guard below is checked before any member is
        // used.
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // A failure is not cached, so a later request for this paragraph runs the analysis again.
    if (!failure.isEmpty()) {
        skipDesktopSmartCacheResnap = false;
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to populate token bounds cache: ") + failure;
        co_return;
    }
    // Switches smart selection off and tells the user. The empty entry in the cache keeps this
    // paragraph from being analysed again.
    if (result.tokenizerMissing && _smartAllowed()) {
        if (_host.setSmartSelection)
            _host.setSmartSelection(false);
        _tokenBoundsCache.insert(nodeId, {});
        if (cachedNodeId == nodeId)
            cachedTokenBounds.clear();
        skipDesktopSmartCacheResnap = false;
        if (QWidget *context = _host.context ? _host.context() : nullptr) {
            CopyableSnackBar *bar = CopyableSnackBar::show(
                context, QStringLiteral("Japanese snap selection was turned off because tokenizer files are missing."),
                std::nullopt, false);
            if (bar)
                bar->setDisplayMs(kTokenizerSnackBarMs);
        }
        emit smartSelectionTurnedOff();
        _rebuild();
        co_return;
    }
    const QList<TokenRange> tokens = applyRubyAtomicity(result.bounds, getBookRubyRanges(nodeId));
    _tokenBoundsCache.insert(nodeId, tokens);
    // Another paragraph may have become current during the wait; its mirror must not be
    // overwritten with these tokens.
    if (cachedNodeId == nodeId)
        cachedTokenBounds = tokens;

    // A smart drag that began before the tokens arrived snaps its anchors now.
    const SelectionState state = _selection.state();
    // Applies only to a running desktop smart drag that was not asked to skip this step when the
    // request began.
    if (state.hasBothEnds() && desktopSmartSelectionActive && !skipResnap) {
        std::optional<SelectionPosition> anchorStart = _selection.anchorStart();
        std::optional<SelectionPosition> anchorEnd = _selection.anchorEnd();
        bool changed = false;
        auto tokenAt = [&tokens](int offset) -> std::optional<TokenRange> {
            for (const TokenRange &t : tokens)
                if (t.first <= offset && offset < t.second)
                    return t;
            return std::nullopt;
        };
        if (state.start->nodeId == nodeId && anchorStart && anchorStart->nodeId == nodeId) {
            // Moves the start anchor out to the beginning of its token: with a token at 4 to 9, an
            // anchor at 6 goes to 4.
            if (const auto token = tokenAt(anchorStart->offset); token && token->first != anchorStart->offset) {
                anchorStart = positionAtTextOffset(nodeId, text, token->first);
                changed = true;
            }
        }
        if (state.end->nodeId == nodeId && anchorEnd && anchorEnd->nodeId == nodeId) {
            // The end anchor goes the other way, to the end of its token, and takes the token's
            // last character as its own.
            if (const auto token = tokenAt(anchorEnd->offset); token && token->second != anchorEnd->offset) {
                anchorEnd = positionAtTextOffset(nodeId, text, token->second, true);
                changed = true;
            }
        }
        if (changed) {
            _selection.setAnchors(anchorStart, anchorEnd);
            // The visible selection follows the anchors. Without an end anchor the current end is
            // kept.
            _selection.updateSelection(anchorStart, anchorEnd ? anchorEnd : state.end);
        }
    }
    _rebuild();
    // Clears the flag only if this request saw it set, so one raised during the wait stays for the
    // next request.
    if (skipResnap)
        skipDesktopSmartCacheResnap = false;
}

QList<TokenRange> EpubSelectionController::_tokensOrFallback(const QString &nodeId, const QString &text)
{
    // An empty mirror may mean that tokens are still being computed, so it leads to the fallback.
    // Ruby bases are kept whole there too.
    if (cachedNodeId == nodeId && !cachedTokenBounds.isEmpty())
        return cachedTokenBounds;
    return applyRubyAtomicity(fallbackTokenBounds(text), getBookRubyRanges(nodeId));
}

QList<TokenRange> EpubSelectionController::getDesktopSelectionTokenBounds(const QString &nodeId, const QString &text)
{
    if (const auto it = _tokenBoundsCache.constFind(nodeId); it != _tokenBoundsCache.constEnd())
        return *it;
    auto run = [](QPointer<EpubSelectionController> self, QString nodeId, QString text) -> QCoro::Task<> {
        // Once the real tokens are in, the drag is repeated at the pointer's current position,
        // because the selection so far was widened with the fallback ranges.
        co_await self->prepareTokenBoundsCache(nodeId, text);
        // The drag may have ended or the window gone during the wait, so everything the repeat
        // needs is checked again.
        if (!self || !self->_mounted() || !self->desktopSmartSelectionActive || !self->currentPointerGlobalPosition)
            co_return;
        if (const auto position = self->getSelectionPositionFromGlobal(*self->currentPointerGlobalPosition))
            self->updateSelectionDrag(*position);
    };
    run(QPointer<EpubSelectionController>(this), nodeId, text);
    // Called after the task has started, so an analysis that finished at once is already used
    // here.
    return _tokensOrFallback(nodeId, text);
}

SelectionPosition EpubSelectionController::snapPositionToSmartWord(const SelectionPosition &position, bool toEnd)
{
    const QString text = getParagraphText(position.nodeId);
    if (text.isEmpty())
        return position;
    // A caret at the very end of the paragraph snaps to the last word.
    const int offset = std::clamp(position.offset, 0, int(text.size()) - 1);
    const auto [s, e] = getSmartWordBoundsSync(position.nodeId, text, offset);
    // Without a word at that place the position is returned unchanged, with its original offset.
    if (s >= e)
        return position;
    // The end of a word is an exclusive offset, so the character stored with it is the one before
    // it.
    return toEnd ? positionAtTextOffset(position.nodeId, text, e, true) : positionAtTextOffset(position.nodeId, text, s);
}

// --- word selection and drags ----------------------------------------------------------

QCoro::Task<bool> EpubSelectionController::selectWordAt(SelectionPosition position)
{
    // Sets a collapsed selection at the point first, so the state names this paragraph while
    // tokens are awaited.
    _selection.updateStart(position.nodeId, position.offset, position.character);
    _selection.updateEnd(position.nodeId, position.offset, position.character);
    const QString text = getParagraphText(position.nodeId);
    if (text.isEmpty()) {
        _selection.clear();
        co_return false;
    }
    if (_smartAllowed()) {
        QPointer<EpubSelectionController> self(this);
        const QString nodeId = position.nodeId;
        // Waits here so that the first word comes from the real tokens and not from the interim
        // bounds.
        co_await prepareTokenBoundsCache(nodeId, text);
        if (!self)
            co_return false;
    }
    // The word of the character under the point: in the far half of a
    // character the caret offset is already the next word's.
    const int at = position.charIndex.value_or(position.offset);
    // With the point in the far half of character 4 the caret is 5, but the word looked up is the
    // one at 4.
    const auto [s, e] = getSmartWordBoundsSync(position.nodeId, text, at);
    if (s >= e) {
        _selection.clear();
        co_return false;
    }
    const SelectionPosition start{position.nodeId, s, characterOrSpace(text, s), std::nullopt};
    const SelectionPosition end{position.nodeId, e, characterOrSpace(text, e - 1), std::nullopt};
    // The anchors keep the whole first word, so a later drag in either direction does not cut into
    // it.
    _selection.setAnchors(start, end);
    _selection.updateSelection(start, end);
    // A word of blanks alone returns false, yet the selection stays set.
    co_return selectionHasVisibleText();
}

void EpubSelectionController::updateSelectionDrag(const SelectionPosition &position)
{
    const std::optional<SelectionPosition> a = _selection.anchorStart();
    const std::optional<SelectionPosition> b = _selection.anchorEnd();
    // Without both anchors there is no first word to protect, so only the end follows the pointer.
    if (!a || !b) {
        _selection.updateEnd(position.nodeId, position.offset, position.character);
        return;
    }
    const bool smart = _smartAllowed();
    // The desktop drag works from the start anchor alone and finds the anchor's word again by
    // itself.
    if (desktopSmartSelectionActive && smart) {
        updateDesktopSmartSelectionDrag(position, *a);
        return;
    }
    const QString anchorChapter = getChapterPathFromNodeId(a->nodeId);
    const QString chapter = getChapterPathFromNodeId(position.nodeId);
    // A selection does not leave the anchor's chapter. A pointer in a later chapter stops at the
    // chapter's end, and one in an earlier or unknown chapter at its start.
    if (chapter != anchorChapter) {
        const SelectionPosition end = _spineIndex(chapter) > _spineIndex(anchorChapter)
                                          ? getChapterEndSelection(anchorChapter)
                                          : getChapterStartSelection(anchorChapter);
        _selection.updateEnd(end.nodeId, end.offset, end.character);
        return;
    }
    if (!smart) {
        // Before the anchor the selection runs up to the end anchor, so the word first selected
        // stays covered.
        if (_compare(position, *a) < 0) {
            _selection.updateSelection(position, *b);
        } else if (_isVertical()) {
            SelectionPosition end = position;
            // In vertical text the end moves one past the position: 7 is stored as 8. A value
            // beyond the paragraph is clamped when the text is read.
            end.offset += 1;
            _selection.updateSelection(*a, end);
        } else {
            _selection.updateSelection(*a, position);
        }
        return;
    }
    const QString text = getParagraphText(position.nodeId);
    // From here on the pointer stands for the whole word under it.
    const auto [s, e] = getSmartWordBoundsSync(position.nodeId, text, position.offset);
    const SelectionPosition p1{position.nodeId, s, characterOrSpace(text, s), std::nullopt};
    const SelectionPosition p2{position.nodeId, e, characterOrSpace(text, e - 1), std::nullopt};
    // Paragraph order decides first, then the offset. With an anchor word at 4 to 9, a pointer at
    // 12 in a word 11 to 15 gives 4 to 15, a pointer at 2 in a word 0 to 3 gives 0 to 9, and a
    // pointer at 6 leaves 4 to 9.
    const int byNode = HighlightManager::compareNodeIds(position.nodeId, a->nodeId);
    if (byNode < 0) {
        _selection.updateSelection(p1, *b);
    } else if (byNode > 0) {
        _selection.updateSelection(*a, p2);
    } else if (position.offset >= b->offset) {
        _selection.updateSelection(*a, p2);
    } else if (position.offset <= a->offset) {
        _selection.updateSelection(p1, *b);
    } else {
        _selection.updateSelection(*a, *b);
    }
}

void EpubSelectionController::updateDesktopSmartSelectionDrag(const SelectionPosition &position,
                                                              const SelectionPosition &anchor)
{
    const QString anchorChapter = getChapterPathFromNodeId(anchor.nodeId);
    const QString chapter = getChapterPathFromNodeId(position.nodeId);
    if (chapter != anchorChapter) {
        const int here = _spineIndex(chapter);
        // An unknown chapter has index -1 and is treated as lying before the anchor, like an
        // earlier one.
        if (here >= 0 && here > _spineIndex(anchorChapter))
            _selection.updateSelection(snapPositionToSmartWord(anchor, false), getChapterEndSelection(anchorChapter));
        else
            _selection.updateSelection(getChapterStartSelection(anchorChapter), snapPositionToSmartWord(anchor, true));
        return;
    }
    // Across paragraphs the earlier position snaps to the start of its word and the later one to
    // the end, so both outer words are covered.
    if (position.nodeId != anchor.nodeId) {
        if (HighlightManager::compareNodeIds(position.nodeId, anchor.nodeId) > 0)
            _selection.updateSelection(snapPositionToSmartWord(anchor, false), snapPositionToSmartWord(position, true));
        else
            _selection.updateSelection(snapPositionToSmartWord(position, false), snapPositionToSmartWord(anchor, true));
        return;
    }
    const QString text = getParagraphText(position.nodeId);
    const int length = int(text.size());
    // An empty paragraph has nothing to snap to.
    if (length == 0) {
        _selection.updateSelection(anchor, position);
        return;
    }
    const int a = std::clamp(anchor.offset, 0, length);
    const int q = std::clamp(position.offset, 0, length);
    // With the pointer back on the anchor the selection collapses instead of taking a whole word.
    if (a == q) {
        const SelectionPosition at = positionAtTextOffset(position.nodeId, text, a);
        _selection.updateSelection(at, at);
        return;
    }
    int lo = std::min(a, q);
    int hi = std::max(a, q);
    // Widens the range by each token it overlaps. With tokens 0 to 3, 4 to 9 and 10 to 12, an
    // anchor at 6 and a pointer at 11 give 4 to 12. A token that only touches the range does not
    // count.
    for (const auto &[s0, e0] : getDesktopSelectionTokenBounds(position.nodeId, text)) {
        const int s = std::clamp(s0, 0, length);
        const int e = std::clamp(e0, 0, length);
        if (s < hi && e > lo) {
            lo = std::min(lo, s);
            hi = std::max(hi, e);
        }
    }
    const SelectionPosition start = positionAtTextOffset(position.nodeId, text, lo);
    const SelectionPosition end = positionAtTextOffset(position.nodeId, text, hi, true);
    // The anchor's side is stored as the start, so a backward drag has its start after its end.
    // getSelectionDetails() and _startOf() put them in order when reading.
    if (a <= q)
        _selection.updateSelection(start, end);
    else
        _selection.updateSelection(end, start);
}

// --- auto-scroll -----------------------------------------------------------------------

double EpubSelectionController::_readingViewHeight() const
{
    ReadingView *view = _host.readingView ? _host.readingView() : nullptr;
    // A negative height means there is no reading view, which keeps it apart from a view of height
    // 0.
    return view ? view->height() : -1.0;
}

int EpubSelectionController::_autoScrollDirection(double height) const
{
    // The bottom zone is tested first, so it wins in a view too low to hold both zones. Pointers
    // beyond the edges count as inside the zones.
    if (currentPointerY >= height - kAutoScrollZone)
        return 1;
    if (currentPointerY <= kAutoScrollZone)
        return -1;
    return 0;
}

void EpubSelectionController::checkAutoScroll()
{
    if (!isSelecting) {
        stopAutoScroll();
        return;
    }
    const double height = _readingViewHeight();
    // Without a view nothing is started here, and a running timer ends itself at its next tick.
    if (height < 0)
        return;
    const bool attached = _host.isScrollAttached && _host.isScrollAttached();
    if (_autoScrollDirection(height) == 0 || !attached) {
        stopAutoScroll();
        return;
    }
    // Repeated calls while the pointer stays in a zone must not restart the delay or add a second
    // timer.
    if (_autoScrollTimer || _autoScrollStartTimer)
        return;
    TimerSource *timers = _host.timers ? _host.timers() : nullptr;
    if (!timers)
        timers = &_systemTimers;
    QPointer<EpubSelectionController> self(this);
    // Scrolling begins only after a delay, so a pointer that just crosses the zone does not move
    // the page.
    _autoScrollStartTimer = timers->startSingleShot(std::chrono::milliseconds(kAutoScrollDelayMs), [self, timers] {
        if (!self)
            return;
        // The handle is dropped before anything else, or checkAutoScroll() would think a start is
        // still pending and not begin again.
        self->_autoScrollStartTimer.reset();
        const double h = self->_readingViewHeight();
        const bool stillAttached = self->_host.isScrollAttached && self->_host.isScrollAttached();
        // The drag may have ended or left the zone during the delay, so all conditions are tested
        // again.
        if (!self->isSelecting || h < 0 || !stillAttached || self->_autoScrollDirection(h) == 0)
            return;
        self->_autoScrollTimer = timers->startPeriodic(std::chrono::milliseconds(kAutoScrollTickMs), [self] {
            if (self)
                self->_autoScrollTick();
        });
    });
}

void EpubSelectionController::_autoScrollTick()
{
    const double height = _readingViewHeight();
    const bool attached = _host.isScrollAttached && _host.isScrollAttached();
    const int direction = height < 0 ? 0 : _autoScrollDirection(height);
    // The timer stops itself as soon as a condition fails, even if checkAutoScroll() is not called
    // again.
    if (!isSelecting || height < 0 || !attached || direction == 0) {
        stopAutoScroll();
        return;
    }
    // Distance from the pointer to the edge it is near; a pointer outside the view counts as 0.
    const double distance = std::clamp(direction > 0 ? height - currentPointerY : currentPointerY, 0.0, kAutoScrollZone);
    // The speed falls in a straight line with the distance: the maximum at the edge, the mean of
    // both limits halfway through the zone, and the minimum at its inner border.
    const double speed = kAutoScrollMinSpeed +
                         (kAutoScrollMaxSpeed - kAutoScrollMinSpeed) * (kAutoScrollZone - distance) / kAutoScrollZone;
    // The text moves under a resting pointer, so the selection has to be worked out again on each
    // tick without any pointer event.
    if (currentPointerGlobalPosition && _selection.state().start) {
        if (const auto position = getSelectionPositionFromGlobal(*currentPointerGlobalPosition))
            updateSelectionDrag(*position);
    }
    try {
        // The sign carries the direction, negative towards the top. An error ends the scrolling,
        // so it is not repeated on every tick.
        if (_host.animateScroll)
            _host.animateScroll(direction * speed);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Auto-scroll animation error: ") + QString::fromUtf8(e.what());
        stopAutoScroll();
    }
}

void EpubSelectionController::stopAutoScroll()
{
    // The handles are tested first, so stopping is harmless when nothing is pending or running.
    if (_autoScrollStartTimer)
        _autoScrollStartTimer->cancel();
    if (_autoScrollTimer)
        _autoScrollTimer->cancel();
    _autoScrollStartTimer.reset();
    _autoScrollTimer.reset();
}

// --- magnifier --------------------------------------------------------------------------

void EpubSelectionController::updateMagnifierPosition(const QPointF &globalPoint)
{
    // The magnifier belongs to touch selections with visible text, and any other state hides it at
    // once.
    if (!isSelecting || !isTouchSelection || !selectionHasVisibleText()) {
        clearMagnifierPosition();
        return;
    }
    // Measured from the position last published, not the last one requested, so slow movement
    // still adds up until it leaves the dead band.
    if (_magnifierPosition && QLineF(*_magnifierPosition, globalPoint).length() < kMagnifierDeadBand)
        return;
    _pendingMagnifierPosition = globalPoint;
    // Calls made before the timer fires share it, and the latest position wins.
    if (_magnifierFrameScheduled)
        return;
    _magnifierFrameScheduled = true;
    // With this as context object, the timer call is dropped if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        _magnifierFrameScheduled = false;
        _publishMagnifier();
    });
}

void EpubSelectionController::_publishMagnifier()
{
    // Taking the position also empties it. If it was cleared in the meantime, the magnifier ends
    // up hidden.
    const std::optional<QPointF> pending = std::exchange(_pendingMagnifierPosition, std::nullopt);
    std::optional<QPointF> next;
    // The conditions are tested again because the selection may have ended since the position was
    // requested.
    if (pending && isSelecting && isTouchSelection && selectionHasVisibleText())
        next = pending;
    if (next == _magnifierPosition)
        return;
    _magnifierPosition = next;
    emit magnifierPositionChanged(_magnifierPosition);
}

void EpubSelectionController::clearMagnifierPosition()
{
    // Dropping the pending position keeps a scheduled update from bringing the magnifier back.
    _pendingMagnifierPosition.reset();
    // The signal is sent only if the magnifier was showing.
    if (!_magnifierPosition)
        return;
    _magnifierPosition.reset();
    emit magnifierPositionChanged(std::nullopt);
}

// --- images -----------------------------------------------------------------------------

bool EpubSelectionController::isImageAtGlobalPosition(const QPointF &globalPoint) const
{
    // Asks the same view that getSelectionPositionFromGlobal() would use, so both agree on what
    // lies under the point.
    if (VerticalReaderView *vertical = _host.verticalView ? _host.verticalView() : nullptr) {
        const auto unit = vertical->hitTestUnit(toLocal(vertical, globalPoint));
        return unit && unit->isImage();
    }
    ReadingView *view = _host.readingView ? _host.readingView() : nullptr;
    if (!view)
        return false;
    const auto hit = view->hitTest(toLocal(view, globalPoint));
    return hit && hit->target == LayoutHitTarget::image;
}

// --- furigana ---------------------------------------------------------------------------

QCoro::Task<std::optional<QList<FuriganaSegment>>> EpubSelectionController::buildFuriganaHintSegments()
{
    using Result = std::optional<QList<FuriganaSegment>>;
    const SelectionState state = _selection.state();
    if (!state.hasBothEnds())
        co_return Result{};
    SelectionPosition start = *state.start;
    SelectionPosition end = *state.end;
    if (_compare(start, end) > 0)
        std::swap(start, end);
    // Offsets count within one paragraph, so a selection across two of them cannot form a single
    // range.
    if (start.nodeId != end.nodeId)
        co_return Result{};
    const QString text = getParagraphText(start.nodeId);
    if (text.isEmpty())
        co_return Result{};
    const int length = int(text.size());
    const int s = std::clamp(start.offset, 0, length);
    const int e = std::clamp(end.offset, 0, length);
    // Clamping can leave an empty range, for which there is nothing to annotate.
    if (s >= e)
        co_return Result{};
    const QString selected = text.mid(s, e - s);
    // These tests come before the analysis, so long or unsuitable selections cost no waiting.
    if (selected.size() > Furigana::kMaxHintLength || !Furigana::isWordLikeSelection(selected) ||
        !Furigana::isJapaneseSelection(selected, text))
        co_return Result{};
    const QList<BookRubyRange> ruby = getBookRubyRanges(start.nodeId);
    // Everything needed is copied before the wait, and no member is used after it, so the result
    // does not depend on the controller still existing.
    const TextAnalysisHooks hooks = _analysis;
    const QList<FuriganaSegment> segments = co_await buildFuriganaSegmentsForRange(text, s, e, ruby, hooks);
    const bool anyReading = std::any_of(segments.begin(), segments.end(),
                                        [](const FuriganaSegment &segment) { return segment.reading.has_value(); });
    // Segments without a single reading would show nothing new, so they count as no hint.
    if (!anyReading)
        co_return Result{};
    Result out = segments;
    co_return out;
}
