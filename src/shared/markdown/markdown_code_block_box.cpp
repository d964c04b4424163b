/*
 * Adds a language label to a PreBlockBox: the constructor reserves a header row as top padding,
 * and paintContent() lets the base paint first and then writes the label to the left of the copy
 * button.
 */
#include "shared/markdown/markdown_code_block_box.h"

#include "layout/paragraph_box.h"

#include <QPainter>

namespace {
constexpr qreal kCodeHeaderTop = 8;
constexpr qreal kCodeHeaderBottom = 4;
constexpr qreal kCodeBodyTop = 4;
} // namespace

MarkdownCodeBlockBox::MarkdownCodeBlockBox(std::unique_ptr<ParagraphBox> code, QString copyText, bool darkTheme,
                                           QString language, const QFont &labelFont, const QColor &labelColor)
    : PreBlockBox(std::move(code), std::move(copyText), darkTheme), _language(std::move(language)),
      _labelFont(labelFont), _labelColor(labelColor)
{
    // The header row is the top padding: the button sits in it.
    padding = BoxEdges{kCodeHeaderTop + kButtonSize + kCodeHeaderBottom + kCodeBodyTop, 12, 12, 12};
}

void MarkdownCodeBlockBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const
{
    PreBlockBox::paintContent(painter, contentOrigin, clip);
    if (_language.isEmpty())
        return;
    // copyButtonRect() is relative to the box, so the content offset is taken off first. The label
    // stops 8 px short of the button and gets width 0, not a negative one, in a narrow box.
    const QPointF boxOrigin = contentOrigin - contentOffset();
    const QRectF button = copyButtonRect().translated(boxOrigin);
    const QRectF label(contentOrigin.x(), button.top(), std::max<qreal>(0, button.left() - contentOrigin.x() - 8),
                       button.height());
    painter->save();
    painter->setFont(_labelFont);
    painter->setPen(_labelColor);
    painter->drawText(label, Qt::AlignLeft | Qt::AlignVCenter, _language);
    painter->restore();
}
