/*
 * Turns TeX command names, delimiter tokens and single characters into Unicode code points and
 * math classes. Four of the lookups read a hash that is built on first use and never changed
 * afterwards; an unknown name gives nullopt, which leaves the reaction to the caller. The other
 * two, classOf() and inAlphabet(), are switches over a code point and have an answer for every
 * input. Commands such as \langle appear in both the symbol and the delimiter table with the same
 * code point, so the two have to be changed together.
 */
#include "shared/math/math_symbols.h"

#include <QHash>

namespace {

using Symbol = MathSymbols::Symbol;

// Built by the lambda on the first call; C++ makes the initialisation of a function-local static
// thread-safe, and later calls only read it. Callers get a reference to the same hash each time,
// which is what lets symbol() compare an iterator from one call with the end from another.
const QHash<QString, Symbol> &symbolTable()
{
    static const QHash<QString, Symbol> table = [] {
        QHash<QString, Symbol> t;
        // insert() replaces an existing entry, so when a name is listed twice the later class
        // wins. The rel list contains colon, and the separate insert after the lists turns it into
        // punct; moved above the rel list, that insert would be undone. Names are stored without
        // the backslash, so the key { stands for the command \{.
        auto add = [&t](MathClass mathClass, std::initializer_list<std::pair<const char *, char32_t>> entries) {
            for (const auto &[name, codepoint] : entries)
                t.insert(QString::fromLatin1(name), Symbol{codepoint, mathClass});
        };
        // Lower-case Greek in math italic, upper-case upright, as TeX sets them.
        add(MathClass::ord, {
            {"alpha", 0x1D6FC}, {"beta", 0x1D6FD}, {"gamma", 0x1D6FE}, {"delta", 0x1D6FF},
            {"varepsilon", 0x1D700}, {"zeta", 0x1D701}, {"eta", 0x1D702}, {"theta", 0x1D703},
            {"iota", 0x1D704}, {"kappa", 0x1D705}, {"lambda", 0x1D706}, {"mu", 0x1D707},
            {"nu", 0x1D708}, {"xi", 0x1D709}, {"omicron", 0x1D70A}, {"pi", 0x1D70B}, {"rho", 0x1D70C},
            {"varsigma", 0x1D70D}, {"sigma", 0x1D70E}, {"tau", 0x1D70F}, {"upsilon", 0x1D710},
            {"varphi", 0x1D711}, {"chi", 0x1D712}, {"psi", 0x1D713}, {"omega", 0x1D714},
            {"epsilon", 0x1D716}, {"vartheta", 0x1D717}, {"varkappa", 0x1D718}, {"phi", 0x1D719},
            {"varrho", 0x1D71A}, {"varpi", 0x1D71B},
            {"Gamma", 0x0393}, {"Delta", 0x0394}, {"Theta", 0x0398}, {"Lambda", 0x039B},
            {"Xi", 0x039E}, {"Pi", 0x03A0}, {"Sigma", 0x03A3}, {"Upsilon", 0x03A5},
            {"Phi", 0x03A6}, {"Psi", 0x03A8}, {"Omega", 0x03A9},
            {"infty", 0x221E}, {"partial", 0x1D715}, {"nabla", 0x2207}, {"forall", 0x2200},
            {"exists", 0x2203}, {"nexists", 0x2204}, {"neg", 0x00AC}, {"lnot", 0x00AC},
            {"emptyset", 0x2205}, {"varnothing", 0x2205}, {"hbar", 0x210F}, {"ell", 0x2113},
            {"prime", 0x2032}, {"angle", 0x2220}, {"triangle", 0x25B3}, {"dots", 0x2026},
            {"ldots", 0x2026}, {"vdots", 0x22EE}, {"ddots", 0x22F1}, {"aleph", 0x2135},
            {"Re", 0x211C}, {"Im", 0x2111}, {"top", 0x22A4}, {"bot", 0x22A5}, {"wp", 0x2118},
            {"degree", 0x00B0}, {"checkmark", 0x2713}, {"square", 0x25A1}, {"Box", 0x25A1},
            {"backslash", 0x005C}, {"|", 0x2016}, {"%", '%'}, {"$", '$'}, {"#", '#'},
            {"&", '&'}, {"_", '_'}, {"surd", 0x221A}, {"clubsuit", 0x2663}, {"heartsuit", 0x2661},
            {"spadesuit", 0x2660}, {"diamondsuit", 0x2662}, {"flat", 0x266D}, {"sharp", 0x266F},
        });
        // Only cdots is inner; dots, ldots, vdots and ddots are ord in the list above, so similar
        // glyphs can carry different classes.
        add(MathClass::inner, {{"cdots", 0x22EF}});
        // Aliases are separate entries with one code point: land and wedge both give U+2227, lor
        // and vee both U+2228. A change to one spelling has to be made to the other as well.
        add(MathClass::bin, {
            {"pm", 0x00B1}, {"mp", 0x2213}, {"times", 0x00D7}, {"div", 0x00F7}, {"cdot", 0x22C5},
            {"ast", 0x2217}, {"star", 0x22C6}, {"circ", 0x2218}, {"bullet", 0x2219}, {"cap", 0x2229},
            {"cup", 0x222A}, {"setminus", 0x2216}, {"wedge", 0x2227}, {"land", 0x2227}, {"vee", 0x2228},
            {"lor", 0x2228}, {"oplus", 0x2295}, {"ominus", 0x2296}, {"otimes", 0x2297}, {"oslash", 0x2298},
            {"odot", 0x2299}, {"sqcup", 0x2294}, {"sqcap", 0x2293}, {"uplus", 0x228E}, {"amalg", 0x2A3F},
            {"dagger", 0x2020}, {"ddagger", 0x2021}, {"wr", 0x2240},
        });
        // Arrows are relations too. Short and long forms stay distinct: Rightarrow is U+21D2,
        // while implies and Longrightarrow are both U+27F9.
        add(MathClass::rel, {
            {"leq", 0x2264}, {"le", 0x2264}, {"geq", 0x2265}, {"ge", 0x2265}, {"neq", 0x2260},
            {"ne", 0x2260}, {"approx", 0x2248}, {"equiv", 0x2261}, {"sim", 0x223C}, {"simeq", 0x2243},
            {"cong", 0x2245}, {"propto", 0x221D}, {"ll", 0x226A}, {"gg", 0x226B}, {"subset", 0x2282},
            {"supset", 0x2283}, {"subseteq", 0x2286}, {"supseteq", 0x2287}, {"subsetneq", 0x228A},
            {"supsetneq", 0x228B}, {"in", 0x2208}, {"notin", 0x2209}, {"ni", 0x220B}, {"perp", 0x27C2},
            {"parallel", 0x2225}, {"mid", 0x2223}, {"nmid", 0x2224}, {"models", 0x22A8}, {"vdash", 0x22A2},
            {"dashv", 0x22A3}, {"prec", 0x227A}, {"succ", 0x227B}, {"preceq", 0x2AAF}, {"succeq", 0x2AB0},
            {"doteq", 0x2250}, {"asymp", 0x224D}, {"leqslant", 0x2A7D}, {"geqslant", 0x2A7E},
            {"lesssim", 0x2272}, {"gtrsim", 0x2273}, {"coloneqq", 0x2254}, {"triangleq", 0x225C},
            {"to", 0x2192}, {"rightarrow", 0x2192}, {"leftarrow", 0x2190}, {"gets", 0x2190},
            {"leftrightarrow", 0x2194}, {"Rightarrow", 0x21D2}, {"Leftarrow", 0x21D0},
            {"Leftrightarrow", 0x21D4}, {"iff", 0x27FA}, {"implies", 0x27F9}, {"impliedby", 0x27F8},
            {"mapsto", 0x21A6}, {"longmapsto", 0x27FC}, {"longrightarrow", 0x27F6}, {"longleftarrow", 0x27F5},
            {"longleftrightarrow", 0x27F7}, {"Longrightarrow", 0x27F9}, {"Longleftarrow", 0x27F8},
            {"Longleftrightarrow", 0x27FA}, {"uparrow", 0x2191}, {"downarrow", 0x2193},
            {"updownarrow", 0x2195}, {"Uparrow", 0x21D1}, {"Downarrow", 0x21D3}, {"Updownarrow", 0x21D5},
            {"nearrow", 0x2197}, {"searrow", 0x2198}, {"swarrow", 0x2199}, {"nwarrow", 0x2196},
            {"hookrightarrow", 0x21AA}, {"hookleftarrow", 0x21A9}, {"rightleftharpoons", 0x21CC},
            {"leftrightharpoons", 0x21CB}, {"rightharpoonup", 0x21C0}, {"leftharpoonup", 0x21BC},
            {"colon", ':'},
        });
        // The class comes from the command, not from the glyph: lvert here and rvert in the close
        // list give the same '|', yet one opens and the other closes. classOf() sees just the
        // character and answers ord for it.
        add(MathClass::open, {
            {"{", '{'}, {"lbrace", '{'}, {"langle", 0x27E8}, {"lfloor", 0x230A}, {"lceil", 0x2308},
            {"lvert", '|'}, {"lVert", 0x2016}, {"lbrack", '['},
        });
        add(MathClass::close, {
            {"}", '}'}, {"rbrace", '}'}, {"rangle", 0x27E9}, {"rfloor", 0x230B}, {"rceil", 0x2309},
            {"rvert", '|'}, {"rVert", 0x2016}, {"rbrack", ']'},
        });
        // \colon is punctuation in TeX, not a relation.
        t.insert(QStringLiteral("colon"), Symbol{':', MathClass::punct});
        return t;
    }();
    return table;
}

} // namespace

// Case matters: delta is U+1D6FF and Delta U+0394. The entry is copied into the optional, so the
// caller holds no reference into the table.
std::optional<MathSymbols::Symbol> MathSymbols::symbol(const QString &command)
{
    const auto it = symbolTable().constFind(command);
    return it == symbolTable().constEnd() ? std::nullopt : std::optional<Symbol>(*it);
}

// One hash serves two kinds of entry: glyph operators, whose text is a single character, and named
// functions, whose text is spelled out. The limits flag is independent of that: sum and lim have
// it, int and sin do not.
std::optional<MathSymbols::Operator> MathSymbols::bigOperator(const QString &command)
{
    static const QHash<QString, Operator> table = [] {
        QHash<QString, Operator> t;
        // The length of 1 is needed because codepoint is a lone value with no terminator; without
        // it fromUcs4 would read on past the variable.
        auto glyph = [&t](const char *name, char32_t codepoint, bool limits) {
            t.insert(QString::fromLatin1(name), Operator{QString::fromUcs4(&codepoint, 1), false, limits});
        };
        glyph("sum", 0x2211, true);
        glyph("prod", 0x220F, true);
        glyph("coprod", 0x2210, true);
        glyph("bigcup", 0x22C3, true);
        glyph("bigcap", 0x22C2, true);
        glyph("bigoplus", 0x2A01, true);
        glyph("bigotimes", 0x2A02, true);
        glyph("bigodot", 0x2A00, true);
        glyph("bigvee", 0x22C1, true);
        glyph("bigwedge", 0x22C0, true);
        glyph("bigsqcup", 0x2A06, true);
        // Integrals keep their limits beside them, as TeX sets them.
        glyph("int", 0x222B, false);
        glyph("iint", 0x222C, false);
        glyph("iiint", 0x222D, false);
        glyph("oint", 0x222E, false);
        for (const char *name : {"lim", "max", "min", "sup", "inf", "limsup", "liminf", "det", "gcd", "Pr", "argmax", "argmin"})
            t.insert(QString::fromLatin1(name), Operator{QString::fromLatin1(name), true, true});
        for (const char *name : {"sin", "cos", "tan", "cot", "sec", "csc", "arcsin", "arccos", "arctan", "sinh",
                                 "cosh", "tanh", "coth", "log", "ln", "lg", "exp", "arg", "dim", "ker", "hom", "deg"})
            t.insert(QString::fromLatin1(name), Operator{QString::fromLatin1(name), true, false});
        // Overwrites just the text of entries inserted by the first loop, so isName and limits
        // stay true. Placed before that loop, these lines would create the entries through
        // operator[] and the loop's insert would then replace the spaced text.
        t[QStringLiteral("limsup")].text = QStringLiteral("lim sup");
        t[QStringLiteral("liminf")].text = QStringLiteral("lim inf");
        t[QStringLiteral("argmax")].text = QStringLiteral("arg max");
        t[QStringLiteral("argmin")].text = QStringLiteral("arg min");
        return t;
    }();
    const auto it = table.constFind(command);
    return it == table.constEnd() ? std::nullopt : std::optional<Operator>(*it);
}

// hat and widehat share U+0302, and tilde and widetilde share U+0303, so the result does not tell
// the wide form from the narrow one.
std::optional<char32_t> MathSymbols::accent(const QString &command)
{
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("hat"), 0x0302}, {QStringLiteral("widehat"), 0x0302}, {QStringLiteral("bar"), 0x0304},
        {QStringLiteral("vec"), 0x20D7}, {QStringLiteral("dot"), 0x0307}, {QStringLiteral("ddot"), 0x0308},
        {QStringLiteral("tilde"), 0x0303}, {QStringLiteral("widetilde"), 0x0303}, {QStringLiteral("check"), 0x030C},
        {QStringLiteral("breve"), 0x0306}, {QStringLiteral("acute"), 0x0301}, {QStringLiteral("grave"), 0x0300},
    };
    const auto it = table.constFind(command);
    return it == table.constEnd() ? std::nullopt : std::optional<char32_t>(*it);
}

// Unlike in symbol(), command keys keep their backslash here, because it separates a typed
// character from a command: "|" is the single bar, "\|" the double bar U+2016. A bare brace is no
// key, since braces group in TeX. The token "." gives an optional that holds 0, so test
// has_value() and not the character.
std::optional<char32_t> MathSymbols::delimiter(const QString &token)
{
    static const QHash<QString, char32_t> table = {
        {QStringLiteral("("), '('}, {QStringLiteral(")"), ')'}, {QStringLiteral("["), '['},
        {QStringLiteral("]"), ']'}, {QStringLiteral("\\{"), '{'}, {QStringLiteral("\\}"), '}'},
        {QStringLiteral("\\lbrace"), '{'}, {QStringLiteral("\\rbrace"), '}'}, {QStringLiteral("|"), '|'},
        {QStringLiteral("\\|"), 0x2016}, {QStringLiteral("\\vert"), '|'}, {QStringLiteral("\\Vert"), 0x2016},
        {QStringLiteral("\\lvert"), '|'}, {QStringLiteral("\\rvert"), '|'}, {QStringLiteral("\\lVert"), 0x2016},
        {QStringLiteral("\\rVert"), 0x2016}, {QStringLiteral("\\langle"), 0x27E8},
        {QStringLiteral("\\rangle"), 0x27E9}, {QStringLiteral("\\lfloor"), 0x230A},
        {QStringLiteral("\\rfloor"), 0x230B}, {QStringLiteral("\\lceil"), 0x2308},
        {QStringLiteral("\\rceil"), 0x2309}, {QStringLiteral("/"), '/'}, {QStringLiteral("."), 0},
        {QStringLiteral("\\lbrack"), '['}, {QStringLiteral("\\rbrack"), ']'},
    };
    const auto it = table.constFind(token);
    return it == table.constEnd() ? std::nullopt : std::optional<char32_t>(*it);
}

// Characters without a case of their own, such as letters, digits, '/' and '|', are ord. A typed
// ':' is a relation, whereas the command \colon is punctuation in the symbol table.
MathClass MathSymbols::classOf(char32_t c)
{
    switch (c) {
    case '+': case '-': case '*': case 0x2212: case 0x00B1: case 0x00D7: case 0x00F7: case 0x22C5:
    case 0x2217: case 0x2218: case 0x2219: case 0x2229: case 0x222A: case 0x2227: case 0x2228:
    case 0x2295: case 0x2297:
        return MathClass::bin;
    case '=': case '<': case '>': case ':': case 0x2264: case 0x2265: case 0x2260: case 0x2248:
    case 0x2261: case 0x223C: case 0x2192: case 0x2190: case 0x21D2: case 0x21D4: case 0x2208:
    case 0x2209: case 0x2282: case 0x2283: case 0x2286: case 0x2287: case 0x221D: case 0x2194:
        return MathClass::rel;
    case '(': case '[': case '{': case 0x27E8:
        return MathClass::open;
    // '!' and '?' count as closing, as in TeX, because they belong to what stands before them, as
    // in n!.
    case ')': case ']': case '}': case '!': case '?': case 0x27E9:
        return MathClass::close;
    case ',': case ';':
        return MathClass::punct;
    case 0x2211: case 0x220F: case 0x222B: case 0x222E:
        return MathClass::op;
    default:
        return MathClass::ord;
    }
}

// A styled alphabet is a run of consecutive code points, so a letter is its offset from 'A' or 'a'
// added to the start of the run: bold 'C' is 0x1D400 + 2 = 0x1D402. Some runs have gaps where
// Unicode keeps the letter elsewhere, and those letters are picked out first. The letter tests
// admit ASCII alone, so a character that is already styled comes back unchanged.
char32_t MathSymbols::inAlphabet(char32_t c, Alphabet alphabet)
{
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    switch (alphabet) {
    case Alphabet::normal:
    case Alphabet::italic:
        // The italic run has its gap at 'h': 0x1D44E + 7 = 0x1D455 is unassigned, and U+210E is
        // the italic h. This test must stay ahead of the lower-case one, which would otherwise
        // take it.
        if (c == 'h')
            return 0x210E;
        if (upper)
            return 0x1D434 + (c - 'A');
        if (lower)
            return 0x1D44E + (c - 'a');
        // Typed Greek reaches the same code points as the commands: U+03C0 has offset 0xF, giving
        // 0x1D70B, the value symbolTable() holds for pi. Capital Greek lies outside the range and
        // stays upright.
        if (alphabet == Alphabet::italic && c >= 0x3B1 && c <= 0x3C9)
            return 0x1D6FC + (c - 0x3B1);
        if (c >= 0x3B1 && c <= 0x3C9)
            return 0x1D6FC + (c - 0x3B1);
        return c;
    case Alphabet::roman:
        return c;
    case Alphabet::bold:
        if (upper)
            return 0x1D400 + (c - 'A');
        if (lower)
            return 0x1D41A + (c - 'a');
        // Bold and blackboard have digit runs of their own: bold '7' is 0x1D7CE + 7 = 0x1D7D5. The
        // other alphabets return digits as they came.
        if (digit)
            return 0x1D7CE + (c - '0');
        return c;
    case Alphabet::blackboard:
        if (upper) {
            // These capitals sit in the Letterlike Symbols block. For 'R' the sum 0x1D538 + 17 =
            // 0x1D549 is unassigned, so U+211D is returned instead.
            switch (c) {
            case 'C': return 0x2102;
            case 'H': return 0x210D;
            case 'N': return 0x2115;
            case 'P': return 0x2119;
            case 'Q': return 0x211A;
            case 'R': return 0x211D;
            case 'Z': return 0x2124;
            default: return 0x1D538 + (c - 'A');
            }
        }
        if (lower)
            return 0x1D552 + (c - 'a');
        if (digit)
            return 0x1D7D8 + (c - '0');
        return c;
    case Alphabet::calligraphic:
        if (upper) {
            // The script capitals have more gaps than the double-struck ones: 'B' would land on
            // the unassigned 0x1D49C + 1 = 0x1D49D.
            switch (c) {
            case 'B': return 0x212C;
            case 'E': return 0x2130;
            case 'F': return 0x2131;
            case 'H': return 0x210B;
            case 'I': return 0x2110;
            case 'L': return 0x2112;
            case 'M': return 0x2133;
            case 'R': return 0x211B;
            default: return 0x1D49C + (c - 'A');
            }
        }
        if (lower) {
            // The same holds for three small letters; 'e' would give 0x1D4B6 + 4 = 0x1D4BA, which
            // is unassigned.
            switch (c) {
            case 'e': return 0x212F;
            case 'g': return 0x210A;
            case 'o': return 0x2134;
            default: return 0x1D4B6 + (c - 'a');
            }
        }
        return c;
    }
    // Each enumerator returns inside the switch, so only a value outside the enum gets here.
    return c;
}
