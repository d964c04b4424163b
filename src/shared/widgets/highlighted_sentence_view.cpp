/*
 * Draws a sentence in small type on at most two lines, with the marked ranges in bold on a
 * coloured ground. The constructor fixes the text and its ranges once; the layout is not cached,
 * so heightForWidth() and paintEvent() each break the lines anew. Both take the font from _font()
 * and the row height from _lineHeight(), so a change to either must go through those two methods.
 */
#include "shared/widgets/highlighted_sentence_view.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

HighlightedSentenceView::HighlightedSentenceView(const QString &sentence, const QString &term,
                                                 std::optional<int> startOffset, std::optional<int> endOffset,
                                                 QWidget *parent)
    : QWidget(parent)
    , _sentence(sentence)
    , _ranges(markedRanges(sentence, term, startOffset, endOffset))
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QList<std::pair<int, int>> HighlightedSentenceView::markedRanges(const QString &sentence, const QString &term,
                                                                std::optional<int> startOffset,
                                                                std::optional<int> endOffset)
{
    const int length = int(sentence.size());
    if (startOffset && endOffset) {
        // In a sentence of 10 characters, offsets 4 and 25 mark 4 to 10, while 12 and 15 both
        // become 10, leave nothing to mark and fall through to the term search.
        const int start = std::clamp(*startOffset, 0, length);
        const int end = std::clamp(*endOffset, 0, length);
        if (end > start)
            return {{start, end}};
    }
    QList<std::pair<int, int>> ranges;
    // An empty term would match at the same place again and again, and the loop below would not
    // end.
    if (term.isEmpty())
        return ranges;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = sentence.indexOf(term, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        ranges.append({int(at), int(at + term.size())});
        // Resuming after the match keeps the ranges from overlapping: "aa" in "aaaa" gives 0 to 2
        // and 2 to 4.
        from = at + term.size();
    }
    return ranges;
}

QFont HighlightedSentenceView::_font() const
{
    QFont f = font();
    f.setPixelSize(11);
    return f;
}

int HighlightedSentenceView::_lineHeight() const
{
    return int(std::ceil(QFontMetricsF(_font()).height() * 1.3));
}

int HighlightedSentenceView::heightForWidth(int width) const
{
    QTextLayout layout(_sentence, _font());
    layout.beginLayout();
    int lines = 0;
    while (lines < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        ++lines;
    }
    layout.endLayout();
    return std::max(1, lines) * _lineHeight();
}

QSize HighlightedSentenceView::sizeHint() const
{
    return QSize(260, heightForWidth(260));
}

void HighlightedSentenceView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const ColorScheme &colors = AppTheme::of(this).colorScheme;
    QColor textColor = colors.onSurface;
    textColor.setAlphaF(0.7);

    QList<QTextLayout::FormatRange> formats;
    for (const auto &[start, end] : _ranges) {
        QTextLayout::FormatRange range;
        range.start = start;
        range.length = end - start;
        range.format.setFontWeight(QFont::Bold);
        range.format.setForeground(colors.onPrimaryContainer.isValid() ? colors.onPrimaryContainer : colors.onPrimary);
        range.format.setBackground(colors.primaryContainer.isValid() ? colors.primaryContainer : colors.primary);
        formats << range;
    }

    QTextLayout layout(_sentence, _font());
    layout.setFormats(formats);
    const int lineHeight = _lineHeight();
    layout.beginLayout();
    QList<QTextLine> lines;
    // Lays out the whole sentence, not just two lines, because a third line is what tells that the
    // text must be elided.
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        line.setPosition(QPointF(0, lines.size() * lineHeight + (lineHeight - line.height()) / 2));
        lines << line;
    }
    layout.endLayout();

    painter.setPen(textColor);
    const bool elided = lines.size() > 2;
    const QFontMetricsF metrics(_font());
    const QString ellipsis = QStringLiteral("…");
    for (int i = 0; i < std::min<int>(2, int(lines.size())); ++i) {
        if (i == 1 && elided) {
            // Keeps space for the ellipsis at the right edge. With a width of 200 and an ellipsis
            // of 9, text 150 wide is followed by it at 150, while text 198 wide is clipped at 191
            // and the ellipsis starts there.
            const qreal room = width() - metrics.horizontalAdvance(ellipsis);
            painter.save();
            painter.setClipRect(QRectF(0, i * lineHeight, room, lineHeight));
            lines[i].draw(&painter, QPointF(0, 0));
            painter.restore();
            const qreal x = std::min(lines[i].naturalTextWidth(), room);
            painter.drawText(QPointF(x, lines[i].y() + lines[i].ascent()), ellipsis);
        } else {
            lines[i].draw(&painter, QPointF(0, 0));
        }
    }
}
