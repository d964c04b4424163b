#pragma once

#include "epub/epub_style.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One node of a parsed chapter: an element, a text run ("text"), a synthetic
// paragraph ("p" with class "virtual-p") or any other source node
// ("unknown"). Built by XhtmlParser with its style already cascaded.
//
// Addressing: a node with a logicalIndex is a paragraph; its node id is
// "<spine path>_<logicalIndex>". A text run's textStartOffset is the offset
// (UTF-16 code units) of its first character in its paragraph's text, where
// the paragraph's text is the concatenation of its text runs outside "rt" and
// "rp". Stored highlights and reading positions are made of these two
// numbers, so the rules that assign them (XhtmlParser) must never change.
//
// Ownership: children are held by value; the root is owned by the chapter
// cache. Styles are shared: a text run and a synthetic paragraph point at the
// style object of the element they come from.
struct EpubNode
{
    QString tag;
    std::optional<QString> id;
    QStringList classes;
    QMap<QString, QString> attributes; // keys with their prefix ("epub:type")
    std::optional<QString> text;       // text runs only
    std::vector<EpubNode> children;
    std::shared_ptr<const EpubStyle> style; // null for "unknown" nodes
    QMap<QString, EpubStyle> pseudoStyles;  // "before", "first-letter", ...
    std::optional<int> logicalIndex;
    std::optional<int> textStartOffset;

    bool isText() const { return tag == QLatin1String("text"); }
    // The lower-cased tag is a block element (containers and p, h1-h6).
    bool isBlockElement() const;
    // "<chapterPath>_<logicalIndex>", or empty when the node is no paragraph.
    QString nodeId(const QString &chapterPath) const;
};

// Tag sets of the tree rules (exact, lower case).
namespace EpubTags {
bool isVoidElement(const QString &tag);
bool isGroupingContainer(const QString &tag);
bool isBlockElement(const QString &tag);
bool isInlineTag(const QString &tag);
} // namespace EpubTags

// An inline tag whose display is not "block" (text runs always).
bool isInlineChild(const EpubNode &node);
// aside, epub:type containing "note", or a class containing "note".
bool isFootnoteBlock(const EpubNode &node);
// All text of the subtree in order, ruby readings included.
QString epubNodeText(const EpubNode &node);
