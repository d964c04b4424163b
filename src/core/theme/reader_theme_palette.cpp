/*
 * Builds the colour set of the reading surface. The theme id is matched to a preset, whose id
 * decides whether the preset's own colours or the app's colour scheme fill the palette; the
 * luminance of the chosen background then sets the dark flag. The widget overload only looks up
 * the scheme and hands it on. Nothing is cached, so a palette does not change when the theme does.
 */
#include "core/theme/reader_theme_palette.h"

#include "core/theme/app_theme.h"
#include "core/theme/reader_theme_preset.h"

#include <cmath>

namespace {

QColor paletteWithAlpha(const QColor &color, qreal alpha)
{
    QColor c = color;
    c.setAlphaF(alpha);
    return c;
}

double linearChannel(double c)
{
    // The sRGB curve is linear near black and a power above it: 0.02 gives about 0.0015, 0.5 about
    // 0.214.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

const QColor kAmber = QColor::fromRgba(0xFFFFC107);

} // namespace

double ReaderThemePalette::relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linearChannel(rgb.redF()) + 0.7152 * linearChannel(rgb.greenF())
           + 0.0722 * linearChannel(rgb.blueF());
}

bool ReaderThemePalette::isDarkLuminance(double luminance)
{
    return luminance < 0.35;
}

ReaderThemePalette ReaderThemePalette::resolve(const ColorScheme &s, const QString &themeId)
{
    // An unknown id comes back as the light preset, so the palette carries the preset's id and not
    // the one asked for.
    const ReaderThemePreset preset = ReaderThemePreset::byId(themeId);
    ReaderThemePalette p;
    p.id = preset.id;
    if (preset.id == u"true_dark_red") {
        p.background = preset.background;
        p.surface = preset.surface;
        p.text = preset.text;
        p.secondaryText = preset.secondaryText;
        p.accent = preset.accent;
        p.border = paletteWithAlpha(preset.accent, 0.35);
        p.readAloudHighlight = paletteWithAlpha(preset.accent, 0.38);
    } else {
        p.background = s.surface;
        // A scheme may leave this role unset; an invalid colour falls back to the plain surface.
        p.surface = s.surfaceContainer.isValid() ? s.surfaceContainer : s.surface;
        p.text = s.onSurface;
        p.secondaryText = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
        p.accent = s.primary;
        p.border = s.outlineVariant;
    }
    p.isDark = isDarkLuminance(relativeLuminance(p.background));
    // Only the preset branch has set the highlight so far; a default QColor is invalid, which is
    // what selects amber here.
    if (!p.readAloudHighlight.isValid())
        p.readAloudHighlight = paletteWithAlpha(kAmber, p.isDark ? 0.30 : 0.24);
    p.isTrueDark = preset.id == u"true_dark_red";
    return p;
}

ReaderThemePalette ReaderThemePalette::resolve(const QWidget *context, const QString &themeId)
{
    return resolve(AppTheme::of(context).colorScheme, themeId);
}
