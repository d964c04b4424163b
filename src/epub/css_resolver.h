#pragma once

#include "epub/epub_style.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

struct CssRule;

// One @font-face declaration: the family name (one pair of quotes removed)
// and its source URL text, relative to the stylesheet that declared it.
struct FontFaceInfo
{
    QString family;
    QString src;

    bool operator==(const FontFaceInfo &) const = default;
};

// The rules of one chapter's stylesheets, collected into lookup tables.
//
// Only simple and compound selectors without combinators are honoured; later
// rules override earlier ones property by property, and the cascade order is
// fixed (element, classes, id, inline style; see XhtmlParser). That is all the
// selector support books written for small reading systems rely on, and it
// keeps resolution a few hash lookups per node.
//
// Keys are lower-cased. Pseudo tables map a class or element name to the
// pseudo name ("before", "first-letter", "hover", ...) to the style.
class CssResolver
{
public:
    CssResolver(); // with the default element rules

    // Adds the rules and font faces of a stylesheet. Never fails: malformed
    // rules and unsupported selectors, properties and values are skipped.
    void parse(const QString &text);

    QHash<QString, EpubStyle> idStyles;
    QHash<QString, EpubStyle> classStyles;
    QHash<QString, EpubStyle> elementStyles;
    QList<FontFaceInfo> fontFaces;
    QHash<QString, QMap<QString, EpubStyle>> classPseudoStyles;
    QHash<QString, QMap<QString, EpubStyle>> elementPseudoStyles;

private:
    void _visitRules(const std::vector<CssRule> &rules);
    void _visitStyleRule(const CssRule &rule);
    void _visitFontFace(const CssRule &rule);
};

// A CSS length in logical pixels ("2em" against emBase, "12pt", "1in", ...);
// nullopt for percentages, keywords and unreadable values.
std::optional<double> resolveCssAbsoluteDimension(const std::optional<QString> &value, double emBase);
// "50%" -> 0.5, clamped to [0, 1]; nullopt for anything but a percentage.
std::optional<double> resolveCssPercentDimension(const std::optional<QString> &value);
