/*
 * Turns a recommendation's score into a small tinted pill with an icon, a verdict and, for a
 * non-zero score, the number. create() parses the text and builds a pill when a score is found;
 * the constructor then picks hue, glyph and texts from the score's sign. The hue in _color stays
 * fixed, while _applyTextColour() derives the text colour from it and the current theme, again on
 * each palette change.
 */
#include "features/book_mentions/book_relation_pill.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/scheme_colors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {

// The alpha is a fraction from 0 to 1: the green below at 0.1 gives "rgba(76, 175, 80, 0.1)".
QString relationPillRgba(const QColor &color, double alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

} // namespace

BookRelationPill *BookRelationPill::create(const QString &recommendation, QWidget *parent)
{
    // This tests whether a score was found, not its value: a score of 0 still makes a neutral
    // pill.
    const std::optional<int> score = parseBookRecommendation(recommendation).score;
    if (!score)
        return nullptr;
    return new BookRelationPill(*score, parent);
}

BookRelationPill::BookRelationPill(int score, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("bookRelationPill"));
    const AppLocalizations &texts = AppLocalizations::ofOrEnglish(parent);
    MaterialGlyphs::Glyph glyph = MaterialGlyphs::ShortText;
    QString label;
    QString count;
    if (score > 0) {
        _color = QColor(0x4C, 0xAF, 0x50);
        glyph = MaterialGlyphs::CheckCircle;
        label = texts.mentionRecommend();
        // The plus sign is written out because arg() gives none for positive numbers; a negative
        // score brings its own minus, so 5 shows "(+5)" and -2 shows "(-2)".
        count = QStringLiteral("(+%1)").arg(score);
    } else if (score < 0) {
        _color = QColor(0xF4, 0x43, 0x36);
        glyph = MaterialGlyphs::ErrorOutline;
        label = texts.mentionOppose();
        count = QStringLiteral("(%1)").arg(score);
    } else {
        _color = QColor(0x9E, 0x9E, 0x9E);
        label = texts.mentionNeutral();
    }
    // The selector names this frame because QLabel is a QFrame too; a bare rule would draw the
    // border around the icon and texts as well.
    setStyleSheet(QStringLiteral("QFrame#bookRelationPill { background: %1; border: 1px solid %2; border-radius: 12px; }")
                      .arg(relationPillRgba(_color, 0.1), relationPillRgba(_color, 0.3)));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 10, 3);
    layout->setSpacing(4);
    auto *icon = new QLabel(this);
    icon->setPixmap(MaterialGlyphs::pixmap(glyph, 16, _color));
    layout->addWidget(icon);
    _label = new QLabel(label, this);
    _label->setObjectName(QStringLiteral("bookRelationPillLabel"));
    layout->addWidget(_label);
    _count = new QLabel(count, this);
    _count->setObjectName(QStringLiteral("bookRelationPillCount"));
    _count->setVisible(!count.isEmpty());
    layout->addWidget(_count);
    // Comes last because it styles both labels, which must exist by then.
    _applyTextColour();
}

void BookRelationPill::changeEvent(QEvent *event)
{
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        _applyTextColour();
}

void BookRelationPill::_applyTextColour()
{
    // The verdict keeps its hue; on the light theme's pale tint a mid green
    // or red is too faint for small text, so it moves towards the theme's
    // text colour until it reads (with room for the card under the pill).
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor tint = SchemeColors::mix(scheme.surface, QColor(_color.red(), _color.green(), _color.blue()), 0.1);
    QColor text = _color;
    // Stops at a contrast of 5.0 or after ten steps, whichever comes first, so the loop ends even
    // with a theme whose text colour cannot reach that ratio.
    for (int step = 0; step < 10 && SchemeColors::contrastRatio(text, tint) < 5.0; ++step)
        text = SchemeColors::mix(text, scheme.onSurface, 0.15);
    if (text == _textColour)
        return;
    // Stored before the style sheets are set, so a palette change they set off finds the same
    // colour and returns above instead of styling again. The first call gets through because
    // _textColour starts as an invalid colour.
    _textColour = text;
    _label->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; font-weight: 600;").arg(text.name()));
    _count->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 600;").arg(text.name()));
}

QString BookRelationPill::labelText() const
{
    return _label->text();
}

QString BookRelationPill::countText() const
{
    return _count->text();
}
