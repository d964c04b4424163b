/*
 * Parses an HTML string with gumbo and offers static queries over the resulting tree, plus a
 * serializer that turns nodes back into markup. The object owns both the UTF-8 input and the parse
 * output, so a Node pointer is valid only while its HtmlDocument lives. Most queries accept null
 * or a node of another kind and answer with an empty value; child() does not. walk() carries
 * find(), findByLocalName() and textContent(), while serialize() has a loop of its own because it
 * must also write closing tags.
 */
#include "features/reader/data/services/resolvers/v2/html_document.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>

#include <gumbo.h>

#include <vector>

// The UTF-8 bytes are kept as a member because gumbo's original_tag pieces point into the parsed
// buffer, and name() reads them long after parsing.
HtmlDocument::HtmlDocument(const QString &source)
    : _utf8(std::make_unique<QByteArray>(
        (source.startsWith(QChar(0xFEFF)) ? QStringView(source).mid(1) : QStringView(source)).toUtf8()))
{
    _output = gumbo_parse_with_options(&kGumboDefaultOptions, _utf8->constData(), size_t(_utf8->size()));
}

HtmlDocument::~HtmlDocument()
{
    if (_output)
        gumbo_destroy_output(&kGumboDefaultOptions, _output);
}

const HtmlDocument::Node *HtmlDocument::root() const
{
    return _output ? _output->root : nullptr;
}

const HtmlDocument::Node *HtmlDocument::body() const
{
    const Node *html = root();
    if (!isElement(html))
        return nullptr;
    // Looks at direct children of the root only, so a body element nested deeper is not found.
    for (int i = 0; i < childCount(html); ++i) {
        const Node *c = child(html, i);
        if (isElement(c) && c->v.element.tag == GUMBO_TAG_BODY)
            return c;
    }
    return nullptr;
}

bool HtmlDocument::isElement(const Node *node)
{
    return node && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

bool HtmlDocument::isText(const Node *node)
{
    return node
        && (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA);
}

QString HtmlDocument::name(const Node *node)
{
    if (!isElement(node))
        return QString();
    const GumboElement &element = node->v.element;
    // Tags gumbo knows have a fixed lower-case name; others, such as prefixed package elements,
    // carry only their source text.
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    GumboStringPiece original = element.original_tag;
    if (!original.data || original.length == 0)
        return QString();
    // Narrows the piece from the whole tag to its name, so <dc:Title id="t"> gives dc:Title and
    // then "dc:title". It works on a local copy, which leaves the node unchanged.
    gumbo_tag_from_original_text(&original);
    return QString::fromUtf8(original.data, qsizetype(original.length)).toLower();
}

QString HtmlDocument::localName(const Node *node)
{
    const QString full = name(node);
    // With several colons the last one counts: "a:b:c" gives "c".
    const qsizetype colon = full.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? full : full.mid(colon + 1);
}

std::optional<QString> HtmlDocument::attribute(const Node *node, const QString &attributeName)
{
    if (!isElement(node))
        return std::nullopt;
    const QByteArray key = attributeName.toUtf8();
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, key.constData());
    // A missing attribute gives nullopt, while one that is present but empty gives an empty
    // string.
    if (!attr)
        return std::nullopt;
    return QString::fromUtf8(attr->value);
}

QString HtmlDocument::text(const Node *node)
{
    return isText(node) ? QString::fromUtf8(node->v.text.text) : QString();
}

QString HtmlDocument::textContent(const Node *node)
{
    QString out;
    walk(node, [&](const Node *n) {
        if (isText(n))
            out += QString::fromUtf8(n->v.text.text);
        return true;
    });
    return out;
}

int HtmlDocument::childCount(const Node *node)
{
    return isElement(node) ? int(node->v.element.children.length) : 0;
}

// The node must be an element and the index within 0 to childCount() - 1, because nothing is
// checked here.
const HtmlDocument::Node *HtmlDocument::child(const Node *node, int index)
{
    return static_cast<const Node *>(node->v.element.children.data[index]);
}

void HtmlDocument::walk(const Node *start, const std::function<bool(const Node *)> &visit)
{
    if (!start)
        return;
    // Explicit stack: documents can nest deeply (unclosed tags).
    std::vector<const Node *> stack{start};
    while (!stack.empty()) {
        const Node *node = stack.back();
        stack.pop_back();
        // The node is visited before its children are pushed, so the visitor's answer decides
        // whether they are pushed.
        if (!visit(node) || !isElement(node))
            continue;
        // Pushed last to first, so that the first child is popped next: children A, B, C go on as
        // C, B, A.
        for (int i = childCount(node) - 1; i >= 0; --i)
            stack.push_back(child(node, i));
    }
}

const HtmlDocument::Node *HtmlDocument::find(const Node *start, const std::function<bool(const Node *)> &match)
{
    const Node *found = nullptr;
    walk(start, [&](const Node *n) {
        // walk() cannot be stopped, so after a match the nodes still on the stack are visited but
        // no longer expanded.
        if (found)
            return false;
        // Text and comment nodes are filtered out here, so match may rely on getting an element.
        if (isElement(n) && match(n)) {
            found = n;
            return false;
        }
        return true;
    });
    return found;
}

const HtmlDocument::Node *HtmlDocument::findByLocalName(const Node *start, const QString &wanted)
{
    return find(start, [&](const Node *n) { return localName(n) == wanted; });
}

QStringList HtmlDocument::classes(const Node *node)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Runs of blanks count as one separator, and a missing class attribute gives an empty list.
    return attribute(node, QStringLiteral("class")).value_or(QString()).split(spaces, Qt::SkipEmptyParts);
}

namespace {

// Text mode escapes angle brackets and attribute mode escapes the double quote: a<"b" becomes
// a&lt;"b" in text and a<&quot;b&quot; in an attribute. The input is read character by character,
// so the ampersands written here are not escaped again.
QString escapeText(const QString &text, bool attributeMode)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case 0xA0:
            out += QLatin1String("&nbsp;");
            break;
        case '"':
            out += attributeMode ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case '<':
            out += attributeMode ? QLatin1String("<") : QLatin1String("&lt;");
            break;
        case '>':
            out += attributeMode ? QLatin1String(">") : QLatin1String("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Expects the lower-case name; the caller checks the namespace as well.
bool isVoid(const QString &name)
{
    static const QSet<QString> names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                                     "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return names.contains(name);
}

bool isRawText(const QString &name)
{
    static const QSet<QString> names{"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};
    return names.contains(name);
}

QString elementSerialName(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    GumboStringPiece original = element.original_tag;
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG && original.data && original.length > 0) {
        gumbo_tag_from_original_text(&original);
        // Gives SVG names back their mixed case, for example foreignObject. A null result means
        // the name needs no special case, and name() is used.
        if (const char *svgName = gumbo_normalize_svg_tagname(&original))
            return QString::fromUtf8(svgName);
    }
    return HtmlDocument::name(node);
}

void openTag(const GumboNode *node, const QString &name, QString &out)
{
    out += QLatin1Char('<') + name;
    const GumboVector &attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(attributes.data[i]);
        QString attrName = QString::fromUtf8(attribute->name);
        // Gumbo stores these attributes with the prefix split off into the namespace, so it is put
        // back here. A plain xmlns has no prefix to restore.
        if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK)
            attrName.prepend(QLatin1String("xlink:"));
        else if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XML)
            attrName.prepend(QLatin1String("xml:"));
        else if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XMLNS && attrName != QLatin1String("xmlns"))
            attrName.prepend(QLatin1String("xmlns:"));
        out += QLatin1Char(' ') + attrName + QLatin1String("=\"") + escapeText(QString::fromUtf8(attribute->value), true)
            + QLatin1Char('"');
    }
    out += QLatin1Char('>');
}

// Iterative, so that hostile nesting cannot exhaust the stack.
void serialize(const GumboNode *start, QString &out)
{
    struct Frame
    {
        const GumboNode *node;
        bool closing;
        QString name;
    };
    std::vector<Frame> stack;
    stack.push_back({start, false, QString()});
    while (!stack.empty()) {
        // The frame is moved out before anything is pushed, since a push can reallocate the
        // vector.
        Frame frame = std::move(stack.back());
        stack.pop_back();
        const GumboNode *node = frame.node;
        if (frame.closing) {
            out += QLatin1String("</") + frame.name + QLatin1Char('>');
            continue;
        }
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = QString::fromUtf8(node->v.text.text);
            const GumboNode *parent = node->parent;
            // Content of these elements is written as it stands, because an escaped ">" in a style
            // sheet would change its meaning.
            if (parent && HtmlDocument::isElement(parent) && isRawText(HtmlDocument::name(parent)))
                out += text;
            else
                out += escapeText(text, false);
            break;
        }
        case GUMBO_NODE_COMMENT:
            out += QLatin1String("<!--") + QString::fromUtf8(node->v.text.text) + QLatin1String("-->");
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const QString name = elementSerialName(node);
            openTag(node, name, out);
            // A void element gets no closing tag, but a foreign element that shares such a name
            // does.
            if (isVoid(name) && node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML)
                break;
            // The closing frame goes under the children, so it is popped after all of them and
            // their subtrees: for <p>a</p> the order is open p, a, close p.
            stack.push_back({node, true, name});
            for (int i = HtmlDocument::childCount(node) - 1; i >= 0; --i)
                stack.push_back({HtmlDocument::child(node, i), false, QString()});
            break;
        }
        default:
            break;
        }
    }
}

} // namespace

QString HtmlDocument::outerHtml(const Node *node)
{
    QString out;
    if (node)
        serialize(node, out);
    return out;
}

QString HtmlDocument::innerHtml(const Node *node)
{
    QString out;
    // childCount() is 0 for null and non-elements, so these give an empty string.
    for (int i = 0; i < childCount(node); ++i)
        serialize(child(node, i), out);
    return out;
}
