#pragma once

#include "core/theme/app_theme_data.h"
#include "core/theme/theme_mode.h"

#include <QPalette>
#include <QString>

class QWidget;

// The three looks of the app ("light", "dark", "true_dark_red") and how a
// look is put on a window. Every window carries its own theme: the palette,
// font and style sheet are set on the top-level widget, never application
// wide, so two windows can show different themes at once.
class AppTheme
{
public:
    static AppThemeData light();
    static AppThemeData dark();
    // Red on pure black, for reading in the dark.
    static AppThemeData trueDarkRed();

    // Light for "light", dark for anything else.
    static ThemeMode themeModeFor(const QString &themeId);

    // The theme a window shows for a theme id: the light theme in light mode,
    // otherwise the true-dark theme for "true_dark_red" and the dark theme
    // for the rest; all with the font fallback list applied.
    static AppThemeData forThemeId(const QString &themeId);

    static QPalette paletteFor(const AppThemeData &theme);
    // Rules for what a palette cannot say: cards, dividers and snack bars,
    // which mark themselves with the dynamic property "themeRole"
    // ("card", "divider", "snackBar").
    static QString styleSheetFor(const AppThemeData &theme);

    // Puts the theme on the widget's top-level window (palette, font
    // families, style sheet) and remembers it there for AppTheme::of.
    static void apply(QWidget *widget, const AppThemeData &theme);
    // The theme last applied to the widget's window; the light theme when
    // none was.
    static AppThemeData of(const QWidget *widget);
};
