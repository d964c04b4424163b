#include "core/theme/app_theme.h"

#include "core/theme/linux_fallback_fonts.h"
#include "core/theme/theme_check_style.h"
#include "core/theme/theme_follower.h"
#include "core/theme/themed_style.h"

#include <QCoreApplication>
#include <QFont>
#include <QVariant>
#include <QWidget>

namespace {

const char *const kThemeProperty = "quorvelAppTheme";
// The rules apply() last added to the window's style sheet.
const char *const kThemeSheetProperty = "quorvelThemeSheet";

QColor withAlpha(const QColor &color, qreal alpha)
{
    QColor c = color;
    c.setAlphaF(alpha);
    return c;
}

// The opaque colour of fg drawn over bg.
QColor blend(const QColor &fg, const QColor &bg)
{
    const qreal a = fg.alphaF();
    return QColor::fromRgbF(fg.redF() * a + bg.redF() * (1 - a), fg.greenF() * a + bg.greenF() * (1 - a),
                            fg.blueF() * a + bg.blueF() * (1 - a));
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// Light and dark share their structure; only the scheme differs.
AppThemeData fromScheme(const ColorScheme &s)
{
    AppThemeData t;
    t.colorScheme = s;
    t.scaffoldBackgroundColor = s.surface;
    t.canvasColor = s.surface;
    t.cardColor = s.surfaceContainerLow;
    t.dividerColor = s.outlineVariant;
    t.iconColor = s.onSurfaceVariant;
    t.textTheme = {s.onSurface, s.onSurface, s.onSurface, {}};
    t.primaryTextTheme = {s.onPrimary, s.onPrimary, s.onPrimary, {}};
    t.snackBarTheme = {false, s.inverseSurface, s.onInverseSurface};
    return t;
}

} // namespace

AppThemeData AppTheme::light()
{
    return fromScheme(ColorScheme::lightFromSeed());
}

AppThemeData AppTheme::dark()
{
    return fromScheme(ColorScheme::darkFromSeed());
}

AppThemeData AppTheme::trueDarkRed()
{
    const QColor red = QColor::fromRgba(0xFFFF0000);
    const QColor black = QColor::fromRgba(0xFF000000);

    ColorScheme s;
    s.brightness = ThemeMode::dark;
    s.primary = s.secondary = s.tertiary = s.error = red;
    s.onPrimary = s.onSecondary = s.onTertiary = s.onError = black;
    s.primaryContainer = QColor::fromRgba(0xFF240000);
    s.onPrimaryContainer = red;
    s.secondaryContainer = QColor::fromRgba(0xFF180000);
    s.onSecondaryContainer = red;
    s.surface = black;
    s.onSurface = red;
    s.surfaceContainerLowest = black;
    s.surfaceContainerLow = QColor::fromRgba(0xFF050000);
    s.surfaceContainer = QColor::fromRgba(0xFF080000);
    s.surfaceContainerHigh = QColor::fromRgba(0xFF100000);
    s.surfaceContainerHighest = QColor::fromRgba(0xFF160000);
    // Full red: red on black reaches only 5.2:1, so any fading leaves
    // small secondary text (10-11 px, thinned by smoothing) below 4.5:1.
    s.onSurfaceVariant = red;
    s.outline = QColor::fromRgba(0x99FF0000);
    s.outlineVariant = QColor::fromRgba(0x55FF0000);
    // The remaining roles take the usual defaults of a dark scheme: each
    // falls back to the role it pairs with, so nothing strays from red on
    // black.
    s.tertiaryContainer = s.tertiary;
    s.onTertiaryContainer = s.onTertiary;
    s.errorContainer = s.error;
    s.onErrorContainer = s.onError;
    s.surfaceDim = s.surface;
    s.surfaceBright = s.surface;
    s.surfaceVariant = s.surface;
    s.shadow = black;
    s.scrim = black;
    s.inverseSurface = s.onSurface;
    s.onInverseSurface = s.surface;
    s.inversePrimary = s.onPrimary;
    s.surfaceTint = s.primary;

    AppThemeData t;
    t.colorScheme = s;
    t.scaffoldBackgroundColor = black;
    t.canvasColor = black;
    t.cardColor = QColor::fromRgba(0xFF080000);
    t.dividerColor = withAlpha(red, 0.35);
    t.iconColor = red;
    t.textTheme = {red, red, red, {}};
    // Text on the (red) primary colour.
    t.primaryTextTheme = {black, black, black, {}};
    t.snackBarTheme = {false, QColor::fromRgba(0xFF180000), red};
    return t;
}

ThemeMode AppTheme::themeModeFor(const QString &themeId)
{
    return themeId == u"light" ? ThemeMode::light : ThemeMode::dark;
}

AppThemeData AppTheme::forThemeId(const QString &themeId)
{
    AppThemeData theme;
    if (themeModeFor(themeId) == ThemeMode::light)
        theme = light();
    else if (themeId == u"true_dark_red")
        theme = trueDarkRed();
    else
        theme = dark();
    return LinuxFallbackFonts::applyToTheme(theme);
}

QPalette AppTheme::paletteFor(const AppThemeData &t)
{
    const ColorScheme &s = t.colorScheme;
    QPalette p;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, t.scaffoldBackgroundColor);
        p.setColor(group, QPalette::WindowText, t.textTheme.bodyColor);
        p.setColor(group, QPalette::Base, t.canvasColor);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainerLow);
        p.setColor(group, QPalette::Text, t.textTheme.bodyColor);
        p.setColor(group, QPalette::PlaceholderText, s.onSurfaceVariant);
        // In a one-colour scheme (true dark) text already sits at the edge
        // of 4.5:1 on black: a lighter face (a default button's tint) drops
        // it below.
        p.setColor(group, QPalette::Button, s.onSurface == s.primary ? s.surface : s.surfaceContainerHigh);
        p.setColor(group, QPalette::ButtonText, s.primary);
        p.setColor(group, QPalette::BrightText, s.error);
        p.setColor(group, QPalette::Highlight, s.primary);
        p.setColor(group, QPalette::HighlightedText, s.onPrimary);
        p.setColor(group, QPalette::Link, s.primary);
        p.setColor(group, QPalette::LinkVisited, s.tertiary);
        p.setColor(group, QPalette::ToolTipBase, s.inverseSurface);
        p.setColor(group, QPalette::ToolTipText, s.onInverseSurface);
        p.setColor(group, QPalette::Light, s.surfaceContainerHighest);
        p.setColor(group, QPalette::Midlight, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Mid, s.outlineVariant);
        p.setColor(group, QPalette::Dark, s.outline);
        p.setColor(group, QPalette::Shadow, s.shadow);
    }
    // Disabled content is the surface text at low opacity, flattened onto
    // the background: styles shade button colours and lose the alpha.
    const QColor disabledText = blend(withAlpha(s.onSurface, 0.38), t.scaffoldBackgroundColor);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Button, blend(withAlpha(s.onSurface, 0.12), t.scaffoldBackgroundColor));
    return p;
}

QString AppTheme::styleSheetFor(const AppThemeData &t)
{
    const QString snackRadius = t.snackBarTheme.floating ? QStringLiteral("4px") : QStringLiteral("0px");
    return QStringLiteral(
               "*[themeRole=\"card\"] { background-color: %1; border-radius: 12px; }\n"
               "*[themeRole=\"divider\"] { background-color: %2; border: none; min-height: 1px; max-height: 1px; }\n"
               "*[themeRole=\"snackBar\"] { background-color: %3; border-radius: %4; }\n"
               "*[themeRole=\"snackBar\"] QLabel { color: %5; background: transparent; }\n"
               // A combo box resets its drop-down list to the menu palette
               // each time it opens; rules hold against that.
               "QComboBox QAbstractItemView { background-color: %6; color: %7;"
               " selection-background-color: %8; selection-color: %9; }\n"
               // An icon button without a frame paints its hover, press and
               // checked panel from the palette's button colour, which a
               // container with a transparent background hands down to it:
               // the style then fills the panel black. The theme names it.
               "QToolButton[autoRaise=\"true\"]:enabled:hover { background-color: %10; border: none;"
               " border-radius: 6px; }\n"
               "QToolButton[autoRaise=\"true\"]:enabled:pressed, QToolButton[autoRaise=\"true\"]:enabled:checked"
               " { background-color: %11; border: none; border-radius: 6px; }\n"
               // The style draws a scroll bar's thumb from the button colour,
               // paler than its track in the light theme (the track's part
               // below a thumb at the top read as a thumb at the bottom) and
               // black on black in true dark: the thumb is what stands out,
               // on a track of the window's own colour. Widgets with rules of
               // their own keep them.
               "QScrollBar { background: transparent; border: none; }\n"
               "QScrollBar::handle { background: %12; border-radius: 4px; }\n"
               "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %13; }\n"
               "QScrollBar::handle:vertical { min-height: 24px; }\n"
               "QScrollBar::handle:horizontal { min-width: 24px; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
        .arg(css(t.cardColor), css(t.dividerColor), css(t.snackBarTheme.backgroundColor), snackRadius,
             css(t.snackBarTheme.contentTextColor), css(t.canvasColor), css(t.textTheme.bodyColor),
             css(t.colorScheme.primaryContainer), css(t.colorScheme.onPrimaryContainer))
        .arg(css(withAlpha(t.colorScheme.onSurface, 0.08)), css(withAlpha(t.colorScheme.onSurface, 0.12)),
             css(withAlpha(t.colorScheme.onSurface, 0.35)), css(withAlpha(t.colorScheme.onSurface, 0.55)));
}

void AppTheme::apply(QWidget *widget, const AppThemeData &theme)
{
    if (!widget)
        return;
    // Without this, a window with a style sheet resets its children to the
    // application palette when it polishes them, and the window's own
    // palette never reaches them. Set once; it does not depend on the theme.
    if (!QCoreApplication::testAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles))
        QCoreApplication::setAttribute(Qt::AA_UseStyleSheetPropagationInWidgetStyles);
    // Check boxes drawn from the palette (the platform style outlines them
    // in a shade of the window colour, lost on it). Once per process.
    ThemeCheckStyle::install();
    QWidget *window = widget->window();
    // First: the style sheet and the palette notify the children at once, and
    // those that colour themselves on that notice read the theme from here.
    window->setProperty(kThemeProperty, QVariant::fromValue(theme));
    // A dialog or menu may carry rules of its own: the theme's rules go
    // after them and replace only the theme's earlier ones.
    const QString previous = window->property(kThemeSheetProperty).toString();
    QString own = window->styleSheet();
    if (!previous.isEmpty() && own.endsWith(previous))
        own.chop(previous.size());
    const QString themeSheet = styleSheetFor(theme);
    window->setProperty(kThemeSheetProperty, themeSheet);
    window->setStyleSheet(own + themeSheet);
    window->setPalette(paletteFor(theme));
    if (!theme.textTheme.fontFamilyFallback.isEmpty()) {
        QFont font = window->font();
        font.setFamilies(theme.textTheme.fontFamilyFallback);
        window->setFont(font);
    }
    ThemeFollower::install();
    ThemedStyle::refresh(window);
    // Dialogs and pop-ups opened from this window follow it.
    const QList<QWidget *> inside = window->findChildren<QWidget *>();
    for (QWidget *child : inside) {
        if (child->isWindow() && child->parentWidget() && child->parentWidget()->window() == window)
            apply(child, theme);
    }
}


AppThemeData AppTheme::of(const QWidget *widget)
{
    if (widget) {
        const QVariant stored = widget->window()->property(kThemeProperty);
        if (stored.canConvert<AppThemeData>())
            return stored.value<AppThemeData>();
        if (const QWidget *opener = ThemeFollower::openerWindow(widget->window()))
            return opener->property(kThemeProperty).value<AppThemeData>();
    }
    return light();
}

