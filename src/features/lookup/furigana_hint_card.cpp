/*
 * Turns a list of segments into child labels once, in the constructor, then colours them and lays
 * them out by hand without a QLayout. Labels are grouped by line in _lines, which both the
 * colouring and the layout walk, so it must be filled before either runs. The layout fixes every
 * position and leaves the total size in _size for sizeHint(). Later changes touch only colours: a
 * palette change recolours the labels, while the surface and its shadow are worked out afresh on
 * each paint.
 */
#include "features/lookup/furigana_hint_card.h"

#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// Cuts text where a reader sees one character end, so a base letter and its combining marks stay
// together: か followed by a combining voicing mark is one piece, not two. Empty text gives an
// empty list.
QStringList graphemeClusters(const QString &text)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() >= 0) {
        const qsizetype end = finder.position();
        if (end > start)
            out << text.mid(start, end - start);
        start = end;
    }
    return out;
}

// Lightness runs from 0 to 255, so 128 splits the range in half.
bool isDark(const QWidget *widget)
{
    return SchemeColors::of(widget).surface.lightness() < 128;
}

} // namespace

FuriganaHintCard::FuriganaHintCard(const QList<FuriganaSegment> &segments, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("furiganaHintCard"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = this->font();
    font.setPixelSize(kFontPixelSize);
    QList<QLabel *> line;
    // A line without labels is dropped, so no list in _lines is empty; _layoutPieces() relies on
    // that when it takes first().first(). Two "\n" segments in a row therefore break the line once
    // and leave no blank row.
    auto flush = [this, &line] {
        if (!line.isEmpty())
            _lines << line;
        line.clear();
    };
    auto addLabel = [this, &font, &line](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setFont(font);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setTextFormat(Qt::PlainText);
        line << label;
    };
    for (const FuriganaSegment &segment : segments) {
        if (segment.text == QLatin1String("\n")) {
            flush();
            continue;
        }
        // A reading stays whole in one label and cannot be broken across rows; only text without a
        // reading is split into clusters.
        if (segment.reading) {
            addLabel(*segment.reading);
            continue;
        }
        for (const QString &cluster : graphemeClusters(segment.text))
            addLabel(cluster);
    }
    // The last line usually has no "\n" after it, so it is stored here.
    flush();
    _applyColors();
    _layoutPieces();
}

QList<QStringList> FuriganaHintCard::linePieces() const
{
    QList<QStringList> out;
    for (const auto &line : _lines) {
        QStringList pieces;
        for (const QLabel *label : line)
            pieces << label->text();
        out << pieces;
    }
    return out;
}

void FuriganaHintCard::_applyColors()
{
    const QColor text = SchemeColors::of(this).onSurface;
    for (const auto &line : _lines) {
        for (QLabel *label : line) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, text);
            label->setPalette(palette);
        }
    }
}

void FuriganaHintCard::_layoutPieces()
{
    // Each line wraps its pieces at the card's content width; the pieces of
    // a row stand on a common bottom line.
    const int contentWidth = kMaxWidth - 2 * kPaddingH;
    // With no lines there is no label to measure, so the widget's own font stands in.
    const int rowHeight = qRound(QFontMetricsF(_lines.isEmpty() ? font() : _lines.first().first()->font()).height() *
                                 kLineHeight);
    int y = kShadow + kPaddingV;
    int widest = 0;
    for (const auto &line : _lines) {
        int x = 0;
        QList<QLabel *> row;
        auto placeRow = [&] {
            for (QLabel *label : row) {
                const QSize hint = label->sizeHint();
                // label->x() is the offset within the row that the loop below parked there with
                // move(). Adding the margins turns it into the final position, so each row may be
                // placed only once.
                label->setGeometry(kShadow + kPaddingH + label->x(), y + rowHeight - hint.height(), hint.width(),
                                   hint.height());
            }
            row.clear();
            y += rowHeight;
        };
        for (QLabel *label : line) {
            const int w = label->sizeHint().width();
            // The content width is 420 - 24 = 396: at x = 390 a piece 16 wide would reach 406 and
            // starts a new row. The x > 0 test lets a piece wider than the whole row stay on the
            // row it starts, instead of leaving an empty row above it.
            if (x > 0 && x + w > contentWidth) {
                placeRow();
                x = 0;
            }
            label->move(x, 0);
            row << label;
            x += w;
            widest = std::max(widest, x);
        }
        placeRow();
    }
    // With a widest row of 100 the card is 124 wide and the widget 132, as the shadow takes 4 on
    // each side. y already includes the top margins, so only the bottom ones are added.
    _size = QSize(std::min(kMaxWidth, widest + 2 * kPaddingH) + 2 * kShadow, y + kPaddingV + kShadow);
    resize(_size);
}

QSize FuriganaHintCard::sizeHint() const
{
    return _size;
}

QRect FuriganaHintCard::cardRect() const
{
    return rect().adjusted(kShadow, kShadow, -kShadow, -kShadow);
}

void FuriganaHintCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // Elevation 4: a soft shadow under the card.
    for (int i = kShadow; i > 0; --i) {
        // Four faint layers overlap, so the shadow is darkest next to the card and fades outwards.
        // The outermost (i = 4) reaches 2 above, 3 to each side and 4 below, which just fits the
        // kShadow margin.
        QPainterPath shadow;
        shadow.addRoundedRect(card.adjusted(-i + 1, -i + 2, i - 1, i), kRadius + i, kRadius + i);
        painter.fillPath(shadow, QColor(0, 0, 0, 10));
    }
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    painter.fillPath(path, isDark(this) ? QColor(46, 46, 51) : QColor(Qt::white));
}

void FuriganaHintCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyColors();
}
