#pragma once

#include "epub/epub_node.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

// The flat, ordered blocks of one chapter that the horizontal views lay
// out, measure and index. An element is a node of the chapter tree itself
// (sharing ownership of the tree, so the list keeps its root alive) or a
// synthetic "virtual-p" paragraph made by flattenToBlocks. A block's
// position in this list is its block index: segment boundaries, measurement
// keys and block keys all count in these indices.
using EpubBlockList = std::vector<std::shared_ptr<const EpubNode>>;

// Flattens the chapter tree under `root`:
// - p, table, pre, img, image, blockquote, li, figure and h1-h6 are one block
//   each, never opened;
// - any other node without block children is one block, unless it is a
//   container (div, body, section, article, aside, header, footer, nav,
//   main), which is always opened;
// - an opened node contributes its block children flattened in order, and
//   each run of consecutive inline children (white-space-only text left out)
//   becomes one synthetic paragraph: tag "p", class "virtual-p", the
//   container's style, copies of the grouped nodes, no paragraph index.
// Pure: the same tree always gives an equal list.
EpubBlockList flattenToBlocks(const std::shared_ptr<const EpubNode> &root);

// The first paragraph index in the block's subtree (its own, else the first
// one found depth first in pre-order); none when the subtree holds none.
std::optional<int> firstParagraphIndex(const EpubNode &block);

// The id of block `blockIndex`: "<chapter path>_<paragraph index>" (the
// paragraph's node id) when the block node has its own paragraph index,
// otherwise "<chapter path>_block_<blockIndex>".
QString blockChildId(const QString &chapterPath, const EpubNode &block, int blockIndex);
