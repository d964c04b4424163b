/*
 * Keeps the whole text apart from the shown one, so that each cut starts from the whole text and a
 * wider label gets its letters back. New text, a resize and a font change all lead to the same
 * cut.
 */
#include "shared/widgets/elided_label.h"

#include <QEvent>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // The layout gives it what is left; it never asks for its whole text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    _full = text;
    setToolTip(text);
    _elide();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        _elide();
}

void ElidedLabel::_elide()
{
    const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, std::max(0, width()));
    // Setting an unchanged text would only ask for needless layout work.
    if (shown != text())
        setText(shown);
}
