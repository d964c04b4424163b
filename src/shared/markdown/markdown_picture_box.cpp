/*
 * Shows a network picture, or text in its place, according to _state. setImage() and setFailed()
 * change the state and ask for a relayout, because the text and the picture differ in size.
 * Measuring, layout and painting then branch on that state and share _textSize() for the text
 * cases.
 */
#include "shared/markdown/markdown_picture_box.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

MarkdownPictureBox::MarkdownPictureBox(QUrl url, QString alt, const QFont &font, const QColor &textColor,
                                       const QColor &background)
    : LayoutBox(Kind::column), _url(std::move(url)), _alt(std::move(alt)), _font(font), _textColor(textColor),
      _background(background)
{
}

QString MarkdownPictureBox::shownText() const
{
    switch (_state) {
    case State::loading:
        return _alt.isEmpty() ? QStringLiteral("...") : _alt;
    case State::failed:
        return QLatin1Char('[') + _alt + QLatin1Char(']');
    case State::loaded:
        break;
    }
    return QString();
}

void MarkdownPictureBox::setImage(const QImage &image)
{
    _image = image;
    // A null image counts as a failure, so State::loaded implies a picture that can be measured.
    _state = image.isNull() ? State::failed : State::loaded;
    requestRelayout();
}

void MarkdownPictureBox::setFailed()
{
    _image = QImage();
    _state = State::failed;
    requestRelayout();
}

QSizeF MarkdownPictureBox::_textSize() const
{
    const QFontMetricsF metrics(_font);
    const QSizeF text(metrics.horizontalAdvance(shownText()), metrics.height());
    // The placeholder is padded 8 left and right, 4 above and below.
    return _state == State::loading ? text + QSizeF(16, 8) : text;
}

qreal MarkdownPictureBox::intrinsicContentWidth() const
{
    // The size is device-independent: 800 pixels at a ratio of 2 count as 400.
    if (_state == State::loaded)
        return _image.deviceIndependentSize().width();
    return _textSize().width();
}

qreal MarkdownPictureBox::layoutContent(qreal contentWidth)
{
    if (_state == State::loaded) {
        const QSizeF own = _image.deviceIndependentSize();
        // A picture is narrowed but not enlarged: 800 by 400 in a line of 600 becomes 600 by 300.
        // A picture of zero width gets height 0 instead of a division by zero.
        const qreal width = std::min(contentWidth, own.width());
        _contentWidth = width;
        return own.width() > 0 ? own.height() * width / own.width() : 0;
    }
    const QSizeF text = _textSize();
    _contentWidth = std::min(contentWidth, text.width());
    return text.height();
}

void MarkdownPictureBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    // layoutContent() chose this width, so a narrowed picture is scaled while drawing and _image
    // keeps its full resolution.
    const QRectF area(contentOrigin, QSizeF(_contentWidth, _contentHeight));
    if (_state == State::loaded) {
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(area, _image);
        painter->restore();
        return;
    }
    painter->save();
    if (_state == State::loading)
        painter->fillRect(area, _background);
    painter->setFont(_font);
    painter->setPen(_textColor);
    painter->drawText(area, Qt::AlignCenter | Qt::TextSingleLine, shownText());
    painter->restore();
}
