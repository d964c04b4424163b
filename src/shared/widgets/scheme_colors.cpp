#include "shared/widgets/scheme_colors.h"

#include "core/theme/app_theme.h"
#include "core/theme/reader_theme_palette.h"
#include "core/theme/theme_follower.h"

#include <QPalette>

#include <algorithm>
#include <QWidget>

QColor SchemeColors::mix(const QColor &a, const QColor &b, qreal t)
{
    const auto blend = [t](qreal x, qreal y) { return x + (y - x) * t; };
    return QColor::fromRgbF(float(blend(a.redF(), b.redF())), float(blend(a.greenF(), b.greenF())),
                            float(blend(a.blueF(), b.blueF())), float(blend(a.alphaF(), b.alphaF())));
}

QColor SchemeColors::withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(qBound(0.0, opacity, 1.0)));
    return color;
}

double SchemeColors::contrastRatio(const QColor &a, const QColor &b)
{
    const double la = ReaderThemePalette::relativeLuminance(a);
    const double lb = ReaderThemePalette::relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

SchemeColors SchemeColors::fromPalette(const QPalette &palette)
{
    // Always the active group: a disabled control (the current page, a
    // disabled chip) keeps the scheme colours and fades itself where needed.
    const auto role = [&palette](QPalette::ColorRole r) { return palette.color(QPalette::Active, r); };
    SchemeColors c;
    const QColor highlight = role(QPalette::Highlight);
    const QColor window = role(QPalette::Window);
    const QColor text = role(QPalette::WindowText);
    c.primary = highlight;
    c.onPrimary = role(QPalette::HighlightedText);
    c.primaryContainer = mix(highlight, window, 0.78);
    c.onPrimaryContainer = mix(highlight, text, 0.6);
    c.secondary = mix(highlight, text, 0.35);
    c.secondaryContainer = mix(highlight, window, 0.86);
    c.onSecondaryContainer = mix(text, highlight, 0.15);
    c.surface = window;
    c.onSurface = text;
    c.onSurfaceVariant = role(QPalette::PlaceholderText);
    c.outlineVariant = mix(text, window, 0.75);
    c.inverseSurface = mix(text, window, 0.12);
    c.onInverseSurface = window;
    c.inversePrimary = mix(highlight, window, 0.45);
    return c;
}

SchemeColors SchemeColors::of(const QWidget *widget)
{
    // A dialog being built before it is shown has not taken its opener's
    // theme yet; what it draws now must already be in that theme.
    if (widget && !ThemeFollower::isThemed(widget) && ThemeFollower::followsTheme(widget))
        return fromPalette(AppTheme::paletteFor(AppTheme::of(widget)));
    return fromPalette(widget ? widget->palette() : QPalette());
}
