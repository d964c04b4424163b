#pragma once

// One page of the reflow view: the page's blocks from the reflow cache as
// paragraphs and headings, each laid out once per width and font size in a
// QTextLayout; marks are handed to the layout at paint time, so restyling a
// page never lays it out again.
//
//   while the blocks load   an 18 × 18 spinner centred in 6 × font size
//   no blocks               nothing (height 0)
//   blocks                  per block: its lines at 1.5 × the block's font
//                           size each, then 0.7 × the font size; 24 below
//                           the last
//
// Geometry answers are in the page's own coordinates.

#include "reader_stores/highlight.h"
#include "pdf/pdf_reflow_block.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "reader_stores/reader_marks.h"
#include "features/pdf_reader/pdf_reflow_view.h"

#include <QFont>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class PdfReflowCache;
class ProgressSpinner;

class PdfReflowPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kLineHeight = 1.5;
    static constexpr double kHeadingScale = 1.25;
    static constexpr double kBlockGap = 0.7;
    static constexpr double kPageBottom = 24.0;
    static constexpr int kIndicatorSize = 18;
    static constexpr double kLoadingHeight = 6.0;

    PdfReflowPage(PdfReflowCache *cache, int pageNumber, const PdfReflowLook &look, QWidget *parent = nullptr);
    ~PdfReflowPage() override;

    int pageNumber() const { return _pageNumber; }
    bool isLoading() const { return _loading; }
    const QList<PdfReflowBlock> &blocks() const { return _blocks; }

    // Asks the cache for the blocks again (a page that had none retries).
    void reload();
    void setLook(const PdfReflowLook &look);
    void setMarks(const QList<Highlight> &highlights, const SelectionState &selection);
    // This page's search matches; drawn over the other marks.
    void setSearchMarks(const QList<PdfReflowSearchMark> &marks);
    // The styled pieces of a block as painted now.
    QList<PdfReflowSpan> spansOfBlock(int index) const;
    QList<PdfReflowSpan> searchSpansOfBlock(int index) const;

    std::optional<PdfReflowHit> hitTest(QPointF local) const;
    QList<QRectF> selectionBoxes(const PdfReflowBlock &block, int start, int end) const;
    // A block's text rectangle (without the gap below it).
    std::optional<QRectF> blockRect(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct LaidOutBlock
    {
        std::unique_ptr<QTextLayout> layout;
        double top = 0.0;
        double textHeight = 0.0;
        double lineHeight = 0.0;
    };

    // Asks the cache for the page's blocks, whatever the page holds.
    void _ask();
    void _setBlocks(const QList<PdfReflowBlock> &blocks);
    void _restyle();
    void _ensureLayout(int width) const;
    double _contentHeight(int width) const;
    QFont _fontFor(const PdfReflowBlock &block) const;
    int _blockIndexOf(const PdfReflowBlock &block) const;
    void _placeSpinner();

    QPointer<PdfReflowCache> _cache;
    const int _pageNumber;
    PdfReflowLook _look;
    QList<Highlight> _highlights;
    SelectionState _selection;
    QList<PdfReflowBlock> _blocks;
    bool _loading = false;
    bool _hasResult = false;
    quint64 _request = 0;
    QList<QList<PdfReflowSpan>> _spans;
    QList<PdfReflowSearchMark> _searchMarks;
    QList<QList<PdfReflowSpan>> _searchSpans;
    ProgressSpinner *_spinner = nullptr;

    mutable std::vector<LaidOutBlock> _laidOut;
    mutable int _laidOutWidth = -1;
    mutable double _laidOutHeight = 0.0;
};
