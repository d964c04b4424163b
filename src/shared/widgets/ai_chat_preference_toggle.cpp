/*
 * Keeps a small icon button in step with one of two preferences held by the settings manager. The
 * button stores no on/off state of its own: a click asks the manager for the opposite value, and
 * the icon, tint and tooltip are redrawn when the manager signals a change. The kind passed at
 * construction selects which preference is read, written and listened to. The manager is held by
 * reference and must outlive the button.
 */
#include "shared/widgets/ai_chat_preference_toggle.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/general_settings_manager.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/setting_save_failure.h"

#include <QEvent>
#include <QPointer>

AIChatPreferenceToggle::AIChatPreferenceToggle(Kind kind, GeneralSettingsManager &settings, QWidget *parent)
    : QToolButton(parent)
    , _kind(kind)
    , _settings(settings)
{
    setObjectName(kind == Kind::ContextAware ? QStringLiteral("_ContextToggle") : QStringLiteral("_BriefModeToggle"));
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    if (kind == Kind::ContextAware)
        connect(&settings, &GeneralSettingsManager::contextAwareChanged, this, [this] { _refresh(); });
    else
        connect(&settings, &GeneralSettingsManager::briefAiResponsesChanged, this, [this] { _refresh(); });
    // The task object goes away as soon as the lambda returns, but a QCoro task that is still
    // suspended runs on without it, so the save is completed.
    connect(this, &QToolButton::clicked, this, [this] { auto run = _flip(); });
    _refresh();
}

QCoro::Task<> AIChatPreferenceToggle::_flip()
{
    // The button can be destroyed while the save is awaited. The pointer is then null and the
    // failure message, which needs the button as its place, is skipped.
    QPointer<AIChatPreferenceToggle> self(this);
    GeneralSettingsManager &settings = _settings;
    std::optional<WriteFailure> failure;
    if (_kind == Kind::ContextAware)
        failure = co_await settings.setContextAware(!settings.contextAware());
    else
        failure = co_await settings.setBriefAiResponses(!settings.briefAiResponses());
    if (self && failure)
        SettingSaveFailure::tell(this, *failure);
}

bool AIChatPreferenceToggle::isOn() const
{
    return _kind == Kind::ContextAware ? _settings.contextAware() : _settings.briefAiResponses();
}

void AIChatPreferenceToggle::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // Texts and colours come from the window the switch ends up in.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _refresh();
}

void AIChatPreferenceToggle::_refresh()
{
    const bool on = isOn();
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor color = on ? scheme.primary : scheme.onSurfaceVariant;
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    if (_kind == Kind::ContextAware) {
        setIcon(MaterialGlyphs::icon(on ? MaterialGlyphs::Link : MaterialGlyphs::LinkOff, 18, color));
        setToolTip(on ? l10n.aiContextOn() : l10n.aiContextOff());
    } else {
        setIcon(MaterialGlyphs::icon(on ? MaterialGlyphs::ShortText : MaterialGlyphs::Subject, 18, color));
        setToolTip(on ? l10n.aiBriefModeOn() : l10n.aiBriefModeOff());
    }
}
