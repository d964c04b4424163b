/*
 * Turns markdown into plain text in two stages: the markdown is parsed into a block tree, then the
 * tree is walked and its text is appended to one list of strings. `appendBlock` picks the layout
 * for each kind of block and calls itself for quotes; `inlinePlain` strips the inline marks and
 * calls itself for link labels. Blank entries are dropped at the end, and the rest is joined.
 */
#include "streamdown/markdown_plain_text.h"

#include "streamdown/inline_tokenizer.h"
#include "streamdown/markdown_stream.h"

#include <QStringList>

namespace {

// A delimiter that has a partner of its kind in the text is a mark and
// goes; the odd one out (the "*" of "2 * 3") is text.
QString inlinePlain(const QString &text)
{
    const QList<InlineToken> tokens = InlineTokenizer::tokenize(text, false);
    // The result is an index shared by `literal`, `total` and `seen`, so "*" and "_" are counted
    // apart; -1 means no delimiter.
    auto kindOf = [](const InlineToken &token) -> int {
        if (std::holds_alternative<StrongDelimToken>(token))
            return 0;
        if (const auto *emphasis = std::get_if<EmphasisDelimToken>(&token))
            return emphasis->delimiter == QLatin1Char('*') ? 1 : 2;
        if (std::holds_alternative<StrikeDelimToken>(token))
            return 3;
        return -1;
    };
    static const char *const literal[] = {"**", "*", "_", "~~"};
    int total[4] = {0, 0, 0, 0};
    // Counted up front, because a delimiter can only be known as the odd one once the total is.
    for (const InlineToken &token : tokens)
        if (const int kind = kindOf(token); kind >= 0)
            ++total[kind];
    int seen[4] = {0, 0, 0, 0};
    QString plain;
    for (const InlineToken &token : tokens) {
        if (const int kind = kindOf(token); kind >= 0) {
            // With an odd total the last one of its kind is kept: "2 * 3" has one "*" and keeps
            // it, "*a*" has two and loses both.
            if (++seen[kind] == total[kind] && total[kind] % 2 == 1)
                plain += QLatin1String(literal[kind]);
        } else if (const auto *t = std::get_if<InlineTextToken>(&token)) {
            plain += t->text;
        } else if (const auto *code = std::get_if<CodeSpanToken>(&token)) {
            plain += code->text;
        } else if (const auto *link = std::get_if<LinkToken>(&token)) {
            // The label is tokenized on its own, so its delimiters are not counted with those
            // around the link.
            plain += inlinePlain(link->text);
        } else if (const auto *autolink = std::get_if<AutolinkToken>(&token)) {
            plain += autolink->url;
        } else if (const auto *math = std::get_if<MathToken>(&token)) {
            plain += math->tex;
        } else if (std::holds_alternative<HardBreakToken>(token)) {
            plain += QLatin1Char('\n');
        }
    }
    return plain;
}

void appendBlock(const BlockNode &node, QStringList &lines)
{
    if (const auto *heading = std::get_if<HeadingNode>(&node)) {
        lines << inlinePlain(heading->text);
    } else if (const auto *paragraph = std::get_if<ParagraphNode>(&node)) {
        lines << inlinePlain(paragraph->text);
    } else if (const auto *code = std::get_if<CodeBlockNode>(&node)) {
        lines << code->content();
    } else if (const auto *quote = std::get_if<BlockquoteNode>(&node)) {
        for (const BlockNodePtr &child : quote->children)
            appendBlock(*child, lines);
    } else if (const auto *list = std::get_if<ListNode>(&node)) {
        // Only the first number comes from the text; the rest count up, so items marked 3, 3 and 7
        // come out as 3, 4 and 5.
        int number = list->start.value_or(1);
        for (const ListItemNodePtr &item : list->items) {
            QStringList texts;
            for (const ParagraphNode &child : item->children)
                texts << inlinePlain(child.text);
            const QString marker = list->ordered ? QString::number(number++) + QStringLiteral(". ")
                                                 : QStringLiteral("• ");
            lines << marker + texts.join(QLatin1Char('\n'));
        }
    } else if (const auto *table = std::get_if<TableNode>(&node)) {
        auto row = [](const QStringList &cells) {
            QStringList plain;
            for (const QString &cell : cells)
                plain << inlinePlain(cell);
            return plain.join(QStringLiteral(" | "));
        };
        lines << row(table->header);
        for (const QStringList &cells : table->rows)
            lines << row(cells);
    }
    // A rule has no text.
}

} // namespace

QString MarkdownPlainText::of(const QString &markdown)
{
    MarkdownStream stream;
    const DocumentNode document = stream.setText(markdown);
    QStringList lines;
    for (const BlockNodePtr &block : document.children)
        appendBlock(*block, lines);
    // An empty heading, for one, leaves an empty entry. An item without text survives, as its
    // bullet or number is not white space.
    lines.removeIf([](const QString &line) { return line.trimmed().isEmpty(); });
    return lines.join(QLatin1Char('\n')).trimmed();
}
