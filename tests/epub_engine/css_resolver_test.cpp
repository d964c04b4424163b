/*
 * Parses small literal stylesheets with CssResolver and reads its public containers to pin which
 * rules register, under which key, and what survives broken input. Element, class, id and pseudo
 * rules go to separate maps, and font faces go to a list. A resolver accumulates, so a later parse
 * call adds to what earlier ones left. Style properties are optional, which lets a test tell an
 * absent value from a set one. The last two tests cover the free functions for CSS dimensions and
 * the merging of EpubStyle values.
 */
#include "epub/css_resolver.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The result holds built-in element styles beside the parsed rules, such as h1 at 2.0em, so a
// lookup in elementStyles can succeed for a tag the stylesheet never names.
CssResolver resolverFor(const QString &css)
{
    CssResolver resolver;
    resolver.parse(css);
    return resolver;
}

} // namespace

TEST(CssResolver, RegistersSimpleAndCompoundSelectors)
{
    // Green marks the rules that must be dropped: those with combinators, attribute selectors or
    // :not(). Ids and classes are looked up in lower case below, so #Main is found as "main".
    const CssResolver r = resolverFor(QStringLiteral(R"(
        p.note { color: red }
        div p { color: green }
        ul > li { color: green }
        h2 + p, h2 ~ p { color: green }
        #Main { margin: 0 }
        .Big { font-size: 2em }
        div#side { padding: 1px }
        span[lang] { color: green }
        p:not(.x) { color: green }
    )"));
    EXPECT_EQ(r.classStyles.value("note").color, "red");
    // value() gives an empty style for a missing key, so this holds whether or not p has an entry,
    // and fails if p.note passes its color on to the bare element.
    EXPECT_FALSE(r.elementStyles.value("p").color.has_value());
    EXPECT_FALSE(r.elementStyles.contains("li"));
    EXPECT_FALSE(r.elementStyles.contains("span"));
    EXPECT_EQ(r.idStyles.value("main").margin, "0");
    EXPECT_EQ(r.classStyles.value("big").fontSize, "2em");
    // Element + id without a class registers under the id.
    EXPECT_EQ(r.idStyles.value("side").padding, "1px");
    // Walking the whole map also catches a dropped selector stored under an unexpected key, such
    // as "x" from p:not(.x).
    for (const auto &style : r.classStyles)
        EXPECT_NE(style.color, "green");
    for (const auto &style : r.idStyles)
        EXPECT_NE(style.color, "green");
}

TEST(CssResolver, BookRulesMergeOverDefaultsPropertyByProperty)
{
    CssResolver r = resolverFor(QStringLiteral("h1 { font-weight: normal }"));
    // The book's rule sets the weight alone, so the size must still come from the defaults.
    EXPECT_EQ(r.elementStyles.value("h1").fontSize, "2.0em");
    EXPECT_EQ(r.elementStyles.value("h1").fontWeight, "normal");

    r.parse(QStringLiteral(".a { color: red } .a { font-style: italic }"));
    EXPECT_EQ(r.classStyles.value("a").color, "red");
    EXPECT_EQ(r.classStyles.value("a").fontStyle, "italic");
    // A new parse call works on the same entry: color is replaced, while italic stays from the
    // call before.
    r.parse(QStringLiteral(".a { color: blue }"));
    EXPECT_EQ(r.classStyles.value("a").color, "blue");
    EXPECT_EQ(r.classStyles.value("a").fontStyle, "italic");
}

TEST(CssResolver, PseudoSelectors)
{
    // Pseudo styles are keyed by base name, then by pseudo name without its colons, one or two.
    // The bare ::before has no base and must add no entry, so p and a make 2 and note makes 1.
    const CssResolver r = resolverFor(QStringLiteral(
        "p::first-letter { font-size: 2em } ::before { color: red } .note:before { color: gray } a:hover { color: red }"));
    EXPECT_EQ(r.elementPseudoStyles.value("p").value("first-letter").fontSize, "2em");
    EXPECT_EQ(r.classPseudoStyles.value("note").value("before").color, "gray");
    EXPECT_EQ(r.elementPseudoStyles.value("a").value("hover").color, "red");
    EXPECT_EQ(r.elementPseudoStyles.size(), 2);
    EXPECT_EQ(r.classPseudoStyles.size(), 1);
}

TEST(CssResolver, DeclarationValuesAndHacks)
{
    const CssResolver r = resolverFor(QStringLiteral(R"(
        .f { font-family: 'Yu Mincho', serif }
        .imp { color: red !important; font-weight: !important; }
        .star { *color: red; _margin: 0; display: block }
        .bg { background: #fff url(img/a.png) }
        .Case { COLOR: Red; Font-Size: 1.2EM }
    )"));
    // The first family of the list is kept, without its quotes.
    EXPECT_EQ(r.classStyles.value("f").fontFamily, "Yu Mincho");
    EXPECT_EQ(r.classStyles.value("imp").color, "red");
    // With nothing left before !important the declaration is dropped, not stored as an empty
    // value.
    EXPECT_FALSE(r.classStyles.value("imp").fontWeight.has_value());
    EXPECT_FALSE(r.classStyles.value("star").color.has_value());
    EXPECT_FALSE(r.classStyles.value("star").margin.has_value());
    EXPECT_EQ(r.classStyles.value("star").display, "block");
    // The background shorthand is stored whole as the background color, and its url() comes back
    // with quotes that the source did not have.
    EXPECT_EQ(r.classStyles.value("bg").backgroundColor, "#fff url(\"img/a.png\")");
    // Property names are case-insensitive, values are kept as written.
    EXPECT_EQ(r.classStyles.value("case").color, "Red");
    EXPECT_EQ(r.classStyles.value("case").fontSize, "1.2EM");
}

TEST(CssResolver, RulesInsideAtRulesAndFontFaces)
{
    const CssResolver r = resolverFor(QStringLiteral(R"(
        @charset "utf-8";
        @import url(other.css);
        @media screen and (min-width: 10px) { .m { color: red } @supports (display: grid) { .s { color: blue } } }
        @page { margin: 1in }
        @keyframes spin { from { color: red } to { color: blue } }
        @font-face { font-family: "MyFont"; src: url('../fonts/a.otf'); }
        @font-face { font-family: Other; src: url(b.woff) format("woff"), url(c.ttf); }
        @font-face { font-family: NoSource; }
        @font-face { font-family: Local; src: local("Arial"); }
    )"));
    // Rules nested in @media and @supports register like top-level ones, but the from and to steps
    // of @keyframes must not be taken for element names.
    EXPECT_EQ(r.classStyles.value("m").color, "red");
    EXPECT_EQ(r.classStyles.value("s").color, "blue");
    EXPECT_FALSE(r.elementStyles.contains("from"));
    // Four font faces give three entries, because NoSource has no src. The list keeps source
    // order, and of several sources the first one counts: Other gets b.woff, not c.ttf.
    ASSERT_EQ(r.fontFaces.size(), 3);
    EXPECT_EQ(r.fontFaces[0], (FontFaceInfo{"MyFont", "../fonts/a.otf"}));
    EXPECT_EQ(r.fontFaces[1], (FontFaceInfo{"Other", "b.woff"}));
    EXPECT_EQ(r.fontFaces[2], (FontFaceInfo{"Local", "local(\"Arial\")"}));
}

TEST(CssResolver, MalformedCssSkipsOnlyTheBrokenParts)
{
    // Each line breaks one thing. A bad selector or a stray brace costs the rule it spoils, a bad
    // declaration costs itself, a newline ends the unclosed string, and the end of input closes
    // .open.
    const CssResolver r = resolverFor(QStringLiteral(
        "p..x { color: red }\n"
        ".ok1 { color: red; : nothing; color2 red; font-style: italic }\n"
        "} .lost { color: red }\n"
        ".ok2 { color: \"unclosed\n; font-weight: bold }\n"
        "\x01.ok3 { margin: 1px }\r\n"
        ".open { color: green"));
    EXPECT_FALSE(r.elementStyles.value("p").color.has_value());
    EXPECT_EQ(r.classStyles.value("ok1").color, "red");
    EXPECT_EQ(r.classStyles.value("ok1").fontStyle, "italic");
    EXPECT_FALSE(r.classStyles.contains("lost"));
    EXPECT_EQ(r.classStyles.value("ok2").fontWeight, "bold");
    EXPECT_EQ(r.classStyles.value("ok3").margin, "1px");
    EXPECT_EQ(r.classStyles.value("open").color, "green");

    // Nonsense never throws and adds nothing.
    CssResolver junk;
    // The map is compared with a copy taken beforehand, since it can hold default styles from the
    // start.
    const auto before = junk.elementStyles;
    for (const char *text : {"{{{{", "}}}}", "@media {", "/* unclosed", "url(", "\"", "@", "::", "a{b:c"})
        junk.parse(QString::fromLatin1(text));
    EXPECT_EQ(junk.elementStyles, before);
}

TEST(CssDimensions, AbsoluteAndPercent)
{
    struct AbsCase
    {
        std::optional<QString> value;
        double base;
        std::optional<double> expected;
    };
    // The base counts for em and ex: 2em at 20 is 40, and 2ex at 20 is 2 * 10 = 20. It does not
    // count for rem: 1.5rem is 1.5 * 16 = 24 although the base is 10. A bare number is taken as
    // pixels.
    const AbsCase abs[] = {
        {"2em", 20, 40},   {"12pt", 16, 16},  {"1in", 16, 96},   {"2.54cm", 16, 96}, {"50%", 16, std::nullopt},
        {"auto", 16, std::nullopt}, {"1.5rem", 10, 24}, {"2ex", 20, 20}, {"1pc", 16, 16}, {"25.4mm", 16, 96},
        {" 30PX ", 16, 30}, {"7", 16, 7}, {std::nullopt, 16, std::nullopt}, {"", 16, std::nullopt},
    };
    for (const AbsCase &c : abs) {
        SCOPED_TRACE(c.value.value_or("<null>").toStdString());
        const auto got = resolveCssAbsoluteDimension(c.value, c.base);
        // Past this line both sides hold a value or neither does, so the expected value can be
        // dereferenced whenever got has one.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-9);
        }
    }

    struct PctCase
    {
        std::optional<QString> value;
        std::optional<double> expected;
    };
    // Percentages come back as fractions clamped to 0 to 1, so 150% gives 1.0 and -20% gives 0.0.
    const PctCase pct[] = {{"50%", 0.5}, {"150%", 1.0}, {"-20%", 0.0}, {"50px", std::nullopt},
                           {"abc%", std::nullopt}, {std::nullopt, std::nullopt}};
    for (const PctCase &c : pct) {
        SCOPED_TRACE(c.value.value_or("<null>").toStdString());
        EXPECT_EQ(resolveCssPercentDimension(c.value), c.expected);
    }
}

TEST(EpubStyle, MergeSetPropertyAndEmptiness)
{
    EpubStyle a;
    EXPECT_TRUE(a.isEmpty());
    a.setProperty("color", "red");
    a.setProperty("unknown-prop", "x");
    a.setProperty("background", "#000");
    a.resolvedFontSize = 10;
    EpubStyle b;
    b.setProperty("color", "blue");
    b.setProperty("font-family", "\"Noto Serif\" , serif");
    // Values set in b win, and a fills the gaps: color turns blue, while the background and the
    // size 10 come from a.
    const EpubStyle merged = a.merge(b);
    EXPECT_EQ(merged.color, "blue");
    EXPECT_EQ(merged.backgroundColor, "#000");
    EXPECT_EQ(merged.resolvedFontSize, 10);
    EXPECT_EQ(merged.fontFamily, "Noto Serif");
    EXPECT_EQ(a.color, "red"); // inputs unchanged
    EpubStyle onlySize;
    // A computed size alone makes a style non-empty, even with no CSS property set.
    onlySize.resolvedFontSize = 12;
    EXPECT_FALSE(onlySize.isEmpty());
}
