#pragma once

#include "epub/css_resolver.h"
#include "epub/epub_node.h"

#include <QString>

#include <memory>

struct GumboInternalNode;
class HtmlDocument;

// Turns one spine document into an EpubNode tree rooted at its body.
//
// What the tree guarantees (and positions stored by users depend on):
// - white space outside <pre> is collapsed (space, tab, CR, LF runs become
//   one space; U+3000 and other white space stay);
// - inline runs of grouping containers (div, li, body, ...) are wrapped into
//   synthetic paragraphs ("p.virtual-p"), "br" between them splits them;
// - every block element and every inline node directly under a non-leaf
//   element gets a paragraph number (logicalIndex) in document pre-order,
//   the body always 0;
// - text runs of a leaf paragraph carry their offset in the paragraph's text,
//   which leaves out ruby readings ("rt", "rp"); the text of an inline
//   element holding a comment is part of it too (the numbers its content
//   took once stay used, so later paragraph ids hold).
//
// An HTML5 tree builder is used on purpose: its repair rules decide where
// elements end, and another parser would number paragraphs differently.
class XhtmlParser
{
public:
    explicit XhtmlParser(const CssResolver &resolver);

    // Never fails on malformed markup.
    EpubNode parse(const QString &source);
    // The same tree from a document already parsed from the text parse()
    // would parse, that is one expandSelfClosingTags() leaves as it is.
    EpubNode parseDocument(const HtmlDocument &document);

    // Elements nested deeper than this have their content lifted to this
    // depth, so that hostile nesting cannot exhaust the stack; real books
    // stay far below it.
    static constexpr int kMaxTreeDepth = 512;

    // Font size of a CSS value against `base` (logical pixels).
    static double _calculateFontSize(const QString &value, double base);
    // Rewrites "<span/>" into "<span></span>" for non-void elements.
    static QString expandSelfClosingTags(const QString &source);

private:
    EpubNode _buildRoot(const GumboInternalNode *html);
    EpubNode _build(const GumboInternalNode *node, const std::shared_ptr<const EpubStyle> &parentStyle, bool inPre,
                    int depth);
    EpubNode _buildElement(const GumboInternalNode *node, const std::shared_ptr<const EpubStyle> &parentStyle,
                           bool inPre, int depth);
    // Numbers the paragraphs under node and gives text runs their offsets;
    // returns the running offset. inParagraph: node is inline content of
    // the paragraph around it, below an element that only comments keep
    // from being a leaf.
    std::optional<int> _assignLogicalIndices(EpubNode &node, bool insideLeaf, bool inParagraph,
                                             std::optional<int> offset);

    const CssResolver &_resolver;
    int _counter = 0;
};
