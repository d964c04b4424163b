#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

#include <optional>

class QLabel;

// The verdict of a stored recommendation as a rounded pill: "Recommend"
// in green, "Oppose" in red (each with its score in smaller type) or
// "Neutral" in grey. Used by the connection graph's tooltip card and its
// connection dialog.
class BookRelationPill : public QFrame
{
    Q_OBJECT
public:
    // Null when the text carries no leading score.
    static BookRelationPill *create(const QString &recommendation, QWidget *parent = nullptr);

    QString labelText() const;
    // "(+5)", "(-2)"; empty for a neutral verdict.
    QString countText() const;
    QColor color() const { return _color; }
    // What its texts are drawn in, in the window's theme.
    QColor textColour() const { return _textColour; }

protected:
    void changeEvent(QEvent *event) override;

private:
    BookRelationPill(int score, QWidget *parent);
    // The verdict's colour for the texts, darkened or lightened towards the
    // theme's text colour until it reads on the pill's tint.
    void _applyTextColour();

    QColor _color;
    QColor _textColour;
    QLabel *_label = nullptr;
    QLabel *_count = nullptr;
};
