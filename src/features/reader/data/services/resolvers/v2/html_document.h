#pragma once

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

    // A leading byte-order mark is dropped, as an HTML5 decoder does.
    explicit HtmlDocument(const QString &source);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument &) = delete;
    HtmlDocument &operator=(const HtmlDocument &) = delete;

    const Node *root() const; // the html element, or null
    const Node *body() const; // the body element of the html element, or null

    static bool isElement(const Node *node);
    static bool isText(const Node *node);
    static QString name(const Node *node);      // "" for non-elements
    static QString localName(const Node *node); // name after the last ":"
    static std::optional<QString> attribute(const Node *node, const QString &name);
    static QString textContent(const Node *node);
    static QString text(const Node *node); // text of a text node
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
    // comment) and of an element's children.
    static QString outerHtml(const Node *node);
    static QString innerHtml(const Node *node);

private:
    std::unique_ptr<QByteArray> _utf8;
    GumboInternalOutput *_output = nullptr;
};
