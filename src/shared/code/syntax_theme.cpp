/*
 * Holds two colour themes as tables and answers how a highlight class is drawn. Each theme is
 * built into a hash from class name to style, with the default colour and background stored under
 * "root". Lookups try the full class name and then its first part, while the two default getters
 * read only "root" and use the caller's fallback when it has no value.
 */
#include "shared/code/syntax_theme.h"

#include "core/theme/app_theme.h"

#include <initializer_list>
#include <utility>

namespace {

// One style shared by several classes. The lists only refer to temporary arrays that last as long
// as the call to build(), so an Entry must not be kept.
struct Entry
{
    std::initializer_list<const char *> classes;
    const char *color;
    bool bold = false;
    bool italic = false;
};

// Copies each entry into one style per class name. A name listed twice takes the later style.
QHash<QString, SyntaxStyle> build(const char *rootColor, const char *rootBackground,
                                  std::initializer_list<Entry> entries)
{
    QHash<QString, SyntaxStyle> styles;
    SyntaxStyle root;
    root.color = QColor(QLatin1String(rootColor));
    root.background = QColor(QLatin1String(rootBackground));
    styles.insert(QStringLiteral("root"), root);
    for (const Entry &entry : entries) {
        for (const char *name : entry.classes) {
            SyntaxStyle style;
            // A null colour leaves the style's colour empty, so "strong" in the dark theme adds
            // weight without choosing a colour.
            if (entry.color)
                style.color = QColor(QLatin1String(entry.color));
            style.bold = entry.bold;
            style.italic = entry.italic;
            styles.insert(QString::fromLatin1(name), style);
        }
    }
    return styles;
}

} // namespace

SyntaxTheme::SyntaxTheme(QHash<QString, SyntaxStyle> styles)
    : _styles(std::move(styles))
{
}

// highlight.js "github.css" (GitHub light).
SyntaxTheme SyntaxTheme::githubLight()
{
    // After the colour, the first flag is bold and the second italic, so italic alone needs
    // `false, true`.
    return SyntaxTheme(build("#24292e", "#ffffff", {
        {{"doctag", "keyword", "meta.keyword", "template-tag", "template-variable", "type",
          "variable.language"}, "#d73a49"},
        {{"title", "title.class", "title.class.inherited", "title.function"}, "#6f42c1"},
        {{"attr", "attribute", "literal", "meta", "number", "operator", "variable",
          "selector-attr", "selector-class", "selector-id"}, "#005cc5"},
        {{"regexp", "string", "meta.string"}, "#032f62"},
        {{"built_in", "symbol"}, "#e36209"},
        {{"comment", "code", "formula"}, "#6a737d"},
        {{"name", "quote", "selector-tag", "selector-pseudo"}, "#22863a"},
        {{"subst"}, "#24292e"},
        {{"section"}, "#005cc5", true},
        {{"bullet"}, "#735c0f"},
        {{"emphasis"}, "#24292e", false, true},
        {{"strong"}, "#24292e", true},
        {{"addition"}, "#22863a"},
        {{"deletion"}, "#b31d28"},
    }));
}

// highlight.js "atom-one-dark.css".
SyntaxTheme SyntaxTheme::atomOneDark()
{
    return SyntaxTheme(build("#abb2bf", "#282c34", {
        {{"comment", "quote"}, "#5c6370", false, true},
        {{"doctag", "keyword", "formula"}, "#c678dd"},
        {{"section", "name", "selector-tag", "deletion", "subst"}, "#e06c75"},
        {{"literal"}, "#56b6c2"},
        {{"string", "regexp", "addition", "attribute", "meta.string"}, "#98c379"},
        {{"attr", "variable", "template-variable", "type", "selector-class", "selector-attr",
          "selector-pseudo", "number"}, "#d19a66"},
        {{"symbol", "bullet", "link", "meta", "selector-id", "title"}, "#61aeee"},
        {{"built_in", "title.class", "class.title"}, "#e6c07b"},
        {{"emphasis"}, nullptr, false, true},
        {{"strong"}, nullptr, true},
    }));
}

SyntaxTheme SyntaxTheme::autoFor(const QWidget *widget)
{
    // The result is a value chosen by the brightness at this moment; a later switch does not alter
    // it.
    return AppTheme::of(widget).brightness() == ThemeMode::dark ? atomOneDark() : githubLight();
}

std::optional<SyntaxStyle> SyntaxTheme::styleFor(const QString &highlightClass) const
{
    auto it = _styles.constFind(highlightClass);
    if (it != _styles.constEnd())
        return *it;
    // Cuts at the first dot, with no steps between: in the dark theme "title.class.inherited" gets
    // the style of "title", not that of "title.class".
    const qsizetype dot = highlightClass.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        it = _styles.constFind(highlightClass.left(dot));
        if (it != _styles.constEnd())
            return *it;
    }
    return std::nullopt;
}

QColor SyntaxTheme::effectiveDefaultColor(const QColor &fallback) const
{
    const auto it = _styles.constFind(QStringLiteral("root"));
    // The fallback serves both a theme without "root", such as a default-constructed one, and a
    // "root" without a colour.
    return it != _styles.constEnd() && it->color ? *it->color : fallback;
}

QColor SyntaxTheme::effectiveBackground(const QColor &fallback) const
{
    const auto it = _styles.constFind(QStringLiteral("root"));
    return it != _styles.constEnd() && it->background ? *it->background : fallback;
}
