#pragma once

#include <QColor>
#include <QTextLayout>
#include <QWidget>

// A text of at most maxLines lines, wrapped to the widget's width, the last
// line cut with an ellipsis when the text goes on; optional emphasis
// formats (see queryEmphasisFormats). Its height follows its width.
class AnnotationTextBlock : public QWidget
{
    Q_OBJECT
public:
    AnnotationTextBlock(QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text, const QList<QTextLayout::FormatRange> &formats = {});
    void setMaxLines(int lines);
    void setTextFont(const QFont &font, qreal lineHeight = 1.4);
    void setColor(const QColor &color);
    // The text as shown (with "…" when cut), for tests and accessibility.
    QString shownText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Laid
    {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        int lines = 0;
    };
    Laid _layoutFor(int width) const;

    QString _text;
    QList<QTextLayout::FormatRange> _formats;
    int _maxLines = 3;
    QFont _font;
    qreal _lineHeight = 1.4;
    QColor _color;
};
