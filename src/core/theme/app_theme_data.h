#pragma once

#include "core/theme/color_scheme.h"

#include <QColor>
#include <QMetaType>
#include <QStringList>

// Colours and font fallbacks of one kind of text.
struct TextThemeData
{
    QColor bodyColor;
    QColor displayColor;
    QColor decorationColor;
    // Families tried in order when the text's own font lacks a glyph.
    QStringList fontFamilyFallback;

    bool operator==(const TextThemeData &) const = default;
};

struct SnackBarThemeData
{
    // Fixed snack bars span the bottom edge; floating ones hover inset.
    bool floating = false;
    QColor backgroundColor;
    QColor contentTextColor;

    bool operator==(const SnackBarThemeData &) const = default;
};

// Everything a window's look is made of. AppTheme turns it into the window's
// palette and style sheet; widgets that draw themselves (the reading views,
// icons) read the colours from here.
struct AppThemeData
{
    ColorScheme colorScheme;
    QColor scaffoldBackgroundColor;
    QColor canvasColor;
    QColor cardColor;
    QColor dividerColor;
    QColor iconColor;
    // Text on surfaces, and text on the primary colour.
    TextThemeData textTheme;
    TextThemeData primaryTextTheme;
    SnackBarThemeData snackBarTheme;

    ThemeMode brightness() const { return colorScheme.brightness; }

    bool operator==(const AppThemeData &) const = default;
};

Q_DECLARE_METATYPE(AppThemeData)
