/*
 * Turns Gumbo's HTML5 parse tree into styled EpubNode trees and numbers their paragraphs. Both
 * entry points meet in _buildRoot, which makes two passes. The first, _build and _buildElement
 * calling each other, resolves styles from parent to child, drops layout white space and wraps
 * inline runs. The second, _assignLogicalIndices, walks the finished tree and hands out paragraph
 * numbers and text offsets. The numbers depend on which nodes the first pass creates, so a change
 * to white space or grouping shifts them.
 */
#include "epub/xhtml_parser.h"

#include "epub/html_document.h"

#include <QRegularExpression>

#include <algorithm>

#include <gumbo.h>

namespace {

// The options must be the ones the parse used, since they carry the matching deallocator.
struct GumboOutputDeleter
{
    void operator()(GumboOutput *output) const { gumbo_destroy_output(&kGumboDefaultOptions, output); }
};

bool isTextLike(const GumboNode *node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// Gumbo keeps templates in the same v.element member as elements, so both kinds can be read
// through it.
bool isElementLike(const GumboNode *node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

QString elementName(const GumboNode *node)
{
    const GumboElement &element = node->v.element;
    QString name;
    // Works on a copy of the piece, because gumbo_tag_from_original_text narrows it in place from
    // the whole tag to just the name. Elements the parser inserted itself have no source text,
    // hence the data checks. An unknown tag without source text gives an empty name, which
    // _buildElement replaces with "div".
    GumboStringPiece original = element.original_tag;
    if (original.data && original.length > 0)
        gumbo_tag_from_original_text(&original);
    if (element.tag != GUMBO_TAG_UNKNOWN)
        name = QString::fromUtf8(gumbo_normalized_tagname(element.tag));
    else if (original.data)
        name = QString::fromUtf8(original.data, qsizetype(original.length)).toLower();
    if (element.tag_namespace == GUMBO_NAMESPACE_SVG && original.data && original.length > 0) {
        // SVG keeps camel-cased names such as "foreignObject".
        if (const char *svgName = gumbo_normalize_svg_tagname(&original))
            name = QString::fromUtf8(svgName);
    }
    return name;
}

// Gumbo stores a foreign attribute such as xlink:href as the name "href" plus a namespace. The
// prefix is put back here, so attributes are looked up by their full name. A name that still holds
// a colon was not split and is kept.
QString attributeName(const GumboAttribute *attribute)
{
    const QString name = QString::fromUtf8(attribute->name);
    if (name.contains(QLatin1Char(':')))
        return name;
    switch (attribute->attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == QLatin1String("xmlns") ? name : QStringLiteral("xmlns:") + name;
    default:
        return name;
    }
}

const GumboNode *findChildElement(const GumboNode *parent, GumboTag tag)
{
    // Accepting null lets _buildRoot pass on a missing root without a check of its own.
    if (!parent || !isElementLike(parent))
        return nullptr;
    const GumboVector &children = parent->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        if (isElementLike(child) && child->v.element.tag == tag)
            return child;
    }
    return nullptr;
}

// Works on one text node at a time and does not trim: "a \n\tb" becomes "a b", and a leading or
// trailing run still leaves one space, which separates the text from its inline neighbours.
QString collapseWhitespace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (!inRun)
                out += QLatin1Char(' ');
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// For a whitespace-only text node of the source: whether it can be dropped
// without changing what the reader sees.
bool shouldIgnoreWhitespace(const GumboNode *node)
{
    const GumboNode *parent = node->parent;
    if (!parent || !isElementLike(parent))
        return true;
    // Inside an inline parent, white space can separate words, so it is kept whatever its
    // neighbours are.
    if (!EpubTags::isBlockElement(elementName(parent).toLower()))
        return false;
    const GumboVector &siblings = parent->v.element.children;
    const auto index = qsizetype(node->index_within_parent);
    // Comments are skipped, so that white space beside one is judged by the content behind it.
    auto nearest = [&](int step) -> const GumboNode * {
        for (qsizetype i = index + step; i >= 0 && i < qsizetype(siblings.length); i += step) {
            const auto *sibling = static_cast<const GumboNode *>(siblings.data[i]);
            if (sibling->type != GUMBO_NODE_COMMENT)
                return sibling;
        }
        return nullptr;
    };
    const GumboNode *previous = nearest(-1);
    const GumboNode *next = nearest(1);
    // White space at the start or end of a block parent shows nothing.
    if (!previous || !next)
        return true;
    auto isBlock = [](const GumboNode *n) {
        return isElementLike(n) && EpubTags::isBlockElement(elementName(n).toLower());
    };
    return isBlock(previous) || isBlock(next);
}

bool isBlankText(const EpubNode &node)
{
    // trimmed() also strips characters such as U+3000 that collapseWhitespace leaves alone, so a
    // run made up only of those counts as blank too.
    return node.isText() && (!node.text || node.text->trimmed().isEmpty());
}

// A comment or processing instruction (never an element: no style).
bool isMarkupOnly(const EpubNode &node)
{
    return node.tag == QLatin1String("unknown") && !node.style;
}

bool isBr(const EpubNode &node)
{
    return node.tag.toLower() == QLatin1String("br");
}

// The paragraph shares the container's style object, so wrapping changes the structure but not the
// look. It has no id or attributes of its own.
EpubNode syntheticParagraph(const std::shared_ptr<const EpubStyle> &style, std::vector<EpubNode> &&children)
{
    EpubNode p;
    p.tag = QStringLiteral("p");
    p.classes = QStringList{QStringLiteral("virtual-p")};
    p.style = style;
    p.children = std::move(children);
    return p;
}

// Drops layout-only white space of a grouping container, then wraps its
// inline runs into synthetic paragraphs; "br" closes a run and is dropped.
std::vector<EpubNode> groupInlineRuns(std::vector<EpubNode> &&built, const std::shared_ptr<const EpubStyle> &style)
{
    // The nodes to drop are marked first and moved afterwards, because each decision reads both
    // neighbours, which must still be in place.
    const size_t n = built.size();
    std::vector<bool> drop(n, false);
    for (size_t i = 0; i < n; ++i) {
        if (!isBlankText(built[i]))
            continue;
        if (i == 0 || i + 1 == n) {
            drop[i] = true;
            continue;
        }
        // A blank next to a "br" would otherwise form a paragraph holding a single space once the
        // "br" splits the run.
        const EpubNode &previous = built[i - 1];
        const EpubNode &next = built[i + 1];
        if ((previous.isBlockElement() && next.isBlockElement()) || isBr(previous) || isBr(next))
            drop[i] = true;
    }
    std::vector<EpubNode> children;
    children.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!drop[i])
            children.push_back(std::move(built[i]));
    }

    std::vector<EpubNode> out;
    std::vector<EpubNode> pending;
    // The clear() matters: a moved-from vector has unspecified contents, and the next run must
    // start empty.
    auto closePending = [&] {
        if (!pending.empty()) {
            out.push_back(syntheticParagraph(style, std::move(pending)));
            pending.clear();
        }
    };
    bool previousWasBr = false;
    for (EpubNode &child : children) {
        if (isBr(child)) {
            closePending();
            // A "br" that ends a run only closes it; one that follows another "br", or comes
            // before any output, leaves an empty paragraph as a blank line. "a", br, br, "b" gives
            // three paragraphs: "a", an empty one and "b".
            if (previousWasBr || out.empty())
                out.push_back(syntheticParagraph(style, {}));
            previousWasBr = true;
            continue;
        }
        previousWasBr = false;
        if (child.isBlockElement()) {
            closePending();
            out.push_back(std::move(child));
        } else {
            pending.push_back(std::move(child));
        }
    }
    closePending();
    return out;
}

} // namespace

XhtmlParser::XhtmlParser(const CssResolver &resolver)
    : _resolver(resolver)
{
}

// An HTML5 parser ignores the slash on a non-void HTML element, so an anchor written as <a
// id="x"/> would stay open and take in the text after it. It becomes <a id="x"></a> here.
QString XhtmlParser::expandSelfClosingTags(const QString &source)
{
    static const QRegularExpression selfClosing(QStringLiteral("<([a-zA-Z0-9:-]+)([^>]*?)\\/>"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString out;
    out.reserve(source.size() + source.size() / 16);
    qsizetype last = 0;
    auto it = selfClosing.globalMatch(source);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1).toLower();
        // Since last does not move, the skipped tag is copied unchanged along with the text before
        // the next rewritten tag, or with the tail.
        if (EpubTags::isVoidElement(name))
            continue; // kept as written
        out += QStringView(source).mid(last, match.capturedStart() - last);
        out += QLatin1Char('<') + name + match.captured(2) + QLatin1String("></") + name + QLatin1Char('>');
        last = match.capturedEnd();
    }
    out += QStringView(source).mid(last);
    return out;
}

EpubNode XhtmlParser::parse(const QString &source)
{
    QString expanded = expandSelfClosingTags(source);
    if (expanded.startsWith(QChar(0xFEFF)))
        expanded.remove(0, 1); // the HTML5 decoder drops the byte-order mark
    // Gumbo's nodes point into this buffer for their original tag text, which elementName reads.
    // It must therefore stay alive and unmodified until _buildRoot returns, and is declared before
    // the output.
    QByteArray utf8 = expanded.toUtf8();
    HtmlDocument::blankDoctypeSubset(utf8);
    std::unique_ptr<GumboOutput, GumboOutputDeleter> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, utf8.constData(), size_t(utf8.size())));

    return _buildRoot(output ? output->root : nullptr);
}

EpubNode XhtmlParser::parseDocument(const HtmlDocument &document)
{
    return _buildRoot(document.root());
}

EpubNode XhtmlParser::_buildRoot(const GumboNode *html)
{
    // With no root or no body, the caller still gets a body node, with no children.
    const GumboNode *body = findChildElement(html, GUMBO_TAG_BODY);
    if (!body) {
        EpubNode empty;
        empty.tag = QStringLiteral("body");
        return empty;
    }
    // The starting style has no resolved font size, so sizes below the body are worked out from 16
    // until an element sets its own.
    EpubNode root = _build(body, std::make_shared<const EpubStyle>(), false, 0);
    // Restarting the counter lets one parser handle several documents, each numbered from 0.
    _counter = 0;
    _assignLogicalIndices(root, false, false, std::nullopt);
    return root;
}

EpubNode XhtmlParser::_build(const GumboNode *node, const std::shared_ptr<const EpubStyle> &parentStyle, bool inPre,
                             int depth)
{
    // A text run has no style of its own and shares its parent's. Anything that is neither text
    // nor element becomes an "unknown" node without a style, which is how isMarkupOnly tells it
    // apart.
    if (isTextLike(node)) {
        EpubNode run;
        run.tag = QStringLiteral("text");
        const QString text = QString::fromUtf8(node->v.text.text);
        run.text = inPre ? text : collapseWhitespace(text);
        run.style = parentStyle;
        return run;
    }
    if (isElementLike(node))
        return _buildElement(node, parentStyle, inPre, depth);
    EpubNode unknown;
    unknown.tag = QStringLiteral("unknown");
    return unknown;
}

EpubNode XhtmlParser::_buildElement(const GumboNode *node, const std::shared_ptr<const EpubStyle> &parentStyle,
                                    bool inPre, int depth)
{
    const GumboElement &element = node->v.element;
    EpubNode out;
    out.tag = elementName(node);
    if (out.tag.isEmpty())
        out.tag = QStringLiteral("div");
    const QString lowerTag = out.tag.toLower();

    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        out.attributes.insert(attributeName(attribute), QString::fromUtf8(attribute->value));
    }
    // An id wins over a name. With neither, out.id stays unset and the id rules below are skipped.
    const QString idAttr = out.attributes.value(QStringLiteral("id"));
    const QString nameAttr = out.attributes.value(QStringLiteral("name"));
    if (!idAttr.isEmpty())
        out.id = idAttr;
    else if (!nameAttr.isEmpty())
        out.id = nameAttr;
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    out.classes = out.attributes.value(QStringLiteral("class")).split(spaces, Qt::SkipEmptyParts);

    // Own style: element rule, class rules in order, id rule, inline style.
    EpubStyle own;
    // The body takes no rules of its own here, so its children inherit nothing from stylesheet
    // rules or an inline style on the body.
    if (lowerTag != QLatin1String("body")) {
        if (const auto it = _resolver.elementStyles.constFind(lowerTag); it != _resolver.elementStyles.constEnd())
            own = own.merge(*it);
        for (const QString &cls : std::as_const(out.classes)) {
            if (const auto it = _resolver.classStyles.constFind(cls.toLower()); it != _resolver.classStyles.constEnd())
                own = own.merge(*it);
        }
        if (out.id) {
            if (const auto it = _resolver.idStyles.constFind(out.id->toLower()); it != _resolver.idStyles.constEnd())
                own = own.merge(*it);
        }
        const auto inlineStyle = out.attributes.constFind(QStringLiteral("style"));
        if (inlineStyle != out.attributes.constEnd()) {
            EpubStyle declared;
            const QStringList declarations = inlineStyle->split(QLatin1Char(';'));
            for (const QString &declaration : declarations) {
                // Only the first colon separates name from value; the rest are joined back, so
                // "background:url(data:x)" keeps "url(data:x)" whole. Pieces without a colon are
                // skipped.
                const QStringList pieces = declaration.split(QLatin1Char(':'));
                if (pieces.size() < 2)
                    continue;
                declared.setProperty(pieces.first().trimmed().toLower(), pieces.mid(1).join(QLatin1Char(':')).trimmed());
            }
            own = own.merge(declared);
        }
    }

    // Sizes are resolved on the way down, so relative units compound: "1.5em" under a parent of 20
    // gives 30, and "1.5em" inside that gives 45.
    const double parentSize = parentStyle && parentStyle->resolvedFontSize ? *parentStyle->resolvedFontSize : 16.0;
    const double ownSize = own.fontSize ? _calculateFontSize(*own.fontSize, parentSize) : parentSize;

    // Pseudo-element styles: element rules, then class rules merged per name.
    if (const auto it = _resolver.elementPseudoStyles.constFind(lowerTag); it != _resolver.elementPseudoStyles.constEnd())
        out.pseudoStyles = *it;
    for (const QString &cls : std::as_const(out.classes)) {
        const auto it = _resolver.classPseudoStyles.constFind(cls.toLower());
        if (it == _resolver.classPseudoStyles.constEnd())
            continue;
        // A pseudo-element already styled by the element rule or an earlier class is merged with,
        // not replaced.
        for (auto p = it->constBegin(); p != it->constEnd(); ++p) {
            auto existing = out.pseudoStyles.find(p.key());
            if (existing != out.pseudoStyles.end())
                *existing = existing->merge(p.value());
            else
                out.pseudoStyles.insert(p.key(), p.value());
        }
    }
    // Relative sizes here refer to the element itself, not to its parent: "0.5em" on an element of
    // 20 gives 10.
    for (EpubStyle &pseudo : out.pseudoStyles) {
        if (pseudo.fontSize)
            pseudo.resolvedFontSize = _calculateFontSize(*pseudo.fontSize, ownSize);
    }

    // Only the inheritable part of the parent's style is passed on. The resolved size is set after
    // the merge, so it is the value computed for this element. The finished style is then shared,
    // read-only, by text runs, synthetic paragraphs and child builds.
    EpubStyle finalStyle = (parentStyle ? parentStyle->inheritedOnly() : EpubStyle()).merge(own);
    finalStyle.resolvedFontSize = ownSize;
    auto style = std::make_shared<const EpubStyle>(std::move(finalStyle));
    out.style = style;

    const bool childInPre = inPre || lowerTag == QLatin1String("pre");
    std::vector<EpubNode> built;
    built.reserve(element.children.length);
    // At the depth limit, child elements are not built as nodes: their
    // content joins this element's children in document order.
    const bool flatten = depth + 1 >= kMaxTreeDepth;
    std::vector<const GumboNode *> pending; // a stack, next node last
    // Children are pushed last to first so that they pop in document order. A flattened child's
    // content is pushed on top of the siblings still waiting: for a, an element holding b and c,
    // then d, the order stays a, b, c, d.
    for (unsigned i = element.children.length; i > 0; --i)
        pending.push_back(static_cast<const GumboNode *>(element.children.data[i - 1]));
    while (!pending.empty()) {
        const GumboNode *child = pending.back();
        pending.pop_back();
        if (isElementLike(child)) {
            // This test comes before flattening, so that script and style text is not lifted into
            // the page.
            const QString childTag = elementName(child).toLower();
            if (childTag == QLatin1String("script") || childTag == QLatin1String("style"))
                continue;
            if (flatten) {
                const GumboVector &grandChildren = child->v.element.children;
                for (unsigned i = grandChildren.length; i > 0; --i)
                    pending.push_back(static_cast<const GumboNode *>(grandChildren.data[i - 1]));
                continue;
            }
        } else if (isTextLike(child)) {
            // The check reads the source tree, so text lifted by flattening is still judged by its
            // original parent and siblings.
            if (QString::fromUtf8(child->v.text.text).trimmed().isEmpty() && shouldIgnoreWhitespace(child))
                continue;
        }
        built.push_back(_build(child, style, childInPre, depth + 1));
    }

    // Other elements keep their inline children directly, which lets a paragraph count as a leaf
    // when it is numbered.
    if (EpubTags::isGroupingContainer(lowerTag))
        out.children = groupInlineRuns(std::move(built), style);
    else
        out.children = std::move(built);
    return out;
}

// Absolute keywords map to fixed sizes, while "smaller" and "larger" scale the base: 20 becomes 16
// or 24. Other values are read as a number plus a unit.
double XhtmlParser::_calculateFontSize(const QString &value, double base)
{
    const QString lower = value.toLower();
    if (lower == QLatin1String("xx-small"))
        return 9;
    if (lower == QLatin1String("x-small"))
        return 10;
    if (lower == QLatin1String("small"))
        return 13;
    if (lower == QLatin1String("medium"))
        return 16;
    if (lower == QLatin1String("large"))
        return 18;
    if (lower == QLatin1String("x-large"))
        return 24;
    if (lower == QLatin1String("xx-large"))
        return 32;
    if (lower == QLatin1String("smaller"))
        return base * 0.8;
    if (lower == QLatin1String("larger"))
        return base * 1.2;

    // Picks out digits and dots wherever they stand: "1.5em" gives "1.5". A value without digits,
    // such as "inherit", or with an unreadable number, such as "1.2.3", falls back to the base.
    QString digits;
    for (const QChar c : value) {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.'))
            digits += c;
    }
    bool ok = false;
    const double n = digits.toDouble(&ok);
    if (digits.isEmpty() || !ok)
        return base;
    // The unit is tested on the value as written (so "12PT" is 12).
    if (value.contains(QLatin1String("rem")))
        return n * 16;
    // Must come after the "rem" test, because "rem" contains "em": otherwise "2rem" would scale
    // with the base instead of giving 32.
    if (value.contains(QLatin1String("em")))
        return n * base;
    if (value.contains(QLatin1Char('%')))
        return n / 100 * base;
    if (value.contains(QLatin1String("pt")))
        return n * 1.333;
    // Plain numbers, "px" and units not tested above are taken as pixels.
    return n;
}

std::optional<int> XhtmlParser::_assignLogicalIndices(EpubNode &node, bool insideLeaf, bool inParagraph,
                                                      std::optional<int> offset)
{
    if (node.tag == QLatin1String("rt") || node.tag == QLatin1String("rp")) {
        // Ruby readings never move the paragraph offset.
        for (EpubNode &child : node.children)
            _assignLogicalIndices(child, insideLeaf, inParagraph, std::nullopt);
        return offset;
    }

    // A leaf is a node whose children are all inline, so its text forms one paragraph. Images
    // never count as one.
    bool isLeaf = node.tag != QLatin1String("img") && node.tag != QLatin1String("image")
        && node.tag != QLatin1String("svg");
    if (isLeaf) {
        for (const EpubNode &child : node.children) {
            if (!isInlineChild(child)) {
                isLeaf = false;
                break;
            }
        }
    }

    // Counting starts at a leaf that has children or at a text run. An empty leaf has no text to
    // place, so it gets no offset.
    const bool startsCount = (isLeaf && !node.children.empty()) || node.isText();
    const bool numbered = node.isBlockElement() || !insideLeaf;
    std::optional<int> running;
    if (inParagraph) {
        // Part of the paragraph around it (see below): no number of its own,
        // but the one the node would take stays used, so that the paragraphs
        // after it keep the ids stored against them.
        if (numbered)
            ++_counter;
        running = offset ? offset : (startsCount ? std::optional<int>(0) : std::nullopt);
    } else if (numbered) {
        // The number is taken before the children are visited, which makes the order pre-order,
        // and a numbered node restarts its offset at 0.
        node.logicalIndex = _counter++;
        running = startsCount ? std::optional<int>(0) : std::nullopt;
    } else {
        // Inline content inside a leaf carries on from the offset reached so far.
        running = offset ? offset : (startsCount ? std::optional<int>(0) : std::nullopt);
    }

    if (node.isText()) {
        // The run records where it starts, then advances the count by its length in UTF-16 code
        // units. For "ab", a bold "cd" and "e" in one paragraph, the starts are 0, 2 and 4.
        node.textStartOffset = running;
        if (running)
            *running += int(node.text.value_or(QString()).size());
    }

    // A comment or processing instruction makes an inline element no leaf,
    // yet inside a paragraph it shows nothing: the element's content stays
    // the paragraph's text (a ruby holding a comment keeps its base there).
    const bool childrenInParagraph = !isLeaf && !node.isBlockElement() && (insideLeaf || inParagraph)
        && std::all_of(node.children.begin(), node.children.end(),
                       [](const EpubNode &child) { return isInlineChild(child) || isMarkupOnly(child); });
    for (EpubNode &child : node.children) {
        // Without a running offset there is no count to carry from one child to the next; a child
        // may still start its own.
        if (!running) {
            _assignLogicalIndices(child, isLeaf, childrenInParagraph, std::nullopt);
            continue;
        }
        const std::optional<int> after = _assignLogicalIndices(child, isLeaf, childrenInParagraph, running);
        // A child numbered apart is a paragraph of its own: its text does
        // not move this one's offsets.
        if (!child.logicalIndex)
            running = after;
    }
    return running;
}
