/*
 * Collects stylesheet rules into tables keyed by id, class, element and pseudo name. The
 * constructor fills in default element rules; each parse call then cleans its text, has CssParser
 * build the rule tree and walks it, merging what it finds into the same tables. Call order
 * therefore matters: stylesheets must be parsed in the order in which they should override one
 * another. The two free functions at the end convert length and percentage values to numbers and
 * use none of these tables.
 */
#include "epub/css_resolver.h"

#include "core/utils/log_categories.h"
#include "epub/css_parser.h"

#include <QRegularExpression>

#include <algorithm>

#include <exception>

namespace {

// The stored style is the base and the new one is merged onto it, so this must be called in source
// order.
void registerStyle(QHash<QString, EpubStyle> &table, const QString &key, const EpubStyle &style)
{
    auto it = table.find(key);
    if (it != table.end())
        *it = it->merge(style);
    else
        table.insert(key, style);
}

// Indexing the outer table creates the inner map on first use; the merge then works as in
// registerStyle, one level deeper.
void registerPseudo(QHash<QString, QMap<QString, EpubStyle>> &table, const QString &key, const QString &pseudo,
                    const EpubStyle &style)
{
    QMap<QString, EpubStyle> &inner = table[key];
    auto it = inner.find(pseudo);
    if (it != inner.end())
        *it = it->merge(style);
    else
        inner.insert(pseudo, style);
}

// Each end is checked by itself, so a quote present at one end only is removed as well.
QString stripOneQuotePair(QString text)
{
    if (text.startsWith(QLatin1Char('"')) || text.startsWith(QLatin1Char('\'')))
        text.remove(0, 1);
    if (text.endsWith(QLatin1Char('"')) || text.endsWith(QLatin1Char('\'')))
        text.chop(1);
    return text;
}

// Deletes everything but digits and "." and parses the rest.
std::optional<double> bareNumber(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            digits += c;
    }
    if (digits.isEmpty())
        return std::nullopt;
    bool ok = false;
    // Collected characters need not form a number: "1.2.3" has too many dots and is refused here.
    const double n = digits.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

} // namespace

CssResolver::CssResolver()
{
    // Defaults live in the same table as stylesheet rules, so a later "h1 { color: red }" is
    // merged onto the size and weight set here and need not repeat them.
    auto rule = [this](const char *element, std::initializer_list<std::pair<const char *, const char *>> props) {
        EpubStyle style;
        for (const auto &[name, value] : props)
            style.setProperty(QLatin1String(name), QLatin1String(value));
        elementStyles.insert(QLatin1String(element), style);
    };
    rule("h1", {{"font-size", "2.0em"}, {"font-weight", "bold"}});
    rule("h2", {{"font-size", "1.5em"}, {"font-weight", "bold"}});
    rule("h3", {{"font-size", "1.17em"}, {"font-weight", "bold"}});
    rule("h4", {{"font-size", "1.0em"}, {"font-weight", "bold"}});
    rule("h5", {{"font-size", "0.83em"}, {"font-weight", "bold"}});
    rule("h6", {{"font-size", "0.67em"}, {"font-weight", "bold"}});
    rule("b", {{"font-weight", "bold"}});
    rule("strong", {{"font-weight", "bold"}});
    rule("i", {{"font-style", "italic"}});
    rule("em", {{"font-style", "italic"}});
    rule("u", {{"text-decoration", "underline"}});
    rule("a", {{"color", "blue"}, {"text-decoration", "underline"}});
    for (const char *mono : {"code", "pre", "tt", "kbd", "samp", "var"})
        rule(mono, {{"font-family", "monospace"}});
    rule("th", {{"font-weight", "bold"}, {"text-align", "center"}});
}

void CssResolver::parse(const QString &input)
{
    if (input.isEmpty())
        return;
    try {
        QString text = input;
        // "\r\n" must go first; otherwise each pair would turn into two line breaks.
        text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        static const QRegularExpression controls(QStringLiteral("[\\x{0000}-\\x{0008}\\x{000B}\\x{000C}\\x{000E}-\\x{001F}]"));
        // Tab and newline are left out of the pattern because they separate tokens.
        text.remove(controls);
        // A declaration whose whole value is the important marker says nothing.
        static const QRegularExpression bareImportant(QStringLiteral("[\\w-]+\\s*:\\s*!important\\s*;?"),
                                                      QRegularExpression::CaseInsensitiveOption);
        // The "!" has to follow the colon directly or after spaces, so "color: !important;" is
        // removed while "color: red !important" stays.
        text.remove(bareImportant);
        const CssStyleSheet sheet = CssParser::parse(text);
        _visitRules(sheet.rules);
    } catch (const std::exception &error) {
        // Whatever reached the tables before the exception stays there.
        qCWarning(lcEpub).noquote() << "Warning: CSS parsing error:" << error.what();
    }
}

// Recurses into at-rules without asking which one it is: those the parser stored without nested
// rules simply have nothing to visit. Source order is kept, which the merging relies on.
void CssResolver::_visitRules(const std::vector<CssRule> &rules)
{
    for (const CssRule &rule : rules) {
        if (rule.kind == CssRule::Kind::Style)
            _visitStyleRule(rule);
        else if (rule.atName == QLatin1String("font-face"))
            _visitFontFace(rule);
        else
            _visitRules(rule.rules);
    }
}

// Builds one style from the declarations and files it under each selector that fits a table.
// Selectors are judged one by one, so in "p, div > a" the second is skipped and "p" still
// registers.
void CssResolver::_visitStyleRule(const CssRule &rule)
{
    EpubStyle style;
    for (const CssDeclaration &declaration : rule.declarations) {
        if (declaration.value.isEmpty())
            continue;
        style.setProperty(declaration.name.toLower(), declaration.value);
    }
    if (style.isEmpty())
        return;

    using K = CssSimpleSelector::Kind;
    for (const CssSelector &selector : rule.selectors) {
        if (selector.parts.empty() || selector.hasCombinator)
            continue;
        QString pseudo;
        bool hasPseudo = false;
        // The first pseudo in the selector decides; later ones are ignored.
        for (const CssSimpleSelector &part : selector.parts) {
            if (part.isPseudo()) {
                pseudo = part.name.toLower();
                hasPseudo = true;
                break;
            }
        }
        // A lone attribute, pseudo or negation part has no table to go to and registers nothing.
        if (selector.parts.size() == 1) {
            const CssSimpleSelector &part = selector.parts.front();
            const QString name = part.name.toLower();
            if (part.kind == K::Id)
                registerStyle(idStyles, name, style);
            else if (part.kind == K::Class)
                registerStyle(classStyles, name, style);
            else if (part.kind == K::Element)
                registerStyle(elementStyles, name, style);
            continue;
        }
        std::optional<QString> className;
        std::optional<QString> elementName;
        std::optional<QString> idName;
        // The last part of each kind wins: "p.a.b" is filed under class "b".
        for (const CssSimpleSelector &part : selector.parts) {
            if (part.kind == K::Class)
                className = part.name.toLower();
            else if (part.kind == K::Element)
                elementName = part.name.toLower();
            else if (part.kind == K::Id)
                idName = part.name.toLower();
        }
        // A compound is filed under one name only, and the class comes first: "p.note" goes to
        // class "note" and so applies to other elements with that class, and "p.note::before" goes
        // to "note", then "before". Compounds left with just an element, such as "a[href]", and an
        // id with a pseudo are not registered.
        if (hasPseudo) {
            if (className)
                registerPseudo(classPseudoStyles, *className, pseudo, style);
            else if (elementName)
                registerPseudo(elementPseudoStyles, *elementName, pseudo, style);
        } else if (className) {
            registerStyle(classStyles, *className, style);
        } else if (idName) {
            registerStyle(idStyles, *idName, style);
        }
    }
}

void CssResolver::_visitFontFace(const CssRule &rule)
{
    std::optional<QString> family;
    std::optional<QString> src;
    for (const CssDeclaration &declaration : rule.declarations) {
        const QString name = declaration.name.toLower();
        if (name == QLatin1String("font-family"))
            family = declaration.value;
        else if (name == QLatin1String("src"))
            src = declaration.value;
    }
    // Both parts are required. If either was declared twice, the last value is the one checked and
    // used.
    if (!family || !src || family->isEmpty() || src->isEmpty())
        return;
    QString source = *src;
    if (source.startsWith(QLatin1String("url("))) {
        // Only the first url() is usable; a format() hint or a fallback
        // after it must not end up in the path.
        const qsizetype close = source.indexOf(QLatin1Char(')'));
        // The 4 is the length of "url(". For url("fonts/a.ttf") format("truetype") the first ")"
        // is at 17, so 13 characters are taken and lose their quotes, giving fonts/a.ttf.
        source = stripOneQuotePair(source.mid(4, close - 4).trimmed());
    }
    fontFaces.append({stripOneQuotePair(*family), source});
}

std::optional<double> resolveCssAbsoluteDimension(const std::optional<QString> &value, double emBase)
{
    if (!value)
        return std::nullopt;
    const QString v = value->trimmed().toLower();
    if (v.isEmpty() || v.endsWith(QLatin1Char('%')))
        return std::nullopt;
    const auto n = bareNumber(v);
    if (!n)
        return std::nullopt;
    // "rem" must be tested before "em", since "1.5rem" ends with both. It is fixed at 16 pixels,
    // giving 24 here whatever `emBase` is.
    if (v.endsWith(QLatin1String("rem")))
        return *n * 16.0;
    if (v.endsWith(QLatin1String("em")))
        return *n * emBase;
    if (v.endsWith(QLatin1String("ex")))
        return *n * emBase * 0.5;
    // At 96 pixels and 72 points to the inch, "12pt" gives 16.
    if (v.endsWith(QLatin1String("pt")))
        return *n * 96.0 / 72.0;
    if (v.endsWith(QLatin1String("pc")))
        return *n * 16.0;
    if (v.endsWith(QLatin1String("in")))
        return *n * 96.0;
    if (v.endsWith(QLatin1String("cm")))
        return *n * 96.0 / 2.54;
    if (v.endsWith(QLatin1String("mm")))
        return *n * 96.0 / 25.4;
    // With no unit matched the number counts as pixels, which covers "12px" and a plain "12".
    return *n;
}

std::optional<double> resolveCssPercentDimension(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString v = value->trimmed();
    if (!v.endsWith(QLatin1Char('%')))
        return std::nullopt;
    bool ok = false;
    const double n = v.chopped(1).trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    // The sign is read here, so "-20%" becomes 0, and "150%" becomes 1.
    return std::clamp(n / 100.0, 0.0, 1.0);
}
