/*
 * Turns style rules with named colour roles into plain style sheets. The unresolved rules stay on
 * the widget as a dynamic property, beside a key for the theme they were last resolved for.
 * Setting or refreshing looks up the theme of the widget and goes through resolveOn, which skips
 * widgets whose key already matches and otherwise substitutes the colours and sets the sheet.
 * Because the state lives on the widgets, a later theme change can start again from the original
 * rules.
 */
#include "core/theme/themed_style.h"

#include "core/theme/app_theme.h"

#include <QHash>
#include <QRegularExpression>
#include <QVariant>
#include <QWidget>

namespace {

const char *const kRulesProperty = "quorvelThemedRules";
// The theme the rules were last resolved for (its palette's cache key is not
// stable across copies, so the scheme's surface and text colours stand in).
const char *const kResolvedForProperty = "quorvelThemedRulesFor";

// The alpha is written as a fraction with three decimals and always a dot, whatever the locale:
// #1B1B1F at 0.35 becomes rgba(27, 27, 31, 0.350).
QString cssColor(const QColor &c)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

// The key joins the scaffold background, body text and primary colours, alpha included. Themes
// equal in all three share a key, and resolveOn treats them as the same theme.
QString themeKey(const AppThemeData &t)
{
    return t.scaffoldBackgroundColor.name(QColor::HexArgb) + t.textTheme.bodyColor.name(QColor::HexArgb) +
           t.colorScheme.primary.name(QColor::HexArgb);
}

std::optional<QColor> roleColor(const QString &name, const AppThemeData &t)
{
    const ColorScheme &s = t.colorScheme;
    // The table stores pointers to members, not colours, so one static copy serves every theme. A
    // role added to ColorScheme can be named in rules only once it is listed here.
    static const QHash<QString, QColor ColorScheme::*> roles{
        {QStringLiteral("primary"), &ColorScheme::primary},
        {QStringLiteral("onPrimary"), &ColorScheme::onPrimary},
        {QStringLiteral("primaryContainer"), &ColorScheme::primaryContainer},
        {QStringLiteral("onPrimaryContainer"), &ColorScheme::onPrimaryContainer},
        {QStringLiteral("secondary"), &ColorScheme::secondary},
        {QStringLiteral("onSecondary"), &ColorScheme::onSecondary},
        {QStringLiteral("secondaryContainer"), &ColorScheme::secondaryContainer},
        {QStringLiteral("onSecondaryContainer"), &ColorScheme::onSecondaryContainer},
        {QStringLiteral("tertiary"), &ColorScheme::tertiary},
        {QStringLiteral("onTertiary"), &ColorScheme::onTertiary},
        {QStringLiteral("tertiaryContainer"), &ColorScheme::tertiaryContainer},
        {QStringLiteral("onTertiaryContainer"), &ColorScheme::onTertiaryContainer},
        {QStringLiteral("error"), &ColorScheme::error},
        {QStringLiteral("onError"), &ColorScheme::onError},
        {QStringLiteral("errorContainer"), &ColorScheme::errorContainer},
        {QStringLiteral("onErrorContainer"), &ColorScheme::onErrorContainer},
        {QStringLiteral("surface"), &ColorScheme::surface},
        {QStringLiteral("onSurface"), &ColorScheme::onSurface},
        {QStringLiteral("surfaceDim"), &ColorScheme::surfaceDim},
        {QStringLiteral("surfaceBright"), &ColorScheme::surfaceBright},
        {QStringLiteral("surfaceContainerLowest"), &ColorScheme::surfaceContainerLowest},
        {QStringLiteral("surfaceContainerLow"), &ColorScheme::surfaceContainerLow},
        {QStringLiteral("surfaceContainer"), &ColorScheme::surfaceContainer},
        {QStringLiteral("surfaceContainerHigh"), &ColorScheme::surfaceContainerHigh},
        {QStringLiteral("surfaceContainerHighest"), &ColorScheme::surfaceContainerHighest},
        {QStringLiteral("surfaceVariant"), &ColorScheme::surfaceVariant},
        {QStringLiteral("onSurfaceVariant"), &ColorScheme::onSurfaceVariant},
        {QStringLiteral("outline"), &ColorScheme::outline},
        {QStringLiteral("outlineVariant"), &ColorScheme::outlineVariant},
        {QStringLiteral("shadow"), &ColorScheme::shadow},
        {QStringLiteral("scrim"), &ColorScheme::scrim},
        {QStringLiteral("inverseSurface"), &ColorScheme::inverseSurface},
        {QStringLiteral("onInverseSurface"), &ColorScheme::onInverseSurface},
        {QStringLiteral("inversePrimary"), &ColorScheme::inversePrimary},
        {QStringLiteral("surfaceTint"), &ColorScheme::surfaceTint},
    };
    if (const auto it = roles.constFind(name); it != roles.constEnd())
        return s.*(it.value());
    if (name == u"scaffold")
        return t.scaffoldBackgroundColor;
    if (name == u"canvas")
        return t.canvasColor;
    if (name == u"card")
        return t.cardColor;
    if (name == u"divider")
        return t.dividerColor;
    if (name == u"icon")
        return t.iconColor;
    if (name == u"text")
        return t.textTheme.bodyColor;
    if (name == u"onPrimaryText")
        return t.primaryTextTheme.bodyColor;
    // No value, as opposed to some default colour, is what lets resolve leave an unknown name in
    // the text.
    return std::nullopt;
}

void resolveOn(QWidget *widget, const AppThemeData &theme)
{
    // Widgets that were never given rules stop here, so a refresh over a whole tree does not touch
    // their own style sheets.
    const QVariant rules = widget->property(kRulesProperty);
    if (!rules.isValid())
        return;
    const QString key = themeKey(theme);
    // Setting a style sheet makes Qt restyle the widget, so it is skipped when the colours would
    // come out the same.
    if (widget->property(kResolvedForProperty).toString() == key)
        return;
    // Recorded before the sheet is set, so a call for the same theme that arrives while
    // setStyleSheet runs ends at the check above.
    widget->setProperty(kResolvedForProperty, key);
    // A window keeps the theme's own rules after its resolved ones.
    widget->setStyleSheet(ThemedStyle::resolve(rules.toString(), theme) +
                          widget->property("quorvelThemeSheet").toString());
}

} // namespace

void ThemedStyle::set(QWidget *widget, const QString &rules)
{
    if (!widget)
        return;
    widget->setProperty(kRulesProperty, rules);
    // An invalid value removes the stored key. Otherwise new rules on a widget already showing the
    // current theme would be taken as resolved and never applied.
    widget->setProperty(kResolvedForProperty, QVariant());
    resolveOn(widget, AppTheme::of(widget));
}

QString ThemedStyle::resolve(const QString &rules, const AppThemeData &theme)
{
    // A token is a brace, letters, an optional slash and number, and a brace, with no spaces. An
    // ordinary block such as "{ width: 8px; }" therefore does not match.
    static const QRegularExpression token(QStringLiteral(R"(\{([A-Za-z]+)(?:/([0-9.]+))?\})"));
    QString out;
    out.reserve(rules.size() + 64);
    qsizetype last = 0;
    for (auto it = token.globalMatch(rules); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const std::optional<QColor> color = roleColor(m.captured(1), theme);
        // The position in last stays put, so the unknown token is copied with the next stretch of
        // text.
        if (!color)
            continue;
        QColor c = *color;
        // The factor scales the alpha the role already has: 0.5 on a colour at 0.5 gives 0.25. A
        // factor above 1 is capped at opaque, and one that is no number, such as "1.2.3", reads as
        // 0.
        if (m.hasCaptured(2))
            c.setAlphaF(qBound(0.0, c.alphaF() * m.captured(2).toDouble(), 1.0));
        out += QStringView(rules).mid(last, m.capturedStart() - last);
        out += cssColor(c);
        last = m.capturedEnd();
    }
    // Copies what follows the last replaced token, or the whole text when nothing was replaced.
    out += QStringView(rules).mid(last);
    return out;
}

void ThemedStyle::refresh(QWidget *root)
{
    if (!root)
        return;
    // Each widget reads the theme of its own window: a dialog inside the
    // tree keeps whatever theme it carries.
    resolveOn(root, AppTheme::of(root));
    // The search goes down through all levels, child dialogs included.
    for (QWidget *child : root->findChildren<QWidget *>())
        resolveOn(child, AppTheme::of(child));
}

// ThemeFollower calls this for each polished widget in a themed window, so walking the children
// here as well would repeat work.
void ThemedStyle::refreshWidget(QWidget *widget)
{
    if (widget)
        resolveOn(widget, AppTheme::of(widget));
}

QString ThemedStyle::transparentScrollArea()
{
    // The text still holds a role token for the handle, so it has to go through set or resolve
    // before it serves as a style sheet. The zero-sized line controls remove the arrow buttons,
    // and the minimum handle lengths keep the handle easy to grab in long content.
    return QStringLiteral(
        "QScrollArea { background: transparent; }"
        " QScrollArea QScrollBar { background: transparent; margin: 0; }"
        " QScrollArea QScrollBar:vertical { width: 8px; }"
        " QScrollArea QScrollBar:horizontal { height: 8px; }"
        " QScrollArea QScrollBar::handle { background: {onSurface/0.35}; border-radius: 4px; }"
        " QScrollArea QScrollBar::handle:vertical { min-height: 24px; }"
        " QScrollArea QScrollBar::handle:horizontal { min-width: 24px; }"
        " QScrollArea QScrollBar::add-line, QScrollArea QScrollBar::sub-line { width: 0; height: 0; }"
        " QScrollArea QScrollBar::add-page, QScrollArea QScrollBar::sub-page { background: transparent; }");
}
