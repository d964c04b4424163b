#pragma once

#include "layout/builder/epub_build_context.h"
#include "layout/views/block_key_map.h"
#include "layout/views/flow_chapter_view.h"
#include "layout/views/reader_safe_area_insets.h"

#include <QImage>
#include <QList>
#include <QSizeF>
#include <QString>

#include <memory>
#include <optional>

class EpubV2Resolver;

// One chapter measured into pages, with the measured column kept for
// painting its pages.
struct PagedChapter
{
    QString path;
    std::shared_ptr<const EpubNode> root;
    std::unique_ptr<FlowChapterView> view;
    QList<qreal> pageOffsets{0.0};
    BlockKeyMap<int> pageOfKey;
    BlockKeyMap<qreal> offsetOfKey;
    qreal contentHeight = 0;
    // False while only the pages up to some page are measured
    // (PagedBookLayout::measureChapterUpTo): pageOffsets then ends with the
    // top of the first page not measured yet, and the maps hold only the
    // blocks laid out.
    bool complete = true;

    // The pages measured (all of them once complete).
    int pageCount() const { return int(pageOffsets.size()) - (complete ? 0 : 1); }
    // How far page `page` reaches down the column: to the next page's top,
    // or the chapter's height for the last page; never less than 0.
    qreal pageSpan(int page) const;
    // Atoms no taller than a page that a page start cuts (text lines,
    // pictures); a sound measurement has none.
    int cutAtomCount(qreal pageHeight) const;
};

// Synchronous paged layout of a whole book at one window size, the way the
// paginated view measures and shows its chapters: the page content area is
// the window less the page padding, the safe-area insets and a 24 px band
// at the bottom (windows taller than 100 px); each chapter is measured by a
// FlowChapterView at that size with its pictures decoded first; a page
// shows the column from its top over its span, clipped to the content
// area, on the palette's background. Used by tools and benchmarks, which
// need results without spinning an event loop.
class PagedBookLayout
{
public:
    static constexpr qreal kBottomBand = 24.0;

    PagedBookLayout(EpubV2Resolver &resolver, const QSizeF &windowSize, EpubBuildContext context,
                    ReaderSafeAreaInsets insets = {});

    // The page content size for a window, page paddings and insets.
    static QSizeF pageContentSize(const QSizeF &windowSize, qreal horizontalPadding, qreal verticalPadding,
                                  const ReaderSafeAreaInsets &insets);
    QSizeF pageContentSize() const;
    const EpubBuildContext &context() const { return _context; }

    // Parses (when needed) and measures one chapter; none when the chapter
    // cannot be read (logged).
    std::unique_ptr<PagedChapter> measureChapter(const QString &path) const;
    // The same, measured only as far as page `page` and the page holding
    // block `block` (an index into the chapter's blocks; -1: none) need, so
    // that page can be painted first; the pages it gives are the whole
    // chapter's. complete is false unless that reached the chapter's end.
    std::unique_ptr<PagedChapter> measureChapterUpTo(const QString &path, int page, int block = -1) const;
    // Measures the rest of a chapter measured in part.
    void finishChapter(PagedChapter &chapter) const;
    // Page `page` of a measured chapter as a window-sized picture.
    QImage renderPage(const PagedChapter &chapter, int page) const;

private:
    // Parsed, with its measurer built; none when it cannot be read.
    std::unique_ptr<PagedChapter> _prepareChapter(const QString &path) const;

    EpubV2Resolver &_resolver;
    QSizeF _windowSize;
    EpubBuildContext _context;
    ReaderSafeAreaInsets _insets;
};
