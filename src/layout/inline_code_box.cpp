#include "layout/inline_code_box.h"

InlineCodeBox::InlineCodeBox(const QFont &baseFont, const QColor &textColor, const QString &plainText)
    : ParagraphBox(baseFont, textColor, Qt::AlignLeft, 1.0), _plainText(plainText)
{
    setWrapping(false);
}

qreal InlineCodeBox::layoutContent(qreal contentWidth)
{
    // As wide as the text, not as the line; a box wider than the line keeps
    // its width (inline objects never break).
    const qreal width = intrinsicContentWidth();
    const qreal height = ParagraphBox::layoutContent(width);
    _contentWidth = width;
    (void)contentWidth;
    return height;
}
