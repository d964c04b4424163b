#include "layout/paragraph_box.h"

#include "layout/inline_code_box.h"
#include "layout/inline_object_handler.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr QChar kLineSeparator(0x2028);

LayoutHitTarget targetForMark(const QString &id)
{
    if (id.startsWith(QLatin1String("ai_session_")))
        return LayoutHitTarget::aiSession;
    if (id.startsWith(QLatin1String("book_mention_")))
        return LayoutHitTarget::bookMention;
    return LayoutHitTarget::highlight;
}

// Marks that are not tappable: the live selection, search hits and the
// read-aloud sentence.
bool isTappableMark(const QString &id)
{
    return !id.isEmpty() && id != QLatin1String("-1") && id != QLatin1String("search_match") &&
           id != QLatin1String("tts_play_highlight");
}

} // namespace

ParagraphBox::ParagraphBox(const QFont &baseFont, const QColor &textColor, Qt::Alignment textAlignment,
                           qreal lineHeight)
    : LayoutBox(Kind::paragraph), _baseFont(baseFont), _textColor(textColor), _alignment(textAlignment),
      _lineHeight(lineHeight)
{
}

ParagraphBox::~ParagraphBox()
{
    // The document refers to the handler; drop it first.
    _document.reset();
}

void ParagraphBox::_append(const QString &text, const QTextCharFormat &format, int paraStart)
{
    if (text.isEmpty())
        return;
    const int docStart = int(_text.size());
    QString shown = text;
    // QTextDocument would start a new block at these; a line separator keeps
    // one block and one position per character.
    for (QChar &c : shown) {
        if (c == QLatin1Char('\n') || c == QChar(0x2029))
            c = kLineSeparator;
        else if (c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    }
    _text += shown;
    bool merged = false;
    if (!_segments.empty()) {
        Segment &last = _segments.back();
        const bool bothUnmapped = last.paraStart < 0 && paraStart < 0;
        const bool continues = last.paraStart >= 0 && paraStart == last.paraStart + last.length;
        if (bothUnmapped || continues) {
            last.length += int(text.size());
            merged = true;
        }
    }
    if (!merged)
        _segments.push_back(Segment{docStart, int(text.size()), paraStart});
    _formats.emplace_back(docStart, format);
    const QString href = format.anchorHref();
    if (format.isAnchor() && !href.isEmpty()) {
        if (!_links.empty() && _links.back().docEnd == docStart && _links.back().href == href)
            _links.back().docEnd = docStart + int(text.size());
        else
            _links.push_back(Link{docStart, docStart + int(text.size()), href});
    }
    _document.reset();
    _unwrappedStandsIn = false;
    _cachedLines.reset();
    _laidOutWidth = -1;
    _maxContentWidth.reset();
}

void ParagraphBox::appendText(const QString &text, const QTextCharFormat &format, std::optional<int> paragraphOffset)
{
    _append(text, format, paragraphOffset ? *paragraphOffset : -1);
}

void ParagraphBox::appendLineBreak(const QTextCharFormat &format)
{
    _append(QString(kLineSeparator), format, -1);
}

void ParagraphBox::appendObject(std::unique_ptr<LayoutBox> box, const QTextCharFormat &format)
{
    const int index = int(_children.size());
    appendChild(std::move(box));
    QTextCharFormat objectFormat = format;
    objectFormat.setObjectType(InlineObjectHandler::kObjectType);
    objectFormat.setProperty(InlineObjectHandler::kChildIndexProperty, index);
    _objectPositions.emplace_back(int(_text.size()), index);
    _append(QString(QChar::ObjectReplacementCharacter), objectFormat, -1);
}

QString ParagraphBox::displayText() const
{
    return _text;
}

QString ParagraphBox::paragraphText() const
{
    QString out;
    for (const Segment &s : _segments) {
        if (s.paraStart >= 0)
            out += _text.mid(s.docStart, s.length);
    }
    return out;
}

QTextCharFormat ParagraphBox::formatAt(int position) const
{
    QTextCharFormat found;
    for (const auto &[start, format] : _formats) {
        if (start > position)
            break;
        found = format;
    }
    return found;
}

int ParagraphBox::documentLength() const
{
    return int(_text.size());
}

int ParagraphBox::offsetAtPosition(int position) const
{
    const Segment *before = nullptr;
    for (const Segment &s : _segments) {
        if (s.paraStart < 0)
            continue;
        if (position >= s.docStart && position < s.docStart + s.length)
            return s.paraStart + (position - s.docStart);
        if (s.docStart + s.length <= position)
            before = &s;
        else if (!before)
            return s.paraStart; // nothing mapped before: the first offset after
        else
            break;
    }
    if (before)
        return before->paraStart + before->length;
    return 0;
}

std::optional<int> ParagraphBox::positionForOffset(int offset) const
{
    const Segment *last = nullptr;
    for (const Segment &s : _segments) {
        if (s.paraStart < 0)
            continue;
        if (offset < s.paraStart)
            return s.docStart;
        if (offset < s.paraStart + s.length)
            return s.docStart + (offset - s.paraStart);
        last = &s;
    }
    if (last)
        return last->docStart + last->length;
    return std::nullopt;
}

void ParagraphBox::_ensureDocument(qreal textWidth) const
{
    if (_document)
        return;
    _document = std::make_unique<QTextDocument>();
    _document->setUndoRedoEnabled(false);
    _document->setDocumentMargin(0);
    _document->setDefaultFont(_baseFont);
    // Set while the document is empty, so its first layout is at the width
    // it is wanted at rather than unwrapped and then again.
    _document->setTextWidth(textWidth);
    if (!_objectPositions.empty()) {
        if (!_objectHandler)
            _objectHandler = std::make_unique<InlineObjectHandler>(const_cast<ParagraphBox *>(this));
        _document->documentLayout()->registerHandler(InlineObjectHandler::kObjectType, _objectHandler.get());
    }
    if (!_wrap) {
        QTextOption option = _document->defaultTextOption();
        option.setWrapMode(QTextOption::NoWrap);
        _document->setDefaultTextOption(option);
    }
    QTextCursor cursor(_document.get());
    // One edit: the document's layout runs once at the end, not after
    // every piece (a paragraph of many formats was laid out once a piece).
    cursor.beginEditBlock();
    QTextBlockFormat block;
    block.setAlignment(_alignment);
    block.setLineHeight(_lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    for (size_t i = 0; i < _formats.size(); ++i) {
        const int start = _formats[i].first;
        const int end = i + 1 < _formats.size() ? _formats[i + 1].first : int(_text.size());
        QTextCharFormat format = _formats[i].second;
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            format.setForeground(_textColor);
        cursor.insertText(_text.mid(start, end - start), format);
    }
    cursor.endEditBlock();
}

bool ParagraphBox::_canBreakFromWordCache() const
{
    if (!_objectPositions.empty() || _formats.empty())
        return false;
    const QTextCharFormat &format = _formats.front().second;
    for (const auto &[start, other] : _formats) {
        if (!(other == format))
            return false;
    }
    return true;
}

std::optional<WordAdvanceCache::Lines> ParagraphBox::_breakFromWordCache(qreal contentWidth) const
{
    if (!_canBreakFromWordCache())
        return std::nullopt;
    const QTextCharFormat &format = _formats.front().second;
    auto lines = WordAdvanceCache::forCurrentThread().breakLines(_text, format, _baseFont, _alignment, _lineHeight,
                                                                 contentWidth);
    // Unwrapped text (inline code) takes the one line it fits on.
    if (!_wrap && lines && lines->lines.size() != 1)
        return std::nullopt;
    return lines;
}

const QTextDocument *ParagraphBox::_laidOutDocument() const
{
    if (!_document && !_cachedLines)
        return nullptr;
    const bool fresh = !_document;
    _ensureDocument(_laidOutWidth);
    // Lines broken from the word cache: the document is laid out (to the
    // same lines) only now that something needs its glyphs.
    if (_cachedLines && (fresh || _document->textWidth() != _laidOutWidth)) {
        if (_document->textWidth() != _laidOutWidth)
            _document->setTextWidth(_laidOutWidth);
        // The document lays out lazily: the block's lines exist only once
        // its size is asked for, and callers read the lines directly.
        _document->documentLayout()->documentSize();
    }
    return _document.get();
}

qreal ParagraphBox::_documentLayoutHeight() const
{
    const QTextLayout *layout = _document->firstBlock().layout();
    qreal height = _document->documentLayout()->documentSize().height();
    if (layout && layout->lineCount() > 0) {
        // Proportional line height adds space after the last line too; keep
        // the block as tall as its lines reach, like a text widget does.
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        height = std::max(height, last.y() + last.height());
    }
    return height;
}

qreal ParagraphBox::layoutContent(qreal contentWidth)
{
    if (_cachedLines && _laidOutWidth == contentWidth)
        return _cachedLines->height;
    const bool documentReady = _document && !_cachedLines && _laidOutWidth == contentWidth;
    if (!documentReady) {
        _cachedLines = _breakFromWordCache(contentWidth);
        if (_cachedLines) {
            _laidOutWidth = contentWidth;
            return _cachedLines->height;
        }
    }
    _ensureDocument(contentWidth);
    const bool current =
        _laidOutWidth == contentWidth &&
        ((_unwrappedStandsIn && _document->textWidth() < 0) || _document->textWidth() == contentWidth);
    if (!current) {
        // A document measured unwrapped already has the lines it would get
        // at this width: keep them rather than shape the text again.
        _unwrappedStandsIn = _unwrappedLinesHold(contentWidth);
        if (!_unwrappedStandsIn)
            _document->setTextWidth(contentWidth);
        _laidOutWidth = contentWidth;
    }
    const qreal height = _documentLayoutHeight();
    // Place the inline object children where the document put them.
    const QList<QRectF> rects = objectRects();
    for (size_t i = 0; i < _objectPositions.size() && i < size_t(rects.size()); ++i)
        _children[size_t(_objectPositions[i].second)]->setPosition(rects[qsizetype(i)].topLeft());
    return height;
}

qreal ParagraphBox::intrinsicContentWidth() const
{
    if (_maxContentWidth)
        return *_maxContentWidth;
    // Plain text measures from its cached word advances, without a document.
    if (_canBreakFromWordCache()) {
        const QTextCharFormat &format = _formats.front().second;
        _maxContentWidth =
            WordAdvanceCache::forCurrentThread().unwrappedWidth(_text, format, _baseFont, _alignment, _lineHeight);
        if (_maxContentWidth)
            return *_maxContentWidth;
    }
    _maxContentWidth = documentIdealWidth();
    return *_maxContentWidth;
}

qreal ParagraphBox::documentIdealWidth() const
{
    // Measured unwrapped, then the document goes back to its laid-out width.
    _ensureDocument(-1);
    if (_document->textWidth() != -1)
        _document->setTextWidth(-1);
    const qreal width = _document->idealWidth();
    _unwrappedStandsIn = false;
    if (_laidOutWidth >= 0 && !_cachedLines)
        _document->setTextWidth(_laidOutWidth);
    return width;
}

bool ParagraphBox::_unwrappedLinesHold(qreal contentWidth) const
{
    if (!_maxContentWidth || _document->textWidth() >= 0)
        return false;
    // Pictures take their size from the width; inline code keeps its size
    // at any width that holds the whole text.
    for (const auto &[position, index] : _objectPositions) {
        if (!dynamic_cast<const InlineCodeBox *>(_children[size_t(index)].get()))
            return false;
    }
    // Any alignment but the start of a left-to-right line moves the lines
    // with the width.
    if (_alignment & (Qt::AlignRight | Qt::AlignHCenter | Qt::AlignJustify))
        return false;
    if (_document->firstBlock().textDirection() != Qt::LeftToRight)
        return false;
    // Unwrapped text breaks only at its line separators, whatever the width.
    if (!_wrap)
        return _objectPositions.empty() || contentWidth >= *_maxContentWidth;
    // Wrapped text keeps those lines when the widest fits with room for the
    // ink its last glyph may draw past its advance, which the widest line's
    // measure leaves out but the line breaker counts.
    qreal slack = QFontMetricsF(_baseFont).height();
    for (const auto &[start, format] : _formats)
        slack = std::max(slack, QFontMetricsF(format.font().resolve(_baseFont)).height());
    return contentWidth >= *_maxContentWidth + slack;
}

QList<QRectF> ParagraphBox::objectRects() const
{
    QList<QRectF> out;
    if (_objectPositions.empty() || !_laidOutDocument())
        return out;
    const QTextLayout *layout = _document->firstBlock().layout();
    const QPointF blockPos = _document->documentLayout()->blockBoundingRect(_document->firstBlock()).topLeft();
    for (const auto &[position, index] : _objectPositions) {
        const LayoutBox *box = _children[size_t(index)].get();
        const QTextLine line = layout->lineForTextPosition(position);
        if (!line.isValid()) {
            out << QRectF();
            continue;
        }
        const qreal x = line.cursorToX(position);
        const qreal width = box->contentRect().width() + box->margin.horizontal() + box->padding.horizontal() +
                            box->decoration.borderInsets().horizontal();
        const qreal height = box->size().height();
        // Objects sit on the baseline (ascent = height, no descent).
        out << QRectF(blockPos.x() + x, blockPos.y() + line.y() + line.ascent() - height, width, height);
    }
    return out;
}

int ParagraphBox::_objectIndexAt(int position) const
{
    for (size_t i = 0; i < _objectPositions.size(); ++i) {
        if (_objectPositions[i].first == position)
            return int(i);
    }
    return -1;
}

QList<QRectF> ParagraphBox::_docRangeRects(int docStart, int docEnd) const
{
    QList<QRectF> out;
    if (docStart >= docEnd || !_laidOutDocument())
        return out;
    const QTextLayout *layout = _document->firstBlock().layout();
    const QPointF blockPos = _document->documentLayout()->blockBoundingRect(_document->firstBlock()).topLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        const int a = std::max(docStart, lineStart);
        const int b = std::min(docEnd, lineEnd);
        if (a >= b)
            continue;
        qreal x1 = line.cursorToX(a);
        qreal x2 = line.cursorToX(b);
        if (x2 < x1)
            std::swap(x1, x2);
        out << QRectF(blockPos.x() + x1, blockPos.y() + line.y(), x2 - x1, line.height());
    }
    return out;
}

void ParagraphBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const
{
    if (!_laidOutDocument())
        return;
    painter->save();
    // Marks go under the text, in list order (later marks on top).
    QList<QList<QRectF>> bands(_marks.size());
    for (qsizetype i = 0; i < _marks.size(); ++i) {
        const LayoutMark &mark = _marks[i];
        if (mark.color.isValid() && mark.color.alpha() != 0)
            collectContentRangeRects(contentOrigin, nodeId(), mark.start, mark.end, bands[i]);
    }
    _separateMeetingMarks(_marks, bands);
    painter->setPen(Qt::NoPen);
    for (qsizetype i = 0; i < _marks.size(); ++i) {
        painter->setBrush(_marks[i].color);
        for (const QRectF &r : std::as_const(bands[i]))
            painter->drawRect(r);
    }
    painter->translate(contentOrigin);
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette.setColor(QPalette::Text, _textColor);
    context.clip = clip.translated(-contentOrigin);
    _document->documentLayout()->draw(painter, context);
    painter->restore();
    // Lines under marks go over the text, like text decorations.
    QList<QList<QRectF>> lines(_marks.size());
    for (qsizetype i = 0; i < _marks.size(); ++i) {
        const LayoutMark &mark = _marks[i];
        if (mark.lineStyle == MarkLineStyle::none || mark.lineThickness <= 0)
            continue;
        for (const QLineF &line : _markBaselines(mark))
            lines[i] << QRectF(QPointF(line.x1(), line.y1()), QPointF(line.x2(), line.y1()));
    }
    _separateMeetingMarks(_marks, lines);
    for (qsizetype i = 0; i < _marks.size(); ++i) {
        for (const QRectF &piece : std::as_const(lines[i]))
            _paintMarkLine(painter, QLineF(piece.topLeft(), piece.topRight()).translated(contentOrigin), _marks[i]);
    }
}

void ParagraphBox::_separateMeetingMarks(const QList<LayoutMark> &marks, QList<QList<QRectF>> &pieces)
{
    constexpr qreal near = 0.5;
    const qreal half = kMarkGap / 2;
    for (qsizetype i = 0; i < marks.size(); ++i) {
        for (qsizetype j = 0; j < marks.size(); ++j) {
            const LayoutMark &a = marks[i];
            const LayoutMark &b = marks[j];
            // Pieces of one mark, and unnamed marks (a selection, a search
            // hit, a link's line), run on as they are.
            if (a.end != b.start || a.id.isEmpty() || b.id.isEmpty() || a.id == b.id)
                continue;
            for (QRectF &r : pieces[i]) {
                for (QRectF &q : pieces[j]) {
                    if (std::abs(r.top() - q.top()) >= near || std::abs(r.bottom() - q.bottom()) >= near)
                        continue;
                    // Left to right the first ends where the second begins;
                    // right to left the other way round.
                    if (std::abs(r.right() - q.left()) < near) {
                        r.setRight(std::max(r.left(), r.right() - half));
                        q.setLeft(std::min(q.right(), q.left() + half));
                    } else if (std::abs(r.left() - q.right()) < near) {
                        r.setLeft(std::min(r.right(), r.left() + half));
                        q.setRight(std::max(q.left(), q.right() - half));
                    }
                }
            }
        }
    }
}

QList<QLineF> ParagraphBox::_markBaselines(const LayoutMark &mark) const
{
    QList<QLineF> out;
    if (mark.start >= mark.end || !_laidOutDocument())
        return out;
    const QTextLayout *layout = _document->firstBlock().layout();
    const QPointF blockPos = _document->documentLayout()->blockBoundingRect(_document->firstBlock()).topLeft();
    for (const Segment &s : _segments) {
        if (s.paraStart < 0)
            continue;
        const int a = std::max(mark.start, s.paraStart);
        const int b = std::min(mark.end, s.paraStart + s.length);
        if (a >= b)
            continue;
        const int docA = s.docStart + (a - s.paraStart);
        const int docB = s.docStart + (b - s.paraStart);
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int from = std::max(docA, line.textStart());
            const int to = std::min(docB, line.textStart() + line.textLength());
            if (from >= to)
                continue;
            qreal x1 = line.cursorToX(from);
            qreal x2 = line.cursorToX(to);
            if (x2 < x1)
                std::swap(x1, x2);
            const qreal y = blockPos.y() + line.y() + line.ascent();
            out << QLineF(blockPos.x() + x1, y, blockPos.x() + x2, y);
        }
    }
    return out;
}

void ParagraphBox::_paintMarkLine(QPainter *painter, const QLineF &line, const LayoutMark &mark) const
{
    const qreal thickness = mark.lineThickness;
    // Below the baseline by the font's underline position, as a text
    // decoration would sit, and never closer than the line's thickness.
    const qreal drop = std::max<qreal>(QFontMetricsF(_baseFont).underlinePos(), 1) + thickness / 2 + 1;
    QPen pen(mark.lineColor, thickness);
    pen.setCapStyle(Qt::FlatCap);
    if (mark.lineStyle == MarkLineStyle::dashed)
        pen.setDashPattern({4, 2}); // in units of the pen width
    else if (mark.lineStyle == MarkLineStyle::dotted)
        pen.setDashPattern({1, 1.5});
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(pen);
    painter->drawLine(line.translated(0, drop));
    painter->restore();
}

void ParagraphBox::invalidateCachedLayout() const
{
    // An inline object changed size: lay the text out again at the next
    // layout() (the document asks the objects for their sizes anew).
    _document.reset();
    _unwrappedStandsIn = false;
    _cachedLines.reset();
    _laidOutWidth = -1;
    _maxContentWidth.reset();
}

std::optional<LayoutHit> ParagraphBox::hitTestContent(const QPointF &point) const
{
    if (_text.isEmpty() || !_laidOutDocument())
        return std::nullopt;
    const QTextLayout *layout = _document->firstBlock().layout();
    if (!layout || layout->lineCount() == 0)
        return std::nullopt;
    // The line under the point, or the nearest one above/below it.
    int lineIndex = 0;
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (point.y() >= line.y())
            lineIndex = i;
    }
    const QTextLine line = layout->lineAt(lineIndex);
    int position = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
    const int lineEnd = line.textStart() + line.textLength();
    position = std::clamp(position, line.textStart(), std::max(line.textStart(), lineEnd - 1));

    LayoutHit hit;
    const int objectIndex = _objectIndexAt(position);
    if (objectIndex >= 0) {
        const QList<QRectF> rects = objectRects();
        const QRectF rect = rects.value(objectIndex);
        const LayoutBox *box = _children[size_t(_objectPositions[size_t(objectIndex)].second)].get();
        if (rect.contains(point)) {
            if (auto inner = box->hitTest(point - rect.topLeft())) {
                // Text of this paragraph inside an object (an inline code
                // box) and tappable markers answer for themselves.
                const bool ownText = inner->nodeId == nodeId() && !nodeId().isEmpty() &&
                                     inner->target != LayoutHitTarget::block;
                const bool marker = inner->target == LayoutHitTarget::aiSession;
                if (ownText || marker) {
                    inner->nodeId = nodeId();
                    if (!ownText)
                        inner->offset = offsetAtPosition(position);
                    inner->boxRect.translate(rect.topLeft() + contentOffset());
                    return inner;
                }
                hit = *inner;
                hit.boxRect = rect.translated(contentOffset());
            }
        }
    }
    hit.nodeId = nodeId();
    hit.offset = offsetAtPosition(position);
    if (hit.target != LayoutHitTarget::image) {
        hit.target = LayoutHitTarget::text;
        const QList<QRectF> rects = _docRangeRects(position, position + 1);
        if (!rects.isEmpty())
            hit.boxRect = rects.first().translated(contentOffset());
    }
    for (const Link &link : _links) {
        if (position >= link.docStart && position < link.docEnd) {
            hit.linkHref = link.href;
            if (hit.target == LayoutHitTarget::text)
                hit.target = LayoutHitTarget::link;
        }
    }
    // The topmost tappable mark covering the character.
    const bool mapped = std::any_of(_segments.begin(), _segments.end(), [position](const Segment &s) {
        return s.paraStart >= 0 && position >= s.docStart && position < s.docStart + s.length;
    });
    if (mapped) {
        for (auto it = _marks.crbegin(); it != _marks.crend(); ++it) {
            if (isTappableMark(it->id) && hit.offset >= it->start && hit.offset < it->end) {
                hit.decorationId = it->id;
                if (hit.target == LayoutHitTarget::text || hit.target == LayoutHitTarget::link)
                    hit.target = targetForMark(it->id);
                break;
            }
        }
    }
    return hit;
}

void ParagraphBox::collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const
{
    if (!_document && !_cachedLines)
        return;
    bool hadObject = false;
    for (const QRectF &rect : objectRects()) {
        if (rect.height() > 0) {
            out.push_back(LayoutAtom{contentOrigin.y() + rect.top(), contentOrigin.y() + rect.bottom()});
            hadObject = true;
        }
    }
    QList<QRectF> lines;
    _collectLineBands(contentOrigin, lines);
    if (lines.isEmpty()) {
        if (!hadObject && _contentHeight > 0)
            out.push_back(LayoutAtom{contentOrigin.y(), contentOrigin.y() + _contentHeight});
        return;
    }
    for (const QRectF &line : lines)
        out.push_back(LayoutAtom{line.top(), line.bottom()});
}

void ParagraphBox::collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const
{
    if (_text.isEmpty() || !_laidOutDocument())
        return;
    // Line boxes of the whole text, each as tall as its tallest run (read
    // from the lines directly: no glyph positions are needed).
    const QTextLayout *layout = _document->firstBlock().layout();
    const QPointF blockPos = _document->documentLayout()->blockBoundingRect(_document->firstBlock()).topLeft();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        if (line.textLength() <= 0)
            continue;
        out << QRectF(blockPos.x() + line.x(), blockPos.y() + line.y(), line.naturalTextWidth(), line.height())
                   .translated(contentOrigin);
    }
}

void ParagraphBox::collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                            QList<QRectF> &out) const
{
    if (nodeId != this->nodeId() || start >= end)
        return;
    // Each mapped run clipped to [start, end), so unmapped characters (ruby
    // readings, pictures) inside the range are not covered.
    for (const Segment &s : _segments) {
        if (s.paraStart < 0)
            continue;
        const int a = std::max(start, s.paraStart);
        const int b = std::min(end, s.paraStart + s.length);
        if (a >= b)
            continue;
        for (const QRectF &r : _docRangeRects(s.docStart + (a - s.paraStart), s.docStart + (b - s.paraStart)))
            out << r.translated(contentOrigin);
    }
    // Paragraph text held by inline objects (inline code boxes).
    const QList<QRectF> objects = objectRects();
    for (size_t i = 0; i < _objectPositions.size() && i < size_t(objects.size()); ++i)
        _children[size_t(_objectPositions[i].second)]->collectRangeRects(contentOrigin + objects[qsizetype(i)].topLeft(),
                                                                         nodeId, start, end, out);
}

void ParagraphBox::collectLineBands(const QPointF &offset, QList<QRectF> &out) const
{
    if (!isLaidOut())
        return;
    _collectLineBands(offset + contentOffset(), out);
}

void ParagraphBox::_collectLineBands(const QPointF &contentOrigin, QList<QRectF> &out) const
{
    if (!_cachedLines) {
        collectContentLineRects(contentOrigin, out);
        return;
    }
    for (const WordAdvanceCache::Line &line : _cachedLines->lines) {
        if (line.length > 0)
            out << QRectF(contentOrigin.x(), contentOrigin.y() + line.y, 0, line.height);
    }
}

std::vector<ParagraphBox::LineExtent> ParagraphBox::lineExtents() const
{
    if (_cachedLines) {
        std::vector<LineExtent> out;
        for (const WordAdvanceCache::Line &line : _cachedLines->lines)
            out.push_back(LineExtent{line.start, line.length, line.y, line.height});
        return out;
    }
    return documentLineExtents();
}

std::vector<ParagraphBox::LineExtent> ParagraphBox::documentLineExtents() const
{
    std::vector<LineExtent> out;
    if (!_laidOutDocument())
        return out;
    const QTextLayout *layout = _document->firstBlock().layout();
    const QPointF blockPos = _document->documentLayout()->blockBoundingRect(_document->firstBlock()).topLeft();
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        out.push_back(LineExtent{line.textStart(), line.textLength(), blockPos.y() + line.y(), line.height()});
    }
    return out;
}

qreal ParagraphBox::documentHeight() const
{
    if (!_laidOutDocument())
        return 0;
    return _documentLayoutHeight();
}
