/*
 * Draws one page of reflowed text and tells where its characters lie. Blocks come from the cache
 * through _ask and _setBlocks, at once or after a wait; _restyle then turns highlights, selection
 * and search matches into spans, and _ensureLayout breaks the text into lines when a height, a hit
 * or a paint next needs them. _blocks, _spans, _searchSpans and a filled _laidOut share one index,
 * so a change of blocks must restyle and drop the layouts too. For given blocks, width and font
 * size alone decide the layout.
 */
#include "features/pdf_reader/pdf_reflow_page.h"

#include "core/theme/linux_fallback_fonts.h"
#include "core/utils/future_watch.h"
#include "pdf/pdf_reflow_cache.h"
#include "shared/widgets/progress_spinner.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QTextLine>

#include <algorithm>
#include <cmath>

namespace {

// Han characters take Japanese forms: the Japanese CJK family comes first.
QStringList pdfReflowFontFamilies()
{
    // From [A, Noto Sans CJK SC, Noto Sans CJK JP] the Japanese family is taken out and put back
    // at index 1, ahead of the SC one, while A keeps its place. A list without the Japanese family
    // is returned as it is.
    QStringList families = LinuxFallbackFonts::families();
    const QString japanese = QStringLiteral("Noto Sans CJK JP");
    if (families.removeAll(japanese) > 0) {
        const qsizetype firstCjk =
            std::find_if(families.begin(), families.end(), [](const QString &f) { return f.contains(u"CJK"); }) -
            families.begin();
        // With no other CJK family left, the search stops at the end, so the index equals the
        // list's size and the insert appends.
        families.insert(firstCjk, japanese);
    }
    return families;
}

} // namespace

PdfReflowPage::PdfReflowPage(PdfReflowCache *cache, int pageNumber, const PdfReflowLook &look, QWidget *parent)
    : QWidget(parent), _cache(cache), _pageNumber(pageNumber), _look(look)
{
    setObjectName(QStringLiteral("pdfReflowPage_%1").arg(pageNumber));
    // The view takes the pointer: hit tests are answered from the layouts.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Lets a parent layout ask heightForWidth, since the height follows from how the text wraps.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Made again once the document's words are all known: a line-end
    // hyphen may read otherwise now.
    if (_cache)
        connect(_cache, &PdfReflowCache::pageChanged, this, [this](int page) {
            // Only a page that already has a result asks again; one still loading has its first
            // request under way.
            if (page == _pageNumber && _cache && _hasResult)
                _ask();
        });
    reload();
}

PdfReflowPage::~PdfReflowPage() = default;

void PdfReflowPage::reload()
{
    if (!_cache)
        return;
    // A page with blocks keeps them: asking again only refreshes the cache's
    // use order, or brings back what it evicted.
    if (_hasResult && !_blocks.isEmpty() && _cache->contains(_pageNumber))
        return;
    _ask();
}

// Each call outdates the ones before it by raising _request, so answers that arrive out of order
// cannot replace newer blocks.
void PdfReflowPage::_ask()
{
    const quint64 request = ++_request;
    QFuture<QList<PdfReflowBlock>> future = _cache->blocksForPage(_pageNumber);
    // A finished answer is applied on the spot, without showing the spinner. The result count is
    // checked because a cancelled future is finished too but has nothing to return.
    if (future.isFinished() && future.resultCount() > 0) {
        _loading = false;
        _setBlocks(future.result());
        return;
    }
    // The spinner is for the first load only; a later refresh leaves the old blocks on screen
    // until the new ones arrive.
    if (!_hasResult) {
        _loading = true;
        if (!_spinner) {
            _spinner = new ProgressSpinner(kIndicatorSize, _look.palette.accent, this);
            _spinner->setObjectName(QStringLiteral("pdfReflowPageSpinner"));
        }
        _placeSpinner();
        _spinner->show();
        // The height is now that of the loading box, so the parent layout has to ask for it again.
        updateGeometry();
    }
    QPointer<PdfReflowPage> self(this);
    watchFuture(this, future, [self, request](const QList<PdfReflowBlock> &blocks) {
        // If request 1 is still waiting when request 2 is made, the answer to 1 finds _request at
        // 2 and is dropped.
        if (!self || request != self->_request)
            return;
        self->_loading = false;
        self->_setBlocks(blocks);
    });
}

// Blocks equal to those already laid out keep their layouts, so a refresh that changed nothing
// costs no new line breaking.
void PdfReflowPage::_setBlocks(const QList<PdfReflowBlock> &blocks)
{
    _hasResult = true;
    if (_spinner)
        _spinner->hide();
    const bool same = blocks == _blocks && _laidOutWidth >= 0;
    _blocks = blocks;
    if (!same) {
        _laidOut.clear();
        _laidOutWidth = -1;
    }
    // Must follow the assignment of _blocks: the spans are built per block and looked up by the
    // block's index.
    _restyle();
    updateGeometry();
    update();
}

// Of the look, only the font size enters the layout. A change of colours rebuilds the spans and
// repaints, but keeps lines and height.
void PdfReflowPage::setLook(const PdfReflowLook &look)
{
    if (look == _look)
        return;
    const bool relayout = look.fontSize != _look.fontSize;
    _look = look;
    if (_spinner)
        _spinner->setColor(_look.palette.accent);
    if (relayout) {
        _laidOut.clear();
        // A width of -1 stands for no layout, so the next _ensureLayout builds one even if the
        // widget's width has not changed.
        _laidOutWidth = -1;
        _placeSpinner();
        updateGeometry();
    }
    _restyle();
    update();
}

// No geometry update is needed here: marks colour the text but never move a line.
void PdfReflowPage::setMarks(const QList<Highlight> &highlights, const SelectionState &selection)
{
    _highlights = highlights;
    _selection = selection;
    _restyle();
    update();
}

void PdfReflowPage::setSearchMarks(const QList<PdfReflowSearchMark> &marks)
{
    if (marks == _searchMarks)
        return;
    _searchMarks = marks;
    _restyle();
    update();
}

void PdfReflowPage::_restyle()
{
    _spans.clear();
    _searchSpans.clear();
    for (const PdfReflowBlock &block : std::as_const(_blocks)) {
        _spans.append(PdfReflowView::_buildBlockSpan(block, _highlights, _selection, _look));
        _searchSpans.append(PdfReflowView::_searchMarkSpans(block, _searchMarks, _look));
    }
}

QList<PdfReflowSpan> PdfReflowPage::spansOfBlock(int index) const
{
    return index >= 0 && index < _spans.size() ? _spans.at(index) : QList<PdfReflowSpan>();
}

QList<PdfReflowSpan> PdfReflowPage::searchSpansOfBlock(int index) const
{
    return index >= 0 && index < _searchSpans.size() ? _searchSpans.at(index) : QList<PdfReflowSpan>();
}

QFont PdfReflowPage::_fontFor(const PdfReflowBlock &block) const
{
    QFont font;
    font.setFamilies(pdfReflowFontFamilies());
    // At a font size of 16 a heading is 16 × 1.25 = 20 pixels, which the line below turns into 15
    // points; body text becomes 12 points. The lower bound of 1 keeps the size positive, as
    // setPointSizeF requires.
    const double size = block.isHeading ? _look.fontSize * kHeadingScale : _look.fontSize;
    // Sizes are logical pixels; Qt's points are 1/72 in at 96 dpi.
    font.setPointSizeF(std::max(1.0, size) * 72.0 / 96.0);
    font.setWeight(block.isHeading ? QFont::Bold : QFont::Normal);
    return font;
}

// Fills the mutable layout cache from const methods. It holds one width at a time: asking
// heightForWidth for a width other than the widget's own throws the lines away, and the next paint
// or hit test builds them again. Call it before reading _laidOut.
void PdfReflowPage::_ensureLayout(int width) const
{
    if (width == _laidOutWidth)
        return;
    _laidOut.clear();
    _laidOutWidth = width;
    double y = 0.0;
    for (const PdfReflowBlock &block : _blocks) {
        LaidOutBlock laid;
        const QFont font = _fontFor(block);
        const double blockSize = block.isHeading ? _look.fontSize * kHeadingScale : _look.fontSize;
        laid.lineHeight = blockSize * kLineHeight;
        laid.layout = std::make_unique<QTextLayout>(block.text, font);
        QTextOption option;
        // A word wider than the page is broken inside instead of running past the edge.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.layout->setTextOption(option);
        // Keeps the shaped text after endLayout, so that painting and cursor queries need not
        // shape it again.
        laid.layout->setCacheEnabled(true);
        laid.layout->beginLayout();
        double lineTop = 0.0;
        for (;;) {
            QTextLine line = laid.layout->createLine();
            if (!line.isValid())
                break;
            // At least one pixel, so a page without width yet still gets lines.
            line.setLineWidth(std::max(1, width));
            // The glyphs sit in the middle of their 1.5 line box.
            line.setPosition(QPointF(0.0, lineTop + (laid.lineHeight - line.height()) / 2.0));
            // Advances by the fixed box height, not the line's own, so line i starts at i ×
            // lineHeight. hitTest and selectionBoxes count on that.
            lineTop += laid.lineHeight;
        }
        laid.layout->endLayout();
        laid.top = y;
        // A block that yields no lines still takes up one line.
        laid.textHeight = std::max(lineTop, laid.lineHeight);
        y += laid.textHeight + kBlockGap * _look.fontSize;
        _laidOut.push_back(std::move(laid));
    }
    // The gap also follows the last block. One body block of two lines at font size 16 gives 48 +
    // 11.2 + 24 = 83.2, which heightForWidth rounds up to 84.
    _laidOutHeight = _blocks.isEmpty() ? 0.0 : y + kPageBottom;
}

double PdfReflowPage::_contentHeight(int width) const
{
    // Answers without laying out, so the page has room for the spinner before there are blocks.
    if (_loading && !_hasResult)
        return kLoadingHeight * _look.fontSize;
    _ensureLayout(width);
    return _laidOutHeight;
}

int PdfReflowPage::heightForWidth(int width) const
{
    return int(std::ceil(_contentHeight(width)));
}

QSize PdfReflowPage::sizeHint() const
{
    // A widget without width yet is measured at 400 pixels.
    const int w = width() > 0 ? width() : 400;
    return QSize(w, heightForWidth(w));
}

void PdfReflowPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The text needs nothing here: _ensureLayout notices the new width when lines are next asked
    // for.
    _placeSpinner();
}

void PdfReflowPage::_placeSpinner()
{
    if (!_spinner)
        return;
    // Centred in the loading box, not in the widget's current height. At font size 16 the box is
    // 96 high and the spinner's top is (96 - 18) / 2 = 39.
    const double boxHeight = kLoadingHeight * _look.fontSize;
    _spinner->move((width() - kIndicatorSize) / 2, int((boxHeight - kIndicatorSize) / 2));
}

std::optional<QRectF> PdfReflowPage::blockRect(int index) const
{
    // Comes before the index check, because _laidOut may still be empty from an earlier reset.
    _ensureLayout(width());
    if (index < 0 || index >= int(_laidOut.size()))
        return std::nullopt;
    return QRectF(0.0, _laidOut[size_t(index)].top, width(), _laidOut[size_t(index)].textHeight);
}

// Finds the block by height, then the line, then the character. A point in the gap between blocks
// or below the last one hits nothing.
std::optional<PdfReflowHit> PdfReflowPage::hitTest(QPointF local) const
{
    if (_blocks.isEmpty() || local.x() < 0 || local.x() >= width())
        return std::nullopt;
    _ensureLayout(width());
    for (size_t i = 0; i < _laidOut.size(); ++i) {
        const LaidOutBlock &laid = _laidOut[i];
        if (local.y() < laid.top || local.y() >= laid.top + laid.textHeight)
            continue;
        const PdfReflowBlock &block = _blocks.at(int(i));
        const int lineCount = laid.layout->lineCount();
        if (lineCount == 0)
            return PdfReflowHit{block, 0};
        const int lineIndex = std::clamp(int((local.y() - laid.top) / laid.lineHeight), 0, lineCount - 1);
        const QTextLine line = laid.layout->lineAt(lineIndex);
        // CursorOnCharacter gives the character under the point rather than the nearest gap
        // between two characters.
        int offset = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        // Past a line's end is its last character, not the next line's first.
        const int lineEnd = line.textStart() + line.textLength();
        if (offset >= lineEnd && line.textLength() > 0)
            offset = lineEnd - 1;
        offset = std::clamp(offset, 0, int(block.text.size()));
        return PdfReflowHit{block, offset};
    }
    return std::nullopt;
}

int PdfReflowPage::_blockIndexOf(const PdfReflowBlock &block) const
{
    for (int i = 0; i < _blocks.size(); ++i) {
        const PdfReflowBlock &b = _blocks.at(i);
        // Compared by page and offsets, not by text, so a block from before a refresh still finds
        // its place if its range is the same.
        if (b.pageNumber == block.pageNumber && b.startOffset == block.startOffset && b.endOffset == block.endOffset)
            return i;
    }
    return -1;
}

// Takes offsets in the block's text, with end excluded, and gives one box per line touched. Each
// box is the full line height, so the boxes of neighbouring lines meet without a gap.
QList<QRectF> PdfReflowPage::selectionBoxes(const PdfReflowBlock &block, int start, int end) const
{
    QList<QRectF> boxes;
    const int index = _blockIndexOf(block);
    if (index < 0 || start >= end)
        return boxes;
    _ensureLayout(width());
    const LaidOutBlock &laid = _laidOut[size_t(index)];
    for (int i = 0; i < laid.layout->lineCount(); ++i) {
        const QTextLine line = laid.layout->lineAt(i);
        // A line covering 10 to 20 and a selection of 5 to 14 give 10 to 14 here; a line outside
        // the selection ends with a >= b.
        const int a = std::max(start, line.textStart());
        const int b = std::min(end, line.textStart() + line.textLength());
        if (a >= b)
            continue;
        const double x1 = line.cursorToX(a);
        const double x2 = line.cursorToX(b);
        const double top = laid.top + i * laid.lineHeight;
        // In right-to-left text the later cursor lies further left, hence the smaller x and the
        // absolute width.
        boxes.append(QRectF(std::min(x1, x2), top, std::abs(x2 - x1), laid.lineHeight));
    }
    return boxes;
}

void PdfReflowPage::paintEvent(QPaintEvent *event)
{
    if (_blocks.isEmpty())
        return;
    _ensureLayout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF dirty = event->rect();
    for (size_t i = 0; i < _laidOut.size(); ++i) {
        const LaidOutBlock &laid = _laidOut[i];
        // Blocks outside the area to repaint are skipped.
        if (laid.top > dirty.bottom() || laid.top + laid.textHeight < dirty.top())
            continue;
        const QList<PdfReflowSpan> spans = spansOfBlock(int(i));
        QList<QTextLayout::FormatRange> formats;
        for (const PdfReflowSpan &span : spans) {
            // Qt draws a line once more for every range: plain pieces get
            // the pen's colour instead.
            if (span.end <= span.start || (!span.background && span.color == _look.palette.text))
                continue;
            QTextLayout::FormatRange range;
            range.start = span.start;
            range.length = span.end - span.start;
            range.format.setForeground(span.color);
            if (span.background)
                range.format.setBackground(*span.background);
            formats.append(range);
        }
        // Later ranges win where they overlap: the search marks lie on top.
        for (const PdfReflowSpan &span : searchSpansOfBlock(int(i))) {
            QTextLayout::FormatRange range;
            range.start = span.start;
            range.length = span.end - span.start;
            range.format.setForeground(span.color);
            if (span.background)
                range.format.setBackground(*span.background);
            formats.append(range);
        }
        // Gives the pieces that got no format range above their colour.
        painter.setPen(_look.palette.text);
        const QPointF origin(0.0, laid.top);
        laid.layout->draw(&painter, origin, formats);
        // Qt has no dashed underline: the look-up marks are drawn here.
        const QFontMetricsF metrics(laid.layout->font());
        for (const PdfReflowSpan &span : spans) {
            if (!span.underlineColor || span.end <= span.start)
                continue;
            QPen pen(*span.underlineColor, span.underlineThickness, Qt::CustomDashLine, Qt::FlatCap);
            pen.setDashPattern({3.0, 2.0});
            painter.setPen(pen);
            for (int l = 0; l < laid.layout->lineCount(); ++l) {
                const QTextLine line = laid.layout->lineAt(l);
                const int a = std::max(span.start, line.textStart());
                const int b = std::min(span.end, line.textStart() + line.textLength());
                if (a >= b)
                    continue;
                // Baseline plus underline distance, at least one pixel, plus half the thickness,
                // because a pen is centred on its path. With top 100, line y 2, ascent 15,
                // distance 1.5 and thickness 2 this is 119.5.
                const double y = laid.top + line.y() + line.ascent() + std::max(1.0, metrics.underlinePos()) +
                                 span.underlineThickness / 2.0;
                painter.drawLine(QPointF(line.cursorToX(a), y), QPointF(line.cursorToX(b), y));
            }
        }
    }
}
