#pragma once

#include <QObject>
#include <QTextObjectInterface>

class ParagraphBox;

// Lets a paragraph's QTextDocument lay out and draw inline pictures: each
// object replacement character carries the index of a child box of the
// paragraph, which answers its size (laid out at the paragraph's width) and
// paints itself.
class InlineObjectHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    static constexpr int kObjectType = QTextFormat::UserObject + 1;
    static constexpr int kChildIndexProperty = QTextFormat::UserProperty + 1;

    explicit InlineObjectHandler(ParagraphBox *paragraph) : _paragraph(paragraph) {}

    QSizeF intrinsicSize(QTextDocument *doc, int posInDocument, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *doc, int posInDocument,
                    const QTextFormat &format) override;

private:
    ParagraphBox *_paragraph;
};
