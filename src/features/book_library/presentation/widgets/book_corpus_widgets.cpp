/*
 * Builds the labels and style sheet strings that the vocabulary widgets are put together from.
 * badge() starts from label() and then takes back its wrapping and text selection, and both
 * badge() and tintedBoxStyle() turn colours into text through rgba().
 */
#include "features/book_library/presentation/widgets/book_corpus_widgets.h"

#include <QLabel>

namespace BookCorpusWidgets {

QLabel *label(const QString &text, qreal pixelSize, bool bold, bool italic)
{
    auto *l = new QLabel(text);
    QFont font = l->font();
    // QFont refuses pixel sizes of zero or less, so a size that rounds to 0 becomes 1.
    font.setPixelSize(qMax(1, qRound(pixelSize)));
    font.setBold(bold);
    font.setItalic(italic);
    l->setFont(font);
    l->setWordWrap(true);
    // Keeps markup inside the text visible as typed instead of rendering it.
    l->setTextFormat(Qt::PlainText);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The colour's own alpha multiplies with the opacity: an opaque colour at 0.5 gives qRound(127.5)
// = 128.
QString rgba(const QColor &color, qreal opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(qRound(opacity * color.alphaF() * 255));
}

QLabel *badge(const QString &text, qreal pixelSize, const QColor &background, const QColor &foreground, int radius)
{
    QLabel *l = label(text, pixelSize, true);
    l->setWordWrap(false);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: %3px; padding: 1px 6px; }")
                         .arg(rgba(background, 1.0), rgba(foreground, 1.0))
                         .arg(radius));
    return l;
}

// The rule selects by object name, so it takes effect only on a widget carrying exactly that name,
// and child widgets do not get the border.
QString tintedBoxStyle(const QString &objectName, const QColor &color, qreal fill, qreal border, int radius)
{
    return QStringLiteral("#%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
        .arg(objectName, rgba(color, fill), rgba(color, border))
        .arg(radius);
}

} // namespace BookCorpusWidgets
