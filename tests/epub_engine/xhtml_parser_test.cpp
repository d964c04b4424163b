/*
 * Checks how chapter markup becomes a tree of styled, numbered nodes. The tree tests go through
 * parseBody(), which wraps a fragment in a full document, and compare the result field by field or
 * as a string from outline(). In that tree blocks are numbered in document order, inline runs
 * beside blocks are gathered into synthetic paragraphs, and text runs carry their offset within
 * the paragraph. Further tests cover font sizes, broken markup, the depth limit and the DOCTYPE
 * subset. Each test builds its own objects, so nothing carries over between tests.
 */
#include "epub/xhtml_parser.h"

#include "epub/html_document.h"

#include <gtest/gtest.h>

namespace {

// The resolver and the parser end with this call while the tree lives on, so the nodes must not
// depend on either of them.
EpubNode parseBody(const QString &body, const QString &css = QString())
{
    CssResolver resolver;
    // The rules have to be in the resolver before parse() below, because the styles are already on
    // the nodes when it returns.
    resolver.parse(css);
    XhtmlParser parser(resolver);
    return parser.parse(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head>"
                                       "<body>")
                        + body + QStringLiteral("</body></html>"));
}

// Compact outline: tag[index] with children in parentheses; text runs as
// "text" with @offset.
QString outline(const EpubNode &node)
{
    QString out = node.tag;
    // Synthetic paragraphs print as "vp" whatever their tag is, which tells them apart from a p
    // written in the markup.
    if (node.classes.contains("virtual-p"))
        out = "vp";
    if (node.logicalIndex)
        out += QStringLiteral("[%1]").arg(*node.logicalIndex);
    if (node.isText()) {
        // This replaces what was built so far, including the number added above, so the number is
        // added again for text runs.
        out = QStringLiteral("'%1'").arg(*node.text);
        if (node.logicalIndex)
            out += QStringLiteral("[%1]").arg(*node.logicalIndex);
        // An offset is printed only when the run has one, so an expected string with "@0" also
        // proves that the offset was set, not just that it is zero.
        if (node.textStartOffset)
            out += QStringLiteral("@%1").arg(*node.textStartOffset);
    }
    if (!node.children.empty()) {
        QStringList parts;
        for (const EpubNode &child : node.children)
            parts << outline(child);
        out += QLatin1Char('(') + parts.join(' ') + QLatin1Char(')');
    }
    return out;
}

} // namespace

TEST(XhtmlParser, TreeShapesAndNumbering)
{
    struct Case
    {
        const char *name;
        QString body;
        QString expected;
    };
    // Example of reading a row: in "x, p, y" inside a div, body takes 0 and div 1, x is wrapped as
    // paragraph 2, the real p is 3 and y is wrapped as 4. Offsets start at 0 again in each
    // paragraph. In the row with a div inside a span, the outer paragraph is 1 and the span has no
    // number, but its direct text runs take 2 and 5 because the div (3) and its paragraph (4) come
    // between them.
    const Case cases[] = {
        {"two paragraphs, body is 0", "<p>one</p>\n<p>two</p>", "body[0](p[1]('one'@0) p[2]('two'@0))"},
        {"inline runs around a block are grouped", "<div>x<p>p</p>y</div>",
         "body[0](div[1](vp[2]('x'@0) p[3]('p'@0) vp[4]('y'@0)))"},
        {"double br makes an empty paragraph", "<div>a<br/><br/>b</div>",
         "body[0](div[1](vp[2]('a'@0) vp[3] vp[4]('b'@0)))"},
        {"leading br makes an empty paragraph", "<div><br/>a</div>", "body[0](div[1](vp[2] vp[3]('a'@0)))"},
        {"br inside a paragraph stays", "<p>a<br/>b</p>", "body[0](p[1]('a'@0 br 'b'@1))"},
        {"self-closing span does not swallow text", "<p><span class=\"x\"/>after</p>",
         "body[0](p[1](span 'after'@0))"},
        {"self-closing div is empty", "<div/><p>after</p>", "body[0](div[1] p[2]('after'@0))"},
        {"inline content in a non-leaf is numbered apart", "<span>a<div>b</div>c</span>",
         "body[0](vp[1](span('a'[2]@0 div[3](vp[4]('b'@0)) 'c'[5]@0)))"},
        {"nested containers number in pre-order", "<section><h1>T</h1><div><p>a</p></div></section><p>z</p>",
         "body[0](section[1](h1[2]('T'@0) div[3](p[4]('a'@0))) p[5]('z'@0))"},
        {"offsets run across inline elements", "<p>ab<em>cd</em><img src=\"x.png\"/>e</p>",
         "body[0](p[1]('ab'@0 em('cd'@2) img 'e'@4))"},
        {"whitespace between blocks is dropped", "<div>\n  <p>a</p>\n  <p>b</p>\n</div>",
         "body[0](div[1](p[2]('a'@0) p[3]('b'@0)))"},
        {"whitespace between inline elements is kept", "<p><b>a</b> <i>b</i></p>",
         "body[0](p[1](b('a'@0) ' '@1 i('b'@2)))"},
        {"display block breaks the leaf", "<p>a<span class=\"blk\">b</span></p>",
         "body[0](p[1]('a'[2]@0 span[3]('b'@0)))"},
        {"script and style are skipped", "<p>a<script>var x;</script><style>p{}</style>b</p>",
         "body[0](p[1]('a'@0 'b'@1))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same stylesheet is applied to every row, but it only affects those that use the
        // class blk.
        EXPECT_EQ(outline(parseBody(c.body, ".blk { display: block }")), c.expected);
    }
}

TEST(XhtmlParser, RubyReadingsDoNotMoveOffsets)
{
    const EpubNode body = parseBody(QString::fromUtf8("<p>漢<ruby>字<rt>じ</rt></ruby>か</p>"));
    // The base text counts and the reading does not: 漢 is at 0, 字 at 1, and か follows at 2
    // although じ stands between them. The reading has an offset of its own, from 0.
    EXPECT_EQ(outline(body), QString::fromUtf8("body[0](p[1]('漢'@0 ruby('字'@1 rt('じ'@0)) 'か'@2))"));
}

// Markup inside an inline element that shows no text (comments, processing
// instructions, CDATA, ruby brackets, nested spans) neither starts the
// paragraph's offsets again nor gives the element's text a number of its
// own; the numbers it used to take stay used, so the next paragraph keeps
// its id ([5] in the ruby rows, where base, comment and reading took 2-4).
TEST(XhtmlParser, MarkupInsideInlineElementsKeepsParagraphOffsets)
{
    struct Case
    {
        const char *name;
        const char *body;
        const char *expected;
    };
    // Offsets and numbers are checked separately. With nested spans, 字, 体 and か get offsets 1, 2
    // and 3 as if the comment were absent, yet the next paragraph is number 5. The row with rp
    // brackets has no such markup, so no numbers are used up there and its next paragraph is 2.
    const Case cases[] = {
        {"ruby holding a comment", "<p>漢<ruby>字<!-- c --><rt>じ</rt></ruby>か<ruby>語<rt>ご</rt></ruby>。</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby('字'@1 unknown rt('じ'@0)) 'か'@2 ruby('語'@3 rt('ご'@0)) '。'@4) p[5]('次'@0))"},
        {"ruby holding a processing instruction", "<p>漢<ruby>字<?pi x?><rt>じ</rt></ruby>か</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby('字'@1 unknown rt('じ'@0)) 'か'@2) p[5]('次'@0))"},
        {"ruby holding CDATA", "<p>漢<ruby>字<![CDATA[x]]><rt>じ</rt></ruby>か</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby('字'@1 unknown rt('じ'@0)) 'か'@2) p[5]('次'@0))"},
        {"comment before the base", "<p>漢<ruby><!-- c -->字<rt>じ</rt></ruby>か</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby(unknown '字'@1 rt('じ'@0)) 'か'@2) p[5]('次'@0))"},
        {"ruby with brackets", "<p>漢<ruby>字<rp>(</rp><rt>じ</rt><rp>)</rp></ruby>か</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby('字'@1 rp('('@0) rt('じ'@0) rp(')'@0)) 'か'@2) p[2]('次'@0))"},
        {"comment in a reading", "<p>漢<ruby>字<rt>じ<!-- c --></rt></ruby>か</p>",
         "body[0](p[1]('漢'@0 ruby('字'@1 rt('じ'@0 unknown)) 'か'@2))"},
        {"base in nested spans holding a comment",
         "<p>漢<ruby><span><span>字<!-- c -->体</span></span><rt>じたい</rt></ruby>か</p><p>次</p>",
         "body[0](p[1]('漢'@0 ruby(span(span('字'@1 unknown '体'@2)) rt('じたい'@0)) 'か'@3) p[5]('次'@0))"},
        {"link holding a comment", "<p>a<a href=\"#n\">b<!-- c -->c</a>d</p><p>e</p>",
         "body[0](p[1]('a'@0 a('b'@1 unknown 'c'@2) 'd'@3) p[5]('e'@0))"},
        // A block-display child still makes a paragraph of its own, and the
        // text around it is numbered apart as before; the paragraph's text
        // after the element goes on from its own offset.
        {"block-display child inside an inline element", "<p>x<span>a<span class=\"blk\">bbb</span></span>y</p>",
         "body[0](p[1]('x'@0 span('a'[2]@0 span[3]('bbb'@0)) 'y'@1))"},
        {"block-display child and a comment", "<p>x<span>a<span class=\"blk\">b</span><!-- c --></span>y</p>",
         "body[0](p[1]('x'@0 span('a'[2]@0 span[3]('b'@0) unknown[4]) 'y'@1))"},
        // A comment directly in a paragraph keeps numbering its runs apart.
        {"comment directly in a paragraph", "<p>a<!-- c -->b</p><p>e</p>",
         "body[0](p[1]('a'[2]@0 unknown[3] 'b'[4]@0) p[5]('e'@0))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as UTF-8 strings, the same form as the expected values in the table.
        EXPECT_EQ(outline(parseBody(QString::fromUtf8(c.body), ".blk { display: block }")).toStdString(), c.expected);
    }
}

TEST(XhtmlParser, WhitespaceRules)
{
    const EpubNode body = parseBody(QString::fromUtf8("<p>a \n\t b\u3000\u3000c</p><pre>x  \n  y</pre>"));
    // Stops the test here if a block is missing, since the lines below index both children.
    ASSERT_EQ(body.children.size(), 2u);
    // The run of space, line feed, tab and space shrinks to a single space, while both ideographic
    // spaces (U+3000) stay: they are not treated as collapsible whitespace.
    EXPECT_EQ(*body.children[0].children[0].text, QString::fromUtf8("a b\u3000\u3000c"));
    // pre keeps spaces and line feeds (inside its synthetic paragraph).
    EXPECT_EQ(epubNodeText(body.children[1]), "x  \n  y");
}

TEST(XhtmlParser, CascadeOrderAndInheritance)
{
    // The rules overlap on purpose: color is set by tag, class, id and style attribute, whereas
    // margin, font-weight and font-style each come from a single rule. The body rule is there to
    // show that it has no effect.
    const QString css = QStringLiteral(
        "p { color: red; margin: 1em; font-weight: 300 }"
        ".a { color: green } .b { color: blue; font-style: italic }"
        "#me { color: purple }"
        "body { color: orange }"
        ".k::before { color: gray; font-size: 50% } p::before { font-weight: bold }");
    const EpubNode body =
        parseBody(QStringLiteral("<p class=\"a b\" id=\"me\" style=\"color: black; background: url(data:x)\">"
                                 "<span>t</span></p><p class=\"B k\">u</p>"),
                  css);
    ASSERT_TRUE(body.style);
    // The body takes no rules of its own.
    EXPECT_FALSE(body.style->color.has_value());
    // With no font-size anywhere above it, the root starts at 16, the base for the relative sizes
    // below.
    EXPECT_EQ(body.style->resolvedFontSize, 16);

    const EpubNode &p1 = body.children[0];
    // Red, green, blue and purple all match this paragraph; the style attribute is applied last
    // and gives black.
    EXPECT_EQ(p1.style->color, "black");
    // The background shorthand ends up in backgroundColor as written. The colon inside url(data:x)
    // must not be taken for the one that separates name and value.
    EXPECT_EQ(p1.style->backgroundColor, "url(data:x)");
    EXPECT_EQ(p1.style->fontStyle, "italic");
    // The margin is kept as text with its unit; only the font size is resolved to a number here.
    EXPECT_EQ(p1.style->margin, "1em");
    const EpubNode &span = p1.children[0];
    // Inherited properties flow down, the others do not.
    EXPECT_EQ(span.style->color, "black");
    // The weight comes from the p rule through inheritance and is stored as a string, not a
    // number.
    EXPECT_EQ(span.style->fontWeight, "300");
    EXPECT_FALSE(span.style->margin.has_value());
    EXPECT_FALSE(span.style->backgroundColor.has_value());
    // A text run shares its parent's style object.
    EXPECT_EQ(span.children[0].style.get(), span.style.get());

    const EpubNode &p2 = body.children[1];
    EXPECT_EQ(p2.style->color, "blue"); // class names are matched case-insensitively
    ASSERT_TRUE(p2.pseudoStyles.contains("before"));
    // Two rules feed one pseudo style: the bold comes from p::before and the gray from .k::before,
    // so a later match adds to the entry instead of replacing it.
    EXPECT_EQ(p2.pseudoStyles["before"].fontWeight, "bold");
    EXPECT_EQ(p2.pseudoStyles["before"].color, "gray");
    // The 50% is taken from the paragraph that owns the pseudo element: half of 16 is 8.
    EXPECT_EQ(p2.pseudoStyles["before"].resolvedFontSize, 8);
}

TEST(XhtmlParser, FontSizesResolveAgainstTheParent)
{
    // Each size builds on the resolved size of its parent: 20, then 20 × 1.5 = 30, then "larger"
    // as 30 × 1.2 = 36.
    const EpubNode body = parseBody(QStringLiteral("<div style=\"font-size: 20px\"><p style=\"font-size:1.5em\">"
                                                   "<span style=\"font-size: larger\">x</span></p></div><h1>h</h1>"));
    const EpubNode &div = body.children[0];
    EXPECT_EQ(div.style->resolvedFontSize, 20);
    const EpubNode &p = div.children[0];
    EXPECT_EQ(p.style->resolvedFontSize, 30);
    // The factor 1.2 has no exact binary form, so this one is compared with a tolerance, unlike
    // the sizes around it.
    EXPECT_DOUBLE_EQ(*p.children[0].style->resolvedFontSize, 36);
    // No stylesheet was given, so 32 is the default for h1, twice the 16 of the body.
    EXPECT_EQ(body.children[1].style->resolvedFontSize, 32);
}

TEST(XhtmlParser, FontSizeTable)
{
    struct Case
    {
        const char *value;
        double base;
        double expected;
    };
    // em, percent, larger and smaller work on the base; rem always takes 16, so 2rem is 32 even
    // with a base of 10. Size keywords ignore the base and match in any case: "Medium" gives 16
    // with a base of 40. "inherit" and an empty value return the base unchanged.
    const Case cases[] = {
        {"1.5em", 20, 30}, {"2rem", 10, 32}, {"150%", 16, 24},   {"12pt", 16, 15.996}, {"12PT", 16, 12},
        {"larger", 10, 12}, {"smaller", 10, 8}, {"xx-small", 40, 9}, {"Medium", 40, 16}, {"x-large", 1, 24},
        {"inherit", 17, 17}, {"18px", 10, 18}, {"", 11, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // The tolerance is tight enough to fix the point factor at 1.333: 12pt must give 15.996,
        // and an exact 4/3 would give 16 and fail.
        EXPECT_NEAR(XhtmlParser::_calculateFontSize(QString::fromLatin1(c.value), c.base), c.expected, 1e-9);
    }
}

TEST(XhtmlParser, NodeFieldsAndHelpers)
{
    const EpubNode body = parseBody(
        QStringLiteral("<aside><p>n</p></aside><section epub:type=\"footnote\">f</section>"
                       "<div class=\"EndNote x\">e</div><div id=\"\" name=\"nm\">d</div><a name=\"anchor\">a</a>"
                       "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><image xlink:href=\"i.png\"/></svg>"
                       "<!-- c -->"));
    // Guards the fixed indexes up to 5 used below.
    ASSERT_GE(body.children.size(), 6u);
    // The three positive cases are recognised in different ways: by the tag aside, by epub:type,
    // and by a class name compared without regard to case.
    EXPECT_TRUE(isFootnoteBlock(body.children[0]));
    EXPECT_TRUE(isFootnoteBlock(body.children[1]));
    EXPECT_EQ(body.children[1].attributes.value("epub:type"), "footnote");
    EXPECT_TRUE(isFootnoteBlock(body.children[2]));
    // The class list keeps the spelling of the source even though matching ignores case.
    EXPECT_EQ(body.children[2].classes, QStringList({"EndNote", "x"}));
    EXPECT_FALSE(isFootnoteBlock(body.children[3]));
    // An empty id counts as absent, so the name attribute takes its place.
    EXPECT_EQ(body.children[3].id, "nm");
    // The anchor is grouped into a synthetic paragraph.
    const EpubNode &vp = body.children[4];
    EXPECT_EQ(vp.classes, QStringList({"virtual-p"}));
    EXPECT_TRUE(vp.attributes.isEmpty());
    EXPECT_EQ(vp.children[0].id, "anchor");
    const EpubNode &svg = body.children[5];
    EXPECT_EQ(svg.tag, "svg");
    // Both emptiness checks must stop the test, because the lines after them reach two levels
    // down.
    ASSERT_FALSE(svg.children.empty());
    // svg is a grouping container: its image sits in a synthetic paragraph.
    ASSERT_FALSE(svg.children[0].children.empty());
    EXPECT_EQ(svg.children[0].children[0].tag, "image");
    EXPECT_EQ(svg.children[0].children[0].attributes.value("xlink:href"), "i.png");
    // The comment is grouped into a synthetic paragraph of its own.
    EXPECT_EQ(body.children.back().classes, QStringList({"virtual-p"}));
    EXPECT_EQ(body.children.back().children[0].tag, "unknown");
    // Nodes for comments have no style at all, so code that walks the tree must check the pointer
    // before reading from it.
    EXPECT_FALSE(body.children.back().children[0].style);
    // One letter from each text-bearing element in document order; the svg and the comment add
    // nothing.
    EXPECT_EQ(epubNodeText(body), "nfeda");
    EXPECT_TRUE(body.isBlockElement());
}

TEST(XhtmlParser, IsInlineChild)
{
    // Nodes built by hand have no style, so for this one and the plain span only the tag can
    // decide.
    EpubNode text;
    text.tag = "text";
    EXPECT_TRUE(isInlineChild(text));
    EpubNode span;
    span.tag = "span";
    EXPECT_TRUE(isInlineChild(span));
    EpubStyle block;
    block.display = "block";
    // Styles are held as pointers to const and may be shared between nodes, so a display value is
    // set by giving the node a new style object, not by editing the old one.
    span.style = std::make_shared<const EpubStyle>(block);
    // A block display value overrides the inline tag; the same span was inline a few lines above.
    EXPECT_FALSE(isInlineChild(span));
    EpubNode upper;
    upper.tag = "SPAN"; // the tag is compared as is
    EXPECT_FALSE(isInlineChild(upper));
    EpubNode div;
    div.tag = "div";
    EXPECT_FALSE(isInlineChild(div));
}

TEST(XhtmlParser, MalformedMarkupNeverFails)
{
    CssResolver resolver;
    // One parser takes all the inputs in turn, so leftovers of a broken document would show up in
    // the next one.
    XhtmlParser parser(resolver);
    const QString inputs[] = {
        "", "<", "<p><div></p></div>", "<html><frameset><frame/></frameset></html>", "\xEF\xBB\xBF<p>x</p>",
        "<table><tr><td>a<td>b</table>", "<p style=\"font-size:;color\">x</p>", "<ruby><rt>only</rt></ruby>",
    };
    for (const QString &input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const EpubNode root = parser.parse(input);
        // Whatever comes in, even an empty string, the caller gets a root tagged body and needs no
        // error path.
        EXPECT_EQ(root.tag, "body");
    }
    // A frameset document has no body element, so the root is a bare placeholder. An ordinary body
    // has number 0 and a style; here both are unset, and callers must test them before use.
    const EpubNode frameset = parser.parse("<html><frameset><frame/></frameset></html>");
    EXPECT_TRUE(frameset.children.empty());
    EXPECT_FALSE(frameset.logicalIndex.has_value());
    EXPECT_FALSE(frameset.style);
}

TEST(XhtmlParser, SelfClosingRewriteKeepsVoidElements)
{
    // HTML ignores the slash on a non-void element, which would leave it open and let it swallow
    // what follows, so such tags get an explicit end tag. Void elements stay exactly as written,
    // including the space before the slash. Rewritten names come out in lower case, and prefixed
    // names such as a:b are handled too.
    EXPECT_EQ(XhtmlParser::expandSelfClosingTags("<br/><hr class=\"a\" /><SPAN id=\"x\"/><a:b c=\"1\"/>"),
              "<br/><hr class=\"a\" /><span id=\"x\"></span><a:b c=\"1\"></a:b>");
}

TEST(XhtmlParser, HostileNestingIsFlattenedNotFatal)
{
    // Recursive walks such as outline() go one call deeper per level, so the parser has to bound
    // the depth of the tree it returns.
    const int levels = 5000;
    const QString body = QString("<div>").repeated(levels) + "deep<span>er</span>" + QString("</div>").repeated(levels);
    const EpubNode root = parseBody(body);
    // Flattening may drop levels but not text: both pieces survive, in order.
    EXPECT_EQ(epubNodeText(root), "deeper");
    int depth = 0;
    // Following first children is enough here, because the fragment is one chain of nested divs.
    for (const EpubNode *node = &root; !node->children.empty(); node = &node->children.front())
        ++depth;
    EXPECT_LE(depth, XhtmlParser::kMaxTreeDepth + 2);
    // Shallow documents are untouched by the limit.
    EXPECT_EQ(outline(parseBody("<div><div><p>a</p></div></div>")), "body[0](div[1](div[2](p[3]('a'@0))))");
}

// XHTML may declare entities in its DOCTYPE. The subset is skipped whole:
// nothing of it shows as text, and its entities, declared outside the body,
// are never expanded (an external one would read another file).
TEST(XhtmlParser, ADoctypeSubsetIsSkippedWholeAndNeverExpanded)
{
    struct Case
    {
        const char *name;
        const char *prolog;
    };
    // The rows vary where the subset really ends. In the one with literals, the "]>" inside the
    // quotes of the first entity must not end it, and the same goes for a comment or a processing
    // instruction. In the public id row the '[' is part of a quoted string and opens nothing.
    const Case cases[] = {
        {"external entity", "<!DOCTYPE html\n   [\n   <!ENTITY xxe SYSTEM \"foo.xhtml\">\n   ]>"},
        {"public id before the subset",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\" "
         "[<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>"},
        {"lower case, no space before the subset", "<!doctype html[<!ENTITY xxe \"internal\">]>"},
        {"'>' and ']' inside literals", "<!DOCTYPE html [<!ENTITY xxe \"a]>b\"><!ENTITY b 'c>]d'>]>"},
        {"comment and processing instruction holding ']>'", "<!DOCTYPE html [<!-- ]> --><?pi ]> ?><!ENTITY xxe \"x\">]>"},
        {"parameter entity", "<!DOCTYPE html [<!ENTITY % p SYSTEM \"p.dtd\"> %p; <!ELEMENT p ANY>]>"},
        {"non-ASCII in the subset", "<!DOCTYPE html [<!ENTITY xxe \"日本語\">]  >"},
        {"comment before the DOCTYPE", "<!-- made by hand --><!DOCTYPE html [<!ENTITY xxe \"x\">]>"},
        {"'[' in the public id, no subset", "<!DOCTYPE html PUBLIC \"-//X[Y//EN\" \"x.dtd\">"},
        {"no subset", "<!DOCTYPE html>"},
        {"no DOCTYPE", ""},
    };
    CssResolver resolver;
    XhtmlParser parser(resolver);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The source starts with a byte order mark and an XML declaration, so the DOCTYPE is never
        // the first thing the parser meets.
        const QString source = QChar(0xFEFF) + QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                               QString::fromUtf8(c.prolog) +
                               QStringLiteral("\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>T</title>"
                                              "</head><body><h1>Title</h1><p>&xxe;</p></body></html>");
        // The reference stays as literal text. An expanded entity would change the end of this
        // string, and a subset cut short at the wrong place would leave stray characters in it.
        EXPECT_EQ(epubNodeText(parser.parse(source)), "Title&xxe;");

        // The same source goes directly into HtmlDocument, which shows that the skipping happens
        // at that level and not only in XhtmlParser.
        const HtmlDocument document(source);
        EXPECT_EQ(HtmlDocument::textContent(document.body()), "Title&xxe;");
        // Blanked, not cut: offsets into the text stay where they were.
        EXPECT_EQ(document.utf8Source().size(), source.mid(1).toUtf8().size());
    }

    // An unterminated subset is left alone, and the parse does not fail.
    for (const char *broken : {"<!DOCTYPE html [<!ENTITY xxe \"x\">", "<!DOCTYPE html [<!ENTITY xxe \"x>]>",
                               "<!DOCTYPE html [<!-- ]>"}) {
        SCOPED_TRACE(broken);
        // None of these has a real end: the first lacks the ']', and in the other two an open
        // quote or an open comment runs over the "]>". The function edits its argument in place,
        // so it gets a copy to compare with the original.
        QByteArray bytes(broken);
        HtmlDocument::blankDoctypeSubset(bytes);
        EXPECT_EQ(bytes, QByteArray(broken));
        EXPECT_EQ(parser.parse(QString::fromUtf8(broken) + "<p>a</p>").tag, "body");
    }
}
