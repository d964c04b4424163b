#pragma once

#include "layout/paragraph_box.h"

// The box of an inline code element: its text (with its paragraph offsets,
// so selection and measurement count its characters) on one line in a
// small rounded box that never breaks across lines. It sits in the
// paragraph's text as an inline object, as wide as its text.
class InlineCodeBox : public ParagraphBox
{
public:
    InlineCodeBox(const QFont &baseFont, const QColor &textColor, const QString &plainText);

    // The element's plain text (ruby readings left out).
    const QString &plainText() const { return _plainText; }

protected:
    qreal layoutContent(qreal contentWidth) override;

private:
    QString _plainText;
};
