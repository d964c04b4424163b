/*
 * Paints one highlight entry and turns mouse events into tap, long-press and context-menu signals.
 * Text takes one route: fitText wraps and cuts a string to a line limit, and drawText lays the
 * resulting block out again at a fixed line pitch. The height methods and the paint methods each
 * run fitText themselves, so both sides must agree on paddings, fonts and line limits, or content
 * would not match the fixed height. Whether _hit is set chooses between the card and the hit line.
 * A left press starts the _hold timer, whose state later tells a tap from a drag or a hold.
 */
#include "features/reader_chrome/highlight_list_item.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/query_emphasis.h"
#include "streamdown/markdown_plain_text.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Card: margins around it, padding inside, the colour bar and the gaps.
constexpr int kCardMarginX = 4, kCardMarginY = 6, kCardPadding = 12;
constexpr int kBarWidth = 4, kBarHeight = 36, kBarGap = 10;
constexpr int kNoteGap = 8, kNotePadding = 8, kNoteIcon = 14, kNoteIconGap = 6;
// Hit line: padding of a list tile.
constexpr int kHitPaddingX = 16, kHitPaddingY = 10, kHitTitleGap = 4;
constexpr int kCheckbox = 18, kCheckboxGap = 8;
constexpr int kCardTextLines = 4, kNoteLines = 3, kSnippetLines = 3;

// Sizes the font in pixels, which lineHeightOf relies on: pixelSize() answers -1 for a font sized
// in points.
QFont pixelFont(const QFont &base, int px, int weight, bool italic = false)
{
    QFont font = base;
    font.setPixelSize(px);
    font.setWeight(QFont::Weight(weight));
    font.setItalic(italic);
    return font;
}

// Line breaks of the text become line separators, which a text layout
// breaks at (the length stays the same, so offsets still hold).
QString layoutText(QString text)
{
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

// A text cut to at most maxLines lines of the width, with "…" at the end
// of the last line when it was cut.
struct TextBlock
{
    QString text;
    QList<QTextLayout::FormatRange> formats;
    QFont font;
    qreal width = 0;
    qreal lineHeight = 0;
    int lines = 0;

    qreal height() const { return lines * lineHeight; }
};

// Wraps the text at the width and counts its lines, giving up after stopAfter + 1: with a limit of
// 3, a text of fifty lines answers 4, enough to know that it does not fit. When spans is given, it
// receives the start and length of each line laid out, including that extra one.
int countLines(const QString &text, const QFont &font, const QList<QTextLayout::FormatRange> &formats, qreal width,
               int stopAfter, QList<QPair<int, int>> *spans = nullptr)
{
    QTextLayout layout(text, font);
    layout.setFormats(formats);
    QTextOption option;
    // Breaks inside a word only when no word boundary will do, so a long unbroken string cannot
    // run past the width. drawText has to use the same mode, or its lines would break elsewhere
    // than those counted here.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides how much text the line takes, so it must be set before the length is
        // read and before the next line is created.
        line.setLineWidth(width);
        if (spans)
            spans->append({line.textStart(), line.textLength()});
        if (++lines > stopAfter)
            break;
    }
    layout.endLayout();
    return lines;
}

// Drops the ranges that start at or past length and shortens those that cross it: with length 8, a
// range starting at 5 and 10 long keeps 3 characters. An ellipsis appended at that point therefore
// stays unformatted.
QList<QTextLayout::FormatRange> clipFormats(const QList<QTextLayout::FormatRange> &formats, int length)
{
    QList<QTextLayout::FormatRange> clipped;
    for (QTextLayout::FormatRange range : formats) {
        if (range.start >= length)
            continue;
        range.length = std::min(range.length, length - range.start);
        clipped << range;
    }
    return clipped;
}

// Lays the whole text out first and searches for a cut only when it takes more than maxLines
// lines. The formats are offsets into raw and still hold for block.text, because layoutText keeps
// the length.
TextBlock fitText(const QString &raw, const QFont &font, const QList<QTextLayout::FormatRange> &formats, qreal width,
                  int maxLines, qreal lineHeight)
{
    TextBlock block;
    block.font = font;
    // A very narrow widget can leave a zero or negative column, so the layout gets at least one
    // pixel.
    block.width = std::max<qreal>(width, 1);
    block.lineHeight = lineHeight;
    block.text = layoutText(raw);
    block.formats = formats;
    // An empty text still takes up one line, so the entry does not collapse around it.
    if (block.text.isEmpty()) {
        block.lines = 1;
        return block;
    }
    QList<QPair<int, int>> spans;
    const int lines = countLines(block.text, font, formats, block.width, maxLines, &spans);
    if (lines <= maxLines) {
        block.lines = lines;
        return block;
    }
    // The longest start of the text that, with the ellipsis, still takes
    // maxLines lines at most.
    const QString ellipsis(QChar(0x2026));
    int low = spans.at(maxLines - 1).first;
    int high = spans.at(maxLines - 1).first + spans.at(maxLines - 1).second;
    auto fits = [&](int cut) {
        const QString candidate = block.text.left(cut) + ellipsis;
        return countLines(candidate, font, clipFormats(formats, cut), block.width, maxLines) <= maxLines;
    };
    while (low < high) {
        // Rounds up so that the search ends: with low 38 and high 39, mid is 39, and either
        // outcome closes the gap. Rounding down would give 38 again and loop forever whenever it
        // fits.
        const int mid = (low + high + 1) / 2;
        if (fits(mid))
            low = mid;
        else
            high = mid - 1;
    }
    // White space before the cut goes, line separators included, so the ellipsis follows the last
    // visible character directly.
    int cut = low;
    while (cut > 0 && block.text.at(cut - 1).isSpace())
        --cut;
    block.text = block.text.left(cut) + ellipsis;
    block.formats = clipFormats(formats, cut);
    block.lines = maxLines;
    return block;
}

// Breaks the block into lines again with the font, formats and width that fitText stored, and
// stops after block.lines. The painter's pen is restored afterwards, so callers keep their own.
void drawText(QPainter &painter, const TextBlock &block, const QPointF &topLeft, const QColor &color)
{
    QTextLayout layout(block.text, block.font);
    layout.setFormats(block.formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < block.lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(block.width);
        // Lines sit at a fixed pitch, each centred in its slot: with a pitch of 19 and a natural
        // height of 15, the first line starts at 2 and the second at 21.
        line.setPosition(QPointF(0, i * block.lineHeight + (block.lineHeight - line.height()) / 2));
    }
    layout.endLayout();
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, topLeft);
    painter.restore();
}

// Formats that make every case-insensitive occurrence of the query bold on
// the emphasis colours.
QList<QTextLayout::FormatRange> emphasis(const QString &text, const QString &query, const QColor &background,
                                         const QColor &foreground)
{
    return queryEmphasisFormats(text, query, background, foreground);
}

QFont cardTextFont(const QWidget *w) { return pixelFont(w->font(), 14, 500); }
QFont noteFont(const QWidget *w) { return pixelFont(w->font(), 12, 400, true); }
QFont titleFont(const QWidget *w) { return pixelFont(w->font(), 11, 600); }
QFont labelFont(const QWidget *w) { return pixelFont(w->font(), 10, 700); }
QFont snippetFont(const QWidget *w) { return pixelFont(w->font(), 13, 400); }

// With a factor the height comes from the pixel size, so 13 * 1.4 = 18.2 gives 19; without one it
// is the font's own line spacing. Both are rounded up to whole pixels.
qreal lineHeightOf(const QFont &font, qreal factor = 0)
{
    const QFontMetricsF metrics(font);
    return factor > 0 ? std::ceil(font.pixelSize() * factor) : std::ceil(metrics.lineSpacing());
}

} // namespace

HighlightListItem::HighlightListItem(const Highlight &highlight, const QString &chapterPath, QWidget *parent)
    : QWidget(parent), _highlight(highlight), _shownNote(MarkdownPlainText::of(highlight.note.value_or(QString())))
    , _chapterPath(chapterPath)
{
    _init();
}

HighlightListItem::HighlightListItem(const Highlight &highlight, const QString &chapterPath, const HitLine &hit,
                                     QWidget *parent)
    : QWidget(parent), _highlight(highlight), _shownNote(MarkdownPlainText::of(highlight.note.value_or(QString())))
    , _chapterPath(chapterPath), _hit(hit)
{
    _init();
}

// Runs in the constructor bodies, after the member initialisers, so _hit already has its final
// value when the object name is chosen by it.
void HighlightListItem::_init()
{
    setObjectName(_hit ? QStringLiteral("highlightHitLine") : QStringLiteral("highlightCard"));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Wrapped text makes the height depend on the width, and the fixed vertical policy keeps a
    // layout from stretching or squeezing the result.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _hold.setSingleShot(true);
    _hold.setInterval(kLongPressMs);
    connect(&_hold, &QTimer::timeout, this, [this] {
        // Set before the signal goes out, so that the release ending this press finds it and emits
        // no tap.
        _held = true;
        emit longPressed();
    });
}

QString HighlightListItem::cardText() const
{
    return _highlight.text && !_highlight.text->isEmpty() ? *_highlight.text : QStringLiteral("Highlight");
}

// Showing or hiding the checkbox changes the text column by 18 + 8 = 26 pixels, which can change
// the wrapping, so the layout is told to ask for the height again. A change of the check mark
// alone needs just a repaint.
void HighlightListItem::setSelectionMode(bool on, bool checked)
{
    if (_checkbox == on && _checked == checked)
        return;
    const bool geometry = _checkbox != on;
    _checkbox = on;
    _checked = checked;
    if (geometry)
        updateGeometry();
    update();
}

int HighlightListItem::heightForWidth(int width) const
{
    return _hit ? _hitHeight(width) : _cardHeight(width);
}

QSize HighlightListItem::sizeHint() const
{
    // A width of 0 would leave no room for text, so 250 pixels stand in until the widget has one.
    const int width = this->width() > 0 ? this->width() : 250;
    return QSize(width, heightForWidth(width));
}

// Follows the arithmetic of _paintCard without a painter, so a change of spacing belongs in both.
// At width 250 without a checkbox the column is 250 - 8 - 24 - 14 = 204 pixels, and the note text
// gets 204 - 16 - 14 - 6 = 168.
int HighlightListItem::_cardHeight(int width) const
{
    const int leading = (_checkbox ? kCheckbox + kCheckboxGap : 0) + kBarWidth + kBarGap;
    const qreal column = width - 2 * kCardMarginX - 2 * kCardPadding - leading;
    const QFont textFont = cardTextFont(this);
    qreal content = fitText(cardText(), textFont, {}, column, kCardTextLines, lineHeightOf(textFont)).height();
    if (!_shownNote.isEmpty()) {
        const QFont font = noteFont(this);
        const qreal noteWidth = column - 2 * kNotePadding - kNoteIcon - kNoteIconGap;
        const qreal note = fitText(_shownNote, font, {}, noteWidth, kNoteLines, lineHeightOf(font)).height();
        content += kNoteGap + 2 * kNotePadding + std::max<qreal>(note, kNoteIcon);
    }
    // The colour bar has a fixed height, so it is the floor for the content: the lowest card is 36
    // + 24 + 12 = 72 pixels.
    return int(std::ceil(std::max<qreal>(content, kBarHeight))) + 2 * kCardPadding + 2 * kCardMarginY;
}

// At width 250 the column is 250 - 32 = 218 pixels, or 192 with the checkbox. A divider adds one
// pixel at the bottom, which _paintHit leaves out of its background fills.
int HighlightListItem::_hitHeight(int width) const
{
    const int leading = _checkbox ? kCheckbox + kCheckboxGap : 0;
    const qreal column = width - 2 * kHitPaddingX - leading;
    const QFont font = snippetFont(this);
    const qreal snippet = fitText(_hit->snippet, font, {}, column, kSnippetLines, lineHeightOf(font, 1.4)).height();
    const qreal title = lineHeightOf(titleFont(this));
    return int(std::ceil(title + kHitTitleGap + snippet)) + 2 * kHitPaddingY + (_dividerBelow ? 1 : 0);
}

QRectF HighlightListItem::_checkboxRect(qreal top) const
{
    const qreal left = _hit ? kHitPaddingX : kCardMarginX + kCardPadding;
    return QRectF(left, top, kCheckbox, kCheckbox);
}

void HighlightListItem::_paintCheckbox(QPainter &painter, const QRectF &box) const
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF inner = box.adjusted(1, 1, -1, -1);
    if (_checked) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colors.scheme.primary);
        painter.drawRoundedRect(inner, 2, 2);
        QPen tick(colors.scheme.onPrimary, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(tick);
        QPainterPath path;
        path.moveTo(inner.left() + inner.width() * 0.2, inner.top() + inner.height() * 0.52);
        path.lineTo(inner.left() + inner.width() * 0.42, inner.top() + inner.height() * 0.74);
        path.lineTo(inner.left() + inner.width() * 0.8, inner.top() + inner.height() * 0.3);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    } else {
        painter.setPen(QPen(colors.scheme.onSurfaceVariant, 2.0));
        painter.setBrush(Qt::NoBrush);
        // A stroke 2 pixels wide reaches 1 pixel beyond its path, so the path is inset by 1 more;
        // the outline then covers the same 16 pixel square as the filled, checked box.
        painter.drawRoundedRect(inner.adjusted(1, 1, -1, -1), 2, 2);
    }
    painter.restore();
}

void HighlightListItem::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_hit)
        _paintHit(painter);
    else
        _paintCard(painter);
}

// Paints from back to front, with x moving right past the checkbox and the bar until it marks the
// left edge of the text column.
void HighlightListItem::_paintCard(QPainter &painter)
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF card = QRectF(rect()).adjusted(kCardMarginX, kCardMarginY, -kCardMarginX, -kCardMarginY);
    // Elevation 1: a soft shadow under a card of the low container colour.
    ReaderChromeStyle::paintShadow(painter, card, 8, QColor(0, 0, 0, colors.dark ? 70 : 30), 3, QPointF(0, 1));
    QColor fill = colors.surfaceContainerLow;
    // The tints add up: a card that is both hovered and checked gets the two mixes one after the
    // other.
    if (underMouse())
        fill = SchemeColors::mix(fill, colors.scheme.onSurface, 0.04);
    if (_checkbox && _checked)
        fill = SchemeColors::mix(fill, colors.scheme.primary, 0.08);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(card, 8, 8);

    qreal x = card.left() + kCardPadding;
    const qreal top = card.top() + kCardPadding;
    if (_checkbox) {
        _paintCheckbox(painter, _checkboxRect(top));
        x += kCheckbox + kCheckboxGap;
    }
    // The pen is still off here because _paintCheckbox restores the painter, so the bar gets no
    // outline.
    painter.setBrush(QColor::fromRgba(_highlight.color));
    painter.drawRoundedRect(QRectF(x, top, kBarWidth, kBarHeight), 2, 2);
    x += kBarWidth + kBarGap;
    const qreal column = card.right() - kCardPadding - x;
    const QFont textFont = cardTextFont(this);
    const TextBlock text = fitText(cardText(), textFont, {}, column, kCardTextLines, lineHeightOf(textFont));
    drawText(painter, text, QPointF(x, top), colors.scheme.onSurface);
    if (_shownNote.isEmpty())
        return;
    const QFont font = noteFont(this);
    const qreal noteWidth = column - 2 * kNotePadding - kNoteIcon - kNoteIconGap;
    const TextBlock note = fitText(_shownNote, font, {}, noteWidth, kNoteLines, lineHeightOf(font));
    const QRectF box(x, top + text.height() + kNoteGap, column,
                     2 * kNotePadding + std::max<qreal>(note.height(), kNoteIcon));
    painter.setBrush(colors.surfaceContainer);
    painter.setPen(QPen(colors.scheme.outlineVariant, 0.5));
    painter.drawRoundedRect(box, 6, 6);
    // Centres the icon on the first line of the note, not on the whole box: a line height of 17
    // moves it down by 1.5 pixels, and a line lower than the icon leaves it at the padding.
    const qreal iconTop = box.top() + kNotePadding + std::max<qreal>(0, (note.lineHeight - kNoteIcon) / 2);
    MaterialGlyphs::paint(painter, QRectF(box.left() + kNotePadding, iconTop, kNoteIcon, kNoteIcon),
                          MaterialGlyphs::StickyNote2, colors.scheme.primary);
    drawText(painter, note, QPointF(box.left() + kNotePadding + kNoteIcon + kNoteIconGap, box.top() + kNotePadding),
             SchemeColors::withOpacity(colors.scheme.onSurface, 0.85));
}

// Fills the backgrounds first, since they are laid over the whole area and would tint the text if
// painted later.
void HighlightListItem::_paintHit(QPainter &painter)
{
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF area = QRectF(rect()).adjusted(0, 0, 0, _dividerBelow ? -1 : 0);
    if (underMouse())
        painter.fillRect(area, SchemeColors::withOpacity(colors.scheme.onSurface, 0.05));
    if (_checkbox && _checked)
        painter.fillRect(area, SchemeColors::withOpacity(colors.scheme.primary, 0.08));
    if (_dividerBelow)
        painter.fillRect(QRectF(0, height() - 1, width(), 1), colors.divider);

    qreal x = kHitPaddingX;
    const qreal top = kHitPaddingY;
    if (_checkbox) {
        _paintCheckbox(painter, _checkboxRect(top + 4));
        x += kCheckbox + kCheckboxGap;
    }
    const qreal column = width() - kHitPaddingX - x;
    // Title row: the chapter at the left, "Label | #n" at the right.
    const QFont tFont = titleFont(this);
    const QFont lFont = labelFont(this);
    const qreal titleHeight = lineHeightOf(tFont);
    const QString right = _hit->label + QStringLiteral(" | #") + QString::number(_hit->paragraphIndex);
    const qreal rightWidth = QFontMetricsF(lFont).horizontalAdvance(right);
    painter.setFont(lFont);
    painter.setPen(SchemeColors::withOpacity(colors.scheme.onSurfaceVariant, 0.6));
    painter.drawText(QRectF(x + column - rightWidth, top, rightWidth + 1, titleHeight),
                     Qt::AlignRight | Qt::AlignVCenter, right);
    painter.setFont(tFont);
    painter.setPen(colors.scheme.primary);
    // The label at the right is measured first and the title gets what remains after a gap of 8: a
    // column of 218 with a label of 60 leaves 150. A label wider than the column leaves 0, not a
    // negative width.
    const qreal titleWidth = std::max<qreal>(0, column - rightWidth - 8);
    painter.drawText(QRectF(x, top, titleWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(tFont).elidedText(_hit->chapterTitle, Qt::ElideRight, titleWidth));
    // The snippet with every occurrence of the query emphasised.
    const QColor background = colors.scheme.primaryContainer.isValid() ? colors.scheme.primaryContainer
                                                                       : colors.scheme.primary;
    const QColor foreground = colors.scheme.primaryContainer.isValid() ? colors.scheme.onPrimaryContainer
                                                                       : colors.scheme.onPrimary;
    const QFont sFont = snippetFont(this);
    // The separators go in before the query is looked up, so the emphasis offsets belong to the
    // very string that is laid out; fitText then finds no breaks left to replace and clips the
    // ranges at its cut.
    const QString text = layoutText(_hit->snippet);
    const TextBlock snippet = fitText(text, sFont, emphasis(text, _hit->query, background, foreground), column,
                                      kSnippetLines, lineHeightOf(sFont, 1.4));
    drawText(painter, snippet, QPointF(x, top + titleHeight + kHitTitleGap),
             SchemeColors::withOpacity(colors.scheme.onSurface, 0.8));
}

void HighlightListItem::mousePressEvent(QMouseEvent *event)
{
    // A right press also abandons a left press in progress, so neither a long press nor a tap
    // follows from it.
    if (event->button() == Qt::RightButton) {
        _hold.stop();
        _pressed = false;
        emit contextMenuRequested(event->globalPosition().toPoint());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _pressAt = event->position().toPoint();
        _pressed = true;
        _held = false;
        _hold.start();
    }
}

// Stopping the timer is the only record of a drag. mouseReleaseEvent reads it from there, so
// moving back to the starting point does not bring the tap back.
void HighlightListItem::mouseMoveEvent(QMouseEvent *event)
{
    if (_hold.isActive() &&
        (event->position().toPoint() - _pressAt).manhattanLength() > QApplication::startDragDistance())
        _hold.stop();
}

void HighlightListItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool wasPressed = _pressed;
    const bool wasHeld = _held;
    // Has to be read before the timer is stopped below. A still release after 300 ms finds the
    // timer running and counts as a tap; a stopped timer without _held means the pointer moved too
    // far.
    const bool moved = !_hold.isActive() && !wasHeld;
    _hold.stop();
    _pressed = false;
    _held = false;
    if (wasPressed && !wasHeld && !moved && rect().contains(event->position().toPoint()))
        emit tapped();
}

// The hover tint is chosen through underMouse() while painting, so entering and leaving need only
// a repaint.
void HighlightListItem::enterEvent(QEnterEvent *)
{
    update();
}

void HighlightListItem::leaveEvent(QEvent *)
{
    update();
}
