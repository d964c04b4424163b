/*
 * Wraps a preview text to the widget's width, cuts it at _maxLines and paints it. _layoutFor()
 * does the wrapping and cutting for measuring, painting and shownText() alike, so these agree for
 * the same width. Its result is not cached; the setters store their values and ask for a repaint,
 * and those that can change the height also ask for a new layout.
 */
#include "shared/widgets/annotation_text_block.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace {

// Breaks the text into lines and stops at maxLines. endOfLastLine receives the index just after
// the last laid character; a value below the text's size means that text was left over.
int lineCount(const QString &text, const QFont &font, int width, int maxLines, int *endOfLastLine = nullptr)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    int end = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        ++lines;
        end = line.textStart() + line.textLength();
        if (lines == maxLines)
            break;
    }
    layout.endLayout();
    if (endOfLastLine)
        *endOfLastLine = end;
    return lines;
}

} // namespace

AnnotationTextBlock::AnnotationTextBlock(QWidget *parent)
    : QWidget(parent)
    , _font(font())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void AnnotationTextBlock::setText(const QString &text, const QList<QTextLayout::FormatRange> &formats)
{
    _text = text;
    _formats = formats;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void AnnotationTextBlock::setMaxLines(int lines)
{
    // At least 1, since lineCount compares for equality after counting a line and would never stop
    // at a limit of 0.
    _maxLines = std::max(1, lines);
    updateGeometry();
    update();
}

void AnnotationTextBlock::setTextFont(const QFont &font, qreal lineHeight)
{
    _font = font;
    _lineHeight = lineHeight;
    updateGeometry();
    update();
}

void AnnotationTextBlock::setColor(const QColor &color)
{
    _color = color;
    update();
}

AnnotationTextBlock::Laid AnnotationTextBlock::_layoutFor(int width) const
{
    // The newline replacement below is one character for one, so the positions in the formats
    // still hold.
    Laid laid{_text, _formats, 0};
    // Newlines count as spaces: a preview shows running text.
    laid.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    int end = 0;
    laid.lines = lineCount(laid.text, _font, width, _maxLines, &end);
    // Both tests are needed: a text that exactly fills the last line has end equal to its size and
    // is not cut.
    if (laid.lines == _maxLines && end < laid.text.size()) {
        // Cut so that the last line ends in an ellipsis inside the width.
        const QString ellipsis = QStringLiteral("…");
        int cut = end;
        while (cut > 0) {
            QString candidate = laid.text.left(cut);
            // A cut between the halves of a surrogate pair would leave a broken character before
            // the ellipsis.
            if (candidate.at(cut - 1).isHighSurrogate())
                candidate.chop(1);
            candidate = candidate.trimmed() + ellipsis;
            // Counting up to one line more than allowed makes an ellipsis that wraps onto an extra
            // line show up; then one more character is dropped.
            if (lineCount(candidate, _font, width, _maxLines + 1) <= _maxLines) {
                laid.text = candidate;
                break;
            }
            --cut;
        }
        // Formats stop before the ellipsis. With "abcdef…" (size 7), a range at 4 of length 10
        // shrinks to 2, and one starting at 6 is dropped.
        QList<QTextLayout::FormatRange> kept;
        for (QTextLayout::FormatRange range : laid.formats) {
            if (range.start >= laid.text.size() - 1)
                continue;
            range.length = std::min(range.length, int(laid.text.size()) - 1 - range.start);
            kept << range;
        }
        laid.formats = kept;
    }
    return laid;
}

QString AnnotationTextBlock::shownText() const
{
    return _layoutFor(width() > 0 ? width() : 300).text;
}

int AnnotationTextBlock::heightForWidth(int width) const
{
    if (_text.isEmpty())
        return 0;
    const Laid laid = _layoutFor(width);
    // Two lines of a 16 px font at 1.4 give 44.8, rounded up to 45.
    return int(std::ceil(laid.lines * QFontMetricsF(_font).height() * _lineHeight));
}

QSize AnnotationTextBlock::sizeHint() const
{
    const int w = width() > 0 ? width() : 240;
    return {w, heightForWidth(w)};
}

QSize AnnotationTextBlock::minimumSizeHint() const
{
    return {40, heightForWidth(width() > 0 ? width() : 240)};
}

void AnnotationTextBlock::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The hints are worked out from the current width, so a new width can mean a new height.
    updateGeometry();
}

void AnnotationTextBlock::paintEvent(QPaintEvent *)
{
    const Laid laid = _layoutFor(width());
    QTextLayout layout(laid.text, _font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFormats(laid.formats);
    const qreal lineHeight = QFontMetricsF(_font).height() * _lineHeight;
    layout.beginLayout();
    for (int i = 0; i < _maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width());
        line.setPosition(QPointF(0, i * lineHeight + (lineHeight - line.height()) / 2));
    }
    layout.endLayout();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    layout.draw(&p, QPointF(0, 0));
}
