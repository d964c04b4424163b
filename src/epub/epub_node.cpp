/*
 * Answers questions about the nodes of a chapter tree: what sort of tag a node has, whether it
 * flows inline, whether it is a footnote and what text it holds. The tag sets compare exactly and
 * in lower case, so EpubNode::isBlockElement() lowers its tag before asking. Each set is a local
 * static, built on first use and only read afterwards.
 */
#include "epub/epub_node.h"

#include <QSet>

namespace EpubTags {

bool isVoidElement(const QString &tag)
{
    static const QSet<QString> tags{"area", "base", "br", "col", "embed", "hr", "img",
                                    "input", "link", "meta", "param", "source", "track", "wbr"};
    return tags.contains(tag);
}

bool isGroupingContainer(const QString &tag)
{
    static const QSet<QString> tags{"div", "figure", "ul", "ol", "li", "blockquote", "svg", "body",
                                    "html", "pre", "table", "tr", "th", "td", "tbody", "thead",
                                    "tfoot", "section", "article", "aside", "header", "footer", "nav", "main"};
    return tags.contains(tag);
}

bool isBlockElement(const QString &tag)
{
    static const QSet<QString> tags{"p", "h1", "h2", "h3", "h4", "h5", "h6"};
    // Containers are blocks as well; "p" and the headings are the blocks that are not containers.
    return tags.contains(tag) || isGroupingContainer(tag);
}

bool isInlineTag(const QString &tag)
{
    static const QSet<QString> tags{"text", "span", "a", "img", "image", "strong", "em", "b", "i", "u", "br",
                                    "sub", "sup", "code", "tt", "small", "font", "cite", "abbr", "q", "mark",
                                    "time", "dfn", "kbd", "samp", "var", "ruby", "rb", "rt", "rp", "wbr"};
    return tags.contains(tag);
}

} // namespace EpubTags

bool EpubNode::isBlockElement() const
{
    return EpubTags::isBlockElement(tag.toLower());
}

QString EpubNode::nodeId(const QString &chapterPath) const
{
    // Tests whether an index is set, not its value: paragraph 0 of "a.xhtml" has the id
    // "a.xhtml_0".
    if (!logicalIndex)
        return QString();
    return chapterPath + QLatin1Char('_') + QString::number(*logicalIndex);
}

bool isInlineChild(const EpubNode &node)
{
    if (!EpubTags::isInlineTag(node.tag))
        return false;
    if (node.isText())
        return true;
    // Only the exact value "block" takes an inline tag out of the line; a null style or an unset
    // display leaves it inline.
    return !(node.style && node.style->display && *node.style->display == QLatin1String("block"));
}

bool isFootnoteBlock(const EpubNode &node)
{
    if (node.tag.toLower() == QLatin1String("aside"))
        return true;
    const auto type = node.attributes.constFind(QStringLiteral("epub:type"));
    // A substring test, so "footnote", "endnote" and "noteref" all match.
    if (type != node.attributes.constEnd() && type->toLower().contains(QLatin1String("note")))
        return true;
    for (const QString &cls : node.classes) {
        if (cls.toLower().contains(QLatin1String("note")))
            return true;
    }
    return false;
}

QString epubNodeText(const EpubNode &node)
{
    if (node.isText())
        return node.text.value_or(QString());
    QString out;
    for (const EpubNode &child : node.children)
        out += epubNodeText(child);
    return out;
}
