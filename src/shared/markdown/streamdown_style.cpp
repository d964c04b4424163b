/*
 * Turns the application theme and a base font into the colours and fonts that markdown is drawn
 * with. The theme's colours are copied, so a later theme change needs a new StreamdownStyle, while
 * headingFont and codeFont derive their result from the stored font on each call.
 */
#include "shared/markdown/streamdown_style.h"

StreamdownStyle StreamdownStyle::fromTheme(const AppThemeData &theme, const QFont &font)
{
    const ColorScheme &scheme = theme.colorScheme;
    StreamdownStyle style;
    style.font = font;
    style.text = theme.textTheme.bodyColor.isValid() ? theme.textTheme.bodyColor : scheme.onSurface;
    style.primary = scheme.primary;
    style.outline = scheme.outline;
    style.outlineVariant = scheme.outlineVariant;
    style.surfaceHighest = scheme.surfaceContainerHighest;
    style.onSurfaceVariant = scheme.onSurfaceVariant;
    style.error = scheme.error;
    style.disabled = scheme.onSurface;
    style.disabled.setAlphaF(0.38f);
    style.selection = scheme.primary;
    style.selection.setAlphaF(0.3f);
    style.dark = theme.brightness() == ThemeMode::dark;
    style.syntax = style.dark ? SyntaxTheme::atomOneDark() : SyntaxTheme::githubLight();
    return style;
}

QFont StreamdownStyle::headingFont(int level) const
{
    // Headline large/medium/small, title large/medium/small, body large.
    struct Level
    {
        int pixels;
        QFont::Weight weight;
    };
    static constexpr Level kLevels[] = {{32, QFont::Normal}, {28, QFont::Normal}, {24, QFont::Normal},
                                        {22, QFont::Normal}, {16, QFont::Medium}, {14, QFont::Medium}};
    // Level 2 gives 28 px; level 0 or 7 is outside the table and gives 16 px.
    const Level chosen = level >= 1 && level <= 6 ? kLevels[level - 1] : Level{16, QFont::Normal};
    QFont heading = font;
    heading.setPixelSize(chosen.pixels);
    // The weight is only ever raised, so a bold widget font stays bold in a level 1 heading.
    if (font.weight() < chosen.weight)
        heading.setWeight(chosen.weight);
    return heading;
}

QFont StreamdownStyle::codeFont() const
{
    QFont code = font;
    code.setFamilies({QStringLiteral("monospace"), QStringLiteral("Courier")});
    // The hint steers Qt's font matching when neither family is installed.
    code.setStyleHint(QFont::Monospace);
    code.setPixelSize(13);
    return code;
}
