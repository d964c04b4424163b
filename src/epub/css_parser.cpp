/*
 * Turns stylesheet text into a tree of rules by walking a token vector with indices.
 * CssParser::parse tokenizes the text and starts parseRuleList on the whole range; from there
 * at-rules and style rules go to their own methods, and grouping at-rules come back to
 * parseRuleList for their content. The steps work on half-open ranges of the same vector, and the
 * two rule methods return the index where the caller goes on, so a rule that is dropped does not
 * disturb the next one. skipBlock is what keeps separators inside brackets from being taken for
 * top-level ones.
 */
#include "epub/css_parser.h"

#include <QSet>

namespace {

using Kind = CssToken::Kind;
using Tokens = std::vector<CssToken>;

bool opensBlock(const CssToken &t)
{
    return t.is(Kind::LeftBrace) || t.is(Kind::LeftBracket) || t.is(Kind::LeftParen) || t.is(Kind::Function);
}

// Expects a token for which opensBlock is true. A function token already contains its "(", so it
// is closed by ")" just like a plain parenthesis.
Kind closerOf(const CssToken &t)
{
    if (t.is(Kind::LeftBrace))
        return Kind::RightBrace;
    if (t.is(Kind::LeftBracket))
        return Kind::RightBracket;
    return Kind::RightParen;
}

// Index just past the block opened at `open` (or the end of the range when
// it is never closed).
size_t skipBlock(const Tokens &tokens, size_t open, size_t end)
{
    // The stack holds the closers still awaited, innermost last. Only the innermost one can close
    // anything: in "{ ( } ) }" the first "}" is passed over because ")" is due, and the block ends
    // at the last "}". The result is at least `open` + 1, so callers that loop on it always move
    // forward.
    std::vector<Kind> stack{closerOf(tokens[open])};
    size_t i = open + 1;
    while (i < end && !stack.empty()) {
        const CssToken &t = tokens[i];
        if (t.kind == stack.back())
            stack.pop_back();
        else if (opensBlock(t))
            stack.push_back(closerOf(t));
        ++i;
    }
    return i;
}

// At-rules whose block holds rules that apply like top-level ones.
bool isGroupingAtRule(const QString &name)
{
    static const QSet<QString> names{QStringLiteral("media"), QStringLiteral("supports"),
                                     QStringLiteral("document"), QStringLiteral("-moz-document"),
                                     QStringLiteral("layer"), QStringLiteral("container")};
    return names.contains(name);
}

// Owns the tokens of one stylesheet. Nested content is parsed by passing a narrower index range,
// so no tokens are copied for it.
class Parser
{
public:
    explicit Parser(Tokens tokens)
        : _t(std::move(tokens))
    {
    }

    // Serves both the top level and the inside of grouping at-rules. A stray "}" gets no handling
    // of its own: it becomes part of the next rule's prelude, which parseSelectorList then
    // rejects, so that rule is dropped with it.
    std::vector<CssRule> parseRuleList(size_t begin, size_t end)
    {
        std::vector<CssRule> rules;
        size_t i = begin;
        while (i < end) {
            const CssToken &t = _t[i];
            if (t.is(Kind::Whitespace) || t.is(Kind::Cdo) || t.is(Kind::Cdc)) {
                ++i;
                continue;
            }
            if (t.is(Kind::AtKeyword)) {
                i = parseAtRule(i, end, rules);
                continue;
            }
            i = parseQualifiedRule(i, end, rules);
        }
        return rules;
    }

    std::vector<CssDeclaration> parseDeclarations(size_t begin, size_t end)
    {
        std::vector<CssDeclaration> out;
        size_t i = begin;
        while (i < end) {
            // One declaration runs to the next top-level ";".
            size_t stop = i;
            // Blocks are jumped over whole, so a ";" inside one does not split the declaration:
            // "a: f(x;y); b: c" gives two declarations, not three.
            while (stop < end && !_t[stop].is(Kind::Semicolon)) {
                if (opensBlock(_t[stop]))
                    stop = skipBlock(_t, stop, end);
                else
                    ++stop;
            }
            parseDeclaration(i, stop, out);
            // Steps over the ";". At the end of the range this lands one past `end`, which ends
            // the loop.
            i = stop + 1;
        }
        return out;
    }

private:
    // Expects `i` at the at-keyword. The prelude is not stored, so a media condition is lost here
    // and the nested rules are kept whatever it says. A rule that reaches `end` with neither ";"
    // nor a block adds nothing.
    size_t parseAtRule(size_t i, size_t end, std::vector<CssRule> &rules)
    {
        CssRule rule;
        rule.kind = CssRule::Kind::At;
        rule.atName = _t[i].value.toLower();
        ++i;
        while (i < end) {
            const CssToken &t = _t[i];
            if (t.is(Kind::Semicolon))
                return i + 1; // statement at-rule (@import, @charset): nothing to collect
            if (t.is(Kind::LeftBrace)) {
                const size_t after = skipBlock(_t, i, end);
                // The closing brace is left out of the content only if it is there. In an unclosed
                // block the last token still belongs to the content and must not be cut off.
                const size_t contentEnd = closedAt(i, after) ? after - 1 : after;
                if (rule.atName == QLatin1String("font-face"))
                    rule.declarations = parseDeclarations(i + 1, contentEnd);
                else if (isGroupingAtRule(rule.atName))
                    rule.rules = parseRuleList(i + 1, contentEnd);
                // Other at-rules, such as @page, are added too, but with neither declarations nor
                // nested rules; their block has been skipped.
                rules.push_back(std::move(rule));
                return after;
            }
            if (opensBlock(t))
                i = skipBlock(_t, i, end);
            else
                ++i;
        }
        return end;
    }

    // Everything before the first top-level "{" is the prelude. The block's extent is found before
    // the selectors are judged, so parsing resumes behind it even when the rule is dropped.
    size_t parseQualifiedRule(size_t i, size_t end, std::vector<CssRule> &rules)
    {
        const size_t preludeBegin = i;
        while (i < end) {
            const CssToken &t = _t[i];
            if (t.is(Kind::LeftBrace)) {
                const size_t after = skipBlock(_t, i, end);
                const size_t contentEnd = closedAt(i, after) ? after - 1 : after;
                CssRule rule;
                rule.kind = CssRule::Kind::Style;
                rule.selectors = CssParser::parseSelectorList(_t, preludeBegin, i);
                if (!rule.selectors.empty()) {
                    rule.declarations = parseDeclarations(i + 1, contentEnd);
                    rules.push_back(std::move(rule));
                }
                return after;
            }
            if (opensBlock(t))
                i = skipBlock(_t, i, end);
            else
                ++i;
        }
        return end; // a prelude without a block is dropped
    }

    // Whether the block opened at `open` and ending before `after` was closed.
    bool closedAt(size_t open, size_t after) const
    {
        // skipBlock returns the end of the range for an unclosed block, but also when the closer
        // is the last token there, so its result alone does not tell the two apart and the token
        // before `after` has to be looked at. The first test keeps a lone opener from being
        // examined as its own closer.
        return after > open + 1 && after <= _t.size() && _t[after - 1].is(closerOf(_t[open]));
    }

    // Handles one declaration, without its ";". Input that does not start with a name and a colon
    // returns early and leaves `out` as it was. A declaration with nothing after the colon is
    // still added, with an empty value.
    void parseDeclaration(size_t i, size_t end, std::vector<CssDeclaration> &out)
    {
        while (i < end && _t[i].is(Kind::Whitespace))
            ++i;
        if (i >= end)
            return;
        QString name;
        if (_t[i].isDelim(QLatin1Char('*')) && i + 1 < end && _t[i + 1].is(Kind::Ident)) {
            name = QStringLiteral("*") + _t[i + 1].value; // old star hack: kept, so it matches nothing
            i += 2;
        } else if (_t[i].is(Kind::Ident)) {
            name = _t[i].value;
            ++i;
        } else {
            return;
        }
        while (i < end && _t[i].is(Kind::Whitespace))
            ++i;
        if (i >= end || !_t[i].is(Kind::Colon))
            return;
        ++i;
        // Trailing "!important" is a flag, not part of the value.
        size_t valueEnd = end;
        while (valueEnd > i && _t[valueEnd - 1].is(Kind::Whitespace))
            --valueEnd;
        bool important = false;
        // The marker is read backwards because spaces may stand between "!" and the word. For "red
        // !important" the tokens are "red", space, "!", "important": `valueEnd` goes from 4 to 2,
        // and the printed "red " is trimmed to "red". Without the "!" the word stays part of the
        // value.
        if (valueEnd > i && _t[valueEnd - 1].is(Kind::Ident)
            && _t[valueEnd - 1].value.compare(QLatin1String("important"), Qt::CaseInsensitive) == 0) {
            size_t j = valueEnd - 1;
            while (j > i && _t[j - 1].is(Kind::Whitespace))
                --j;
            if (j > i && _t[j - 1].isDelim(QLatin1Char('!'))) {
                important = true;
                valueEnd = j - 1;
            }
        }
        CssDeclaration declaration;
        declaration.name = name;
        declaration.value = CssParser::print(_t, i, valueEnd).trimmed();
        declaration.important = important;
        out.push_back(std::move(declaration));
    }

    Tokens _t;

public:
    const Tokens &tokens() const { return _t; }
};

} // namespace

// Stops at the end of the vector even if `end` lies beyond it.
QString CssParser::print(const std::vector<CssToken> &tokens, size_t begin, size_t end)
{
    QString out;
    for (size_t i = begin; i < end && i < tokens.size(); ++i) {
        const CssToken &t = tokens[i];
        switch (t.kind) {
        case Kind::Whitespace:
            out += QLatin1Char(' ');
            break;
        case Kind::Url: {
            QString escaped = t.value;
            // Backslashes must be doubled first; done second, the replacement would also double
            // those just added before the quotes.
            escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
            out += QLatin1String("url(\"") + escaped + QLatin1String("\")");
            break;
        }
        default:
            out += t.raw;
        }
    }
    return out;
}

std::vector<CssSelector> CssParser::parseSelectorList(const std::vector<CssToken> &t, size_t begin, size_t end)
{
    std::vector<CssSelector> selectors;
    size_t i = begin;
    while (true) {
        // One selector runs to the next top-level comma.
        size_t stop = i;
        // A comma inside brackets belongs to the selector, so ":not(a, b), p" is two selectors.
        while (stop < end && !t[stop].is(Kind::Comma)) {
            if (opensBlock(t[stop]))
                stop = skipBlock(t, stop, end);
            else
                ++stop;
        }
        CssSelector selector;
        bool pendingCombinator = false;
        size_t j = i;
        while (j < stop && t[j].is(Kind::Whitespace))
            ++j;
        size_t last = stop;
        while (last > j && t[last - 1].is(Kind::Whitespace))
            --last;
        // Adds a part and settles the combinator seen before it. The flag waits for a following
        // part because whitespace alone may be a combinator: in "a > b" the two spaces and the ">"
        // all set it, and it counts once, when "b" arrives.
        auto addPart = [&](CssSimpleSelector::Kind kind, const QString &name) {
            if (pendingCombinator && !selector.parts.empty())
                selector.hasCombinator = true;
            pendingCombinator = false;
            selector.parts.push_back({kind, name});
        };
        while (j < last) {
            const CssToken &tok = t[j];
            if (tok.is(Kind::Whitespace)) {
                pendingCombinator = true;
                ++j;
            } else if (tok.isDelim(QLatin1Char('>')) || tok.isDelim(QLatin1Char('+')) || tok.isDelim(QLatin1Char('~'))) {
                // A combinator with nothing before it is an error, and the empty result also
                // discards the selectors already read from this list.
                if (selector.parts.empty())
                    return {};
                pendingCombinator = true;
                ++j;
            } else if (tok.is(Kind::Ident) || tok.isDelim(QLatin1Char('*'))) {
                QString name = tok.value;
                ++j;
                // Namespace prefix "ns|name".
                if (j + 1 < last && t[j].isDelim(QLatin1Char('|'))
                    && (t[j + 1].is(Kind::Ident) || t[j + 1].isDelim(QLatin1Char('*')))) {
                    // The prefix stays in the name, so "svg|rect" is one element part called
                    // "svg|rect" and does not match plain "rect".
                    name += QLatin1Char('|') + t[j + 1].value;
                    j += 2;
                }
                addPart(CssSimpleSelector::Kind::Element, name);
            } else if (tok.isDelim(QLatin1Char('.'))) {
                // The name must follow the dot directly; whitespace is a token of its own, so ".
                // note" is rejected.
                if (j + 1 >= last || !t[j + 1].is(Kind::Ident))
                    return {};
                addPart(CssSimpleSelector::Kind::Class, t[j + 1].value);
                j += 2;
            } else if (tok.is(Kind::Hash)) {
                addPart(CssSimpleSelector::Kind::Id, tok.value);
                ++j;
            } else if (tok.is(Kind::LeftBracket)) {
                // Only the first identifier is kept as the name. Operator and value are dropped:
                // "[type=text]" becomes an attribute part called "type".
                const size_t after = skipBlock(t, j, last);
                QString name;
                for (size_t k = j + 1; k < after; ++k) {
                    if (t[k].is(Kind::Ident)) {
                        name = t[k].value;
                        break;
                    }
                }
                addPart(CssSimpleSelector::Kind::Attribute, name);
                j = after;
            } else if (tok.is(Kind::Colon)) {
                // Two colons make a pseudo-element, one a pseudo-class, so the old spelling
                // ":before" is stored as a class. CssSimpleSelector::isPseudo covers both for
                // callers that need no distinction.
                bool element = false;
                ++j;
                if (j < last && t[j].is(Kind::Colon)) {
                    element = true;
                    ++j;
                }
                if (j >= last)
                    return {};
                const CssToken &nameTok = t[j];
                if (nameTok.is(Kind::Ident)) {
                    addPart(element ? CssSimpleSelector::Kind::PseudoElement : CssSimpleSelector::Kind::PseudoClass,
                            nameTok.value);
                    ++j;
                } else if (nameTok.is(Kind::Function)) {
                    // ":not(...)" gets its own kind, so isPseudo is false for it. The arguments of
                    // functional pseudos are skipped and not stored.
                    const bool negation = !element && nameTok.value.compare(QLatin1String("not"), Qt::CaseInsensitive) == 0;
                    addPart(negation ? CssSimpleSelector::Kind::Negation
                                     : (element ? CssSimpleSelector::Kind::PseudoElement
                                                : CssSimpleSelector::Kind::PseudoClass),
                            nameTok.value);
                    j = skipBlock(t, j, last);
                } else {
                    return {};
                }
            } else {
                return {}; // anything else makes the whole selector list invalid
            }
        }
        selectors.push_back(std::move(selector));
        // `stop` is either a comma, with another selector to read after it, or the end of the
        // range.
        if (stop >= end)
            break;
        i = stop + 1;
    }
    return selectors;
}

CssStyleSheet CssParser::parse(const QString &text)
{
    Parser parser(CssTokenizer::tokenize(text));
    CssStyleSheet sheet;
    sheet.rules = parser.parseRuleList(0, parser.tokens().size());
    return sheet;
}
