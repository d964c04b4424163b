#pragma once

#include "language/text/furigana_hints.h"

#include <QList>
#include <QWidget>

class QLabel;

// The card that shows how a selected word is read: a part with a reading as
// its reading in hiragana, every other part as it stands, one label per
// grapheme cluster so that a line can break between characters. Segments
// whose text is exactly "\n" start a new line. Display only: it ignores the
// pointer.
class FuriganaHintCard : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 420;
    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 8;
    static constexpr int kRadius = 10;
    static constexpr int kFontPixelSize = 16;
    static constexpr qreal kLineHeight = 1.2;
    static constexpr int kShadow = 4; // room for the elevation shadow

    explicit FuriganaHintCard(const QList<FuriganaSegment> &segments, QWidget *parent = nullptr);

    // The pieces each line shows, in order (for tests and tools).
    QList<QStringList> linePieces() const;
    QSize sizeHint() const override;
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _layoutPieces();
    void _applyColors();

    QList<QList<QLabel *>> _lines;
    QSize _size;
};
