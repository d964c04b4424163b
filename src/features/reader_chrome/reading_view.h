#pragma once

#include "reader_stores/reader_marks.h"
#include "layout/layout_values.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

// A paragraph the view currently shows, with the part of it that is on
// screen in view coordinates.
struct VisibleParagraph
{
    QString nodeId;
    QRectF rect;

    bool operator==(const VisibleParagraph &) const = default;
};

// The one interface of the three reading views (paginated, continuous,
// vertical). The reader screen holds the current view through a ReadingView
// pointer and only talks to it through the operations and signals below; the
// selection code uses the geometry queries.
//
// Contract shared by every view:
// - Positions are paragraph node ids ("<chapter path>_<index>") and paragraph
//   offsets (UTF-16 code units without ruby readings).
// - Geometry is in the view's own widget coordinates and covers only what is
//   on screen now: a range or paragraph that is off the current page or out
//   of the viewport answers no rectangles (a part of it that is visible
//   answers that part).
// - Queries are synchronous and answer "nothing" (nullopt, empty, false)
//   while the view has not laid out its current chapter yet; they never
//   throw and never start a layout of their own.
// - Signals carry the reports the reader screen handles (page changes,
//   position and progress, taps); a view emits them on the UI thread.
class ReadingView : public QWidget
{
    Q_OBJECT

public:
    using QWidget::QWidget;
    ~ReadingView() override = default;

    // --- navigation -----------------------------------------------------------
    // Shows the page (or scrolls to the place) holding `nodeId` at `offset`,
    // switching chapter when needed. Every call is answered by exactly one
    // jumpToNodeFinished(nodeId, offset), always in a later event-loop turn
    // (never from inside this call): when the jump has been applied, when it
    // was ignored (unknown chapter, malformed id) or after the view gave up
    // waiting (the paginated view waits at most 5 s for a measurement).
    virtual void jumpToNode(const QString &nodeId, int offset = 0) = 0;
    // Makes the chapter `path` current at its start, or at its end with
    // `atEnd`. A path outside the spine does nothing.
    virtual void jumpToChapter(const QString &path, bool atEnd = false) = 0;

    // --- position queries -------------------------------------------------------
    // Whether [startOffset, endOffset) of the paragraph is on screen.
    virtual bool isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const = 0;
    // The position at the top of the current page or viewport (node id and
    // offset only), or none before the first layout.
    virtual std::optional<SelectionPosition> getTopVisiblePosition() const = 0;
    // The place the view was last sent to (a jump, a restore) or kept
    // through a new layout (new size, text settings), while it is on the
    // page shown and the reader has not turned away from it; none otherwise.
    // A page shown for a place starts at or before it: this is what keeps a
    // place from creeping back page by page when it is saved, reopened or
    // laid out again. A view that scrolls to its place exactly holds none.
    virtual std::optional<SelectionPosition> readingAnchor() const { return std::nullopt; }
    // The paragraphs on screen in reading order.
    virtual QList<VisibleParagraph> visibleParagraphs() const = 0;

    // --- geometry in view coordinates -------------------------------------------
    // What lies under `point`: paragraph, offset, link, picture or mark.
    virtual std::optional<LayoutHit> hitTest(const QPointF &point) const = 0;
    // Rectangles covering [start, end) of the paragraph `nodeId`.
    virtual QList<QRectF> rangeRects(const QString &nodeId, int start, int end) const = 0;
    // The box of the paragraph `nodeId` (its visible part).
    virtual std::optional<QRectF> nodeRect(const QString &nodeId) const = 0;

signals:
    // The paginated views: the page shown changed (page index in the
    // chapter from 0, the chapter's page count, the node id at the top of
    // the page when known).
    void pageChanged(const QString &chapterPath, int pageIndex, int pageCount,
                     const std::optional<QString> &firstNodeId);
    // The node id of the first paragraph (or unit) of what is shown.
    void readingPositionChanged(const QString &nodeId);
    // Progress inside the chapter (0.0 to 1.0) with the page shown (from 1)
    // and the chapter's page count.
    void progressChanged(const QString &chapterPath, double progress, int currentPage, int totalPages);
    // Answer to jumpToNode (see there).
    void jumpToNodeFinished(const QString &nodeId, int offset);

    // Taps on the page.
    void highlightTapped(const Highlight &highlight, const QPointF &position, const QString &chapterPath);
    void linkTapped(const QString &chapterPath, const QString &href, const QString &linkText,
                    const QPointF &position);
    void imageTapped(const QByteArray &imageBytes);
    void aiSessionTapped(const QString &sessionId);
};
