/*
 * Sets up a wrapping, mouse-selectable label whose plain text format shows markup characters as
 * typed instead of guessing rich text.
 */
#include "features/reader/presentation/widgets/selection_menu/wiktionary_gloss_view.h"

WiktionaryGlossView::WiktionaryGlossView(const QString &formattedText, QWidget *parent)
    : QLabel(formattedText, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setStyleSheet(QStringLiteral("font-size: 12px;"));
}
