/*
 * Cuts incoming text into lines and turns each into block tokens. `feed` keeps an unfinished line
 * in `_buffer` until its line feed arrives; `complete` classifies what is left. `_classify`
 * handles lines inside a fence and sends others to `_classifyOutsideFence`, where the first
 * matching rule wins, so the order of the rules decides between readings. The fence members carry
 * over from line to line, which is why lines must come in order. One line may give several tokens,
 * such as a quote marker followed by the tokens of its remainder.
 */
#include "streamdown/tokenizer.h"

namespace {

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

QString rightTrimmed(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

QString leftTrimmed(const QString &text)
{
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    return text.mid(start);
}

// Removes a closing sequence of hashes ("\s+#+\s*$") from a heading text.
QString withoutClosingHashes(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    qsizetype hashes = end;
    while (hashes > 0 && text.at(hashes - 1) == QLatin1Char('#'))
        --hashes;
    if (hashes == end)
        return text;
    qsizetype spaces = hashes;
    while (spaces > 0 && text.at(spaces - 1).isSpace())
        --spaces;
    // The hashes count as closing only with white space before them. In "Title ##" they start at 6
    // and the space at 5, leaving "Title"; in "C#" both are 1 and the text stays.
    if (spaces == hashes)
        return text;
    return text.left(spaces);
}

// "^(\s*)(marker)[ \t]+(.*)$" after the leading white space: the content, or
// nothing when no space or tab follows the marker.
std::optional<QString> contentAfterMarker(const QString &line, qsizetype markerEnd)
{
    qsizetype pos = markerEnd;
    if (pos >= line.size() || !isSpaceOrTab(line.at(pos)))
        return std::nullopt;
    while (pos < line.size() && isSpaceOrTab(line.at(pos)))
        ++pos;
    // Empty for "- ", which still counts as a match and gives an item without text; a bare "-" has
    // already returned nothing.
    return line.mid(pos);
}

bool isSeparatorCell(const QString &cell)
{
    qsizetype start = 0;
    qsizetype end = cell.size();
    if (start < end && cell.at(start) == QLatin1Char(':'))
        ++start;
    // Testing `end > start` keeps one colon from serving as both: ":" ends with 1 and 1 and is
    // refused, while ":-:" leaves one dash, which is enough.
    if (end > start && cell.at(end - 1) == QLatin1Char(':'))
        --end;
    if (end <= start)
        return false;
    for (qsizetype i = start; i < end; ++i) {
        if (cell.at(i) != QLatin1Char('-'))
            return false;
    }
    return true;
}

QString withoutOuterPipes(const QString &trimmed)
{
    QString inner = trimmed;
    if (inner.startsWith(QLatin1Char('|')))
        inner.remove(0, 1);
    if (inner.endsWith(QLatin1Char('|')))
        inner.chop(1);
    return inner;
}

std::optional<TableSeparatorToken> separatorOf(const QString &rest)
{
    const QString trimmed = rest.trimmed();
    if (!trimmed.contains(QLatin1Char('|')))
        return std::nullopt;
    const QString inner = withoutOuterPipes(trimmed);
    if (inner.isEmpty())
        return std::nullopt;
    TableSeparatorToken token;
    for (const QString &part : inner.split(QLatin1Char('|'))) {
        const QString cell = part.trimmed();
        if (!isSeparatorCell(cell))
            return std::nullopt;
        const bool starts = cell.startsWith(QLatin1Char(':'));
        const bool ends = cell.endsWith(QLatin1Char(':'));
        // Both colons are tested first, since each alone would match too: ":--|--:" gives left and
        // right, ":-:" center.
        token.alignments << (starts && ends ? TableAlignment::center
                             : ends         ? TableAlignment::right
                             : starts       ? TableAlignment::left
                                            : TableAlignment::none);
    }
    return token;
}

QStringList tableCells(const QString &line)
{
    const QString inner = withoutOuterPipes(line.trimmed());
    QStringList cells;
    QString cell;
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        // An escaped pipe loses its backslash and does not split: "a \| b | c" gives "a | b" and
        // "c". Other backslashes stay.
        if (c == QLatin1Char('\\') && i + 1 < inner.size() && inner.at(i + 1) == QLatin1Char('|')) {
            cell += QLatin1Char('|');
            ++i;
        } else if (c == QLatin1Char('|')) {
            cells << cell.trimmed();
            cell.clear();
        } else {
            cell += c;
        }
    }
    cells << cell.trimmed();
    return cells;
}

} // namespace

QList<BlockToken> Tokenizer::feed(const QString &chunk)
{
    QList<BlockToken> out;
    // The buffer holds no line feed: only the new chunk is searched, so a long
    // line arriving in many pieces is not rescanned for every piece.
    qsizetype searchFrom = _buffer.size();
    _buffer += chunk;
    qsizetype start = 0;
    for (;;) {
        const qsizetype newline = _buffer.indexOf(QLatin1Char('\n'), searchFrom);
        if (newline < 0)
            break;
        qsizetype end = newline;
        // The carriage return may have come in an earlier chunk; it has been waiting in the
        // buffer, so a split line break is still seen whole.
        if (end > start && _buffer.at(end - 1) == QLatin1Char('\r'))
            --end;
        _classify(_buffer.mid(start, end - start), out);
        start = newline + 1;
        searchFrom = start;
    }
    // Finished lines are removed in one go, which leaves the buffer without a line feed for the
    // next call.
    if (start > 0)
        _buffer.remove(0, start);
    return out;
}

QList<BlockToken> Tokenizer::complete()
{
    QList<BlockToken> out;
    // A text that ends with a line feed leaves nothing here, so no extra blank line is reported.
    if (_buffer.isEmpty())
        return out;
    QString line = _buffer;
    _buffer.clear();
    // A carriage return at the very end is the first half of a line break
    // still on its way; the line is classified as it will read once it ends.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    _classify(line, out);
    return out;
}

void Tokenizer::_classify(const QString &line, QList<BlockToken> &out)
{
    if (!_inFence) {
        _classifyOutsideFence(line, out);
        return;
    }
    // Inside a fence only a closing line is special: "# a" or a blank line becomes a code line.
    if (_tryCloseFence(line)) {
        out << FenceCloseToken{};
        _inFence = false;
        _fenceChar.clear();
        _fenceLength = 0;
        _fenceIndent = 0;
        return;
    }
    // At most the fence's own indent is taken off: with a fence indented by 2, four leading spaces
    // become two and one becomes none.
    qsizetype strip = 0;
    while (strip < _fenceIndent && strip < line.size() && line.at(strip) == QLatin1Char(' '))
        ++strip;
    out << CodeLineToken{line.mid(strip)};
}

bool Tokenizer::_tryCloseFence(const QString &line) const
{
    const QString stripped = leftTrimmed(line);
    if (stripped.isEmpty() || _fenceChar.isEmpty() || stripped.at(0) != _fenceChar.at(0))
        return false;
    // The closing run may be longer than the opening one but not shorter, so three backticks
    // inside a fence of four are code.
    qsizetype run = 0;
    while (run < stripped.size() && stripped.at(run) == _fenceChar.at(0))
        ++run;
    if (run < _fenceLength)
        return false;
    for (qsizetype i = run; i < stripped.size(); ++i) {
        if (!isSpaceOrTab(stripped.at(i)))
            return false;
    }
    return true;
}

void Tokenizer::_classifyOutsideFence(const QString &line, QList<BlockToken> &out)
{
    // 1. Blank.
    if (line.trimmed().isEmpty()) {
        out << BlankLineToken{};
        return;
    }

    // 2. Indent: spaces only.
    qsizetype indent = 0;
    while (indent < line.size() && line.at(indent) == QLatin1Char(' '))
        ++indent;
    const QString rest = line.mid(indent);
    // The line is not blank, so `rest` has at least one character; it may be a tab, as the indent
    // counts spaces only.
    const QChar first = rest.at(0);

    // 3. Fence open.
    if (first == QLatin1Char('`') || first == QLatin1Char('~')) {
        qsizetype run = 0;
        while (run < rest.size() && rest.at(run) == first)
            ++run;
        if (run >= 3) {
            const QString info = rest.mid(run);
            // A backtick later on the line means inline code such as "```a```", which goes on to
            // the rules below.
            if (!info.contains(QLatin1Char('`'))) {
                const QString lang = info.trimmed();
                _inFence = true;
                _fenceChar = QString(first);
                _fenceLength = int(run);
                _fenceIndent = int(indent);
                out << FenceOpenToken{first, int(run), lang.isEmpty() ? std::nullopt : std::optional(lang)};
                return;
            }
        }
    }

    // 4. ATX heading: one to six hashes, then the end of the line or spaces.
    if (first == QLatin1Char('#')) {
        qsizetype level = 0;
        while (level < rest.size() && rest.at(level) == QLatin1Char('#'))
            ++level;
        // Seven hashes, or a hash with a word right after it as in "#tag", fall through to the
        // later rules.
        if (level <= 6) {
            if (level == rest.size()) {
                out << HeadingToken{int(level), QString()};
                return;
            }
            if (isSpaceOrTab(rest.at(level))) {
                qsizetype pos = level;
                while (pos < rest.size() && isSpaceOrTab(rest.at(pos)))
                    ++pos;
                out << HeadingToken{int(level), rightTrimmed(withoutClosingHashes(rest.mid(pos)))};
                return;
            }
        }
    }

    // 5. Horizontal rule: three or more of one of "-", "*", "_", spaces and tabs aside.
    qsizetype ruleStart = 0;
    while (ruleStart < rest.size() && isSpaceOrTab(rest.at(ruleStart)))
        ++ruleStart;
    const QChar ruleChar = rest.at(ruleStart); // the line is not blank
    if (ruleChar == QLatin1Char('-') || ruleChar == QLatin1Char('*') || ruleChar == QLatin1Char('_')) {
        int count = 0;
        bool uniform = true;
        for (QChar c : rest) {
            if (isSpaceOrTab(c))
                continue;
            if (c != ruleChar) {
                uniform = false;
                break;
            }
            ++count;
        }
        // Ahead of the list rule, so "* * *" with its count of 3 is a rule; "* a" stops at the "a"
        // and goes on to become an item.
        if (uniform && count >= 3) {
            out << HorizontalRuleToken{};
            return;
        }
    }

    // 6. Blockquote: markers are counted, the remainder is a line of its own.
    if (first == QLatin1Char('>')) {
        int depth = 0;
        QString remainder = rest;
        while (remainder.startsWith(QLatin1Char('>'))) {
            // One space at most goes with each marker: "> > a" gives depth 2 and "a", while two
            // spaces after ">" leave one.
            ++depth;
            remainder.remove(0, 1);
            if (remainder.startsWith(QLatin1Char(' ')))
                remainder.remove(0, 1);
        }
        // A bare ">" gives the marker alone: a blank-line token would make the parser close the
        // quote.
        out << BlockquoteMarkerToken{depth};
        if (!remainder.trimmed().isEmpty())
            _classifyOutsideFence(remainder, out);
        return;
    }

    // 7 and 8. List items: the whole line, leading white space of any kind.
    qsizetype lead = 0;
    // Unlike `indent`, this skips tabs too, so a tab before "- a" still makes an item, with indent
    // 0.
    while (lead < line.size() && line.at(lead).isSpace())
        ++lead;
    if (lead < line.size()) {
        const QChar marker = line.at(lead);
        if (marker == QLatin1Char('-') || marker == QLatin1Char('*') || marker == QLatin1Char('+')) {
            if (const auto content = contentAfterMarker(line, lead + 1)) {
                _emitListItem(int(indent), false, std::nullopt, *content, out);
                return;
            }
        } else if (isAsciiDigit(marker)) {
            qsizetype end = lead;
            while (end < line.size() && isAsciiDigit(line.at(end)))
                ++end;
            // Nine digits at most keep the number within an `int`: 999999999 is below 2147483647.
            if (end - lead <= 9 && end < line.size()
                && (line.at(end) == QLatin1Char('.') || line.at(end) == QLatin1Char(')'))) {
                if (const auto content = contentAfterMarker(line, end + 1)) {
                    _emitListItem(int(indent), true, line.mid(lead, end - lead).toInt(), *content, out);
                    return;
                }
            }
        }
    }

    // 9. Table separator (also without a header above it; the parser decides).
    if (auto separator = separatorOf(rest)) {
        // Tested before the row rule, which "|---|---|" would match as well.
        out << *separator;
        return;
    }

    // 10. Table row.
    if (line.contains(QLatin1Char('|')) && line.trimmed() != QLatin1String("|")) {
        out << TableRowToken{tableCells(line)};
        return;
    }

    // 11. Text, leading spaces kept.
    out << TextLineToken{line};
}

void Tokenizer::_emitListItem(int indent, bool ordered, std::optional<int> number, const QString &content,
                              QList<BlockToken> &out)
{
    ListMarkerToken marker{indent, ordered, number, false, false};
    QString text = content;
    // "[ ]", "[x]" or "[X]" followed by a space or tab makes a task item.
    if (text.size() >= 4 && text.at(0) == QLatin1Char('[') && text.at(2) == QLatin1Char(']')
        && (text.at(1) == QLatin1Char(' ') || text.at(1) == QLatin1Char('x') || text.at(1) == QLatin1Char('X'))
        && isSpaceOrTab(text.at(3))) {
        // "[x] done" leaves "done" from position 4. A bare "[x]" has only 3 characters and stays
        // ordinary text.
        marker.isTask = true;
        marker.isChecked = text.at(1) != QLatin1Char(' ');
        qsizetype pos = 3;
        while (pos < text.size() && isSpaceOrTab(text.at(pos)))
            ++pos;
        text = text.mid(pos);
    }
    // The marker goes first, because the parser puts the text into the item it opens. The text is
    // not classified again, so "- # a" holds "# a" and no heading.
    out << marker;
    if (!text.isEmpty())
        out << TextLineToken{text};
}
