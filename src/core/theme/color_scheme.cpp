/*
 * Builds the light and dark colour schemes from fixed constants; nothing is computed from the seed
 * at run time. Each call returns a fresh value with every role filled in. AppTheme runs both
 * through the same builder, so a role left out of either one would reach palettes and style sheets
 * as an invalid QColor.
 */
#include "core/theme/color_scheme.h"

namespace {
// Keeps the top byte as alpha, which QColor's plain QRgb constructor would drop. 0xFF36618E gives
// alpha 255, red 54, green 97, blue 142; a constant written without the leading FF would be fully
// transparent.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}
} // namespace

// The role colours below were generated once from the seed colour #2196F3 with
// the npm package @material/material-color-utilities 0.3.0:
//   new SchemeTonalSpot(Hct.fromInt(argbFromHex('#2196F3')), isDark, 0.0)
// and MaterialDynamicColors.<role>.getArgb(scheme) for every role.
// Regenerate them the same way if the seed ever changes.

ColorScheme ColorScheme::lightFromSeed()
{
    ColorScheme s;
    s.brightness = ThemeMode::light;
    s.primary = argb(0xFF36618E);
    s.onPrimary = argb(0xFFFFFFFF);
    s.primaryContainer = argb(0xFFD1E4FF);
    s.onPrimaryContainer = argb(0xFF194975);
    s.secondary = argb(0xFF535F70);
    s.onSecondary = argb(0xFFFFFFFF);
    s.secondaryContainer = argb(0xFFD7E3F7);
    s.onSecondaryContainer = argb(0xFF3B4858);
    s.tertiary = argb(0xFF6B5778);
    s.onTertiary = argb(0xFFFFFFFF);
    s.tertiaryContainer = argb(0xFFF2DAFF);
    s.onTertiaryContainer = argb(0xFF523F5F);
    s.error = argb(0xFFBA1A1A);
    s.onError = argb(0xFFFFFFFF);
    s.errorContainer = argb(0xFFFFDAD6);
    s.onErrorContainer = argb(0xFF93000A);
    // AppTheme uses this role for both the window background and the canvas.
    s.surface = argb(0xFFF8F9FF);
    s.onSurface = argb(0xFF191C20);
    s.surfaceDim = argb(0xFFD8DAE0);
    s.surfaceBright = argb(0xFFF8F9FF);
    s.surfaceContainerLowest = argb(0xFFFFFFFF);
    // Becomes the card colour and the alternate row colour.
    s.surfaceContainerLow = argb(0xFFF2F3FA);
    s.surfaceContainer = argb(0xFFECEEF4);
    s.surfaceContainerHigh = argb(0xFFE6E8EE);
    s.surfaceContainerHighest = argb(0xFFE1E2E8);
    s.surfaceVariant = argb(0xFFDFE2EB);
    s.onSurfaceVariant = argb(0xFF43474E);
    s.outline = argb(0xFF73777F);
    s.outlineVariant = argb(0xFFC3C7CF);
    s.shadow = argb(0xFF000000);
    s.scrim = argb(0xFF000000);
    // Snack bars and tooltips take this pair, so they stand out against the surface.
    s.inverseSurface = argb(0xFF2E3135);
    s.onInverseSurface = argb(0xFFEFF0F7);
    s.inversePrimary = argb(0xFFA0CAFD);
    s.surfaceTint = argb(0xFF36618E);
    return s;
}

// The container pairs are those of the light scheme with fill and text exchanged: primaryContainer
// is 0xFF194975 here, which is onPrimaryContainer there.
ColorScheme ColorScheme::darkFromSeed()
{
    ColorScheme s;
    // Needed because the member defaults to light, and AppThemeData::brightness() reports this
    // field rather than judging the colours.
    s.brightness = ThemeMode::dark;
    s.primary = argb(0xFFA0CAFD);
    s.onPrimary = argb(0xFF003258);
    s.primaryContainer = argb(0xFF194975);
    s.onPrimaryContainer = argb(0xFFD1E4FF);
    s.secondary = argb(0xFFBBC7DB);
    s.onSecondary = argb(0xFF253140);
    s.secondaryContainer = argb(0xFF3B4858);
    s.onSecondaryContainer = argb(0xFFD7E3F7);
    s.tertiary = argb(0xFFD6BEE4);
    s.onTertiary = argb(0xFF3B2948);
    s.tertiaryContainer = argb(0xFF523F5F);
    s.onTertiaryContainer = argb(0xFFF2DAFF);
    s.error = argb(0xFFFFB4AB);
    s.onError = argb(0xFF690005);
    s.errorContainer = argb(0xFF93000A);
    s.onErrorContainer = argb(0xFFFFDAD6);
    s.surface = argb(0xFF111418);
    s.onSurface = argb(0xFFE1E2E8);
    s.surfaceDim = argb(0xFF111418);
    s.surfaceBright = argb(0xFF36393E);
    s.surfaceContainerLowest = argb(0xFF0B0E13);
    s.surfaceContainerLow = argb(0xFF191C20);
    s.surfaceContainer = argb(0xFF1D2024);
    s.surfaceContainerHigh = argb(0xFF272A2F);
    s.surfaceContainerHighest = argb(0xFF32353A);
    s.surfaceVariant = argb(0xFF43474E);
    s.onSurfaceVariant = argb(0xFFC3C7CF);
    s.outline = argb(0xFF8D9199);
    s.outlineVariant = argb(0xFF43474E);
    s.shadow = argb(0xFF000000);
    s.scrim = argb(0xFF000000);
    s.inverseSurface = argb(0xFFE1E2E8);
    s.onInverseSurface = argb(0xFF2E3135);
    // The light scheme's primary; the light scheme likewise holds this one's primary here. Change
    // them together.
    s.inversePrimary = argb(0xFF36618E);
    s.surfaceTint = argb(0xFFA0CAFD);
    return s;
}
