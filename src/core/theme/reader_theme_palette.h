#pragma once

#include "core/theme/color_scheme.h"

#include <QColor>
#include <QString>

class QWidget;

// The colour set the reading surface draws with, resolved from the theme id
// and the window's app theme. "light" and "dark" follow the app's colour
// scheme; "true_dark_red" uses its preset's own colours.
//
// Book colours meet the palette like this: with isTrueDark every book colour
// is replaced by the palette's; otherwise on a dark palette they are inverted
// channel by channel (alpha kept), on a light one used as they are.
struct ReaderThemePalette
{
    QString id;
    QColor background;
    QColor surface;
    QColor text;
    QColor secondaryText;
    QColor accent;
    QColor border;
    QColor readAloudHighlight;
    bool isDark = false;
    bool isTrueDark = false;

    bool operator==(const ReaderThemePalette &) const = default;

    // Darkness is measured on the resolved background, so a dark app scheme
    // under the "light" id still gives a dark palette.
    static ReaderThemePalette resolve(const ColorScheme &appScheme, const QString &themeId);
    // Resolves against the theme applied to the widget's window.
    static ReaderThemePalette resolve(const QWidget *context, const QString &themeId);

    // Relative luminance (sRGB, 0 = black, 1 = white).
    static double relativeLuminance(const QColor &color);
    // A background below 0.35 counts as dark; exactly 0.35 does not.
    static bool isDarkLuminance(double luminance);
};
