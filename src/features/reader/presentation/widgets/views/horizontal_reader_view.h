#pragma once

// The continuous horizontal view: the whole book as one top-to-bottom scroll.
//
//   HorizontalReaderView (ReadingView)
//   └─ PositionedItemList            one item per item of the segmenter,
//      │                             built lazily near the viewport
//      ├─ HorizontalChapterItem      item i = (chapter c, segment s)
//      ├─ HorizontalChapterItem
//      └─ ...
//
// The view owns no scroll state: the list's anchor is the position, and the
// reader screen drives it through the three controllers it hands in
// (ItemScrollController, ScrollOffsetController, ItemPositionsListener).
// The item of index i is made from the segmenter alone:
//   c = chapterIndexOfItem(i), s = segmentOfItem(i), k = segmentsInChapter(c)
//   key = getChapterKey(spine[c]) when s = 0, else spine[c] + "#segment" + s
// so building an item never parses a chapter; the item parses its chapter
// itself (in the background for long chapters) and grows when it is done,
// which the list absorbs without moving what is on screen.
//
// ReadingView queries answer from the items that exist and are on screen;
// geometry is in view coordinates, clipped to the viewport. A jump to a node
// first jumps to the node's item and then, once the item has laid its chapter
// out, scrolls the node's line to the top; it is answered by
// jumpToNodeFinished when that happened or after 5 s.

#include "features/reader/presentation/widgets/views/horizontal_chapter_item.h"
#include "features/reader_chrome/reading_view.h"

#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <optional>

class EpubV2Resolver;
class HorizontalReaderSegmenter;
class ItemPositionsListener;
class ItemScrollController;
class PositionedItemList;
class ScrollOffsetController;
class VerticalReaderSources;

class HorizontalReaderView : public ReadingView
{
    Q_OBJECT
public:
    // The reader screen's configuration of the view.
    struct Options
    {
        QString bookUuid;
        QPointer<ItemScrollController> itemScrollController;
        QPointer<ItemPositionsListener> itemPositionsListener;
        QPointer<ScrollOffsetController> scrollOffsetController;
        double horizontalPadding = 0.0;
        double verticalPadding = 0.0;
        bool showSearchHighlights = false;
        std::optional<QString> searchQuery;
        // The reader screen's key of a chapter (the same key for a path on
        // every call); carried by the chapter's first item.
        std::function<QVariant(const QString &chapterPath)> getChapterKey;
    };

    // Name of the dynamic property that carries an item's key.
    static constexpr const char *kItemKeyProperty = "itemKey";
    static constexpr int kJumpWaitMs = 5000;

    HorizontalReaderView(EpubV2Resolver *resolver, HorizontalReaderSegmenter *segmenter,
                         VerticalReaderSources *sources, Options options, QWidget *parent = nullptr);
    ~HorizontalReaderView() override;

    // A new configuration re-configures the items that exist (their chapter
    // views decide by their content keys whether to rebuild).
    void setOptions(Options options);
    const Options &options() const { return _options; }

    PositionedItemList *list() const { return _list; }
    HorizontalReaderSegmenter *segmenter() const { return _segmenter; }
    int itemCount() const;
    // What the item builder makes for index i (config and key).
    HorizontalChapterItemConfig itemConfig(int index);
    QVariant itemKey(int index) const;
    // The item widget of index i when it exists.
    HorizontalChapterItem *item(int index) const;

    // --- ReadingView -----------------------------------------------------------
    void jumpToNode(const QString &nodeId, int offset = 0) override;
    void jumpToChapter(const QString &path, bool atEnd = false) override;
    bool isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const override;
    std::optional<SelectionPosition> getTopVisiblePosition() const override;
    std::optional<SelectionPosition> readingAnchor() const override;
    QList<VisibleParagraph> visibleParagraphs() const override;
    std::optional<LayoutHit> hitTest(const QPointF &point) const override;
    QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const override;
    std::optional<QRectF> nodeRect(const QString &nodeId) const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct PendingJump
    {
        QString nodeId;
        int offset = 0;
        int itemIndex = 0;
    };
    // A chapter shown at its end: its items may still grow (parse finishing,
    // content built), and the anchor item growing pushes the end down, so the
    // end is aligned again on every height change for a jump's wait, until the
    // reader moves the list.
    struct PendingChapterEnd
    {
        int lastItem = 0;
        qint64 startedMs = 0;
        // The anchor the last alignment left; another one means the list moved.
        std::optional<QPair<int, double>> placedAnchor;
    };

    QWidget *_buildItem(int index);
    void _applyOptionsToList();
    void _tryCompletePendingJump();
    void _alignChapterEnd();
    void _finishPendingJump();
    void _onPositionsChanged();
    // Visible items, top first, with their rectangles in view coordinates.
    QList<QPair<HorizontalChapterItem *, QRectF>> _visibleItems() const;
    QRectF _viewportRect() const;
    static QString _chapterOfNode(const QString &nodeId);

    EpubV2Resolver *_resolver = nullptr;
    HorizontalReaderSegmenter *_segmenter = nullptr;
    QPointer<VerticalReaderSources> _sources;
    Options _options;
    PositionedItemList *_list = nullptr;

    std::optional<PendingJump> _pendingJump;
    // Puts the line of a position at the top of the viewport, at once.
    void _keepAtTop(const SelectionPosition &top);
    // The place the last jump or resize put at the top, and where that left
    // the list: it stands while the list has not moved since.
    std::optional<SelectionPosition> _heldPlace;
    QPair<int, double> _heldAt;
    void _holdPlace(const SelectionPosition &place);
    std::optional<PendingChapterEnd> _pendingChapterEnd;
    QTimer _jumpTimer;
    std::optional<QString> _lastTopNodeId;
};
