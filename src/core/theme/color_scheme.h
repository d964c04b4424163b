#pragma once

#include "core/theme/theme_mode.h"

#include <QColor>

// The colour roles of a window's theme. Widgets and the reader palette pick
// colours by role, never by value, so that all three looks stay consistent.
struct ColorScheme
{
    ThemeMode brightness = ThemeMode::light;

    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceDim, surfaceBright;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor surfaceVariant, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor surfaceTint;

    bool operator==(const ColorScheme &) const = default;

    // The schemes generated from the app's seed colour #2196F3.
    static ColorScheme lightFromSeed();
    static ColorScheme darkFromSeed();
};
