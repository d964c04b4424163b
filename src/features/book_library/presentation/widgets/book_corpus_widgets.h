#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

// Small pieces shared by the vocabulary view's cards, results and AI
// section.
namespace BookCorpusWidgets {

// A word-wrapped, selectable label of the given pixel size.
QLabel *label(const QString &text, qreal pixelSize, bool bold = false, bool italic = false);
// A pill with bold text (part-of-speech chips, source badges).
QLabel *badge(const QString &text, qreal pixelSize, const QColor &background, const QColor &foreground,
              int radius);
// A box tinted with `color` at `fill` opacity and a border at `border`.
QString tintedBoxStyle(const QString &objectName, const QColor &color, qreal fill, qreal border, int radius);
QString rgba(const QColor &color, qreal opacity);

} // namespace BookCorpusWidgets
