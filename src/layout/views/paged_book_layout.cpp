/*
 * Lays out book chapters into pages and paints single pages to images, with the results ready when
 * each call returns. _prepareChapter loads a chapter and gives its view a callback that fills in
 * the page tables; measureChapter then lays out the whole column, while measureChapterUpTo may
 * stop early and leave the rest to finishChapter. renderPage paints the slice of the kept column
 * that those tables name. The callback holds the chapter's address, so a PagedChapter has to stay
 * where it was allocated while its view lives.
 */
#include "layout/views/paged_book_layout.h"

#include "core/utils/log_categories.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "layout/builder/epub_widget_builder.h"
#include "layout/epub_image_box.h"

#include <QPainter>

#include <algorithm>
#include <exception>

// With offsets 0, 700, 1380 and a content height of 2000, page 1 spans 680 and page 2 gives 2000,
// the height of the whole column; renderPage limits that to the content area. A page out of range
// gives 0.
qreal PagedChapter::pageSpan(int page) const
{
    if (page < 0 || page >= pageOffsets.size())
        return 0;
    const qreal span = page + 1 < pageOffsets.size() ? pageOffsets[page + 1] - pageOffsets[page] : contentHeight;
    return std::max<qreal>(0, span);
}

int PagedChapter::cutAtomCount(qreal pageHeight) const
{
    if (!view || !view->column())
        return 0;
    std::vector<LayoutAtom> atoms;
    FlowChapterView::_collectAtoms(*view->column(), 0, atoms);
    std::stable_sort(atoms.begin(), atoms.end(), [](const LayoutAtom &a, const LayoutAtom &b) { return a.top < b.top; });
    int cuts = 0;
    for (const LayoutAtom &atom : FlowChapterView::_mergeAtoms(atoms)) {
        if (atom.bottom - atom.top > pageHeight + FlowChapterView::kPageTolerance)
            continue; // taller than a page: sliced on purpose
        // The tolerance on both sides lets a page start on an atom's edge without counting as a
        // cut. The break counts an atom once even if several page starts fall inside it.
        for (qreal top : pageOffsets) {
            if (top > atom.top + FlowChapterView::kPageTolerance && top < atom.bottom - FlowChapterView::kPageTolerance) {
                ++cuts;
                break;
            }
        }
    }
    return cuts;
}

PagedBookLayout::PagedBookLayout(EpubV2Resolver &resolver, const QSizeF &windowSize, EpubBuildContext context,
                                 ReaderSafeAreaInsets insets)
    : _resolver(resolver), _windowSize(windowSize), _context(std::move(context)), _insets(insets)
{
    _context.screenSize = windowSize;
}

// An 800 x 600 window with paddings 20 and 10 and no insets gives 760 x 556: 600 less 20 of
// padding and the band of 24. Small windows can give negative sizes here; renderPage clamps them
// to 0 for its clip.
QSizeF PagedBookLayout::pageContentSize(const QSizeF &windowSize, qreal horizontalPadding, qreal verticalPadding,
                                        const ReaderSafeAreaInsets &insets)
{
    const qreal width = windowSize.width() - 2 * horizontalPadding - insets.left - insets.right;
    const qreal height = windowSize.height() - 2 * verticalPadding - insets.top - insets.bottom -
                         (windowSize.height() > 100 ? kBottomBand : 0);
    return QSizeF(width, height);
}

QSizeF PagedBookLayout::pageContentSize() const
{
    return pageContentSize(_windowSize, _context.settings.horizontalPadding, _context.settings.verticalPadding,
                           _insets);
}

std::unique_ptr<PagedChapter> PagedBookLayout::_prepareChapter(const QString &path) const
{
    auto chapter = std::make_unique<PagedChapter>();
    chapter->path = path;
    try {
        chapter->root = _resolver.getChapter(path);
    } catch (const std::exception &e) {
        qCWarning(lcReader) << "Failed to load chapter" << path << ":" << e.what();
        return nullptr;
    }
    const QSizeF content = pageContentSize();
    auto builder = std::make_shared<EpubWidgetBuilder>(EpubPaths::dirName(path), path, &_resolver.archive, _context);
    // The builder takes the chapter's language and background from the
    // first node it sees: show it the root before any block.
    builder->prime(*chapter->root);
    // The callback keeps this raw pointer. The chapter lives on the heap and owns the view, so the
    // address still holds after the unique_ptr is handed to the caller.
    PagedChapter *target = chapter.get();
    chapter->view = std::make_unique<FlowChapterView>(
        flattenToBlocks(chapter->root), path, content.width(), content.height(), builder,
        [target](const QList<qreal> &offsets, const BlockKeyMap<int> &pages, const BlockKeyMap<qreal> &tops,
                 qreal height) {
            target->pageOffsets = offsets;
            target->pageOfKey = pages;
            target->offsetOfKey = tops;
            target->contentHeight = height;
            target->complete = true;
        });
    return chapter;
}

std::unique_ptr<PagedChapter> PagedBookLayout::measureChapter(const QString &path) const
{
    auto chapter = _prepareChapter(path);
    if (!chapter)
        return nullptr;
    // The page tables are not returned by these calls but arrive through the callback set in
    // _prepareChapter. Picture sizes change the heights in the column, hence the second layout
    // once they are known.
    chapter->view->build();
    if (const LayoutBox *column = chapter->view->column()) {
        EpubImageBox::waitForSizes(*column);
        chapter->view->relayout();
    }
    chapter->view->flushCompute();
    return chapter;
}

std::unique_ptr<PagedChapter> PagedBookLayout::measureChapterUpTo(const QString &path, int page, int block) const
{
    auto chapter = _prepareChapter(path);
    if (!chapter)
        return nullptr;
    // Each block is laid out once before its pictures are waited for and
    // again after, as measureChapter lays out the whole column.
    const FlowChapterView::Prefix prefix = chapter->view->layoutPrefix(
        page, block, [](LayoutBox &box) { return EpubImageBox::waitForSizes(box); });
    if (prefix.complete) {
        // Nothing left: measured like measureChapter.
        finishChapter(*chapter);
        return chapter;
    }
    // These tables come from the prefix, not from the callback. With complete false, the last
    // offset is not counted as a page: offsets 0, 700, 1380 mean two measured pages, and page 1
    // still has its true span of 680.
    chapter->complete = false;
    chapter->pageOffsets = prefix.pageOffsets;
    chapter->pageOfKey = prefix.pageOfKey;
    chapter->offsetOfKey = prefix.offsetOfKey;
    chapter->contentHeight = prefix.contentHeight;
    return chapter;
}

// The callback replaces the partial tables and sets complete again, so page numbers handed out
// before stay usable on the same object. A chapter without a view is left as it is.
void PagedBookLayout::finishChapter(PagedChapter &chapter) const
{
    if (!chapter.view)
        return;
    chapter.view->finishLayout();
    if (const LayoutBox *column = chapter.view->column()) {
        EpubImageBox::waitForSizes(*column);
        chapter.view->relayout();
    }
    chapter.view->flushCompute();
}

QImage PagedBookLayout::renderPage(const PagedChapter &chapter, int page) const
{
    const QSize size = _windowSize.toSize();
    QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(_context.palette.background);
    if (!chapter.view || !chapter.view->column() || page < 0 || page >= chapter.pageCount())
        return image;
    const QSizeF content = pageContentSize();
    const qreal left = _context.settings.horizontalPadding + _insets.left;
    const qreal top = _context.settings.verticalPadding + _insets.top;
    const qreal span = chapter.pageSpan(page) > 0 ? chapter.pageSpan(page) : content.height();
    // The clip ends at the page's own span, so when a page breaks early the first lines of the
    // next page do not show below it.
    const QRectF clip(left, top, std::max<qreal>(0, content.width()),
                      std::clamp<qreal>(span, 0, std::max<qreal>(0, content.height())));
    const auto paint = [&] {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipRect(clip);
        // The column is shifted up by the page's offset: with top 30 and offset 700 it is painted
        // at y = -670, which puts column position 700 at the top of the content area.
        chapter.view->column()->paint(&painter, QPointF(left, top - chapter.pageOffsets[page]), clip);
    };
    paint();
    // Pictures decode when first painted: once those of this page are in,
    // the page is painted again with them.
    if (EpubImageBox::waitForStartedDecodes(*chapter.view->column())) {
        // The first painting is wiped first, since antialiased edges blended twice over the same
        // pixels would come out heavier.
        image.fill(_context.palette.background);
        paint();
    }
    return image;
}
