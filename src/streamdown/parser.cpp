/*
 * Builds the tree by changing only its tail: a token first closes what it ends, then appends a
 * node or extends the open one. `handle` holds a table row back until the next token tells whether
 * it was a header or plain text, and passes other tokens to `_handleToken`. Write access runs
 * through `_container` and `_tail`, and shared nodes are copied on the way down. Ids come from one
 * counter in the order nodes are opened.
 */
#include "streamdown/parser.h"

namespace {

// Write access to a node that other tree versions may share: copy first.
template <class T>
T &writable(BlockNodePtr &ptr)
{
    // The copy is shallow: child pointers are then shared with the old node, so each level below
    // is copied in its turn when it is written. `T` must be the kind the node holds, or `std::get`
    // throws.
    if (ptr.use_count() != 1)
        ptr = std::make_shared<BlockNode>(*ptr);
    return std::get<T>(const_cast<BlockNode &>(*ptr));
}

ListItemNode &writableItem(ListItemNodePtr &ptr)
{
    if (ptr.use_count() != 1)
        ptr = std::make_shared<ListItemNode>(*ptr);
    return const_cast<ListItemNode &>(*ptr);
}

void markClosed(BlockNodePtr &ptr)
{
    // Leaving early spares a closed node that other trees share from being copied.
    if (nodeClosed(*ptr))
        return;
    if (ptr.use_count() != 1)
        ptr = std::make_shared<BlockNode>(*ptr);
    std::visit([](auto &n) { n.closed = true; }, const_cast<BlockNode &>(*ptr));
}

void appendLine(QString &text, const QString &line)
{
    if (text.isEmpty())
        text = line;
    else
        text += QLatin1Char('\n') + line;
}

} // namespace

namespace streamdown {

void Parser::feed(const QList<BlockToken> &tokens)
{
    for (const BlockToken &token : tokens)
        handle(token);
}

void Parser::handle(const BlockToken &token)
{
    // Only a separator right after the row makes it a header. Anything else, a second row
    // included, first turns the pending row into text.
    if (_pendingRow) {
        if (const auto *separator = std::get_if<TableSeparatorToken>(&token)) {
            _startTable(*separator);
            return;
        }
        _flushPendingRow();
    }
    _handleToken(token);
}

void Parser::complete()
{
    // Comes first, because the flushed text may open a paragraph that the steps below must close.
    _flushPendingRow();
    _closeList();
    _closeTable();
    _closeQuote();
    // An unterminated code block stays open: its fence may still come.
    if (_leaf == Leaf::paragraph)
        _closeLeaf();
    _document.closed = true;
}

void Parser::_handleToken(const BlockToken &token)
{
    if (const auto *heading = std::get_if<HeadingToken>(&token)) {
        _closeList();
        _closeTable();
        _closeLeaf();
        _append(HeadingNode{_counter++, true, heading->level, heading->text});
    } else if (std::holds_alternative<HorizontalRuleToken>(token)) {
        _closeList();
        _closeTable();
        _closeLeaf();
        _append(HorizontalRuleNode{_counter++, true});
    } else if (std::holds_alternative<BlankLineToken>(token)) {
        _closeList();
        _closeTable();
        _closeQuote();
        _closeLeaf();
    } else if (const auto *fence = std::get_if<FenceOpenToken>(&token)) {
        _closeList();
        _closeTable();
        _closeLeaf();
        _append(CodeBlockNode{_counter++, false, fence->lang, {}});
        _leaf = Leaf::codeBlock;
    } else if (const auto *code = std::get_if<CodeLineToken>(&token)) {
        if (_leaf == Leaf::codeBlock)
            writable<CodeBlockNode>(_tail()).lines << code->text;
    } else if (std::holds_alternative<FenceCloseToken>(token)) {
        if (_leaf == Leaf::codeBlock)
            _closeLeaf();
    } else if (const auto *text = std::get_if<TextLineToken>(&token)) {
        _handleTextLine(text->text);
    } else if (const auto *marker = std::get_if<ListMarkerToken>(&token)) {
        _closeTable();
        _closeLeaf();
        // Only the item is closed, so a marker of the same kind adds to the same list.
        _closeItem();
        if (!_listOpen || _openList().ordered != marker->ordered) {
            _closeList();
            _append(ListNode{_counter++, false, marker->ordered, marker->number, {}});
            _listOpen = true;
        }
        // The list takes its id before its item: for "- a" at the start of a document the list is
        // 1, the item 2 and the paragraph 3. The indent is stored but does not nest the item.
        const int id = _counter++;
        _openList().items << std::make_shared<const ListItemNode>(
            ListItemNode{id, false, marker->indent, marker->isTask, marker->isChecked, {}});
        _itemOpen = true;
    } else if (std::holds_alternative<BlockquoteMarkerToken>(token)) {
        // Deeper markers do not nest: one quote level.
        if (_quoteOpen)
            return;
        // Reached on the first quoted line only; after "> a", the line "> b" leaves everything
        // open and its text joins the same paragraph.
        _closeList();
        _closeTable();
        _closeLeaf();
        _document.children << std::make_shared<const BlockNode>(BlockquoteNode{_counter++, false, 1, {}});
        // Set last, since from here on `_container` looks inside the quote.
        _quoteOpen = true;
    } else if (const auto *row = std::get_if<TableRowToken>(&token)) {
        if (_leaf == Leaf::table)
            writable<TableNode>(_tail()).rows << row->cells;
        else
            _pendingRow = *row;
    }
    // A separator without a pending row is ignored.
}

void Parser::_handleTextLine(const QString &text)
{
    // An item's paragraph stays open until the item closes, so plain lines after "- a" extend it.
    if (_itemOpen) {
        ListItemNode &item = _openItem();
        if (!item.children.isEmpty() && !item.children.constLast().closed)
            appendLine(item.children.last().text, text);
        else
            item.children << ParagraphNode{_counter++, false, text};
        return;
    }
    if (_leaf == Leaf::paragraph) {
        // Lazy continuation: consecutive text lines form one paragraph.
        appendLine(writable<ParagraphNode>(_tail()).text, text);
        return;
    }
    _closeLeaf();
    _append(ParagraphNode{_counter++, false, text});
    _leaf = Leaf::paragraph;
}

void Parser::_flushPendingRow()
{
    if (!_pendingRow)
        return;
    // Rebuilt from the cells, so "|a|b|" reads "a | b" as text.
    const QString text = _pendingRow->cells.join(QStringLiteral(" | "));
    _pendingRow.reset();
    _handleTextLine(text);
}

void Parser::_startTable(const TableSeparatorToken &separator)
{
    const QStringList header = _pendingRow->cells;
    _pendingRow.reset();
    // No table can be open here, as a row is held back only while the leaf is something else.
    _closeList();
    _closeLeaf();
    _append(TableNode{_counter++, false, header, separator.alignments, {}});
    _leaf = Leaf::table;
}

void Parser::_append(BlockNode node)
{
    _container() << std::make_shared<const BlockNode>(std::move(node));
}

QList<BlockNodePtr> &Parser::_container()
{
    if (_quoteOpen)
        return writable<BlockquoteNode>(_document.children.last()).children;
    return _document.children;
}

BlockNodePtr &Parser::_tail()
{
    return _container().last();
}

ListNode &Parser::_openList()
{
    return writable<ListNode>(_tail());
}

ListItemNode &Parser::_openItem()
{
    return writableItem(_openList().items.last());
}

void Parser::_closeLeaf()
{
    if (_leaf == Leaf::none)
        return;
    markClosed(_tail());
    _leaf = Leaf::none;
}

void Parser::_closeItem()
{
    if (!_itemOpen)
        return;
    ListItemNode &item = _openItem();
    for (ParagraphNode &paragraph : item.children)
        paragraph.closed = true;
    item.closed = true;
    _itemOpen = false;
}

void Parser::_closeList()
{
    if (!_listOpen)
        return;
    _closeItem();
    markClosed(_tail());
    _listOpen = false;
}

void Parser::_closeTable()
{
    if (_leaf == Leaf::table)
        _closeLeaf();
}

void Parser::_closeQuote()
{
    if (!_quoteOpen)
        return;
    BlockquoteNode &quote = writable<BlockquoteNode>(_document.children.last());
    // `markClosed` sets only the child's own flag; both callers run `_closeList` first, which
    // closes the open item and its paragraphs.
    for (BlockNodePtr &child : quote.children)
        markClosed(child);
    quote.closed = true;
    _quoteOpen = false;
    // Whatever was still open lies inside the quote and is closed with it.
    _leaf = Leaf::none;
    _listOpen = false;
    _itemOpen = false;
}

} // namespace streamdown
