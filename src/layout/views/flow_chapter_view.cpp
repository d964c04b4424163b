/*
 * Finds where the pages of a chapter start by laying its blocks out in one column and reading the
 * positions back. build() and finishLayout() lay out every block, which makes the delegate
 * schedule a computation for a later event-loop turn; layoutPrefix() lays out block by block from
 * the top and measures at once. Both ways use the same measuring, merging and page-break steps, so
 * their pages agree. The column's limit and resume point carry the state between partial layouts.
 */
#include "layout/views/flow_chapter_view.h"

#include "layout/builder/epub_widget_builder.h"
#include "layout/paragraph_box.h"
#include "layout/views/flow_chapter_layout_delegate.h"

#include <QPointer>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// The measured column: the block boxes laid out by the view's delegate.
class FlowColumnBox : public LayoutBox
{
public:
    // `total`: the chapter's block count, of which only some may be built.
    explicit FlowColumnBox(size_t total) : LayoutBox(Kind::column), _total(total) {}

    void setDelegate(std::shared_ptr<FlowChapterLayoutDelegate> delegate) { _delegate = std::move(delegate); }
    // Lays out only blocks [0, limit) from now on; the next layout() starts
    // at block `from` (placed at y), those above it kept as they are.
    void setLimit(size_t limit) { _limit = limit; }
    // The resume point serves a single layout, so this is called right before each layout() that
    // should skip the blocks above.
    void resumeAt(size_t from, qreal y)
    {
        _resumeFrom = from;
        _resumeY = y;
    }
    size_t limit() const { return _limit; }
    // Keeps an entry even for a null box, so that an entry's position stays the block index. The
    // column owns the box through appendChild; the entry holds a plain pointer.
    void appendBlock(const QString &id, std::unique_ptr<LayoutBox> box)
    {
        LayoutBox *raw = box.get();
        if (box)
            appendChild(std::move(box));
        _blocks.emplace_back(id, raw);
    }
    const FlowChapterLayoutDelegate::Children &blocks() const { return _blocks; }

protected:
    qreal layoutContent(qreal contentWidth) override
    {
        // Read and cleared first, so a later layout that sets no resume point, such as one after a
        // picture was decoded, starts again at the top.
        const size_t from = std::min(_resumeFrom, _limit);
        const qreal y = _resumeY;
        _resumeFrom = 0;
        _resumeY = 0;
        // Only a whole column goes through the delegate, which schedules the computation; a
        // partial one would report pages for a chapter cut short. This pass ignores the resume
        // point and places every block afresh.
        if (_limit >= _total && _blocks.size() >= _total)
            return _delegate ? _delegate->performLayout(_blocks, contentWidth) : 0;
        return FlowChapterLayoutDelegate::layoutRange(_blocks, contentWidth, from, _limit, from > 0 ? y : 0);
    }

private:
    std::shared_ptr<FlowChapterLayoutDelegate> _delegate;
    size_t _total;
    size_t _limit = SIZE_MAX;
    size_t _resumeFrom = 0;
    qreal _resumeY = 0;
    FlowChapterLayoutDelegate::Children _blocks;
};

bool isWholeAtom(LayoutBox::Kind kind)
{
    return kind == LayoutBox::Kind::table || kind == LayoutBox::Kind::image || kind == LayoutBox::Kind::svgImage;
}

} // namespace

FlowChapterView::FlowChapterView(EpubBlockList blocks, QString chapterPath, qreal contentWidth, qreal contentHeight,
                                 std::shared_ptr<EpubWidgetBuilder> builder, LayoutComputed onLayoutComputed,
                                 QObject *parent)
    : QObject(parent), _blocks(std::move(blocks)), _chapterPath(std::move(chapterPath)), _contentWidth(contentWidth),
      _contentHeight(contentHeight), _builder(std::move(builder)), _onLayoutComputed(std::move(onLayoutComputed))
{
}

// Defined here because destroying the unique_ptr to LayoutBox needs the full type, which the
// header only forward-declares.
FlowChapterView::~FlowChapterView() = default;

const LayoutBox *FlowChapterView::column() const
{
    return _column.get();
}

void FlowChapterView::build()
{
    _buildBoxes();
    _buildUpTo(_blocks.size());
    _column->layout(std::max<qreal>(1.0, _contentWidth));
}

void FlowChapterView::_buildBoxes()
{
    QStringList ids;
    ids.reserve(qsizetype(_blocks.size()));
    for (size_t i = 0; i < _blocks.size(); ++i)
        ids << blockChildId(_chapterPath, *_blocks[i], int(i));
    _childIds = ids;

    auto column = std::make_unique<FlowColumnBox>(_blocks.size());
    _built = 0;
    auto delegate = std::make_shared<FlowChapterLayoutDelegate>(_childIds, _contentHeight, [this] { _scheduleCompute(); });
    column->setDelegate(delegate);
    // A picture that finishes decoding changes the geometry: lay out again
    // (once per event-loop turn) and measure again.
    QPointer<FlowChapterView> self(this);
    column->setRelayoutCallback([self] {
        if (!self || self->_relayoutQueued)
            return;
        self->_relayoutQueued = true;
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (!self)
                    return;
                self->_relayoutQueued = false;
                self->relayout();
            },
            Qt::QueuedConnection);
    });
    _delegate = delegate;
    _column = std::move(column);
}

void FlowChapterView::_buildUpTo(size_t end)
{
    auto *column = static_cast<FlowColumnBox *>(_column.get());
    end = std::min(end, _blocks.size());
    // _built goes on from the last call, so each block is built once per column. Without a builder
    // the entries get null boxes, yet ids and indices still line up.
    for (; _built < end; ++_built) {
        std::unique_ptr<LayoutBox> box;
        if (_builder)
            box = _builder->buildNode(*_blocks[_built], _contentHeight);
        column->appendBlock(_childIds[qsizetype(_built)], std::move(box));
    }
}

// Repeats three steps until the wanted pages are final: lay out more blocks, measure all of them
// again, and drop the page tops a later block could still move. Every round adds a block, so the
// loop ends at the latest with the whole column; a `block` past the end leads there too.
FlowChapterView::Prefix FlowChapterView::layoutPrefix(int page, int block, const SettleBlock &settle)
{
    if (!_column)
        _buildBoxes();
    auto *column = static_cast<FlowColumnBox *>(_column.get());
    const auto &blocks = column->blocks();
    const size_t total = _blocks.size();
    const qreal width = std::max<qreal>(1.0, _contentWidth);
    const qreal pageHeight = _contentHeight;
    page = std::max(0, page);
    size_t count = 0;
    qreal bottom = 0;
    // Blocks [count, end) laid out below those laid out; each then readied,
    // and laid out again from the first that changed.
    const auto extend = [&](size_t end) {
        end = std::min(end, total);
        _buildUpTo(end);
        const size_t from = count;
        column->setLimit(end);
        column->resumeAt(from, bottom);
        column->layout(width);
        count = end;
        if (settle) {
            for (size_t i = from; i < end; ++i) {
                if (blocks[i].second && settle(*blocks[i].second)) {
                    // Resume below the nearest block above that has a box, or at 0 when there is
                    // none. extend() adds one block per call, so stopping at the first change
                    // skips no other block.
                    qreal y = 0;
                    for (size_t j = i; j-- > 0;) {
                        if (blocks[j].second) {
                            y = blocks[j].second->position().y() + blocks[j].second->size().height();
                            break;
                        }
                    }
                    column->resumeAt(i, y);
                    column->layout(width);
                    break;
                }
            }
        }
        bottom = column->contentRect().height();
    };

    Prefix prefix;
    // Page k starts at most k page heights down: a first guess of how far
    // to lay out, grown a page at a time.
    // No page height: one page, the whole column.
    qreal want = pageHeight > 0 ? (page + 2) * pageHeight : std::numeric_limits<qreal>::infinity();
    // With page 3 and a height of 800 the goal is 5 * 800 = 4000: page 3 starts near 2400 at the
    // latest and ends near 3200, and the extra page height lets that end pass the check against
    // the column's bottom.
    for (;;) {
        // At least one block more, then one at a time while the column is
        // short of the goal.
        do
            extend(count + 1);
        while (count < total && bottom < want);
        std::vector<LayoutAtom> atoms;
        prefix = Prefix{};
        _measure(count, atoms, prefix.offsetOfKey, prefix.contentHeight);
        std::stable_sort(atoms.begin(), atoms.end(),
                         [](const LayoutAtom &a, const LayoutAtom &b) { return a.top < b.top; });
        prefix.complete = count >= total;
        qsizetype finalCount = 0;
        QList<qreal> offsets = _pageOffsets(_mergeAtoms(atoms), pageHeight, &finalCount);
        if (!prefix.complete) {
            // Only tops a later block cannot move; and a page's end at least
            // a page above the column's bottom, in case a block reaches
            // above its own top.
            offsets.resize(std::max<qsizetype>(1, finalCount));
            while (offsets.size() > 1 && offsets.last() + pageHeight > bottom)
                offsets.removeLast();
        }
        prefix.pageOffsets = offsets;
        for (const auto &[id, y] : prefix.offsetOfKey)
            prefix.pageOfKey.insert(id, _pageForOffset(offsets, y));
        if (prefix.complete)
            break;
        int needed = page;
        if (block >= 0) {
            if (size_t(block) >= count) {
                want = bottom + pageHeight;
                continue;
            }
            const auto &[id, box] = blocks[size_t(block)];
            if (box)
                needed = std::max(needed, _pageForOffset(offsets, column->contentRect().top() + box->position().y()));
        }
        // A page is final only when the top after it is listed: page 3 needs five entries, 0 to 4.
        // A block below the last listed top is put on the last page, so this check fails and the
        // column grows.
        if (offsets.size() > needed + 1)
            break;
        want = bottom + pageHeight;
    }
    return prefix;
}

// Lifts the limit that layoutPrefix() left on the column; with it in place the layout would stop
// at the prefix and schedule no computation.
void FlowChapterView::finishLayout()
{
    if (!_column)
        _buildBoxes();
    _buildUpTo(_blocks.size());
    static_cast<FlowColumnBox *>(_column.get())->setLimit(SIZE_MAX);
    _column->layout(std::max<qreal>(1.0, _contentWidth));
}

// After a partial layoutPrefix() the limit still holds, so this lays out just those blocks again,
// from the top, and schedules nothing.
void FlowChapterView::relayout()
{
    if (_column)
        _column->layout(std::max<qreal>(1.0, _contentWidth));
}

// The flag, not the queued call, stands for the pending work. If flushCompute() runs and a new
// layout schedules again in the same turn, two calls are queued: the first computes and the second
// finds the flag down.
void FlowChapterView::_scheduleCompute()
{
    if (_computeScheduled)
        return;
    _computeScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!_computeScheduled)
                return; // flushed meanwhile
            _computeScheduled = false;
            _computePagination();
        },
        Qt::QueuedConnection);
}

void FlowChapterView::flushCompute()
{
    if (!_computeScheduled)
        return;
    _computeScheduled = false;
    _computePagination();
}

void FlowChapterView::_computePagination()
{
    const auto *column = static_cast<const FlowColumnBox *>(_column.get());
    // No laid-out column: the owner keeps its previous result.
    if (!column || !column->isLaidOut())
        return;
    BlockKeyMap<qreal> offsetOfKey;
    qreal contentHeight = 0;
    std::vector<LayoutAtom> atoms;
    _measure(column->blocks().size(), atoms, offsetOfKey, contentHeight);
    // Merging and page breaking walk from top to bottom and look back only at the last atom or
    // page top, so they need the atoms in order of their tops.
    std::stable_sort(atoms.begin(), atoms.end(), [](const LayoutAtom &a, const LayoutAtom &b) { return a.top < b.top; });
    const QList<qreal> offsets = _pageOffsets(_mergeAtoms(atoms), _contentHeight);
    BlockKeyMap<int> pageOfKey;
    for (const auto &[id, y] : offsetOfKey)
        pageOfKey.insert(id, _pageForOffset(offsets, y));
    if (_onLayoutComputed)
        _onLayoutComputed(offsets, pageOfKey, offsetOfKey, contentHeight);
}

// A block without a box adds no key and no atom. `contentHeight` is only ever raised, so the
// caller passes it in as 0.
void FlowChapterView::_measure(size_t count, std::vector<LayoutAtom> &atoms, BlockKeyMap<qreal> &offsetOfKey,
                               qreal &contentHeight) const
{
    const auto *column = static_cast<const FlowColumnBox *>(_column.get());
    const qreal top = column->contentRect().top();
    const auto &blocks = column->blocks();
    for (size_t i = 0; i < count && i < blocks.size(); ++i) {
        const auto &[id, box] = blocks[i];
        if (!box)
            continue;
        const qreal y = top + box->position().y();
        offsetOfKey.insert(id, y);
        if (box->isLaidOut())
            contentHeight = std::max(contentHeight, y + box->size().height());
        _collectAtoms(*box, y, atoms);
    }
}

void FlowChapterView::_collectAtoms(const LayoutBox &box, qreal baseY, std::vector<LayoutAtom> &out)
{
    if (!box.isLaidOut())
        return;
    if (box.kind() == LayoutBox::Kind::paragraph) {
        _collectParagraphLines(static_cast<const ParagraphBox &>(box), baseY, out);
        return;
    }
    if (isWholeAtom(box.kind())) {
        // The border box leaves the margins out, so a page break may fall in the space between
        // blocks.
        const QRectF border = box.borderRect();
        if (border.height() > 0)
            out.push_back(LayoutAtom{baseY + border.top(), baseY + border.bottom()});
        return;
    }
    if (box.children().empty()) {
        const QRectF border = box.borderRect();
        if (border.height() > 0)
            out.push_back(LayoutAtom{baseY + border.top(), baseY + border.bottom()});
        return;
    }
    // Child positions count from this box's content top: with baseY 100, a content top of 12 and a
    // child at 30, the child's baseY is 142.
    const qreal contentTop = baseY + box.contentRect().top();
    for (const auto &child : box.children())
        _collectAtoms(*child, contentTop + child->position().y(), out);
}

void FlowChapterView::_collectParagraphLines(const ParagraphBox &paragraph, qreal baseY, std::vector<LayoutAtom> &out)
{
    if (!paragraph.isLaidOut())
        return;
    const QRectF content = paragraph.contentRect().translated(0, baseY);
    // Inline objects (pictures standing in the text) are atoms of their own.
    bool hadObject = false;
    for (const QRectF &rect : paragraph.objectRects()) {
        if (rect.height() > 0) {
            out.push_back(LayoutAtom{content.top() + rect.top(), content.top() + rect.bottom()});
            hadObject = true;
        }
    }
    QList<QRectF> boxes;
    paragraph.collectLineBands(QPointF(0, baseY), boxes);
    // Without line bands the objects alone stand for the paragraph, or its whole content box when
    // there are none.
    if (boxes.isEmpty()) {
        if (!hadObject && content.height() > 0)
            out.push_back(LayoutAtom{content.top(), content.bottom()});
        return;
    }
    const std::vector<LayoutAtom> lines = _joinLineBoxes(std::move(boxes));
    out.insert(out.end(), lines.begin(), lines.end());
}

std::vector<LayoutAtom> FlowChapterView::_joinLineBoxes(QList<QRectF> boxes)
{
    std::vector<LayoutAtom> out;
    if (boxes.isEmpty())
        return out;
    std::stable_sort(boxes.begin(), boxes.end(), [](const QRectF &a, const QRectF &b) { return a.top() < b.top(); });
    qreal lineTop = boxes.first().top();
    qreal lineBottom = boxes.first().bottom();
    for (qsizetype i = 1; i < boxes.size(); ++i) {
        const QRectF &box = boxes[i];
        // Boxes 0-20, 5-22 and 21.6-40 give two lines, 0-22 and 21.6-40, because 21.6 is not above
        // 22 - 0.5.
        if (box.top() >= lineBottom - kLineJoinTolerance) {
            out.push_back(LayoutAtom{lineTop, lineBottom});
            lineTop = box.top();
            lineBottom = box.bottom();
        } else {
            lineTop = std::min(lineTop, box.top());
            lineBottom = std::max(lineBottom, box.bottom());
        }
    }
    out.push_back(LayoutAtom{lineTop, lineBottom});
    return out;
}

// Atoms 0-20, 19-40 and 30-50 become 0-20 and 19-50: 19 is not below 20 - 2, while 30 is below 40
// - 2. Leaving the small overlap alone keeps closely set lines apart, so a break can still fall
// between them.
std::vector<LayoutAtom> FlowChapterView::_mergeAtoms(const std::vector<LayoutAtom> &sortedAtoms)
{
    std::vector<LayoutAtom> merged;
    merged.reserve(sortedAtoms.size());
    for (const LayoutAtom &atom : sortedAtoms) {
        if (atom.bottom - atom.top <= 0)
            continue;
        if (!merged.empty() && atom.top < merged.back().bottom - kMergeOverlap) {
            merged.back().bottom = std::max(merged.back().bottom, atom.bottom);
            continue;
        }
        merged.push_back(atom);
    }
    return merged;
}

QList<qreal> FlowChapterView::_pageOffsets(const std::vector<LayoutAtom> &mergedAtoms, qreal pageHeight)
{
    return _pageOffsets(mergedAtoms, pageHeight, nullptr);
}

// With a page height of 100, atoms 0-60, 60-100.4, 100.4-150 and 150-430 give the tops 0, 100.4,
// 150, 250 and 350. The second atom stays on page 0 within the tolerance, the third starts page 1,
// and the fourth starts page 2 and is then sliced twice. `finalCount` is 2 here, as the last three
// tops came from the last atom.
QList<qreal> FlowChapterView::_pageOffsets(const std::vector<LayoutAtom> &mergedAtoms, qreal pageHeight,
                                           qsizetype *finalCount)
{
    QList<qreal> offsets{0.0};
    if (finalCount)
        *finalCount = 1;
    if (pageHeight <= 0)
        return offsets;
    qreal pageTop = 0;
    for (const LayoutAtom &atom : mergedAtoms) {
        if (finalCount)
            *finalCount = offsets.size();
        if (atom.bottom - pageTop <= pageHeight + kPageTolerance)
            continue;
        // An atom already at the page top adds no top of its own, which would repeat the last
        // offset; it goes straight to the slicing.
        if (atom.top > pageTop + kPageTolerance) {
            offsets.append(atom.top);
            pageTop = atom.top;
        }
        // An atom taller than a page is cut into page-high slices.
        while (atom.bottom - pageTop > pageHeight + kPageTolerance) {
            pageTop += pageHeight;
            offsets.append(pageTop);
        }
    }
    return offsets;
}

int FlowChapterView::_pageForOffset(const QList<qreal> &pageOffsets, qreal y)
{
    if (pageOffsets.isEmpty())
        return 0;
    int lo = 0;
    int hi = int(pageOffsets.size()) - 1;
    while (lo < hi) {
        // Rounding up makes `lo = mid` move on; rounding down would loop for ever once hi is lo +
        // 1. With tops 0, 100 and 200, y 99.6 gives page 1 and 99.4 gives page 0.
        const int mid = (lo + hi + 1) / 2;
        if (pageOffsets[mid] > y + kPageTolerance)
            hi = mid - 1;
        else
            lo = mid;
    }
    return lo;
}
