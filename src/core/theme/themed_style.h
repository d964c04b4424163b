#pragma once

#include <QString>

struct AppThemeData;
class QWidget;

// Style sheets that name colour roles instead of colours. A rule such as
// "QFrame#card { background: {surfaceContainerHigh}; color: {onSurface/0.7}; }"
// is kept on the widget and resolved against the theme of the widget's
// window: when it is set, when the widget is polished or moves to another
// window, and whenever AppTheme::apply puts a new theme on the window. So a
// widget built at any time, in any window, shows the current theme without
// code of its own.
//
// Names: every ColorScheme role ("primary", "onSurface", "outlineVariant",
// ...) plus "scaffold", "canvas", "card", "divider", "icon", "text" and
// "onPrimaryText"; "/a" after a name multiplies its alpha by a (0..1).
class ThemedStyle
{
public:
    // Puts the rules on the widget (replacing any style sheet it had).
    static void set(QWidget *widget, const QString &rules);
    // The rules with every role name replaced by its colour in the theme.
    // Unknown names are left as they stand.
    static QString resolve(const QString &rules, const AppThemeData &theme);
    // Resolves the rules of the widget and of everything inside it that
    // carries rules against their window's current theme; widgets already
    // showing that theme are left alone.
    static void refresh(QWidget *root);
    // The same for the widget alone.
    static void refreshWidget(QWidget *widget);
    // Rules for a scroll area that shows what lies under it, with thin bars
    // in the theme's colours. A bare "background: transparent" reaches the
    // area's bars through the palette, and the style then draws them as
    // black strips.
    static QString transparentScrollArea();
};
