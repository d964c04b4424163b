/*
 * Builds a tinted box with an icon, a text and a button, all in the constructor. The button's
 * click is passed on as signInRequested; the bubble neither signs in nor hides itself, which is
 * left to whoever connects to the signal.
 */
#include "features/lookup/sign_in_prompt_bubble.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/lookup/menu_icon_button.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/linkable_text.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

SignInPromptBubble::SignInPromptBubble(const QString &namePrefix, const QString &title, const QString &body,
                                       QWidget *parent)
    : QFrame(parent)
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const ColorScheme &colors = AppTheme::of(this).colorScheme;
    const QString name = namePrefix + QStringLiteral("SignInBubble");
    setObjectName(name);
    // The #name selector keeps the border and background on this frame; bare rules would apply to
    // the child widgets as well.
    ThemedStyle::set(this, QStringLiteral("#") + name
                               + QStringLiteral(" { background: {primary/0.15};"
                                                " border: 1px solid {primary/0.3}; border-radius: 10px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    auto *row = new QHBoxLayout;
    auto *icon = new MenuIconButton(MenuIconButton::Icon::signIn, QString(), 18);
    icon->setColor(colors.primary);
    // Disabled because it is just decoration and must not react to clicks.
    icon->setEnabled(false);
    row->addWidget(icon, 0, Qt::AlignTop);
    // The title is made bold with Markdown asterisks, and the blank line starts the body as its
    // own paragraph.
    auto *text = new LinkableText(QStringLiteral("**") + title + QStringLiteral("**\n\n") + body);
    text->setObjectName(namePrefix + QStringLiteral("SignInText"));
    LinkableText::Style style;
    style.font = text->font();
    // Starts from the label's own font, so that the size is changed and the family stays.
    style.font.setPixelSize(12);
    style.color = colors.onSurface;
    text->setStyle(style);
    text->setWordWrap(true);
    row->addWidget(text, 1);
    column->addLayout(row);
    auto *signIn = new QPushButton(texts ? texts->signIn() : QStringLiteral("Sign in"));
    signIn->setObjectName(namePrefix + QStringLiteral("SignInButton"));
    signIn->setCursor(Qt::PointingHandCursor);
    ThemedStyle::set(signIn, QStringLiteral("QPushButton { background: {primary}; color: {onPrimary}; border: none;"
                                            " border-radius: 16px; padding: 6px 16px; font-weight: bold; }"));
    connect(signIn, &QPushButton::clicked, this, &SignInPromptBubble::signInRequested);
    column->addWidget(signIn, 0, Qt::AlignLeft);
}
