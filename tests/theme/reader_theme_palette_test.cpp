/*
 * Checks how a theme id becomes the reader's colours. The preset lookup comes first, then palettes
 * resolved from an app colour scheme and an id. The light and dark ids take their colours from the
 * scheme, while true_dark_red keeps fixed ones whatever the scheme. The remaining cases cover
 * unknown ids, missing colours, the luminance threshold behind isDark, and a theme reached through
 * a child widget's window.
 */
#include "core/theme/app_theme.h"
#include "core/theme/reader_theme_palette.h"
#include "core/theme/reader_theme_preset.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(ReaderThemePreset, ByIdFallsBackToLight)
{
    EXPECT_EQ(ReaderThemePreset::byId(QStringLiteral("dark")).label, QStringLiteral("Dark"));
    EXPECT_EQ(ReaderThemePreset::byId(QStringLiteral("true_dark_red")).label, QStringLiteral("True Dark(Beta)"));
    // Matching is exact and case-sensitive, so "DARK" is as unknown as "sepia" and gives the light
    // preset, not the dark one.
    for (const char *id : {"", "sepia", "DARK"})
        EXPECT_EQ(ReaderThemePreset::byId(QString::fromUtf8(id)), ReaderThemePreset::light()) << id;
    const QList<ReaderThemePreset> all = ReaderThemePreset::all();
    // A fatal check, because the lines below index the list and would read past its end if it were
    // shorter.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id, QStringLiteral("light"));
    EXPECT_EQ(all[2].secondaryText.rgba(), 0xFFFF0000u);
}

TEST(ReaderThemePalette, LightAndDarkFollowTheAppScheme)
{
    const ColorScheme light = ColorScheme::lightFromSeed();
    const ReaderThemePalette p = ReaderThemePalette::resolve(light, QStringLiteral("light"));
    EXPECT_EQ(p.id, QStringLiteral("light"));
    EXPECT_EQ(p.background, light.surface);
    EXPECT_EQ(p.surface, light.surfaceContainer);
    EXPECT_EQ(p.text, light.onSurface);
    EXPECT_EQ(p.secondaryText, light.onSurfaceVariant);
    EXPECT_EQ(p.accent, light.primary);
    EXPECT_EQ(p.border, light.outlineVariant);
    // Not the preset table's colours.
    EXPECT_NE(p.background, ReaderThemePreset::light().background);
    EXPECT_FALSE(p.isDark);
    EXPECT_FALSE(p.isTrueDark);
    // rgb() reports the colour with alpha forced to 0xFF, so the colour is compared here and the
    // translucency on its own below: 0.24 * 255 = 61.2, rounded to 61.
    EXPECT_EQ(p.readAloudHighlight.rgb(), 0xFFFFC107u);
    EXPECT_EQ(p.readAloudHighlight.alpha(), qRound(0.24 * 255));

    const ColorScheme dark = ColorScheme::darkFromSeed();
    const ReaderThemePalette d = ReaderThemePalette::resolve(dark, QStringLiteral("dark"));
    EXPECT_EQ(d.background, dark.surface);
    EXPECT_TRUE(d.isDark);
    EXPECT_EQ(d.readAloudHighlight.alpha(), qRound(0.30 * 255));
}

TEST(ReaderThemePalette, DarknessIsMeasuredOnTheResolvedBackground)
{
    // A dark app scheme under the "light" id gives a dark palette.
    const ReaderThemePalette p = ReaderThemePalette::resolve(ColorScheme::darkFromSeed(), QStringLiteral("light"));
    EXPECT_EQ(p.id, QStringLiteral("light"));
    EXPECT_TRUE(p.isDark);
    EXPECT_FALSE(p.isTrueDark);
}

TEST(ReaderThemePalette, UnknownOrEmptyIdResolvesLikeLight)
{
    const ColorScheme light = ColorScheme::lightFromSeed();
    const ReaderThemePalette expected = ReaderThemePalette::resolve(light, QStringLiteral("light"));
    EXPECT_EQ(ReaderThemePalette::resolve(light, QString()), expected);
    EXPECT_EQ(ReaderThemePalette::resolve(light, QStringLiteral("sepia")), expected);
}

TEST(ReaderThemePalette, MissingSurfaceRolesFallBackToTheSurface)
{
    ColorScheme s = ColorScheme::lightFromSeed();
    // An invalid QColor stands for a role the scheme lacks. The two fall back differently:
    // surfaceContainer to surface, onSurfaceVariant to onSurface.
    s.surfaceContainer = QColor();
    s.onSurfaceVariant = QColor();
    const ReaderThemePalette p = ReaderThemePalette::resolve(s, QStringLiteral("light"));
    EXPECT_EQ(p.surface, s.surface);
    EXPECT_EQ(p.secondaryText, s.onSurface);
}

TEST(ReaderThemePalette, TrueDarkUsesItsPresetWhateverTheAppScheme)
{
    for (const ColorScheme &scheme : {ColorScheme::lightFromSeed(), ColorScheme::darkFromSeed()}) {
        const ReaderThemePalette p = ReaderThemePalette::resolve(scheme, QStringLiteral("true_dark_red"));
        EXPECT_EQ(p.background.rgba(), 0xFF000000u);
        EXPECT_EQ(p.surface.rgba(), 0xFF080000u);
        EXPECT_EQ(p.text.rgba(), 0xFFFF0000u);
        EXPECT_EQ(p.secondaryText.rgba(), 0xFFFF0000u);
        EXPECT_EQ(p.accent.rgba(), 0xFFFF0000u);
        // The hex values are AARRGGBB, so the border is pure red at alpha 0x59, which is 89 of 255
        // or about 35 percent.
        EXPECT_EQ(p.border.rgba(), 0x59FF0000u);
        EXPECT_EQ(p.readAloudHighlight.rgb(), 0xFFFF0000u);
        EXPECT_EQ(p.readAloudHighlight.alpha(), qRound(0.38 * 255));
        EXPECT_TRUE(p.isDark);
        EXPECT_TRUE(p.isTrueDark);
    }
}

TEST(ReaderThemePalette, DarkThresholdIsStrict)
{
    // Exactly 0.35 is not dark, while the closest double below it is, so turning the comparison
    // into "at most 0.35" would fail here.
    EXPECT_FALSE(ReaderThemePalette::isDarkLuminance(0.35));
    EXPECT_TRUE(ReaderThemePalette::isDarkLuminance(std::nextafter(0.35, 0.0)));
    // The grey levels on either side of the threshold.
    EXPECT_TRUE(ReaderThemePalette::isDarkLuminance(ReaderThemePalette::relativeLuminance(QColor(159, 159, 159))));
    // With the usual sRGB formula grey 159 comes to about 0.347 and grey 160 to about 0.352, so
    // this single step crosses 0.35.
    EXPECT_FALSE(ReaderThemePalette::isDarkLuminance(ReaderThemePalette::relativeLuminance(QColor(160, 160, 160))));
    EXPECT_DOUBLE_EQ(ReaderThemePalette::relativeLuminance(Qt::white), 1.0);
    EXPECT_DOUBLE_EQ(ReaderThemePalette::relativeLuminance(Qt::black), 0.0);
    // Green weighs most, blue least.
    EXPECT_GT(ReaderThemePalette::relativeLuminance(Qt::green), ReaderThemePalette::relativeLuminance(Qt::red));
    EXPECT_GT(ReaderThemePalette::relativeLuminance(Qt::red), ReaderThemePalette::relativeLuminance(Qt::blue));

    ColorScheme s = ColorScheme::lightFromSeed();
    // Only surface changes, so the result depends on the background taken from that role and not
    // on the rest of the light scheme.
    s.surface = QColor(159, 159, 159);
    EXPECT_TRUE(ReaderThemePalette::resolve(s, QStringLiteral("light")).isDark);
    s.surface = QColor(160, 160, 160);
    EXPECT_FALSE(ReaderThemePalette::resolve(s, QStringLiteral("light")).isDark);
}

TEST(ReaderThemePalette, ResolvesAgainstTheWidgetsWindow)
{
    QWidget window;
    auto *child = new QWidget(&window);
    // The theme is set on the window but the palette is asked for through the child, so resolve
    // has to find the window's theme from there.
    AppTheme::apply(&window, AppTheme::forThemeId(QStringLiteral("dark")));
    const ReaderThemePalette p = ReaderThemePalette::resolve(child, QStringLiteral("dark"));
    EXPECT_EQ(p.background, ColorScheme::darkFromSeed().surface);
    EXPECT_TRUE(p.isDark);
}

} // namespace
