#pragma once

#include "features/reader/presentation/widgets/builder/epub_build_context.h"
#include "features/reader/presentation/widgets/views/block_key_map.h"
#include "features/reader/presentation/widgets/views/flow_chapter_view.h"
#include "features/reader/presentation/widgets/views/reader_safe_area_insets.h"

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

    int pageCount() const { return int(pageOffsets.size()); }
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
    // Page `page` of a measured chapter as a window-sized picture.
    QImage renderPage(const PagedChapter &chapter, int page) const;

private:
    EpubV2Resolver &_resolver;
    QSizeF _windowSize;
    EpubBuildContext _context;
    ReaderSafeAreaInsets _insets;
};
