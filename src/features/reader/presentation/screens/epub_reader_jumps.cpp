// Programmatic moves of the reader screen: node jumps, chapter jumps and the
// small position helpers other parts of the reader use.
#include "features/reader/presentation/screens/epub_reader.h"

#include "core/utils/log_categories.h"
#include "core/utils/timer_wait.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_chrome/signal_or_timeout.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "epub/reader_utils.h"

#include <QPointer>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <exception>

namespace {

using std::chrono::milliseconds;

// Accepts h1 to h6 in either case. The length is tested first, so the two characters can be read
// and longer names are refused; the digit test refuses names such as "hr".
bool isHeadingTag(const QString &tag)
{
    const QString t = tag.toLower();
    return t.size() == 2 && t[0] == QLatin1Char('h') && t[1] >= QLatin1Char('1') && t[1] <= QLatin1Char('6');
}

// Searches the tree depth first for an id and returns the paragraph it lies in: the logical index
// of the node itself or of its nearest ancestor that has one. The heading rule only changes which
// paragraph a match stands for.
std::optional<int> searchAnchor(const EpubNode &node, const QString &anchor, std::optional<int> parentPara,
                                const std::vector<EpubNode> *siblings, size_t indexInSiblings, bool headingRule)
{
    const std::optional<int> para = node.logicalIndex ? node.logicalIndex : parentPara;
    if (node.id && *node.id == anchor) {
        if (!headingRule || isHeadingTag(node.tag))
            return para;
        // An anchor just after a heading stands for that heading.
        if (siblings) {
            // Goes back from the match to the nearest earlier sibling that is a heading. With a
            // heading at paragraph 4 and the anchor at 5, the result is 4. The loop tests before
            // it decrements, so the unsigned index never wraps at the first child.
            for (size_t i = indexInSiblings; i-- > 0;) {
                const EpubNode &sibling = (*siblings)[i];
                const std::optional<int> siblingPara = sibling.logicalIndex ? sibling.logicalIndex : parentPara;
                if (isHeadingTag(sibling.tag) && siblingPara)
                    return siblingPara;
            }
        }
        return para;
    }
    // This node's paragraph is handed down, so an inline element without an index of its own
    // resolves to the paragraph around it.
    for (size_t i = 0; i < node.children.size(); ++i) {
        if (const auto found = searchAnchor(node.children[i], anchor, para, &node.children, i, headingRule))
            return found;
    }
    return std::nullopt;
}

// Waits for the view's answer to a jump it was asked for (at most `ms`),
// unless it answered already.
struct JumpAnswer
{
    QPointer<ReadingView> view;
    // Shared, because the struct is copied into awaitAnswer: the connected lambda and each copy
    // must see the same flag.
    std::shared_ptr<bool> answered = std::make_shared<bool>(false);

    explicit JumpAnswer(ReadingView *v) : view(v)
    {
        // Must be connected before the view is asked to jump, since a view may answer within that
        // very call. The view is also the context, so the connection ends with it.
        if (v)
            QObject::connect(v, &ReadingView::jumpToNodeFinished, v, [flag = answered] { *flag = true; },
                             Qt::SingleShotConnection);
    }
};

QCoro::Task<> awaitAnswer(JumpAnswer answer, int ms)
{
    // An answer already given would not be signalled again, and waiting for it would last the full
    // time limit.
    if (!answer.view || *answer.answered)
        co_return;
    co_await SignalOrTimeout<ReadingView, const QString &, int>{answer.view.data(), &ReadingView::jumpToNodeFinished,
                                                                ms};
}

} // namespace

// --- shared helpers ---------------------------------------------------------------

std::optional<int> EPUBReader::_findParaIndexForToc(const EpubNode &root, const QString &anchor)
{
    // With the heading rule: an anchor placed after a heading lands on the heading, so a chapter
    // jump shows the title too.
    return searchAnchor(root, anchor, std::nullopt, nullptr, 0, true);
}

std::optional<int> EPUBReader::_findParaIndexForId(const EpubNode &root, const QString &anchor)
{
    // Without the heading rule: the exact paragraph of the anchor, as needed for comparing it with
    // a reading position.
    return searchAnchor(root, anchor, std::nullopt, nullptr, 0, false);
}

int EPUBReader::compareNodeIds(const QString &a, const QString &b)
{
    // A node id is a path, an underscore and a paragraph number. The last underscore is the
    // divider, because the path may contain others.
    const qsizetype ua = a.lastIndexOf(QLatin1Char('_'));
    const qsizetype ub = b.lastIndexOf(QLatin1Char('_'));
    const QString pa = ua < 0 ? a : a.left(ua);
    const QString pb = ub < 0 ? b : b.left(ub);
    // Different paths are ordered as text; only within the same path does the paragraph decide.
    if (const int byPath = pa.compare(pb); byPath != 0)
        return byPath < 0 ? -1 : 1;
    // Compared as numbers, so "a_2" comes before "a_10", which text order would reverse. A missing
    // or unreadable number counts as 0.
    const int ia = ua < 0 ? 0 : a.mid(ua + 1).toInt();
    const int ib = ub < 0 ? 0 : b.mid(ub + 1).toInt();
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
}

int EPUBReader::_compareNodeIds(const QString &a, const QString &b) const
{
    return compareNodeIds(a, b);
}

QString EPUBReader::_getChapterPathFromNodeId(const QString &nodeId) const
{
    if (_resolver)
        return _resolver->getChunkPathForNode(nodeId);
    return chapterPathOfNodeId(nodeId);
}

QString EPUBReader::_getChapterTitle(const QString &path) const
{
    // Titles are cached by file, so an anchor must be cut off before the lookup.
    const QString withoutFragment = pathWithoutFragment(path);
    if (const auto it = _chapterTitleCache.constFind(withoutFragment); it != _chapterTitleCache.constEnd())
        return *it;
    if (_resolver) {
        const qsizetype index = _resolver->spine().indexOf(path);
        // Spine positions count from zero, so the third file becomes "Chapter 3".
        if (index >= 0)
            return QStringLiteral("Chapter ") + QString::number(index + 1);
    }
    return QStringLiteral("Chapter");
}

std::optional<std::pair<QString, int>> EPUBReader::_resolveCurrentReadingLocation() const
{
    std::optional<QString> node = _lastReadNodeId;
    // The continuous view can say what is at its top right now, which is preferred to the last
    // stored node.
    if (HorizontalReaderView *continuous = continuousView()) {
        if (const auto top = continuous->getTopVisiblePosition())
            node = top->nodeId;
    }
    if (!node)
        return std::nullopt;
    // "text/part_one.xhtml_12" splits into "text/part_one.xhtml" and 12.
    const qsizetype underscore = node->lastIndexOf(QLatin1Char('_'));
    if (underscore < 0)
        return std::nullopt;
    bool ok = false;
    const int index = node->mid(underscore + 1).toInt(&ok);
    // An id that does not end in a number names no paragraph, so no place is reported rather than
    // paragraph 0.
    if (!ok)
        return std::nullopt;
    return std::make_pair(node->left(underscore), index);
}

bool EPUBReader::isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const
{
    if (VerticalReaderView *vertical = verticalView())
        return vertical->isNodeVisible(nodeId, startOffset, endOffset);
    if (PaginatedHorizontalReaderView *paged = paginatedView())
        return paged->isNodeVisible(nodeId, startOffset, endOffset);
    // The continuous view is not asked here, so with it the answer is false.
    return false;
}

void EPUBReader::_updateProgressAfterJump(const QString &chapterPath, const std::optional<QString> &nodeId)
{
    if (!_resolver)
        return;
    // Set before the counts are needed, so the chapter is right even when the progress has to
    // wait.
    _currentChapterPath = chapterPath;
    const int paragraph = nodeId ? paragraphIndexOfNodeId(*nodeId) : 0;
    // While the book is still being counted the same call is kept for later. It then runs only if
    // the last read node is still this one, so a newer jump is not overwritten by an older one's
    // progress.
    if (_deferUntilBookCounted([this, chapterPath, nodeId] {
            if (_lastReadNodeId == nodeId)
                _updateProgressAfterJump(chapterPath, nodeId);
        }))
        return;
    if (const std::optional<SpinePageMeasure> measure = _pageMeasure()) {
        // A fixed page a jump lands on is shown whole; a reflowable item is
        // read up to the paragraph.
        double fraction = 1.0;
        if (!measure->isFixedPage(chapterPath)) {
            // Words before the paragraph over the chapter's words: 300 of 1200 gives 0.25. An item
            // without words counts as 0.
            const int words = _resolver->chapterWordCounts().value(chapterPath, 0);
            const int before = _resolver->chapterParagraphCumulativeCounts().value(chapterPath).value(paragraph, 0);
            fraction = words > 0 ? std::clamp(double(before) / words, 0.0, 1.0) : 0.0;
        }
        _chapterProgress = fraction;
        _progress = measure->progress(chapterPath, fraction);
        _pageLabel = measure->pageLabel(chapterPath);
        emit progressChanged();
        return;
    }
    // Without a word count there is nothing to divide by; the old progress stays and no signal is
    // sent.
    const int total = _resolver->totalBookWordCount();
    if (total <= 0)
        return;
    const int chapterWords = _resolver->chapterWordCounts().value(chapterPath, 0);
    int before = 0;
    if (chapterWords > 0) {
        const QMap<int, int> table = _resolver->chapterParagraphCumulativeCounts().value(chapterPath);
        before = table.value(paragraph, 0);
    }
    _chapterProgress = chapterWords > 0 ? std::clamp(double(before) / chapterWords, 0.0, 1.0) : 0.0;
    // The words before the chapter are added to those before the paragraph: 6000 and 300 out of
    // 20000 give 0.315.
    _progress =
        std::clamp(double(_resolver->chapterBookOffsets().value(chapterPath, 0) + before) / total, 0.0, 1.0);
    // This path has no measured page. In the vertical view the label is set again once the view
    // has moved.
    _pageLabel.reset();
    emit progressChanged();
}

// --- node jump -----------------------------------------------------------------------

QCoro::Task<> EPUBReader::jumpToNode(QString nodeId, int offset, bool showFade, bool bypassGuard)
{
    co_await _jumpToNode(nodeId, offset, showFade, bypassGuard);
}

QCoro::Task<> EPUBReader::_jumpToNode(QString nodeId, int offset, bool showFade, bool bypassGuard)
{
    // The reader may be deleted during any wait below, so this pointer is tested after each one
    // before a member is touched.
    QPointer<EPUBReader> self(this);
    // _jumpToChapter leaves its landing node here just before it calls. It is read and cleared at
    // once, so a later jump to the same node is not taken for a chapter jump.
    const bool landsChapterJump = bypassGuard && _chapterJumpLanding == nodeId;
    _chapterJumpLanding.reset();
    // A jump to where the reader already is (the reading place put back
    // after a change of view, read-aloud's first sentence on the page shown)
    // is no move away: it leaves nothing to return to.
    const bool inPlace = (_lastReadNodeId == nodeId && _lastReadOffset == offset) ||
                         (readingView() && readingView()->isNodeVisible(nodeId, offset, offset + 1));
    // Has to come before the last read node and the progress change, since it records the place
    // being left.
    if (!inPlace)
        _recordProgressBeforeJump();
    if (!_resolver || _isLoading)
        co_return;
    // A second jump is dropped while one runs. Only a caller that bypasses the guard, as a chapter
    // jump does for its inner node jump, gets through.
    if (_isJumping && !bypassGuard)
        co_return;
    // Each accepted jump takes a new number. After a wait, a jump whose number is no longer the
    // latest leaves the view to the newer one.
    const int serial = ++_nodeJumpSerial;
    const auto overtaken = [this, serial] { return serial != _nodeJumpSerial; };
    // Set before the progress update, whose deferred call compares against this node.
    _setLastReadNodeId(nodeId);
    _lastReadOffset = offset;
    const QString chapter = _getChapterPathFromNodeId(nodeId);
    _updateProgressAfterJump(chapter, nodeId);
    // A jump that bypasses the guard leaves the flag alone here and at the end, because it may
    // belong to the chapter jump around it.
    if (!bypassGuard)
        _isJumping = true;
    // While the view settles its scroll reports would overwrite the target with places passed on
    // the way. The timer is stopped so an earlier jump cannot lift this too soon.
    _setSuppressScrollUpdates(true);
    _restoreTimer->stop();

    const bool fade = showFade;
    QString failure;
    try {
        if (verticalView()) {
            if (fade) {
                _setContentOpacity(0.0);
                co_await TimerWait::pause(*_jumpTimers, milliseconds(kJumpFadeWaitMs));
                if (!self)
                    co_return;
            }
            // The view is fetched anew after the wait, because the layout or writing mode may have
            // changed meanwhile.
            VerticalReaderView *vertical = overtaken() ? nullptr : verticalView();
            JumpAnswer answer(vertical);
            if (vertical)
                vertical->jumpToNode(nodeId, offset);
            // The pause is longer with a fade, when the content is hidden anyway; without one it
            // is kept to 16 ms.
            co_await TimerWait::pause(*_jumpTimers, milliseconds(fade ? 100 : 16));
            if (!self)
                co_return;
            // A chapter still parsing answers later than the pause.
            co_await awaitAnswer(answer, kViewJumpWaitMs);
            if (!self)
                co_return;
            _setPageLabelFromVertical();
            if (fade)
                _setContentOpacity(1.0);
        } else if (paginatedView() || continuousView()) {
            // A chapter outside the spine cannot be shown, so the view stays where it is and only
            // the steps after the try block run.
            if (_resolver->spine().contains(chapter)) {
                if (fade) {
                    _setContentOpacity(0.0);
                    co_await TimerWait::pause(*_jumpTimers, milliseconds(kJumpFadeWaitMs));
                    if (!self)
                        co_return;
                }
                // The view needs the parsed chapter to find the node, so this wait comes before
                // the jump.
                co_await _ensureChapterParsed(chapter);
                if (!self)
                    co_return;
                if (ReadingView *view = overtaken() ? nullptr : readingView()) {
                    JumpAnswer answer(view);
                    view->jumpToNode(nodeId, offset);
                    co_await awaitAnswer(answer, kViewJumpWaitMs);
                    if (!self)
                        co_return;
                }
                if (fade) {
                    co_await TimerWait::pause(*_jumpTimers, milliseconds(50));
                    if (!self)
                        co_return;
                    _setContentOpacity(1.0);
                }
            }
        }
    } catch (const std::exception &e) {
        // The failure is only noted, so the steps below still run and neither the guard nor the
        // suppression stays set.
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        qCWarning(lcReader).noquote() << QStringLiteral("[JumpToNode] Failed: ") + failure;
    // An exception after the fade-out would leave the page invisible. Content not yet revealed
    // stays hidden.
    if (fade && _contentOpacity < 1.0 && _contentRevealed)
        _setContentOpacity(1.0);
    // The contents mark follows the jump, read-aloud's too: the views' own
    // position reports are held back while it runs. A chapter jump marks its
    // own entry, and a jump that another one overtook leaves the mark to
    // that one.
    if (!landsChapterJump && _resolver && _lastReadNodeId == nodeId)
        _setCurrentLocation(chapter, _resolveTocPathForPosition(chapter, std::nullopt, nodeId));
    if (!bypassGuard)
        _isJumping = false;
    _startRestoreTimer(kNodeJumpSettleMs);
    emit jumpEnded();
}

// --- chapter jump ----------------------------------------------------------------------

QCoro::Task<> EPUBReader::_jumpToChapter(QString tocPath)
{
    QPointer<EPUBReader> self(this);
    _recordProgressBeforeJump();
    if (!_resolver || _isLoading || _resolver->spine().isEmpty())
        co_return;
    // A chapter jump asked for during another jump is kept, not dropped. Only the latest is kept;
    // it starts when the running chapter jump ends.
    if (_isJumping) {
        _pendingTocJumpPath = tocPath;
        co_return;
    }
    _isJumping = true;
    _pendingTocJumpPath.reset();
    _setSuppressScrollUpdates(true);
    _restoreTimer->stop();

    // Where the jump lands (the anchor's paragraph or the chapter's start):
    // the views' reports are held back while it settles, and a change of
    // view or writing mode meanwhile restores this node.
    std::optional<QString> landed;
    QString failure;
    try {
        const qsizetype hash = tocPath.indexOf(QLatin1Char('#'));
        const QString filePath = hash < 0 ? tocPath : tocPath.left(hash);
        const std::optional<QString> anchor =
            hash < 0 ? std::nullopt : std::optional<QString>(tocPath.mid(hash + 1));
        QString target;
        // A known anchor leads to the chunk that holds it, whatever file the contents name.
        // Otherwise the file is taken, or the next readable one in the spine.
        if (anchor && _resolver->anchorToChunk().contains(*anchor))
            target = _resolver->anchorToChunk().value(*anchor);
        else
            target = _resolver->resolveNextReadableSpinePath(filePath);
        const QString contentsPath = anchor ? tocPath : target;

        std::optional<QString> anchoredNode;
        // A first try that only works for a chapter already parsed. It gives the progress shown at
        // once a paragraph; otherwise the chapter's start is used.
        if (anchor && _resolver->isChapterCached(target)) {
            try {
                if (const auto root = _resolver->getChapter(target))
                    if (const auto index = _findParaIndexForId(*root, *anchor))
                        anchoredNode = target + QLatin1Char('_') + QString::number(*index);
            } catch (const std::exception &) {
            }
        }
        _updateProgressAfterJump(target, anchoredNode);

        _setContentOpacity(0.0);
        // A page without entries of its own is marked by the entry it belongs to.
        const std::optional<TocItem> pageEntry = _contentsEntryOfPage(target);
        // The entry the user tapped is marked as it stands. The borrowed entry is used only when
        // the path is not in the contents.
        _setCurrentLocation(target, pageEntry && !_allTocPaths.contains(tocPath) ? pageEntry->path : tocPath);
        co_await TimerWait::pause(*_jumpTimers, milliseconds(kJumpFadeWaitMs));
        if (!self)
            co_return;

        // The paragraph of the anchor in the parsed chapter, or none.
        auto anchorNode = [this, &target, &anchor]() -> std::optional<QString> {
            // A path that ends in "#" has an empty anchor and is treated like one without any.
            if (!anchor || anchor->isEmpty())
                return std::nullopt;
            try {
                const auto root = _resolver->getChapter(target);
                if (!root)
                    return std::nullopt;
                // Called after _ensureChapterParsed, so unlike the first try above it can expect
                // the chapter to be there.
                if (const auto index = _findParaIndexForToc(*root, *anchor))
                    return target + QLatin1Char('_') + QString::number(*index);
            } catch (const std::exception &e) {
                qCWarning(lcReader).noquote() << QStringLiteral("Error finding paragraph for fragment: ") +
                                                     QString::fromUtf8(e.what());
            }
            return std::nullopt;
        };

        const bool inSpine = _resolver->spine().contains(target);
        // A provisional landing place: the anchor's paragraph if known, otherwise paragraph 0 of
        // the chapter. It is refined at the end.
        if (inSpine)
            landed = anchoredNode.value_or(target + QStringLiteral("_0"));
        if (VerticalReaderView *vertical = verticalView()) {
            // Filled only for a jump to a node. A jump to the chapter's start makes do with the
            // fixed pause below.
            std::optional<JumpAnswer> answer;
            if (anchor && !anchor->isEmpty()) {
                co_await _ensureChapterParsed(target);
                if (!self)
                    co_return;
                // Parsing may take a while, and the vertical view may have been replaced or
                // removed by then.
                vertical = verticalView();
                if (vertical) {
                    if (const auto node = anchorNode()) {
                        answer.emplace(vertical);
                        vertical->jumpToNode(*node, 0);
                    } else {
                        // An anchor that is not found opens the chapter at its start.
                        vertical->jumpToChapter(target);
                    }
                }
            } else {
                vertical->jumpToChapter(target);
            }
            co_await TimerWait::pause(*_jumpTimers, milliseconds(100));
            if (!self)
                co_return;
            if (answer)
                co_await awaitAnswer(*answer, kViewJumpWaitMs);
            if (!self)
                co_return;
            _setPageLabelFromVertical();
            _setContentOpacity(1.0);
        } else if (paginatedView() && inSpine) {
            co_await _ensureChapterParsed(target);
            if (!self)
                co_return;
            // Fetched again after the parse; if the paged view is gone, nothing is moved and the
            // content is faded back in.
            if (PaginatedHorizontalReaderView *paged = paginatedView()) {
                if (const auto node = anchorNode()) {
                    JumpAnswer answer(paged);
                    paged->jumpToNode(*node, 0);
                    co_await awaitAnswer(answer, kViewJumpWaitMs);
                } else {
                    paged->jumpToChapter(target);
                }
            }
            if (!self)
                co_return;
            co_await TimerWait::pause(*_jumpTimers, milliseconds(50));
            if (!self)
                co_return;
            _setContentOpacity(1.0);
        } else if (inSpine) {
            // Reached by the remaining view, the continuous one, with a target in the spine. The
            // tapped path is marked if the contents have it, otherwise the resolved one.
            if (_allTocPaths.contains(tocPath))
                _setCurrentLocation(_currentChapterPath, tocPath);
            else if (_allTocPaths.contains(contentsPath))
                _setCurrentLocation(_currentChapterPath, contentsPath);
            _setContentOpacity(0.0);
            co_await TimerWait::pause(*_jumpTimers, milliseconds(kJumpFadeWaitMs));
            if (!self)
                co_return;
            co_await _ensureChapterParsed(target);
            if (!self)
                co_return;
            std::optional<QString> node = anchorNode();
            if (node) {
                // Tells the inner jump that this node is a chapter landing, so it does not replace
                // the entry marked above with one worked out from the position.
                _chapterJumpLanding = *node;
                // The guard is bypassed because this jump itself holds it, and the inner fade is
                // off because the content is already hidden.
                co_await _jumpToNode(*node, 0, false, true);
            } else if (ReadingView *view = readingView()) {
                // An anchor that is not found opens the chapter at its start,
                // as in the other views.
                view->jumpToChapter(target);
            }
            if (!self)
                co_return;
            co_await TimerWait::pause(*_jumpTimers, milliseconds(50));
            if (!self)
                co_return;
            _setContentOpacity(1.0);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!failure.isEmpty())
        qCWarning(lcReader).noquote() << QStringLiteral("[JumpToChapter] Failed: ") + failure;
    // Also covers a target outside the spine, for which no branch above fades the content back in.
    if (_contentOpacity < 1.0 && _contentRevealed)
        _setContentOpacity(1.0);
    if (landed && _resolver) {
        // The chapter is parsed now: an anchor's paragraph can be found.
        const qsizetype hash = tocPath.indexOf(QLatin1Char('#'));
        const QString chapter = _getChapterPathFromNodeId(*landed);
        // Uses the heading rule, as the views' jump did, so the stored place matches where the
        // view went.
        if (hash >= 0 && _resolver->isChapterCached(chapter)) {
            try {
                if (const auto root = _resolver->getChapter(chapter))
                    if (const auto index = _findParaIndexForToc(*root, tocPath.mid(hash + 1)))
                        landed = chapter + QLatin1Char('_') + QString::number(*index);
            } catch (const std::exception &) {
            }
        }
        // Stored here because the views' own reports are still suppressed and would not supply it.
        _setLastReadNodeId(landed);
        _lastReadOffset = 0;
    }
    // Cleared before the pending jump starts, which would otherwise find the flag set and only
    // queue itself again.
    _isJumping = false;
    _startRestoreTimer(kChapterJumpSettleMs);
    emit jumpEnded();
    if (_pendingTocJumpPath) {
        // Copied and cleared first, so the path is started once. The new jump is not awaited, and
        // this one ends right after it.
        const QString next = *_pendingTocJumpPath;
        _pendingTocJumpPath.reset();
        _jumpToChapter(next);
    }
}
