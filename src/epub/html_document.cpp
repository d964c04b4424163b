/*
 * Parses a source string with gumbo, answers questions about the resulting tree and writes nodes
 * back as HTML5 or XHTML text. The constructor makes a UTF-8 buffer, blanks a closed DOCTYPE
 * subset in it and only then parses, so nodes, attribute spans and the buffer refer to the same
 * bytes. Tree searches rest on walk(), while the markup methods share serialize(). Changes wait in
 * _edits until outerMarkup or innerMarkup replays them; the static outerHtml and innerHtml ignore
 * them. Node pointers belong to the document and end with it.
 */
#include "epub/html_document.h"

#include "core/utils/xml_utils.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QSet>

#include <gumbo.h>

#include <algorithm>
#include <vector>

// The buffer is kept as a member because gumbo's nodes point into it for original tag and
// attribute text. It must not be changed or freed while the tree is in use.
HtmlDocument::HtmlDocument(const QString &source)
    : _utf8(std::make_unique<QByteArray>(
        (source.startsWith(QChar(0xFEFF)) ? QStringView(source).mid(1) : QStringView(source)).toUtf8()))
{
    // Has to come before the parse: the blanking edits the bytes in place, and the parser must
    // read the blanked text.
    blankDoctypeSubset(*_utf8);
    _output = gumbo_parse_with_options(&kGumboDefaultOptions, _utf8->constData(), size_t(_utf8->size()));
}

namespace {

bool startsAt(const QByteArray &text, qsizetype at, QByteArrayView token)
{
    // The length test comes first, so the comparison cannot run past the end of the text. Case is
    // ignored, which lets one lower-case token match DOCTYPE in any spelling.
    return at >= 0 && at + token.size() <= text.size()
           && qstrnicmp(text.constData() + at, token.data(), size_t(token.size())) == 0;
}

// The index just past the first `end` from `at`, or -1.
qsizetype pastNext(const QByteArray &text, qsizetype at, QByteArrayView end)
{
    const qsizetype found = text.indexOf(end, at);
    return found < 0 ? -1 : found + end.size();
}

bool isXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// Scans forward in stages and writes only once the closing bracket and the ">" after it have been
// found. Each early return therefore leaves the buffer exactly as it was.
void HtmlDocument::blankDoctypeSubset(QByteArray &utf8)
{
    const qsizetype size = utf8.size();
    // The prolog before the DOCTYPE: white space, the XML declaration,
    // processing instructions and comments.
    qsizetype at = 0;
    while (at < size) {
        if (isXmlSpace(utf8[at]))
            ++at;
        else if (startsAt(utf8, at, "<?"))
            at = pastNext(utf8, at + 2, "?>");
        else if (startsAt(utf8, at, "<!--"))
            at = pastNext(utf8, at + 4, "-->");
        else
            break;
        // An unterminated comment or instruction makes pastNext give -1, which still passes the
        // loop's size test and would then be used as an index.
        if (at < 0)
            return;
    }
    if (!startsAt(utf8, at, "<!doctype"))
        return;
    // The name and external identifier: a "[" in a quoted literal opens no
    // subset, a ">" outside one ends a DOCTYPE that has none.
    char quote = 0;
    // Nine is the length of the matched "<!doctype" token, so the scan starts on the byte right
    // after it.
    for (at += 9; at < size; ++at) {
        const char c = utf8[at];
        // Inside a literal only the quote character that opened it counts, so an apostrophe within
        // double quotes changes nothing.
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return;
        } else if (c == '[') {
            break;
        }
    }
    // Either the index of "[" or, when the text ran out first, its size. In the second case the
    // next loop does not run and the range check after it returns.
    const qsizetype open = at;
    // The subset's literals, comments and processing instructions may hold
    // "]" and ">" of their own.
    for (++at; at >= 0 && at < size && utf8[at] != ']';) {
        const char c = utf8[at];
        // Literals, comments and instructions are jumped over whole. A "]" in a quoted value does
        // not end the subset, and an apostrophe inside a comment does not open a literal.
        if (c == '"' || c == '\'')
            at = pastNext(utf8, at + 1, QByteArrayView(&c, 1));
        else if (startsAt(utf8, at, "<!--"))
            at = pastNext(utf8, at + 4, "-->");
        else if (startsAt(utf8, at, "<?"))
            at = pastNext(utf8, at + 2, "?>");
        else
            ++at;
    }
    // Negative means an unterminated literal, comment or instruction; at or past the size means no
    // closing bracket was found.
    if (at < 0 || at >= size)
        return;
    const qsizetype close = at;
    // White space may stand between "]" and ">". Anything else there means the bracket did not
    // close a subset, and nothing is blanked.
    for (++at; at < size && isXmlSpace(utf8[at]); ++at) {
    }
    if (at >= size || utf8[at] != '>')
        return;
    // Both brackets are blanked too, one space for each byte, so a three-byte character becomes
    // three spaces. As both ends are ASCII, no character is cut in half.
    for (qsizetype i = open; i <= close; ++i) {
        if (utf8[i] != '\n' && utf8[i] != '\r')
            utf8[i] = ' ';
    }
}

// The tree is freed with the same options, and so the same allocator, that built it. The text
// buffer is a member and goes only after this body has run.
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
    // Only direct children of the html element are checked. A frameset document has no body there
    // and gives null.
    for (int i = 0; i < childCount(html); ++i) {
        const Node *c = child(html, i);
        if (isElement(c) && c->v.element.tag == GUMBO_TAG_BODY)
            return c;
    }
    return nullptr;
}

bool HtmlDocument::isElement(const Node *node)
{
    // Template nodes keep their data in the same v.element member as plain elements, so a true
    // result means v.element may be read. Null gives false, which lets callers pass on a failed
    // lookup.
    return node && (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE);
}

bool HtmlDocument::isText(const Node *node)
{
    // These three kinds store their content in v.text. Comments do as well but are left out, so
    // textContent() skips them.
    return node
        && (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA);
}

QString HtmlDocument::name(const Node *node)
{
    if (!isElement(node))
        return QString();
    const GumboElement &element = node->v.element;
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    GumboStringPiece original = element.original_tag;
    if (!original.data || original.length == 0)
        return QString();
    // For a tag gumbo does not know, original_tag spans the whole tag with brackets and
    // attributes. This call trims the piece to the name, and works on a local copy so that the
    // node keeps its full span.
    gumbo_tag_from_original_text(&original);
    return QString::fromUtf8(original.data, qsizetype(original.length)).toLower();
}

QString HtmlDocument::localName(const Node *node)
{
    const QString full = name(node);
    // The last colon counts: "a:b:c" gives "c", and a name without a colon comes back whole.
    const qsizetype colon = full.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? full : full.mid(colon + 1);
}

std::optional<QString> HtmlDocument::attribute(const Node *node, const QString &attributeName)
{
    if (!isElement(node))
        return std::nullopt;
    const QByteArray key = attributeName.toUtf8();
    // Gumbo ignores case in this lookup. An attribute written without a value gives an empty
    // string, while nullopt means the element does not have it.
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, key.constData());
    if (!attr)
        return std::nullopt;
    return QString::fromUtf8(attr->value);
}

std::optional<HtmlDocument::SourceSpan> HtmlDocument::attributeValueSpan(const Node *node,
                                                                        const QString &attributeName) const
{
    if (!isElement(node))
        return std::nullopt;
    const QByteArray key = attributeName.toUtf8();
    const GumboAttribute *attr = gumbo_get_attribute(&node->v.element.attributes, key.constData());
    if (!attr || !attr->original_value.data)
        return std::nullopt;
    const char *begin = _utf8->constData();
    const char *data = attr->original_value.data;
    qsizetype length = qsizetype(attr->original_value.length);
    // Attributes the parser adds (or copies) point outside the text.
    if (data < begin || data + length > begin + _utf8->size() || length == 0)
        return std::nullopt;
    // Gumbo's original value includes the quotes. A quoted a.css whose opening quote is at offset
    // 20 has length 7 and becomes offset 21, length 5. An empty quoted value gives a span of
    // length 0 between its quotes. The span covers the raw source, so character references in it
    // are not decoded as they are in attribute().
    if (data[0] == '"' || data[0] == '\'') {
        const char quote = data[0];
        ++data;
        --length;
        if (length > 0 && data[length - 1] == quote)
            --length;
    }
    return SourceSpan{qsizetype(data - begin), length};
}

QString HtmlDocument::text(const Node *node)
{
    return isText(node) ? QString::fromUtf8(node->v.text.text) : QString();
}

QString HtmlDocument::textContent(const Node *node)
{
    // Joins the text nodes in document order with nothing between them. Style and script content
    // is text to the parser and is included.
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
    // Zero for null and for non-elements, so child loops need no check of their own.
    return isElement(node) ? int(node->v.element.children.length) : 0;
}

const HtmlDocument::Node *HtmlDocument::child(const Node *node, int index)
{
    // Unchecked: the node must be an element and the index between 0 and childCount() - 1.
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
        if (!visit(node) || !isElement(node))
            continue;
        // Pushed last to first, so the first child is on top of the stack. With children a, b, c,
        // the whole subtree of a is visited before b.
        for (int i = childCount(node) - 1; i >= 0; --i)
            stack.push_back(child(node, i));
    }
}

const HtmlDocument::Node *HtmlDocument::find(const Node *start, const std::function<bool(const Node *)> &match)
{
    const Node *found = nullptr;
    walk(start, [&](const Node *n) {
        // walk() cannot be stopped early. After a match this refuses each node still on the stack,
        // so the rest drains without going into subtrees.
        if (found)
            return false;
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
    // An exact comparison against lower-cased names, so a wanted name with capitals matches
    // nothing.
    return find(start, [&](const Node *n) { return localName(n) == wanted; });
}

QStringList HtmlDocument::classes(const Node *node)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    // Skipping empty parts makes a missing, empty or blank class attribute give an empty list, and
    // drops leading and trailing space.
    return attribute(node, QStringLiteral("class")).value_or(QString()).split(spaces, Qt::SkipEmptyParts);
}

const HtmlDocument::Node *HtmlDocument::parent(const Node *node)
{
    // The html element's parent is gumbo's document node. Reporting it as null ends an upward loop
    // at the html element.
    if (!node || !node->parent || node->parent->type == GUMBO_NODE_DOCUMENT)
        return nullptr;
    return node->parent;
}

void HtmlDocument::setAttribute(const Node *element, const QString &attributeName, const QString &value)
{
    // Edits are appended, not merged, and replayed in order, so the last one for a name wins. The
    // value is given unescaped, as the serialiser escapes it. Names are matched exactly in written
    // form, so a namespaced attribute needs its prefix, as in xlink:href.
    if (isElement(element))
        _edits.attributes[element].append({attributeName, value});
}

void HtmlDocument::removeAttribute(const Node *element, const QString &attributeName)
{
    if (isElement(element))
        _edits.attributes[element].append({attributeName, std::nullopt});
}

void HtmlDocument::removeNode(const Node *node)
{
    // Works for text and comments as well as elements. The serialiser stops at a removed node
    // before it reaches the children, so they need no entries.
    if (node)
        _edits.removed.insert(node);
}

namespace {

using Form = HtmlDocument::MarkupForm;

// Escapes for an HTML5 reader. Quotes need escaping only within attribute values, angle brackets
// only within text. A no-break space is written by name, which XML does not define, so XHTML
// output goes another way.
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

QString escapeFor(Form form, const QString &text, bool attributeMode)
{
    // The XHTML branch ignores attributeMode: one XML escaping serves both text and attribute
    // values.
    return form == Form::Xhtml ? XmlUtils::escapeXmlText(text) : escapeText(text, attributeMode);
}

bool isVoid(const QString &name)
{
    // These elements have no content and no end tag in HTML, so serialize() writes neither for
    // them.
    static const QSet<QString> names{"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                                     "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return names.contains(name);
}

bool isRawText(const QString &name)
{
    // An HTML parser does not decode character references inside these elements, so escaping their
    // text would change it on the next read.
    static const QSet<QString> names{"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};
    return names.contains(name);
}

// An XML name without a colon: the parser keeps whatever the book wrote
// ("mbp:nu", "o:p", names with quotes), and XML accepts far less.
bool isXmlNcName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Digits, hyphens, dots and combining marks may follow but not lead: "h1" passes and "1h"
        // fails. The test sees one UTF-16 unit at a time, so a character stored as a surrogate
        // pair is refused.
        const bool start = c.isLetter() || c == QLatin1Char('_');
        const bool other = c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.') || c.unicode() == 0xB7
            || c.category() == QChar::Mark_NonSpacing || c.category() == QChar::Mark_SpacingCombining;
        if (!(start || (i > 0 && other)))
            return false;
    }
    return true;
}

const char *namespaceUri(GumboNamespaceEnum ns)
{
    switch (ns) {
    case GUMBO_NAMESPACE_SVG:
        return "http://www.w3.org/2000/svg";
    case GUMBO_NAMESPACE_MATHML:
        return "http://www.w3.org/1998/Math/MathML";
    default:
        return "http://www.w3.org/1999/xhtml";
    }
}

QString elementSerialName(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    GumboStringPiece original = element.original_tag;
    // XML is case-sensitive and SVG has mixed-case names such as linearGradient, which name()
    // would give in lower case. When gumbo's table has no entry for the tag, name() is used after
    // all.
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG && original.data && original.length > 0) {
        gumbo_tag_from_original_text(&original);
        if (const char *svgName = gumbo_normalize_svg_tagname(&original))
            return QString::fromUtf8(svgName);
    }
    return HtmlDocument::name(node);
}

// The element's attributes as written: parsed, then the recorded edits.
QList<QPair<QString, QString>> serialAttributes(const GumboNode *node, const HtmlDocument::Edits *edits)
{
    QList<QPair<QString, QString>> out;
    const GumboVector &attributes = node->v.element.attributes;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(attributes.data[i]);
        QString attrName = QString::fromUtf8(attribute->name);
        // Gumbo stores a namespaced attribute as a local name plus a namespace. The prefix is put
        // back before the edits are applied, so they are matched against the full name.
        if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK)
            attrName.prepend(QLatin1String("xlink:"));
        else if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XML)
            attrName.prepend(QLatin1String("xml:"));
        else if (attribute->attr_namespace == GUMBO_ATTR_NAMESPACE_XMLNS && attrName != QLatin1String("xmlns"))
            attrName.prepend(QLatin1String("xmlns:"));
        out.append({attrName, QString::fromUtf8(attribute->value)});
    }
    if (!edits)
        return out;
    const auto changes = edits->attributes.constFind(node);
    if (changes == edits->attributes.cend())
        return out;
    // Replayed in the order recorded. A new value for an existing attribute keeps its place, a new
    // name goes to the end, and removing an absent one does nothing. Setting id to "a", removing
    // it and setting it to "b" leaves one id, "b", at the end.
    for (const auto &[changedName, value] : *changes) {
        // Captured by name: clang 14 (the fuzz build) cannot capture a structured binding.
        const auto at = std::find_if(out.begin(), out.end(),
                                     [&name = changedName](const auto &a) { return a.first == name; });
        if (!value) {
            if (at != out.end())
                out.erase(at);
        } else if (at != out.end()) {
            at->second = *value;
        } else {
            out.append({changedName, *value});
        }
    }
    return out;
}

// Whether an attribute can be written into the XHTML form: its own
// namespace declarations are left out (the serialiser writes the ones it
// needs), and of prefixed names only xml: and, inside SVG, xlink: are
// declared.
bool keepXhtmlAttribute(const QString &attrName, GumboNamespaceEnum ns)
{
    if (attrName == QLatin1String("xmlns") || attrName.startsWith(QLatin1String("xmlns:")))
        return false;
    const qsizetype colon = attrName.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return isXmlNcName(attrName);
    const QString prefix = attrName.left(colon);
    const QString local = attrName.mid(colon + 1);
    // Only the first colon splits the name, so "xml:a:b" leaves "a:b" as the local part, which
    // fails here.
    if (!isXmlNcName(local))
        return false;
    // The xml prefix is built into XML and needs no declaration. The xlink prefix is declared by
    // openTag() along with the SVG namespace, so it holds only there.
    return prefix == QLatin1String("xml") || (prefix == QLatin1String("xlink") && ns == GUMBO_NAMESPACE_SVG);
}

void openTag(const GumboNode *node, const QString &name, Form form, const HtmlDocument::Edits *edits,
             bool declareNamespace, bool selfClose, QString &out)
{
    out += QLatin1Char('<') + name;
    const GumboNamespaceEnum ns = node->v.element.tag_namespace;
    if (declareNamespace) {
        out += QLatin1String(" xmlns=\"") + QLatin1String(namespaceUri(ns)) + QLatin1Char('"');
        if (ns == GUMBO_NAMESPACE_SVG)
            out += QLatin1String(" xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    }
    for (const auto &[attrName, value] : serialAttributes(node, edits)) {
        // The filter runs on the merged list, so an attribute added by an edit is dropped by the
        // same rules as a parsed one.
        if (form == Form::Xhtml && !keepXhtmlAttribute(attrName, ns))
            continue;
        out += QLatin1Char(' ') + attrName + QLatin1String("=\"") + escapeFor(form, value, true) + QLatin1Char('"');
    }
    out += selfClose ? QLatin1String("/>") : QLatin1String(">");
}

// Style or script text for the XHTML form. Text that XML would read
// differently goes into a CDATA section wrapped in /* */ comments, which
// hide the section's markers from CSS and script under an HTML parser.
void appendXhtmlRawText(const QString &text, QString &out)
{
    const QString clean = XmlUtils::withoutNonXmlChars(text);
    // Text with none of these reads the same in XML and HTML, so it is written bare, without the
    // CDATA wrapping.
    if (!clean.contains(QLatin1Char('<')) && !clean.contains(QLatin1Char('&'))
        && !clean.contains(QLatin1String("]]>"))) {
        out += clean;
        return;
    }
    QString body = clean;
    // A CDATA section cannot contain its own end marker. The marker is split: the first section
    // ends after the two brackets and a new one starts before the ">", so an XML parser joins them
    // to the same text.
    body.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
    out += QLatin1String("/*<![CDATA[*/") + body + QLatin1String("/*]]>*/");
}

// XML comments may neither hold "--" nor end with "-".
QString xmlCommentText(const QString &text)
{
    QString clean = XmlUtils::withoutNonXmlChars(text);
    // One pass is not enough, because replacements can meet. Four hyphens first become "- -- -",
    // which still has a pair, and the second pass gives "- - - -".
    while (clean.contains(QLatin1String("--")))
        clean.replace(QLatin1String("--"), QLatin1String("- -"));
    if (clean.endsWith(QLatin1Char('-')))
        clean += QLatin1Char(' ');
    return clean;
}

// The namespace of the nearest ancestor the XHTML form writes (elements
// without an XML name are written as their content only).
GumboNamespaceEnum writtenParentNamespace(const GumboNode *node)
{
    // Looks up the parsed tree, even above the node where serialisation began. A fragment taken
    // from inside an SVG element therefore carries no SVG declaration of its own and relies on
    // being placed in that namespace.
    for (const GumboNode *parent = node->parent; parent && HtmlDocument::isElement(parent); parent = parent->parent) {
        if (isXmlNcName(elementSerialName(parent)))
            return parent->v.element.tag_namespace;
    }
    return GUMBO_NAMESPACE_HTML;
}

// Iterative, so that hostile nesting cannot exhaust the stack.
void serialize(const GumboNode *start, Form form, const HtmlDocument::Edits *edits, QString &out)
{
    // An element can be on the stack twice: first to be opened, then as a closing frame. The
    // closing frame keeps the name so that both tags are spelled alike.
    struct Frame
    {
        const GumboNode *node;
        bool closing;
        QString name;
    };
    const bool xhtml = form == Form::Xhtml;
    std::vector<Frame> stack;
    stack.push_back({start, false, QString()});
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        const GumboNode *node = frame.node;
        if (frame.closing) {
            out += QLatin1String("</") + frame.name + QLatin1Char('>');
            continue;
        }
        // Checked before the children are pushed, so the whole subtree disappears with the node.
        if (edits && edits->removed.contains(node))
            continue;
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            const QString text = QString::fromUtf8(node->v.text.text);
            const GumboNode *parent = node->parent;
            const bool raw = parent && HtmlDocument::isElement(parent) && isRawText(HtmlDocument::name(parent));
            // Only HTML style and script get the CDATA form. In XHTML a style element inside SVG
            // has its text escaped like other text.
            const bool styleOrScript = raw && parent->v.element.tag_namespace == GUMBO_NAMESPACE_HTML
                && (parent->v.element.tag == GUMBO_TAG_STYLE || parent->v.element.tag == GUMBO_TAG_SCRIPT);
            // XML decodes references in every element, so other raw-text elements are escaped for
            // XHTML. In HTML5 form their text is written untouched.
            if (styleOrScript && xhtml)
                appendXhtmlRawText(text, out);
            else if (raw && xhtml)
                out += escapeFor(form, text, false);
            else if (raw)
                out += text;
            else
                out += escapeFor(form, text, false);
            break;
        }
        case GUMBO_NODE_COMMENT:
            out += QLatin1String("<!--")
                + (xhtml ? xmlCommentText(QString::fromUtf8(node->v.text.text)) : QString::fromUtf8(node->v.text.text))
                + QLatin1String("-->");
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const QString name = elementSerialName(node);
            const GumboNamespaceEnum ns = node->v.element.tag_namespace;
            const int children = HtmlDocument::childCount(node);
            const bool htmlVoid = isVoid(name) && ns == GUMBO_NAMESPACE_HTML;
            if (xhtml && !isXmlNcName(name)) {
                // Written as its content only.
                for (int i = children - 1; i >= 0; --i)
                    stack.push_back({HtmlDocument::child(node, i), false, QString()});
                break;
            }
            // An svg element in a paragraph differs from its HTML parent and declares its
            // namespace; a path inside it does not. An HTML element inside foreignObject declares
            // the XHTML namespace again.
            const bool declare = xhtml && ns != writtenParentNamespace(node);
            // An empty HTML element that is not void, such as div, keeps separate start and end
            // tags, because an HTML parser would take a self-closed div as left open.
            const bool selfClose = xhtml && (htmlVoid || (ns != GUMBO_NAMESPACE_HTML && children == 0));
            openTag(node, name, form, edits, declare, selfClose, out);
            // No closing frame is pushed here, since the tag just written is already complete.
            if (htmlVoid || selfClose)
                break;
            // Pushed before the children and so below them: the end tag comes out after the whole
            // subtree.
            stack.push_back({node, true, name});
            for (int i = children - 1; i >= 0; --i)
                stack.push_back({HtmlDocument::child(node, i), false, QString()});
            break;
        }
        // Other node kinds, such as gumbo's document node, write nothing.
        default:
            break;
        }
    }
}

} // namespace

QString HtmlDocument::outerHtml(const Node *node)
{
    QString out;
    // Passing no edits is what makes this the markup as parsed.
    if (node)
        serialize(node, Form::Html5, nullptr, out);
    return out;
}

QString HtmlDocument::innerHtml(const Node *node)
{
    QString out;
    for (int i = 0; i < childCount(node); ++i)
        serialize(child(node, i), Form::Html5, nullptr, out);
    return out;
}

QString HtmlDocument::outerMarkup(const Node *node, MarkupForm form) const
{
    QString out;
    if (node)
        serialize(node, form, &_edits, out);
    return out;
}

QString HtmlDocument::innerMarkup(const Node *node, MarkupForm form) const
{
    // Only the children are checked against the removals. Asking for the inner markup of a node
    // that was itself removed still writes its content.
    QString out;
    for (int i = 0; i < childCount(node); ++i)
        serialize(child(node, i), form, &_edits, out);
    return out;
}
