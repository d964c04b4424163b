#pragma once

#include "core/theme/app_theme_data.h"
#include "shared/code/syntax_theme.h"

#include <QColor>
#include <QFont>

// Fonts and colours a markdown drawing is made of, taken from the window's
// theme and the widget's font.
struct StreamdownStyle
{
    QFont font;
    QColor text;
    QColor primary;
    QColor outline;
    QColor outlineVariant;
    QColor surfaceHighest;
    QColor onSurfaceVariant;
    QColor error;
    QColor disabled;
    QColor selection;
    bool dark = false;
    SyntaxTheme syntax;

    static StreamdownStyle fromTheme(const AppThemeData &theme, const QFont &font);
    // The font of a heading level (1 to 6; anything else is body large).
    QFont headingFont(int level) const;
    QFont codeFont() const;
};
