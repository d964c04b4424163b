#pragma once

#include "layout/pre_block_box.h"

#include <QFont>

// A fenced code block: a header row (the language, when the fence names
// one, and the copy button) above the code, which scrolls sideways.
class MarkdownCodeBlockBox : public PreBlockBox
{
public:
    MarkdownCodeBlockBox(std::unique_ptr<ParagraphBox> code, QString copyText, bool darkTheme, QString language,
                         const QFont &labelFont, const QColor &labelColor);

    const QString &language() const { return _language; }

protected:
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;

private:
    QString _language;
    QFont _labelFont;
    QColor _labelColor;
};
