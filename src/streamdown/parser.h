#pragma once

#include "streamdown/block_token.h"
#include "streamdown/document_node.h"

#include <QList>

#include <optional>

// Markdown block parser: consumes block tokens in any number of batches and
// builds the document tree; `complete` closes what is still open at the end.
//
// Invariants the code relies on:
// - Everything open sits at the tail of its container: the open quote is the
//   document's last child; the open list, table or leaf (paragraph, code
//   block, table) is the last child of the current container (the open
//   quote, else the document); the open item is the open list's last item.
//   So the open path is kept as flags, not pointers, and a copy of a Parser
//   is a complete, independent parser state.
// - At most one leaf, list, item, quote, table and pending row are open. The
//   open table is always also the open leaf.
// - Closed nodes never change. A node that another version of the tree may
//   hold (a shared pointer with other owners) is copied before it changes, so
//   copies of a Parser share all closed nodes and fork only the open path.
//
// In a namespace of its own: Poppler exports a global class Parser, and a
// program that exported ours (GNU ld does for a name a shared library asks
// for) would have Poppler's PDF parsing call our destructor.
namespace streamdown {

class Parser
{
public:
    void feed(const QList<BlockToken> &tokens);
    void handle(const BlockToken &token);
    void complete();

    const DocumentNode &document() const { return _document; }
    int nextId() const { return _counter; }
    bool hasPendingRow() const { return _pendingRow.has_value(); }

private:
    enum class Leaf { none, paragraph, codeBlock, table };

    void _handleToken(const BlockToken &token);
    void _handleTextLine(const QString &text);
    void _flushPendingRow();
    void _startTable(const TableSeparatorToken &separator);
    void _append(BlockNode node);

    QList<BlockNodePtr> &_container();
    BlockNodePtr &_tail();
    ListNode &_openList();
    ListItemNode &_openItem();

    void _closeLeaf();
    void _closeItem();
    void _closeList();
    void _closeTable();
    void _closeQuote();

    DocumentNode _document;
    int _counter = 1;
    Leaf _leaf = Leaf::none;
    bool _listOpen = false;
    bool _itemOpen = false;
    bool _quoteOpen = false;
    std::optional<TableRowToken> _pendingRow;
};

} // namespace streamdown

using streamdown::Parser;
