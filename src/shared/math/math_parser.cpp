/*
 * Turns TeX math source into a MathList by recursive descent over one string. Lists read atoms,
 * and atoms hand commands, scripts and arguments back to code that reads nested lists. The methods
 * share the read position, the first error, the current alphabet and the token that stopped the
 * latest list. A list does not judge its own stop token: its caller checks the error first, then
 * reads the stop token before parsing further, since the next list overwrites it. A failed parse
 * yields an error message and an empty list.
 */
#include "shared/math/math_parser.h"

#include <QHash>
#include <QStringList>

namespace {

// ASCII only, so an accented or Greek letter ends a command name rather than extending it.
bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// Names accepted after \begin. The match is exact, and the chosen name travels on in the atom's
// `environment` field.
const QStringList &environments()
{
    static const QStringList names = {QStringLiteral("matrix"), QStringLiteral("pmatrix"), QStringLiteral("bmatrix"),
                                      QStringLiteral("vmatrix"), QStringLiteral("Vmatrix"), QStringLiteral("Bmatrix"),
                                      QStringLiteral("cases"), QStringLiteral("aligned")};
    return names;
}

} // namespace

MathParser::MathParser(const QString &tex)
    : _text(tex)
{
}

// Parses at depth 0, where end of input is the only valid stop. The other stops are closers or
// separators with no construct around them, so each gets its own message here.
MathParser::Result MathParser::parse(const QString &tex)
{
    MathParser parser(tex);
    Result result;
    result.list = parser.parseList(0);
    // After an error `_stop` may be left over from an inner list, so it is read only when no error
    // is set.
    if (parser._error.isEmpty()) {
        switch (parser._stop) {
        case Stop::end:
            break;
        case Stop::closeBrace:
            parser.fail(QStringLiteral("Unbalanced braces: unexpected \"}\""));
            break;
        case Stop::right:
            parser.fail(QStringLiteral("\\right without \\left"));
            break;
        case Stop::ampersand:
            parser.fail(QStringLiteral("\"&\" outside an environment"));
            break;
        case Stop::newline:
            parser.fail(QStringLiteral("\"\\\\\" outside an environment"));
            break;
        case Stop::endEnvironment:
            parser.fail(QStringLiteral("\\end without \\begin"));
            break;
        }
    }
    result.error = parser._error;
    // Atoms read before the error are dropped, so a caller gets no partial formula. Empty input
    // gives an empty list with no error.
    if (!result.error.isEmpty())
        result.list.clear();
    return result;
}

// Records an error and ends parsing without exceptions. Callers unwind by testing `_error` after a
// nested parse.
void MathParser::fail(const QString &error)
{
    // The first message wins: it comes from the innermost point of failure, and an outer level
    // reporting afterwards must not replace it.
    if (_error.isEmpty())
        _error = error;
    // Jumping to the end makes the loops that test atEnd() stop as well.
    _pos = int(_text.size());
}

void MathParser::skipSpaces()
{
    while (!atEnd() && _text.at(_pos).isSpace())
        ++_pos;
}

// Code points above U+FFFF become two QChars in `text`, so one symbol does not always mean a
// length of 1.
MathAtom MathParser::symbolAtom(char32_t codepoint, MathClass mathClass) const
{
    MathAtom atom;
    atom.kind = MathAtom::Kind::symbol;
    atom.mathClass = mathClass;
    atom.text = QString::fromUcs4(&codepoint, 1);
    return atom;
}

// Reads atoms until a stop token, the end of input or an error. The stop token is already consumed
// on return, and `_stop` tells the caller which it was.
MathList MathParser::parseList(int depth)
{
    MathList list;
    if (depth > maxDepth) {
        fail(QStringLiteral("Formula nested too deeply (more than %1 levels)").arg(maxDepth));
        return list;
    }
    // Clears the value left by an earlier list, for example closeBrace from a group that ended
    // normally.
    _stop = Stop::end;
    while (_error.isEmpty()) {
        // Spaces between atoms carry no meaning in math, and parseAtom needs a character to read
        // at `_pos`, so skipping comes before the end test.
        skipSpaces();
        if (atEnd()) {
            _stop = Stop::end;
            break;
        }
        if (!parseAtom(list, depth))
            break;
    }
    return list;
}

// Answers false when a stop token ends the list (`_stop` says which).
bool MathParser::parseAtom(MathList &list, int depth)
{
    const QChar c = _text.at(_pos);
    if (c == QLatin1Char('}')) {
        ++_pos;
        _stop = Stop::closeBrace;
        return false;
    }
    if (c == QLatin1Char('&')) {
        ++_pos;
        _stop = Stop::ampersand;
        return false;
    }
    if (c == QLatin1Char('{')) {
        ++_pos;
        MathAtom group;
        group.kind = MathAtom::Kind::group;
        // The inner list consumes its own "}", so only a different stop token is an error. Braces
        // do not hide a separator: "{a & b}" inside a matrix stops at "&" and fails.
        group.body = parseList(depth + 1);
        if (!_error.isEmpty())
            return false;
        if (_stop != Stop::closeBrace) {
            fail(_stop == Stop::end ? QStringLiteral("Unbalanced braces: missing \"}\"")
                                    : QStringLiteral("Unbalanced braces: missing \"}\" before %1")
                                          .arg(_stop == Stop::right ? QStringLiteral("\\right") : QStringLiteral("the end of the cell")));
            return false;
        }
        list.push_back(std::move(group));
        return true;
    }
    if (c == QLatin1Char('^') || c == QLatin1Char('_')) {
        ++_pos;
        parseScript(list, c == QLatin1Char('^'), depth);
        return _error.isEmpty();
    }
    if (c == QLatin1Char('\'')) {
        ++_pos;
        // The math font's prime sits high already, as a superscript would.
        list.push_back(symbolAtom(0x2032, MathClass::ord));
        return true;
    }
    if (c == QLatin1Char('\\')) {
        ++_pos;
        if (atEnd()) {
            fail(QStringLiteral("A formula cannot end with \"\\\""));
            return false;
        }
        // May be one of three list-ending commands, handled before the general ones. Only the name
        // is consumed: the delimiter after \right and the braces after \end are left for the
        // caller that opened the construct.
        const QString command = readCommandName();
        if (command == QLatin1String("\\")) {
            _stop = Stop::newline;
            return false;
        }
        if (command == QLatin1String("right")) {
            _stop = Stop::right;
            return false;
        }
        if (command == QLatin1String("end")) {
            _stop = Stop::endEnvironment;
            return false;
        }
        return parseCommand(list, command, depth);
    }
    if (c == QLatin1Char('~')) {
        ++_pos;
        MathAtom space;
        space.kind = MathAtom::Kind::space;
        space.amount = 6;
        list.push_back(space);
        return true;
    }
    // A character typed as it is (a surrogate pair counts as one).
    char32_t codepoint = c.unicode();
    // Steps over the high half here and the low half below. A lone surrogate falls through and is
    // taken as a single code unit.
    if (c.isHighSurrogate() && _pos + 1 < _text.size() && _text.at(_pos + 1).isLowSurrogate()) {
        codepoint = QChar::surrogateToUcs4(c, _text.at(_pos + 1));
        ++_pos;
    }
    ++_pos;
    // A typed hyphen becomes the minus sign and a typed asterisk the operator form. This precedes
    // the class lookup, so spacing follows the replaced character.
    if (codepoint == '-')
        codepoint = 0x2212;
    else if (codepoint == '*')
        codepoint = 0x2217;
    // The class comes from the plain code point, before the alphabet swaps it for a styled one.
    const MathClass mathClass = MathSymbols::classOf(codepoint);
    list.push_back(symbolAtom(MathSymbols::inAlphabet(codepoint, _alphabet), mathClass));
    return true;
}

// Expects `_pos` just after the backslash. Letters are taken as a run, anything else as a single
// character: "\alpha2" gives "alpha" and leaves "2", while "\,x" gives "," and leaves "x".
QString MathParser::readCommandName()
{
    if (atEnd())
        return {};
    const int start = _pos;
    if (!isLetter(_text.at(_pos))) {
        ++_pos;
        return _text.mid(start, 1);
    }
    while (!atEnd() && isLetter(_text.at(_pos)))
        ++_pos;
    return _text.mid(start, _pos - start);
}

// Attaches a script to the last atom in the list, so "x_a^b" and "x^b_a" both end as one atom with
// two scripts.
void MathParser::parseScript(MathList &list, bool superscript, int depth)
{
    // With nothing to attach to, or only a space, an empty atom becomes the base: "^2x" gives an
    // empty atom raised to 2, then x.
    if (list.empty() || list.back().kind == MathAtom::Kind::space)
        list.push_back(MathAtom{});
    MathAtom &base = list.back();
    if (superscript ? base.hasSup : base.hasSub) {
        fail(superscript ? QStringLiteral("Double superscript") : QStringLiteral("Double subscript"));
        return;
    }
    MathList script = parseArgument(superscript ? QStringLiteral("^") : QStringLiteral("_"), depth + 1);
    if (!_error.isEmpty())
        return;
    // parseArgument may have grown the list: take the base again.
    MathAtom &target = list.back();
    if (superscript) {
        target.hasSup = true;
        target.sup = std::move(script);
    } else {
        target.hasSub = true;
        target.sub = std::move(script);
    }
}

// Reads one argument, either a braced list or a single token, and returns its atoms without a
// group around them. With callers passing depth + 1 and the braced case adding another, a braced
// argument uses two nesting levels where a plain group uses one.
MathList MathParser::parseArgument(const QString &command, int depth)
{
    MathList out;
    // Unbraced chains such as "\sqrt\sqrt\sqrt x" recurse through here without entering parseList,
    // so its depth check alone would not bound them.
    if (depth > maxDepth) {
        fail(QStringLiteral("Formula nested too deeply (more than %1 levels)").arg(maxDepth));
        return out;
    }
    skipSpaces();
    // For messages only: "^" and "_" are shown as typed, while "frac" is shown as "\frac".
    const QString name = command.size() == 1 && !isLetter(command.at(0)) ? command : QStringLiteral("\\") + command;
    if (atEnd() || _text.at(_pos) == QLatin1Char('}') || _text.at(_pos) == QLatin1Char('&')) {
        fail(QStringLiteral("Missing argument for %1").arg(name));
        return out;
    }
    if (_text.at(_pos) == QLatin1Char('{')) {
        ++_pos;
        out = parseList(depth + 1);
        if (!_error.isEmpty())
            return {};
        if (_stop != Stop::closeBrace) {
            fail(QStringLiteral("Unbalanced braces: missing \"}\" after %1").arg(name));
            return {};
        }
        return out;
    }
    if (_text.at(_pos) == QLatin1Char('^') || _text.at(_pos) == QLatin1Char('_')) {
        fail(QStringLiteral("Missing argument for %1").arg(name));
        return out;
    }
    // One token: a character or a command with its own arguments.
    const int before = _pos;
    // One atom is taken, so "x^12" raises only the 1 and "\frac12" is 1 over 2. A false result
    // without an error means a list-ending command, such as \right, stood where the argument
    // should be.
    if (!parseAtom(out, depth + 1) && _error.isEmpty()) {
        _pos = before;
        fail(QStringLiteral("Missing argument for %1").arg(name));
    }
    return out;
}

// Reads a braced argument as plain characters, keeping its spaces. Inner braces must balance but
// are dropped, and the listed escapes lose their backslash: "{a\%b {c}}" gives "a%b c". Returns
// nullopt only after fail().
std::optional<QString> MathParser::parseBraceText(const QString &command)
{
    skipSpaces();
    if (atEnd() || _text.at(_pos) != QLatin1Char('{')) {
        fail(QStringLiteral("Missing argument for \\%1").arg(command));
        return std::nullopt;
    }
    ++_pos;
    QString out;
    int level = 1;
    while (!atEnd()) {
        const QChar c = _text.at(_pos++);
        if (c == QLatin1Char('\\') && !atEnd()) {
            const QChar next = _text.at(_pos);
            if (QStringLiteral("{}$%&#_ ").contains(next)) {
                out.append(next);
                ++_pos;
                continue;
            }
            out.append(c);
            continue;
        }
        if (c == QLatin1Char('{')) {
            if (++level > maxDepth) {
                fail(QStringLiteral("Formula nested too deeply (more than %1 levels)").arg(maxDepth));
                return std::nullopt;
            }
            continue;
        }
        if (c == QLatin1Char('}')) {
            if (--level == 0)
                return out;
            continue;
        }
        out.append(c);
    }
    fail(QStringLiteral("Unbalanced braces: missing \"}\" after \\%1").arg(command));
    return std::nullopt;
}

// Returns the token as written, backslash included, because that is the form the delimiter lookup
// receives: "(" stays "(" and "\{" stays "\{". An empty result means the input ended.
QString MathParser::readDelimiterToken()
{
    skipSpaces();
    if (atEnd())
        return {};
    if (_text.at(_pos) == QLatin1Char('\\')) {
        ++_pos;
        return QStringLiteral("\\") + readCommandName();
    }
    return _text.mid(_pos++, 1);
}

// Expects the name already consumed and appends at most one atom. False means an error is set,
// since list-ending commands were filtered out by parseAtom.
bool MathParser::parseCommand(MathList &list, const QString &command, int depth)
{
    using Alphabet = MathSymbols::Alphabet;

    // Tables are consulted before the names spelled out below, so an entry there takes precedence.
    // These symbols bypass the current alphabet, unlike typed characters.
    if (const auto symbol = MathSymbols::symbol(command)) {
        list.push_back(symbolAtom(symbol->codepoint, symbol->mathClass));
        return true;
    }
    if (const auto op = MathSymbols::bigOperator(command)) {
        MathAtom atom;
        atom.kind = MathAtom::Kind::bigOperator;
        atom.mathClass = MathClass::op;
        atom.text = op->text;
        atom.operatorName = op->isName;
        atom.limits = op->limits;
        list.push_back(std::move(atom));
        return true;
    }
    // Changes the operator already in the list instead of adding an atom. Scripts live on that
    // same atom, so "\sum_a\limits" works as well as "\sum\limits_a".
    if (command == QLatin1String("limits") || command == QLatin1String("nolimits")) {
        if (list.empty() || list.back().kind != MathAtom::Kind::bigOperator) {
            fail(QStringLiteral("\\%1 is allowed only after an operator").arg(command));
            return false;
        }
        list.back().limits = command == QLatin1String("limits");
        return true;
    }
    if (const auto accent = MathSymbols::accent(command)) {
        MathAtom atom;
        atom.kind = MathAtom::Kind::accent;
        atom.text = QString::fromUcs4(&*accent, 1);
        atom.stretchy = command.startsWith(QLatin1String("wide"));
        atom.body = parseArgument(command, depth + 1);
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(atom));
        return true;
    }
    if (command == QLatin1String("frac") || command == QLatin1String("dfrac") || command == QLatin1String("tfrac")
        || command == QLatin1String("binom") || command == QLatin1String("dbinom") || command == QLatin1String("tbinom")) {
        MathAtom atom;
        atom.kind = MathAtom::Kind::fraction;
        atom.binom = command.endsWith(QLatin1String("binom"));
        // The prefix picks the style: "dfrac" gives 1, "tfrac" gives 2, and plain "frac" or
        // "binom" gives 0.
        atom.fractionStyle = command.startsWith(QLatin1Char('d')) ? 1 : command.startsWith(QLatin1Char('t')) ? 2 : 0;
        atom.mathClass = atom.binom ? MathClass::inner : MathClass::ord;
        // Source order matters: the first argument, the numerator or upper entry, goes to `body`
        // and the next to `second`.
        atom.body = parseArgument(command, depth + 1);
        if (!_error.isEmpty())
            return false;
        atom.second = parseArgument(command, depth + 1);
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(atom));
        return true;
    }
    if (command == QLatin1String("sqrt")) {
        MathAtom atom;
        atom.kind = MathAtom::Kind::radical;
        skipSpaces();
        if (!atEnd() && _text.at(_pos) == QLatin1Char('[')) {
            // The degree runs to the "]" at brace level 0.
            const int start = ++_pos;
            // Brackets inside braces do not close the degree: in "\sqrt[{a]b}]{x}" the degree is
            // "{a]b}".
            int level = 0;
            while (!atEnd() && !(level == 0 && _text.at(_pos) == QLatin1Char(']'))) {
                if (_text.at(_pos) == QLatin1Char('{'))
                    ++level;
                else if (_text.at(_pos) == QLatin1Char('}'))
                    --level;
                ++_pos;
            }
            if (atEnd()) {
                fail(QStringLiteral("Missing \"]\" after \\sqrt["));
                return false;
            }
            const QString degree = _text.mid(start, _pos - start);
            ++_pos;
            // "]" is an ordinary character to parseList, so the degree is cut out and given its
            // own parser. Passing the depth on keeps the nesting limit in force, and the inner
            // error must be copied out because that parser has separate state.
            MathParser inner(degree);
            atom.second = inner.parseList(depth + 1);
            if (inner._error.isEmpty() && inner._stop != Stop::end)
                inner.fail(QStringLiteral("Unbalanced braces in the degree of \\sqrt"));
            if (!inner._error.isEmpty()) {
                fail(inner._error);
                return false;
            }
            atom.hasIndex = true;
        }
        atom.body = parseArgument(command, depth + 1);
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(atom));
        return true;
    }
    if (command == QLatin1String("overline") || command == QLatin1String("underline")) {
        MathAtom atom;
        atom.kind = command == QLatin1String("overline") ? MathAtom::Kind::overline : MathAtom::Kind::underline;
        atom.body = parseArgument(command, depth + 1);
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(atom));
        return true;
    }
    // Amounts are TeX math units, 18 to the em: \quad is 1 em, \enspace half an em, and \! moves
    // back by 3.
    static const QHash<QString, qreal> spaces = {
        {QStringLiteral(","), 3}, {QStringLiteral(":"), 4}, {QStringLiteral(">"), 4}, {QStringLiteral(";"), 5},
        {QStringLiteral("!"), -3}, {QStringLiteral("quad"), 18}, {QStringLiteral("qquad"), 36},
        {QStringLiteral(" "), 6}, {QStringLiteral("thinspace"), 3}, {QStringLiteral("enspace"), 9},
    };
    if (const auto it = spaces.constFind(command); it != spaces.constEnd()) {
        MathAtom atom;
        atom.kind = MathAtom::Kind::space;
        atom.amount = *it;
        list.push_back(atom);
        return true;
    }
    if (command == QLatin1String("text") || command == QLatin1String("textrm") || command == QLatin1String("mbox")) {
        const auto text = parseBraceText(command);
        if (!text)
            return false;
        MathAtom atom;
        atom.kind = MathAtom::Kind::text;
        atom.text = *text;
        list.push_back(std::move(atom));
        return true;
    }
    if (command == QLatin1String("operatorname")) {
        const auto text = parseBraceText(command);
        if (!text)
            return false;
        MathAtom atom;
        atom.kind = MathAtom::Kind::bigOperator;
        atom.mathClass = MathClass::op;
        atom.operatorName = true;
        // Trims the ends and collapses runs of whitespace, unlike \text, which keeps its spaces.
        // The bigOperator kind lets \limits follow the name.
        atom.text = text->simplified();
        list.push_back(std::move(atom));
        return true;
    }
    static const QHash<QString, Alphabet> alphabets = {
        {QStringLiteral("mathrm"), Alphabet::roman}, {QStringLiteral("mathbf"), Alphabet::bold},
        {QStringLiteral("mathit"), Alphabet::italic}, {QStringLiteral("mathbb"), Alphabet::blackboard},
        {QStringLiteral("mathcal"), Alphabet::calligraphic},
    };
    if (const auto it = alphabets.constFind(command); it != alphabets.constEnd()) {
        // The alphabet applies to characters as they are read, so it is set before the argument
        // and put back right after, even on error. In "\mathbf{x\mathrm{y}z}" only y is roman, and
        // z is bold again.
        const Alphabet saved = _alphabet;
        _alphabet = *it;
        MathAtom group;
        group.kind = MathAtom::Kind::group;
        group.body = parseArgument(command, depth + 1);
        _alphabet = saved;
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(group));
        return true;
    }
    if (command == QLatin1String("left")) {
        const QString leftToken = readDelimiterToken();
        const auto left = MathSymbols::delimiter(leftToken);
        if (!left) {
            fail(leftToken.isEmpty() ? QStringLiteral("Missing delimiter after \\left")
                                     : QStringLiteral("Unknown delimiter %1 after \\left").arg(leftToken));
            return false;
        }
        MathAtom atom;
        atom.kind = MathAtom::Kind::leftRight;
        atom.mathClass = MathClass::inner;
        // A code point of 0 is a known delimiter that draws nothing, stored as an empty string.
        // That differs from an empty optional, which was rejected above as unknown.
        atom.text = *left ? QString::fromUcs4(&*left, 1) : QString();
        // Nested pairs consume their own \right during recursion, so the one that stops this list
        // belongs to this \left.
        atom.body = parseList(depth + 1);
        if (!_error.isEmpty())
            return false;
        if (_stop != Stop::right) {
            fail(_stop == Stop::closeBrace ? QStringLiteral("\\left without \\right before \"}\"")
                                           : QStringLiteral("\\left without \\right"));
            return false;
        }
        const QString rightToken = readDelimiterToken();
        const auto right = MathSymbols::delimiter(rightToken);
        if (!right) {
            fail(rightToken.isEmpty() ? QStringLiteral("Missing delimiter after \\right")
                                      : QStringLiteral("Unknown delimiter %1 after \\right").arg(rightToken));
            return false;
        }
        atom.text2 = *right ? QString::fromUcs4(&*right, 1) : QString();
        list.push_back(std::move(atom));
        return true;
    }
    if (command == QLatin1String("begin")) {
        const auto name = parseBraceText(command);
        if (!name)
            return false;
        if (!environments().contains(*name)) {
            fail(QStringLiteral("Unknown environment %1").arg(*name));
            return false;
        }
        MathAtom atom = parseEnvironment(*name, depth + 1);
        if (!_error.isEmpty())
            return false;
        list.push_back(std::move(atom));
        return true;
    }
    fail(QStringLiteral("Unknown command \\%1").arg(command));
    return false;
}

MathAtom MathParser::parseEnvironment(const QString &name, int depth)
{
    MathAtom atom;
    atom.kind = MathAtom::Kind::array;
    atom.mathClass = MathClass::inner;
    atom.environment = name;
    std::vector<MathList> row;
    while (_error.isEmpty()) {
        MathList cell = parseList(depth + 1);
        if (!_error.isEmpty())
            break;
        row.push_back(std::move(cell));
        if (_stop == Stop::ampersand)
            continue;
        if (_stop == Stop::newline) {
            atom.rows.push_back(std::move(row));
            // Gives the moved-from vector a known empty state before the next row uses it.
            row.clear();
            continue;
        }
        if (_stop == Stop::endEnvironment) {
            // parseList consumed only "\end", so the braced name is still to be read and must
            // equal the opening one.
            const auto endName = parseBraceText(QStringLiteral("end"));
            if (!endName)
                break;
            if (*endName != name) {
                fail(QStringLiteral("\\begin{%1} ended by \\end{%2}").arg(name, *endName));
                break;
            }
            // A trailing "\\" leaves an empty last row: drop it.
            if (!(row.size() == 1 && row.front().empty() && !atom.rows.empty()))
                atom.rows.push_back(std::move(row));
            return atom;
        }
        // Remaining stops are end of input, "}" and \right. Setting the error also ends the loop.
        fail(_stop == Stop::end ? QStringLiteral("Missing \\end{%1}").arg(name)
                                : _stop == Stop::closeBrace ? QStringLiteral("Unbalanced braces: unexpected \"}\" in %1").arg(name)
                                                            : QStringLiteral("\\right without \\left in %1").arg(name));
    }
    return atom;
}
