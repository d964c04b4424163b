/*
 * Checks how a parsed HTML document is written back as markup, both as XHTML and as HTML5. The
 * XHTML table compares each result with expected text and then reads it again with an XML reader,
 * so the output has to be both right and well-formed. The last test records edits on a document
 * and shows that they appear in its innerMarkup output, while the nodes and the static serialiser
 * still give what was parsed.
 */
#include "epub/html_document.h"

#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

using Form = HtmlDocument::MarkupForm;

QString bodyMarkup(const QString &html, Form form)
{
    HtmlDocument document(html);
    return document.innerMarkup(document.body(), form);
}

// The body's XHTML inside an XHTML root, read with an XML reader.
QString xmlError(const QString &bodyXhtml)
{
    // The wrapper supplies the single root that XML demands, since a body may hold several
    // elements or bare text.
    QXmlStreamReader reader(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>") + bodyXhtml
                            + QStringLiteral("</body></html>"));
    // atEnd() also turns true after a parse error, so malformed markup ends the loop as well.
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

TEST(HtmlDocumentMarkupTest, WritesXhtml)
{
    struct Case
    {
        const char *name;
        QString html;
        QString xhtml;
    };
    // Some results come from HTML parsing: hr closes the open p, and the stray end tag then makes
    // an empty one. In the style case "]]>" would end the CDATA section early, so it is split
    // between two sections, and CSS comments hide the section markers from a CSS parser. XML also
    // forbids "--" inside a comment and "-" right before its end.
    const Case cases[] = {
        {"void elements close themselves", "<p>a<br>b<img src=x.png><hr></p>",
         R"(<p>a<br/>b<img src="x.png"/></p><hr/><p></p>)"},
        {"empty non-void elements keep their end tag", "<p></p><div><span></span></div>",
         "<p></p><div><span></span></div>"},
        {"five entities only, no-break space as itself",
         QStringLiteral("<p title='a<b>\"c&amp;'>x&nbsp;&lt;y&gt; &amp; \"q\" &eacute;</p>"),
         QStringLiteral("<p title=\"a&lt;b&gt;&quot;c&amp;\">x\u00A0&lt;y&gt; &amp; &quot;q&quot; \u00E9</p>")},
        // The parser turns them into U+FFFD already; edits are checked below.
        {"control characters", QStringLiteral("<p>a\u0001b\u000Bc</p>"), QStringLiteral("<p>a\uFFFDb\uFFFDc</p>")},
        {"elements without an XML name write their content", "<p><mbp:nu>kept</mbp:nu> <o:p></o:p>x</p>",
         "<p>kept x</p>"},
        {"attributes without an XML name or with undeclared prefixes are left out",
         R"(<p a"b="1" epub:type="x" xml:lang="en" xmlns="urn:x" 1st="y" ok-name="z">t</p>)",
         R"(<p xml:lang="en" ok-name="z">t</p>)"},
        {"SVG and MathML declare their namespaces",
         R"(<svg viewBox="0 0 1 1"><image xlink:href="a.png"/><foreignObject><p>x</p></foreignObject></svg><math><mi>x</mi></math>)",
         R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 1 1">)"
         R"(<image xlink:href="a.png"/><foreignObject><p xmlns="http://www.w3.org/1999/xhtml">x</p></foreignObject></svg>)"
         R"(<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>)"},
        {"plain style text stays as it is", "<p>x</p><style>p > a { color: red }</style>",
         "<p>x</p><style>p > a { color: red }</style>"},
        {"style text XML would misread goes into a hidden CDATA section",
         "<p>x</p><style>a[title=\"<&\"] { x: y } /* ]]> */</style>",
         "<p>x</p><style>/*<![CDATA[*/a[title=\"<&\"] { x: y } /* ]]]]><![CDATA[> *//*]]>*/</style>"},
        {"comments lose double hyphens", "<p><!-- a -- b --->x</p>", "<p><!-- a - - b - -->x</p>"},
    };
    for (const Case &c : cases) {
        const QString xhtml = bodyMarkup(c.html, Form::Xhtml);
        EXPECT_EQ(xhtml.toStdString(), c.xhtml.toStdString()) << c.name;
        // An expected string could itself be malformed, so a match alone does not prove the output
        // is XML.
        EXPECT_EQ(xmlError(xhtml), QString()) << c.name << ": " << xhtml.toStdString();
    }
}

TEST(HtmlDocumentMarkupTest, Html5FormIsUnchanged)
{
    // Unlike XHTML, this form keeps the named entity, the bare "<" in the attribute value and the
    // element with a colon in its name.
    const QString html = QStringLiteral("<p title='a<b'>x&nbsp;y<br><mbp:nu>z</mbp:nu></p>");
    const QString expected = QStringLiteral("<p title=\"a<b\">x&nbsp;y<br><mbp:nu>z</mbp:nu></p>");
    EXPECT_EQ(bodyMarkup(html, Form::Html5), expected);
    HtmlDocument document(html);
    EXPECT_EQ(HtmlDocument::innerHtml(document.body()), expected);
}

TEST(HtmlDocumentMarkupTest, AppliesEditsWhenSerialising)
{
    HtmlDocument document(QStringLiteral("<p id=a class=c><img recindex=1 alt=x><img src=s.png><a filepos=9>t</a></p>"));
    const HtmlDocument::Node *body = document.body();
    const HtmlDocument::Node *p = HtmlDocument::child(body, 0);
    const HtmlDocument::Node *first = HtmlDocument::child(p, 0);
    const HtmlDocument::Node *second = HtmlDocument::child(p, 1);
    const HtmlDocument::Node *link = HtmlDocument::child(p, 2);
    document.removeAttribute(first, QStringLiteral("recindex"));
    // A new attribute goes after the existing ones, so src follows alt. The ampersand is escaped
    // and U+0001, which XML 1.0 forbids, is dropped.
    document.setAttribute(first, QStringLiteral("src"), QStringLiteral("../images/a&b\u0001.png"));
    // Replacing a value keeps the attribute's place, so id still comes before class.
    document.setAttribute(p, QStringLiteral("id"), QStringLiteral("b"));
    document.removeNode(second);
    document.removeAttribute(link, QStringLiteral("filepos"));
    // Removing an attribute the node does not have must leave the output as it was.
    document.removeAttribute(link, QStringLiteral("absent"));
    EXPECT_EQ(document.innerMarkup(body, Form::Xhtml),
              QStringLiteral(R"(<p id="b" class="c"><img alt="x" src="../images/a&amp;b.png"/><a>t</a></p>)"));
    // The tree itself and the static serialisers are untouched.
    EXPECT_EQ(HtmlDocument::attribute(first, QStringLiteral("recindex")), QStringLiteral("1"));
    EXPECT_EQ(HtmlDocument::innerHtml(body),
              QStringLiteral(R"(<p id="a" class="c"><img recindex="1" alt="x"><img src="s.png"><a filepos="9">t</a></p>)"));
    EXPECT_EQ(HtmlDocument::parent(first), p);
    EXPECT_EQ(HtmlDocument::parent(document.root()), nullptr);
}

} // namespace
