/*
 * Serves Qt's text layout when it reaches an inline object: the index in the character format
 * picks a child box, which is laid out to answer its size and later painted where the text layout
 * put it. Drawing does no layout, so sizing must have run before.
 */
#include "layout/inline_object_handler.h"

#include "layout/paragraph_box.h"

#include <QPainter>
#include <QTextDocument>

QSizeF InlineObjectHandler::intrinsicSize(QTextDocument *doc, int, const QTextFormat &format)
{
    const int index = format.intProperty(kChildIndexProperty);
    const auto &children = _paragraph->children();
    // An index outside the child list takes no space, and drawObject skips it likewise.
    if (index < 0 || index >= int(children.size()))
        return QSizeF(0, 0);
    LayoutBox *box = children[size_t(index)].get();
    // A document without a text width is measuring its widest line.
    const qreal available = doc->textWidth() < 0 ? 100000.0 : doc->textWidth();
    box->layout(available);
    // A picture narrower than the line takes its own width, not the line's.
    return QSizeF(std::min(available, box->contentRect().width() + box->margin.horizontal() +
                                           box->padding.horizontal() + box->decoration.borderInsets().horizontal()),
                  box->size().height());
}

void InlineObjectHandler::drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int,
                                     const QTextFormat &format)
{
    const int index = format.intProperty(kChildIndexProperty);
    const auto &children = _paragraph->children();
    if (index < 0 || index >= int(children.size()))
        return;
    // The object's own rectangle doubles as the clip.
    children[size_t(index)]->paint(painter, rect.topLeft(), rect);
}
