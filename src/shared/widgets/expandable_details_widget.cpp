/*
 * Shows a link-like button over a text box that starts folded. A click runs the same toggle that
 * callers can use, and one flag decides both the arrow and the box's visibility, so the two stay
 * in step. The text can be replaced in either state without folding or unfolding the box.
 */
#include "shared/widgets/expandable_details_widget.h"

#include "core/theme/themed_style.h"

#include "l10n/app_localizations.h"

#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

_ExpandableDetailsWidget::_ExpandableDetailsWidget(const QString &details, QWidget *parent)
    : QWidget(parent)
{
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    _toggle = new QToolButton(this);
    _toggle->setObjectName(QStringLiteral("showTechnicalDetails"));
    _toggle->setAutoRaise(true);
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Kept without the arrow, because toggle() builds the button's text anew from it each time.
    // The English text stands in when no localizations are found for the parent.
    _label = texts ? texts->showTechnicalDetails() : QStringLiteral("Show technical details");
    _toggle->setText(_label + QStringLiteral("  ▾"));
    QFont font = _toggle->font();
    font.setUnderline(true);
    font.setPixelSize(11);
    _toggle->setFont(font);
    // Under the mouse the style's own raised panel is black whatever the
    // theme; a faint fill of the theme's primary colour keeps the link
    // readable.
    ThemedStyle::set(_toggle, QStringLiteral("QToolButton { color: {primary}; background: transparent; border: none;"
                                             " border-radius: 4px; padding: 2px 4px; }"
                                             " QToolButton:hover { background: {primary/0.1}; }"));
    connect(_toggle, &QToolButton::clicked, this, &_ExpandableDetailsWidget::toggle);
    column->addWidget(_toggle, 0, Qt::AlignLeft);

    _details = new QLabel(details.trimmed(), this);
    _details->setObjectName(QStringLiteral("technicalDetails"));
    // Error details may contain angle brackets or tags; as plain text they appear literally
    // instead of being read as markup.
    _details->setTextFormat(Qt::PlainText);
    _details->setWordWrap(true);
    _details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("monospace"));
    // The hint lets Qt pick another fixed-width font where no family is called "monospace".
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(11);
    _details->setFont(mono);
    ThemedStyle::set(_details, QStringLiteral("QLabel { background: {onSurface/0.15}; color: {onSurface};"
                                              " border-radius: 6px; padding: 8px; }"));
    // Matches the initial _expanded of false; without it the box would appear together with its
    // parent while the arrow says folded.
    _details->hide();
    column->addWidget(_details);
}

void _ExpandableDetailsWidget::toggle()
{
    _expanded = !_expanded;
    _toggle->setText(_label + (_expanded ? QStringLiteral("  ▴") : QStringLiteral("  ▾")));
    _details->setVisible(_expanded);
}

void _ExpandableDetailsWidget::setDetails(const QString &details)
{
    _details->setText(details.trimmed());
}
