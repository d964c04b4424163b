/*
 * Builds a static page: a heading on mobile, then one card with a title and two acknowledgment
 * texts.
 */
#include "features/settings/about_config_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/settings/settings_card.h"
#include "shared/settings_texts.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QVBoxLayout>

AboutConfigView::AboutConfigView(bool isMobile, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("aboutConfigView"));
    const AppLocalizations &t = settingsTexts(parent ? parent : this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);
    if (isMobile) {
        auto *heading = new QLabel(t.about(), this);
        heading->setStyleSheet(QStringLiteral("font-size: 22px; font-weight: 700;"));
        layout->addWidget(heading);
        layout->addSpacing(24);
    }
    auto *card = new SettingsCard(16, this);
    auto *title = new QLabel(t.licensesAcknowledgments(), card);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    card->body()->addWidget(title);
    // Spacing, wrapping and colour are set in the loop, so a further acknowledgment needs just
    // another entry in this list. The spacing comes before the text, which also parts the first
    // one from the title.
    for (const QString &text : {t.aozoraAcknowledgment(), t.gutenbergAcknowledgment()}) {
        card->body()->addSpacing(12);
        auto *label = new QLabel(text, card);
        label->setWordWrap(true);
        ThemedStyle::set(label, QStringLiteral("color: {onSurfaceVariant}; font-size: 14px;"));
        card->body()->addWidget(label);
    }
    layout->addWidget(card);
    // The stretch takes the height left over, so the card stays at the top at its own height.
    layout->addStretch(1);
}
