#pragma once

#include "layout/layout_box.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QUrl>

// A picture of an answer, fetched from the network: the alt text (or "...")
// on a tinted box until it arrives, the picture at its own size (narrowed to
// the line) once it has, "[alt]" when it cannot be had.
class MarkdownPictureBox : public LayoutBox
{
public:
    enum class State { loading, loaded, failed };

    MarkdownPictureBox(QUrl url, QString alt, const QFont &font, const QColor &textColor, const QColor &background);

    const QUrl &url() const { return _url; }
    const QString &alt() const { return _alt; }
    State state() const { return _state; }
    // What the box shows as text while it has no picture.
    QString shownText() const;
    // The picture arrived or failed; asks the root for one relayout.
    void setImage(const QImage &image);
    void setFailed();

protected:
    qreal layoutContent(qreal contentWidth) override;
    qreal intrinsicContentWidth() const override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;

private:
    QSizeF _textSize() const;

    QUrl _url;
    QString _alt;
    QFont _font;
    QColor _textColor;
    QColor _background;
    State _state = State::loading;
    QImage _image;
};
