/*
 * Draws a generated book cover from title, author and format, with colours taken from a palette.
 * The widget renders it once into the pixmap _layer, and paintEvent then only copies that pixmap
 * to the screen. Setters and resizing empty the pixmap, which makes the next paintEvent render it
 * again; a new property that affects the picture has to do the same. The drawing itself is in
 * paint(), which takes its inputs as arguments and gets its measures from
 * FakeBookCoverLayout::forSize. Its steps go from back to front, so their order decides what
 * covers what.
 */
#include "features/book_library/presentation/widgets/fake_book_cover.h"

#include "shared/widgets/material_glyphs.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A separable box blur of an image's pixels, run twice (close to a
// Gaussian of the same radius); enough for the soft shadows of cover text.
void blurImage(QImage &image, int radius)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    // The horizontal pass writes into tmp and the vertical one writes back, so neither reads
    // pixels it has already changed. Rows are read as QRgb, so the image must have a 32 bit
    // format.
    QImage tmp(image.size(), image.format());
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y) {
            const QRgb *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            QRgb *dst = reinterpret_cast<QRgb *>(tmp.scanLine(y));
            for (int x = 0; x < w; ++x) {
                int a = 0, r = 0, g = 0, b = 0, n = 0;
                // The window is cut off at the image edges and n counts the pixels really read, so
                // borders are not darkened. With radius 2, x = 0 averages the three pixels 0 to 2.
                // The pixel itself is always included, so n is at least 1.
                for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k, ++n) {
                    a += qAlpha(src[k]);
                    r += qRed(src[k]);
                    g += qGreen(src[k]);
                    b += qBlue(src[k]);
                }
                dst[x] = qRgba(r / n, g / n, b / n, a / n);
            }
        }
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                int a = 0, r = 0, g = 0, b = 0, n = 0;
                for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k, ++n) {
                    const QRgb p = reinterpret_cast<const QRgb *>(tmp.constScanLine(k))[x];
                    a += qAlpha(p);
                    r += qRed(p);
                    g += qGreen(p);
                    b += qBlue(p);
                }
                reinterpret_cast<QRgb *>(image.scanLine(y))[x] = qRgba(r / n, g / n, b / n, a / n);
            }
        }
    }
}

// Paints text twice: first its shadow (in shadowColor, moved by offset,
// blurred by blur), then the text itself. paintText draws in the colour it
// is given, relative to area's top-left.
void paintWithShadow(QPainter &painter, const QRectF &area, const QColor &shadowColor, QPointF offset, double blur,
                     const QColor &textColor, const std::function<void(QPainter &, const QColor &)> &paintText)
{
    // Room around the text for the blur to spread into: a blur of 2 gives 6 on each side, 0.5
    // gives 3. The same margin shifts the text inside the image and is subtracted again when the
    // image is drawn.
    const int margin = int(std::ceil(blur * 2)) + 2;
    // The shadow is rendered at the target's pixel density, so it is as fine as the text above it.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage shadow((area.size() + QSizeF(2 * margin, 2 * margin)).toSize() * dpr, QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    {
        // The inner block ends this painter before the blur touches the image's pixels.
        QPainter p(&shadow);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.translate(margin, margin);
        paintText(p, shadowColor);
    }
    // The radius is in device pixels: a blur of 2 gives 1 at ratio 1 and 2 at ratio 2. A blur of
    // 0.5 at ratio 1 rounds to 0, which leaves the shadow sharp.
    blurImage(shadow, int(std::lround(blur * dpr / 2.0)));
    painter.drawImage(area.topLeft() + offset - QPointF(margin, margin), shadow);
    painter.save();
    painter.translate(area.topLeft());
    paintText(painter, textColor);
    painter.restore();
}

QColor withAlpha(QColor color, double opacity)
{
    // Multiplies the colour's own alpha, so a translucent palette colour becomes fainter still.
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

} // namespace

// Measures follow the width within limits. A cover of 120 by 180 shows text with side padding 9.6,
// title size 12, author size 9, format size 7.5 (raised from 7.2), up to three title lines and a
// format gap of 14.4. A cover 60 wide shows only the icon, at the stronger opacity of 0.16.
FakeBookCoverLayout FakeBookCoverLayout::forSize(double width, double height)
{
    FakeBookCoverLayout layout;
    layout.showsText = width >= 65 && height >= 90;
    layout.iconSize = width * 0.45;
    layout.iconOpacity = layout.showsText ? 0.08 : 0.16;
    layout.sidePadding = std::clamp(width * 0.08, 8.0, 20.0);
    layout.verticalPadding = layout.sidePadding * 1.2;
    layout.titleSize = std::clamp(width * 0.1, 9.5, 18.0);
    layout.authorSize = std::clamp(width * 0.075, 8.0, 11.5);
    layout.formatSize = std::clamp(width * 0.06, 7.5, 9.5);
    layout.maxTitleLines = width >= 90 ? 3 : 2;
    layout.formatGap = height * 0.08;
    return layout;
}

FakeBookCover::FakeBookCover(FakeBookCoverData data, QWidget *parent)
    : QWidget(parent)
    , _data(std::move(data))
{
}

FakeBookCover *FakeBookCover::fromBook(const Book &book, QWidget *parent)
{
    return new FakeBookCover(FakeBookCoverData{book.title, book.author, book.format}, parent);
}

void FakeBookCover::setData(const FakeBookCoverData &data)
{
    // Equal data keeps the rendered pixmap, so repeated updates with the same book cost no new
    // rendering.
    if (data == _data)
        return;
    _data = data;
    _layer = QPixmap();
    update();
}

void FakeBookCover::setBorderRadius(double radius)
{
    if (radius == _borderRadius)
        return;
    _borderRadius = radius;
    _layer = QPixmap();
    update();
}

void FakeBookCover::setThemeId(const QString &themeId)
{
    if (themeId == _themeId)
        return;
    _themeId = themeId;
    _layer = QPixmap();
    update();
}

QString FakeBookCover::authorText(const std::optional<QString> &author)
{
    // A missing author and an empty one are treated alike.
    return author && !author->isEmpty() ? *author : QStringLiteral("Unknown Author");
}

void FakeBookCover::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layer = QPixmap();
}

void FakeBookCover::paintEvent(QPaintEvent *)
{
    const qreal dpr = devicePixelRatioF();
    // The size check also catches a changed pixel ratio: a 100 by 150 widget moved from ratio 1 to
    // 2 needs 200 by 300 pixels, although no resize happened.
    if (_layer.isNull() || _layer.size() != size() * dpr) {
        _layer = QPixmap(size() * dpr);
        _layer.setDevicePixelRatio(dpr);
        _layer.fill(Qt::transparent);
        QPainter layer(&_layer);
        paint(layer, QRectF(QPointF(0, 0), QSizeF(size())), _data, CoverPalette::forBook(_data.format, _themeId),
              _borderRadius);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, _layer);
}

void FakeBookCover::paint(QPainter &painter, const QRectF &rect, const FakeBookCoverData &data,
                          const CoverPalette &palette, double borderRadius)
{
    const double w = rect.width();
    const double h = rect.height();
    // Returns before save(), so an empty area leaves the painter untouched.
    if (w <= 0 || h <= 0)
        return;
    const FakeBookCoverLayout layout = FakeBookCoverLayout::forSize(w, h);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath clip;
    clip.addRoundedRect(rect, borderRadius, borderRadius);
    // Everything below is cut to the rounded corners, including text that runs past the bottom
    // edge, until restore() removes the clip.
    painter.setClipPath(clip);

    // 1. Diagonal background.
    QLinearGradient background(rect.topLeft(), rect.bottomRight());
    background.setColorAt(0, palette.background1);
    background.setColorAt(1, palette.background2);
    painter.fillRect(rect, background);

    // 2. The book icon, centred and faint.
    const QRectF icon(rect.center() - QPointF(layout.iconSize / 2, layout.iconSize / 2),
                      QSizeF(layout.iconSize, layout.iconSize));
    MaterialGlyphs::paint(painter, icon, MaterialGlyphs::MenuBook, withAlpha(palette.title, layout.iconOpacity));

    // 3. Spine shade along the left edge.
    QLinearGradient spine(rect.topLeft(), rect.topRight());
    // Stops are fractions of the width. On a cover 200 wide the shade is darkest at the edge
    // (alpha 31 for paper, 46 otherwise), turns into a faint light line at 10 and is gone at 30.
    spine.setColorAt(0, QColor(0, 0, 0, qRound(255 * (palette.isPaper() ? 0.12 : 0.18))));
    spine.setColorAt(0.03, QColor(0, 0, 0, qRound(255 * 0.04)));
    spine.setColorAt(0.05, QColor(255, 255, 255, qRound(255 * 0.02)));
    spine.setColorAt(0.15, QColor(0, 0, 0, 0));
    spine.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect, spine);

    // 4. Text on large covers.
    if (layout.showsText) {
        const double textWidth = std::max(1.0, w - 2 * layout.sidePadding);
        // The top of the next text block; format, title and author are each drawn at y and then
        // push it down.
        double y = rect.top() + layout.verticalPadding;
        const double left = rect.left() + layout.sidePadding;

        QFont formatFont = painter.font();
        // Font pixel sizes are whole numbers and must be positive, so 7.5 becomes 8.
        formatFont.setPixelSize(std::max(1, int(std::lround(layout.formatSize))));
        formatFont.setWeight(QFont::ExtraBold);
        formatFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        const QFontMetricsF formatMetrics(formatFont);
        // Converted to upper case before it is shortened, because capitals are usually wider.
        const QString format = formatMetrics.elidedText(data.format.toUpper(), Qt::ElideRight, textWidth);
        painter.setFont(formatFont);
        painter.setPen(withAlpha(palette.author, 0.7));
        painter.drawText(QRectF(left, y, textWidth, formatMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, format);
        y += formatMetrics.height() + layout.formatGap;

        // The title, wrapped into at most maxTitleLines lines; the last one
        // ends with an ellipsis when the text goes on.
        QFont titleFont = painter.font();
        titleFont.setPixelSize(std::max(1, int(std::lround(layout.titleSize))));
        titleFont.setWeight(QFont::Bold);
        titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
        const QFontMetricsF titleMetrics(titleFont);
        const double lineHeight = layout.titleSize * 1.25;
        QStringList lines;
        {
            QTextLayout text(data.title, titleFont);
            QTextOption option;
            // Breaks between words where possible, and inside a word that is too long for a line.
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            text.setTextOption(option);
            text.beginLayout();
            for (int i = 0; i < layout.maxTitleLines; ++i) {
                QTextLine line = text.createLine();
                // No line is left once the title is used up, so short titles give fewer lines and
                // the author moves up.
                if (!line.isValid())
                    break;
                // The width decides how much text the line takes, so it must be set before the
                // line's length is read or the next line is created.
                line.setLineWidth(textWidth);
                if (i == layout.maxTitleLines - 1) {
                    // The last permitted line receives the whole remaining title, not just its own
                    // share; only then does the elision notice that text is left over. Line breaks
                    // in the rest are turned into spaces.
                    const QString rest = data.title.mid(line.textStart()).simplified();
                    lines << titleMetrics.elidedText(rest, Qt::ElideRight, textWidth);
                } else {
                    // The space at the break is removed, as it would shift the centred line.
                    lines << data.title.mid(line.textStart(), line.textLength()).trimmed();
                }
            }
            text.endLayout();
        }
        const bool paper = palette.isPaper();
        const QColor shadowColor(0, 0, 0, qRound(255 * (paper ? 0.08 : 0.35)));
        const double shadowBlur = paper ? 0.5 : 2;
        // The height follows the lines really used: two lines at title size 12 take 2 * 15 = 30.
        const QRectF titleArea(left, y, textWidth, lineHeight * lines.size());
        paintWithShadow(painter, titleArea, shadowColor, QPointF(0, 1), shadowBlur, palette.title,
                        [&](QPainter &p, const QColor &color) {
                            // Runs twice, on the shadow image's painter and on the cover's, so it
                            // sets font and colour itself and draws relative to the area's top
                            // left.
                            p.setFont(titleFont);
                            p.setPen(color);
                            for (int i = 0; i < lines.size(); ++i)
                                p.drawText(QRectF(0, i * lineHeight, textWidth, lineHeight), Qt::AlignCenter,
                                           lines.at(i));
                        });
        y += titleArea.height() + 5;

        QFont authorFont = painter.font();
        authorFont.setPixelSize(std::max(1, int(std::lround(layout.authorSize))));
        authorFont.setWeight(QFont::Medium);
        // The painter still holds the format font here, since paintWithShadow restores it; without
        // this reset the author would inherit its spacing of 1.5.
        authorFont.setLetterSpacing(QFont::AbsoluteSpacing, 0);
        const QFontMetricsF authorMetrics(authorFont);
        painter.setFont(authorFont);
        painter.setPen(palette.author);
        painter.drawText(QRectF(left, y, textWidth, authorMetrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                         authorMetrics.elidedText(authorText(data.author), Qt::ElideRight, textWidth));
    }
    painter.restore();
}
