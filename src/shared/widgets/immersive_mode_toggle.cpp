/*
 * A small flat icon button that shows whether a mode is on and reports clicks. It does not change
 * its own state: a click only runs the stored callback, and the look changes when setImmersiveOn()
 * is called. The state, the language and changes of parent, palette or interface language all lead
 * to _refresh(), which rebuilds icon and tooltip from the stored values.
 */
#include "shared/widgets/immersive_mode_toggle.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"

#include <QEvent>
#include <QPainter>

ImmersiveModeToggle::ImmersiveModeToggle(QWidget *parent)
    : QToolButton(parent)
{
    setObjectName(QStringLiteral("_ImmersiveModeToggle"));
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QToolButton::clicked, this, [this] {
        // Read at click time, so a callback set later is the one used; calling an empty
        // std::function would throw.
        if (_onToggle)
            _onToggle();
    });
    _refresh();
}

void ImmersiveModeToggle::setImmersiveOn(bool on)
{
    _on = on;
    _refresh();
}

void ImmersiveModeToggle::setLanguage(const std::optional<QString> &language)
{
    _language = language;
    _refresh();
}

void ImmersiveModeToggle::setToggleCallback(std::function<void()> callback)
{
    _onToggle = std::move(callback);
}

void ImmersiveModeToggle::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::LanguageChange)
        _refresh();
}

void ImmersiveModeToggle::_refresh()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor color = _on ? scheme.primary : scheme.onSurfaceVariant;
    // Off: the same glyph struck through, so the state shows without colour.
    QPixmap glyph = MaterialGlyphs::pixmap(MaterialGlyphs::Translate, 18, color);
    if (!_on) {
        QPainter painter(&glyph);
        painter.setRenderHint(QPainter::Antialiasing);
        // The line stops 2 pixels short of the 18 pixel glyph's corners, which leaves space for
        // the round caps, 0.9 each.
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(2, 2), QPointF(16, 16));
    }
    setIcon(QIcon(glyph));
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    // The language matters only while the mode is on; an unset and an empty one both give the
    // plain text.
    if (!_on)
        setToolTip(l10n.aiImmersiveModeOff());
    else if (_language && !_language->isEmpty())
        setToolTip(l10n.aiImmersiveModeOnWithLang(*_language));
    else
        setToolTip(l10n.aiImmersiveModeOn());
}
