#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>

struct GumboInternalNode;
struct GumboInternalOutput;

// A parsed HTML5 document (gumbo) with the few queries the engine needs on
// package documents, NCX files, container files and chapters. Element names
// are the parser's (lower-cased for HTML); localName() drops a namespace
// prefix so that "opf:itemref" and "itemref" match alike.
class HtmlDocument
{
public:
    using Node = GumboInternalNode;

    // A leading byte-order mark is dropped, as an HTML5 decoder does, and
    // a DOCTYPE's internal subset is blanked (blankDoctypeSubset).
    explicit HtmlDocument(const QString &source);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    // An XHTML DOCTYPE may carry an internal subset ("<!DOCTYPE html [
    // <!ENTITY ...> ]>"). The HTML5 parser ends the DOCTYPE at the subset's
    // first ">", and the rest would be read as text. The subset is blanked
    // with spaces (line breaks kept) so that byte offsets do not move; its
    // entities are never read, so none is expanded, least of all from a
    // file outside the document. An unterminated subset is left as written.
    static void blankDoctypeSubset(QByteArray &utf8);

    const Node *root() const; // the html element, or null
    const Node *body() const; // the body element of the html element, or null

    static bool isElement(const Node *node);
    static bool isText(const Node *node);
    static QString name(const Node *node);      // "" for non-elements
    static QString localName(const Node *node); // name after the last ":"
    static std::optional<QString> attribute(const Node *node, const QString &name);
    // Where an attribute's value stands in utf8Source(): byte offset and
    // length, quotes excluded. None when the element lacks the attribute or
    // the parser made it up (it then has no place in the text), so a caller
    // can replace values in the text and leave every other byte alone.
    struct SourceSpan
    {
        qsizetype offset = 0;
        qsizetype length = 0;
        bool operator==(const SourceSpan &) const = default;
    };
    std::optional<SourceSpan> attributeValueSpan(const Node *node, const QString &name) const;
    // The text the parser read: the source as UTF-8, a leading byte-order
    // mark dropped.
    const QByteArray &utf8Source() const { return *_utf8; }
    static QString textContent(const Node *node);
    static QString text(const Node *node); // text of a text node
    static const Node *parent(const Node *node); // null for the document
    static int childCount(const Node *node);
    static const Node *child(const Node *node, int index);

    // Depth-first, document order, the start node included. Returning false
    // from `visit` skips that element's subtree.
    static void walk(const Node *start, const std::function<bool(const Node *)> &visit);
    // First element (document order, start included) for which `match` holds.
    static const Node *find(const Node *start, const std::function<bool(const Node *)> &match);
    static const Node *findByLocalName(const Node *start, const QString &localName);
    static QStringList classes(const Node *node);

    // HTML serialisation of a node (element with its subtree, text escaped,
    // comment) and of an element's children, as parsed (edits below are not
    // applied). The engine reads this form back with the HTML5 parser.
    static QString outerHtml(const Node *node);
    static QString innerHtml(const Node *node);

    // Edits. Gumbo's tree cannot be changed, so edits are recorded beside it
    // and applied only by outerMarkup / innerMarkup of this document; the
    // node queries above keep answering from the parsed tree.
    void setAttribute(const Node *element, const QString &name, const QString &value);
    void removeAttribute(const Node *element, const QString &name);
    void removeNode(const Node *node); // the node and its subtree

    // Html5: as outerHtml. Xhtml: well-formed XML inside an XHTML "html"
    // element: void elements self-closed, text and attribute values with
    // only the five XML entities (other characters as themselves, those XML
    // forbids dropped), style and script text in CDATA sections that CSS
    // and script comments hide from an HTML parser, comments without "--",
    // namespace declarations on SVG and MathML roots. Elements whose names
    // are no XML names (e.g. "mbp:nu") are replaced by their content, and
    // attributes whose names are none (or undeclared prefixes) are left out.
    enum class MarkupForm { Html5, Xhtml };
    QString outerMarkup(const Node *node, MarkupForm form) const;
    QString innerMarkup(const Node *node, MarkupForm form) const;

    // Recorded edits; nullopt as a value removes that attribute.
    struct Edits
    {
        QHash<const Node *, QList<QPair<QString, std::optional<QString>>>> attributes;
        QSet<const Node *> removed;
    };

private:
    std::unique_ptr<QByteArray> _utf8;
    GumboInternalOutput *_output = nullptr;
    Edits _edits;
};
