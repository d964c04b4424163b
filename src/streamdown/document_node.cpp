/*
 * Compares document trees by value and prints them for debugging. Comparison walks children
 * through sameBlocks and the nodes' own operators, which call each other for nested blocks.
 * Printing starts in debugTree, which writes the document line and lets appendBlock descend; the
 * text of each line comes from the debugString overloads and its indentation and open mark from
 * appendTree.
 */
#include "streamdown/document_node.h"

namespace {

// Only 1 takes the singular, so an empty code block reads "0 lines".
QString counted(qsizetype n, const char *singular, const char *plural)
{
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? singular : plural);
}

// Visitor behind debugString for blocks. It prints a node's own fields and the number of its
// children, never the children themselves; descending is left to appendBlock.
struct DescribeDocumentNode {
    QString operator()(const HeadingNode &n) const
    {
        return QStringLiteral("Heading#") + QString::number(n.id) + QStringLiteral("(l") + QString::number(n.level)
            + QStringLiteral(", ") + quotedDebugText(n.text) + QLatin1Char(')');
    }
    QString operator()(const ParagraphNode &n) const
    {
        return QStringLiteral("Paragraph#") + QString::number(n.id) + QLatin1Char('(') + quotedDebugText(n.text)
            + QLatin1Char(')');
    }
    QString operator()(const CodeBlockNode &n) const
    {
        return QStringLiteral("CodeBlock#") + QString::number(n.id) + QStringLiteral("(lang: ")
            + quotedDebugText(n.language) + QStringLiteral(", ") + counted(n.lines.size(), "line", "lines")
            + QLatin1Char(')');
    }
    QString operator()(const BlockquoteNode &n) const
    {
        return QStringLiteral("Blockquote#") + QString::number(n.id) + QStringLiteral("(depth: ")
            + QString::number(n.depth) + QStringLiteral(", ") + counted(n.children.size(), "child", "children")
            + QLatin1Char(')');
    }
    QString operator()(const ListNode &n) const
    {
        return QStringLiteral("List#") + QString::number(n.id) + QLatin1Char('(')
            + (n.ordered ? QStringLiteral("ol") : QStringLiteral("ul")) + QStringLiteral(", ")
            + counted(n.items.size(), "item", "items") + QLatin1Char(')');
    }
    QString operator()(const TableNode &n) const
    {
        // The column count comes from the header alone and has no singular form: one column prints
        // as "1 cols".
        return QStringLiteral("Table#") + QString::number(n.id) + QLatin1Char('(') + QString::number(n.header.size())
            + QStringLiteral(" cols, ") + counted(n.rows.size(), "row", "rows") + QLatin1Char(')');
    }
    QString operator()(const HorizontalRuleNode &n) const
    {
        return QStringLiteral("HorizontalRule#") + QString::number(n.id);
    }
};

void appendTree(const QString &line, bool closed, int depth, QStringList &out)
{
    out << QString(depth * 2, QLatin1Char(' ')) + line + (closed ? QString() : QStringLiteral(" [open]"));
}

// Recursion is needed only for quotes, whose children are blocks again. List items are not
// BlockNode alternatives, so a list writes its items one level down and their paragraphs two
// levels down itself. Code lines and table rows appear only as counts.
void appendBlock(const BlockNode &node, int depth, QStringList &out)
{
    appendTree(debugString(node), nodeClosed(node), depth, out);
    if (const auto *quote = std::get_if<BlockquoteNode>(&node)) {
        for (const BlockNodePtr &child : quote->children)
            appendBlock(*child, depth + 1, out);
    } else if (const auto *list = std::get_if<ListNode>(&node)) {
        for (const ListItemNodePtr &item : list->items) {
            appendTree(debugString(*item), item->closed, depth + 1, out);
            for (const ParagraphNode &paragraph : item->children)
                appendTree(debugString(BlockNode(paragraph)), paragraph.closed, depth + 2, out);
        }
    }
}

} // namespace

bool sameBlocks(const QList<BlockNodePtr> &a, const QList<BlockNodePtr> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Equal pointers settle the pair without a look inside, which keeps comparing two versions
        // of a document cheap where they share nodes. Otherwise the variants are compared, so both
        // the alternative and its value must match. Both pointers must then be non-null.
        if (a.at(i) != b.at(i) && !(*a.at(i) == *b.at(i)))
            return false;
    }
    return true;
}

// Written out because a defaulted operator would compare the shared pointers in children by
// address, making equal trees built separately differ.
bool BlockquoteNode::operator==(const BlockquoteNode &other) const
{
    return id == other.id && closed == other.closed && depth == other.depth && sameBlocks(children, other.children);
}

bool DocumentNode::operator==(const DocumentNode &other) const
{
    return id == other.id && closed == other.closed && sameBlocks(children, other.children);
}

bool ListNode::operator==(const ListNode &other) const
{
    // The size test has to come before the loop, which indexes both lists with one counter.
    if (id != other.id || closed != other.closed || ordered != other.ordered || start != other.start
        || items.size() != other.items.size())
        return false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items.at(i) != other.items.at(i) && !(*items.at(i) == *other.items.at(i)))
            return false;
    }
    return true;
}

int nodeId(const BlockNode &node)
{
    // Works for any alternative that has an id field, so a new node type must carry one;
    // nodeClosed asks the same of closed.
    return std::visit([](const auto &n) { return n.id; }, node);
}

bool nodeClosed(const BlockNode &node)
{
    return std::visit([](const auto &n) { return n.closed; }, node);
}

// The quotes keep a missing text (null) apart from the text "null". Only double quotes are
// escaped: backslashes stay as they are, and a newline in a paragraph remains a real line break
// inside the debug form.
QString quotedDebugText(const std::optional<QString> &text)
{
    if (!text)
        return QStringLiteral("null");
    QString escaped = *text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString debugString(const DocumentNode &node)
{
    return QStringLiteral("Document#") + QString::number(node.id) + QLatin1Char('(')
        + counted(node.children.size(), "child", "children") + QLatin1Char(')');
}

QString debugString(const BlockNode &node)
{
    return std::visit(DescribeDocumentNode{}, node);
}

QString debugString(const ListItemNode &node)
{
    QString out;
    // isChecked shows only on task items; on any other item it leaves no trace in the output.
    if (node.isTask)
        out = node.isChecked ? QStringLiteral("[x] ") : QStringLiteral("[ ] ");
    // The item counts its children without a plural form.
    return out + QStringLiteral("ListItem#") + QString::number(node.id) + QStringLiteral("(indent: ")
        + QString::number(node.indent) + QStringLiteral(", ") + QString::number(node.children.size())
        + QStringLiteral(" child)");
}

QStringList debugTree(const DocumentNode &document)
{
    QStringList out;
    appendTree(debugString(document), document.closed, 0, out);
    for (const BlockNodePtr &child : document.children)
        appendBlock(*child, 1, out);
    return out;
}
