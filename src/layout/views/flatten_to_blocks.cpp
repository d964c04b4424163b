/*
 * Flattens a chapter's node tree into a list of blocks in document order and derives the ids the
 * blocks are looked up by. The recursion either hands a node out whole, as a pointer into the
 * tree, or opens it and gathers loose inline children into synthetic paragraphs between its block
 * children.
 */
#include "layout/views/flatten_to_blocks.h"

#include <QSet>

#include <algorithm>

namespace {

// Blocks that stay whole whatever they hold.
bool isAtomicBlockTag(const QString &tag)
{
    static const QSet<QString> tags{"p",      "table", "pre", "img", "image", "blockquote", "li", "figure",
                                    "h1",     "h2",    "h3",  "h4",  "h5",    "h6"};
    return tags.contains(tag);
}

// Containers that are always opened, even when they hold only inline content.
bool isOpenedContainerTag(const QString &tag)
{
    static const QSet<QString> tags{"div",    "body",   "section", "article", "aside",
                                    "header", "footer", "nav",     "main"};
    return tags.contains(tag);
}

bool isBlankText(const EpubNode &node)
{
    return node.isText() && (!node.text || node.text->trimmed().isEmpty());
}

void commitGroup(const EpubNode &container, std::vector<EpubNode> &group, EpubBlockList &out)
{
    if (group.empty())
        return;
    auto paragraph = std::make_shared<EpubNode>();
    paragraph->tag = QStringLiteral("p");
    paragraph->classes = QStringList{QStringLiteral("virtual-p")};
    // Takes the group's nodes; the clear() below makes the moved-from vector usable for the next
    // group.
    paragraph->children = std::move(group);
    paragraph->style = container.style;
    out.push_back(std::move(paragraph));
    group.clear();
}

void flattenInto(const std::shared_ptr<const EpubNode> &owner, const EpubNode &node, EpubBlockList &out)
{
    const QString tag = node.tag.toLower();
    // Nodes of the tree are handed out sharing ownership of the whole tree.
    const auto self = [&] { return std::shared_ptr<const EpubNode>(owner, &node); };
    if (isAtomicBlockTag(tag)) {
        out.push_back(self());
        return;
    }
    const bool hasBlockChild =
        std::any_of(node.children.begin(), node.children.end(), [](const EpubNode &c) { return c.isBlockElement(); });
    // An inline-only node outside the container list stays whole, while a div holding only text is
    // opened and yields one synthetic paragraph.
    if (!hasBlockChild && !isOpenedContainerTag(tag)) {
        out.push_back(self());
        return;
    }
    // Children [text, p, blank text, b] give three blocks: virtual-p(text), p, virtual-p(b).
    std::vector<EpubNode> group;
    for (const EpubNode &child : node.children) {
        if (child.isBlockElement()) {
            // Must precede the recursion, or inline content would land after the block that
            // follows it.
            commitGroup(node, group, out);
            flattenInto(owner, child, out);
        } else if (isBlankText(child)) {
            continue;
        } else {
            group.push_back(child);
        }
    }
    commitGroup(node, group, out);
}

} // namespace

EpubBlockList flattenToBlocks(const std::shared_ptr<const EpubNode> &root)
{
    EpubBlockList out;
    if (root)
        flattenInto(root, *root, out);
    return out;
}

// Pre-order search: a node's own index wins over its descendants', so a synthetic paragraph can
// answer through its children.
std::optional<int> firstParagraphIndex(const EpubNode &block)
{
    if (block.logicalIndex)
        return block.logicalIndex;
    for (const EpubNode &child : block.children) {
        if (auto index = firstParagraphIndex(child))
            return index;
    }
    return std::nullopt;
}

// The "_block_" infix keeps the two numberings apart: paragraph 3 ends in "_3", an unindexed block
// at position 3 in "_block_3".
QString blockChildId(const QString &chapterPath, const EpubNode &block, int blockIndex)
{
    if (block.logicalIndex)
        return chapterPath + QLatin1Char('_') + QString::number(*block.logicalIndex);
    return chapterPath + QStringLiteral("_block_") + QString::number(blockIndex);
}
