#pragma once

// The document tree of the markdown block parser.
//
// Every node has an id, given in creation order (the document is 0, other
// nodes count from 1), and a closed flag: a node is open while more lines can
// still join it and closed afterwards, and a closed node never changes again.
//
// Block nodes are held through std::shared_ptr<const BlockNode>, so versions
// of a growing document (MarkdownStream) share every node that did not change;
// the parser copies a shared node before it changes it. Equality compares
// values (ids, fields, closed flags, children), never addresses.

#include "streamdown/table_alignment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <variant>

struct HeadingNode;
struct ParagraphNode;
struct CodeBlockNode;
struct BlockquoteNode;
struct ListNode;
struct TableNode;
struct HorizontalRuleNode;

using BlockNode =
    std::variant<HeadingNode, ParagraphNode, CodeBlockNode, BlockquoteNode, ListNode, TableNode, HorizontalRuleNode>;
using BlockNodePtr = std::shared_ptr<const BlockNode>;

// Children lists compare the nodes they point at.
bool sameBlocks(const QList<BlockNodePtr> &a, const QList<BlockNodePtr> &b);

struct HeadingNode {
    int id = 0;
    bool closed = false;
    int level = 1;
    QString text;
    bool operator==(const HeadingNode &) const = default;
};

struct ParagraphNode {
    int id = 0;
    bool closed = false;
    QString text; // lines joined with "\n"
    bool operator==(const ParagraphNode &) const = default;
};

struct CodeBlockNode {
    int id = 0;
    bool closed = false;
    std::optional<QString> language;
    QStringList lines;
    QString content() const { return lines.join(QLatin1Char('\n')); }
    bool operator==(const CodeBlockNode &) const = default;
};

struct BlockquoteNode {
    int id = 0;
    bool closed = false;
    int depth = 1; // quotes do not nest
    QList<BlockNodePtr> children;
    bool operator==(const BlockquoteNode &other) const;
};

struct ListItemNode {
    int id = 0;
    bool closed = false;
    int indent = 0;
    bool isTask = false;
    bool isChecked = false;
    QList<ParagraphNode> children;
    bool operator==(const ListItemNode &) const = default;
};
using ListItemNodePtr = std::shared_ptr<const ListItemNode>;

struct ListNode {
    int id = 0;
    bool closed = false;
    bool ordered = false;
    std::optional<int> start;
    QList<ListItemNodePtr> items;
    bool operator==(const ListNode &other) const;
};

struct TableNode {
    int id = 0;
    bool closed = false;
    QStringList header;
    QList<TableAlignment> alignments;
    QList<QStringList> rows;
    bool operator==(const TableNode &) const = default;
};

struct HorizontalRuleNode {
    int id = 0;
    bool closed = false;
    bool operator==(const HorizontalRuleNode &) const = default;
};

struct DocumentNode {
    int id = 0;
    bool closed = false;
    QList<BlockNodePtr> children;
    bool operator==(const DocumentNode &other) const;
};

int nodeId(const BlockNode &node);
bool nodeClosed(const BlockNode &node);

// "null", or the text in double quotes with every double quote escaped.
QString quotedDebugText(const std::optional<QString> &text);

// One-line debug forms: "Document#0(2 children)", "Heading#1(l1, \"Title\")",
// "[x] ListItem#4(indent: 0, 1 child)", "Table#5(2 cols, 1 row)", …
QString debugString(const DocumentNode &node);
QString debugString(const BlockNode &node);
QString debugString(const ListItemNode &node);

// The whole tree, one node per line: two spaces of indentation per level,
// the debug form, and " [open]" for a node that is not closed.
QStringList debugTree(const DocumentNode &document);
