// Code highlighting: the classes of chosen tokens per language, their
// colours in both themes, lines of one comment, growing code, and the
// theme choice by the window's brightness.
#include "core/theme/app_theme.h"
#include "shared/code/code_highlighter.h"
#include "shared/code/syntax_theme.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The class of the span that covers the first occurrence of `token` whole;
// empty when no span does.
QString classOf(const QList<CodeSpan> &spans, const QString &code, const QString &token)
{
    // A missing token gives -1 here. The check records the failure without stopping, and as no
    // span starts below 0 the loop then finds nothing and the result is empty.
    const qsizetype at = code.indexOf(token);
    EXPECT_GE(at, 0) << token.toStdString();
    for (const CodeSpan &span : spans) {
        // The token must lie whole inside one span but may be shorter than it: xyz without its
        // quotes still finds the JSON string span around it. A token split over two spans counts
        // as not found.
        if (span.start <= at && at + token.size() <= span.start + span.length)
            return span.highlightClass;
    }
    return {};
}

// The colour a reader would see for a class: the style's own, else the theme's root colour.
// Magenta can appear only for a theme without a root colour, so it stands out in a failure
// message.
QColor colorOf(const SyntaxTheme &theme, const QString &highlightClass)
{
    const std::optional<SyntaxStyle> style = theme.styleFor(highlightClass);
    return style && style->color ? *style->color : theme.effectiveDefaultColor(Qt::magenta);
}

} // namespace

TEST(CodeHighlighterTest, ChosenTokensGetTheirClassesAndColoursInBothThemes)
{
    // One token to look up: the language as a user may spell it, the class expected, and the hex
    // colour that class must have in each theme.
    struct Case
    {
        const char *language;
        const char *code;
        const char *token;
        const char *highlightClass;
        const char *light;
        const char *dark;
    };
    // Tokens are found by first occurrence, so a new row needs one that does not appear earlier in
    // its code in another role. The language names mix aliases and letter case (py, C++, JSON,
    // shell), which tests the name lookup together with the lexing. Hex values are in lower case
    // because QColor::name() returns them that way.
    const Case cases[] = {
        {"python", "def area(r):\n    return 3.14 * r  # circle\n", "def", "keyword", "#d73a49", "#c678dd"},
        {"python", "def area(r):\n    return 3.14 * r  # circle\n", "3.14", "number", "#005cc5", "#d19a66"},
        {"python", "def area(r):\n    return 3.14 * r  # circle\n", "# circle", "comment", "#6a737d", "#5c6370"},
        {"py", "name = 'Ada'\n", "'Ada'", "string", "#032f62", "#98c379"},
        {"cpp", "int main() {\n  return 42; // done\n}\n", "return", "keyword", "#d73a49", "#c678dd"},
        {"C++", "int main() {\n  return 42; // done\n}\n", "42", "number", "#005cc5", "#d19a66"},
        {"cpp", "int main() {\n  return 42; // done\n}\n", "// done", "comment", "#6a737d", "#5c6370"},
        {"cpp", "const char *s = \"hi\";\n", "\"hi\"", "string", "#032f62", "#98c379"},
        {"json", "{\"count\": 12, \"name\": \"x\", \"ok\": true}\n", "12", "number", "#005cc5", "#d19a66"},
        {"JSON", "{\"count\": 12, \"name\": \"x\", \"ok\": true}\n", "true", "keyword", "#d73a49", "#c678dd"},
        {"json", "{\"count\": 12, \"name\": \"xyz\"}\n", "xyz", "string", "#032f62", "#98c379"},
        {"bash", "if [ -f \"$f\" ]; then\n  echo \"found\" # note\nfi\n", "then", "keyword", "#d73a49", "#c678dd"},
        {"sh", "if [ -f \"$f\" ]; then\n  echo \"found\" # note\nfi\n", "\"found\"", "string", "#032f62", "#98c379"},
        {"shell", "if [ -f \"$f\" ]; then\n  echo \"found\" # note\nfi\n", "# note", "comment", "#6a737d", "#5c6370"},
        {"sh", "sleep 10\n", "10", "number", "#005cc5", "#d19a66"},
    };
    const SyntaxTheme light = SyntaxTheme::githubLight();
    const SyntaxTheme dark = SyntaxTheme::atomOneDark();
    // One highlighter serves all rows, so the test also covers switching from language to language
    // on the same object.
    CodeHighlighter highlighter;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.token);
        const QString code = QString::fromUtf8(c.code);
        const QList<CodeSpan> spans = highlighter.highlight(QString::fromLatin1(c.language), code);
        const QString highlightClass = classOf(spans, code, QString::fromUtf8(c.token));
        EXPECT_EQ(highlightClass, QLatin1String(c.highlightClass));
        EXPECT_EQ(colorOf(light, highlightClass).name(), QLatin1String(c.light));
        EXPECT_EQ(colorOf(dark, highlightClass).name(), QLatin1String(c.dark));
    }
}

TEST(CodeHighlighterTest, LanguagesAndAliasesMapCaseInsensitively)
{
    // Aliases stand beside full names here; the list further down needs only one name per
    // language, since it tests the lexing.
    for (const char *language : {"js", "JavaScript", "ts", "TypeScript", "py", "Python", "sh", "bash", "c", "cpp",
                                 "java", "go", "rust", "json", "yaml", "yml", "sql", "html", "xml", "css", "kotlin",
                                 "kt", "swift", "ruby", "rb", "php"}) {
        EXPECT_TRUE(CodeHighlighter::knowsLanguage(QString::fromLatin1(language))) << language;
    }
    // Every known language loads and lexes something.
    CodeHighlighter highlighter;
    // The sample mixes pieces of several syntaxes (comments opened by //, # and --, a tag,
    // strings, a number) so that each lexer has something to find. The loop asks only for a
    // non-empty result, not for the right classes.
    const QString sample = QStringLiteral("<?php // x\n# y\n<a href=\"s\">if (a == 1) { return \"s\"; } -- z</a>\n");
    for (const char *language : {"js", "ts", "py", "sh", "c", "cpp", "java", "go", "rust", "json", "yaml", "sql",
                                 "html", "xml", "css", "kotlin", "swift", "ruby", "php"}) {
        EXPECT_FALSE(highlighter.highlight(QString::fromLatin1(language), sample).isEmpty()) << language;
    }
}

TEST(CodeHighlighterTest, UnknownLanguageGivesNoSpans)
{
    CodeHighlighter highlighter;
    EXPECT_TRUE(highlighter.highlight(QStringLiteral("brainfuck"), QStringLiteral("+++[>+<-]")).isEmpty());
    EXPECT_TRUE(highlighter.highlight(QString(), QStringLiteral("int x = 1;")).isEmpty());
    // A name shaped like a path is one more unknown name and gives an empty list like the others.
    EXPECT_TRUE(highlighter.highlight(QStringLiteral("../../etc/passwd"), QStringLiteral("x")).isEmpty());
    // The name c is known and c.lang is not: a name has to match as a whole, not by its beginning.
    EXPECT_FALSE(CodeHighlighter::knowsLanguage(QStringLiteral("c.lang")));
}

TEST(CodeHighlighterTest, MultiLineCommentKeepsItsClassOnEveryLine)
{
    // The words "second line" have no comment marker on their own line, so their class can come
    // only from state carried over from the line before. One span over the whole comment and one
    // span per line both pass.
    const QString code = QStringLiteral("int a; /* first\n   second line\n   third */ int b;\n");
    CodeHighlighter highlighter;
    const QList<CodeSpan> spans = highlighter.highlight(QStringLiteral("cpp"), code);
    EXPECT_EQ(classOf(spans, code, QStringLiteral("/* first")), QLatin1String("comment"));
    EXPECT_EQ(classOf(spans, code, QStringLiteral("second line")), QLatin1String("comment"));
    EXPECT_EQ(classOf(spans, code, QStringLiteral("third */")), QLatin1String("comment"));
    // The comment ends at its closer: what follows is code again.
    const int after = int(code.indexOf(QStringLiteral("*/"))) + 2;
    // With this code the closer stands at 40, so after is 42 and no comment span may end beyond
    // 42.
    for (const CodeSpan &span : spans) {
        if (span.highlightClass == QLatin1String("comment")) {
            EXPECT_LE(span.start + span.length, after);
        }
    }
    // The second int starts at 43, just past after. The position is part of the condition because
    // the first int, at 0, would otherwise satisfy it even if the comment never ended.
    const bool typeAfter = std::any_of(spans.begin(), spans.end(), [after](const CodeSpan &span) {
        return span.start > after && span.highlightClass == QLatin1String("type");
    });
    EXPECT_TRUE(typeAfter);

    // The same carry-over for a triple-quoted string: "two" has no quote on its line, and the
    // number after the closing quotes shows that the string has ended.
    const QString python = QStringLiteral("s = \"\"\"one\ntwo\n\"\"\"\nx = 1\n");
    const QList<CodeSpan> pythonSpans = highlighter.highlight(QStringLiteral("python"), python);
    EXPECT_EQ(classOf(pythonSpans, python, QStringLiteral("two")), QLatin1String("string"));
    EXPECT_EQ(classOf(pythonSpans, python, QStringLiteral("1")), QLatin1String("number"));
}

TEST(CodeHighlighterTest, GrowingCodeGivesTheSpansOfAFreshRun)
{
    // The text is chosen for its awkward prefixes: a closed block comment, a string with an
    // escaped quote, a line comment, and at the end a block comment that stays open.
    const QString code = QStringLiteral(
        "/* a comment\n   over lines */\nint main() {\n  const char *s = \"x\\\"y\";\n  return 0; // end\n}\n"
        "/* open\n  still open\n");
    // This object lives outside the loop, so each call sees the previous text plus one character
    // and may build on what it kept. The fresh object inside the loop has nothing to build on and
    // serves as the reference.
    CodeHighlighter growing;
    for (int end = 1; end <= code.size(); ++end) {
        const QString prefix = code.left(end);
        CodeHighlighter fresh;
        // ASSERT stops at the first prefix that differs, which names the character where the two
        // runs part.
        ASSERT_EQ(growing.highlight(QStringLiteral("cpp"), prefix), fresh.highlight(QStringLiteral("cpp"), prefix))
            << "after " << end << " characters";
    }
    // Another text of the same language starts afresh.
    CodeHighlighter fresh;
    // This text does not continue the previous one, which ended inside an open comment. State left
    // over from there would turn int into a comment.
    const QString other = QStringLiteral("int x = 1;\n");
    EXPECT_EQ(growing.highlight(QStringLiteral("cpp"), other), fresh.highlight(QStringLiteral("cpp"), other));
}

TEST(CodeHighlighterTest, OffsetsCountUtf16UnitsBeyondAscii)
{
    // The quoted string is 7 UTF-16 units (the emoji takes two) but 15 bytes in UTF-8, so the two
    // ways of counting part early. The final 7 stands at unit 24 and at byte 40, while the whole
    // text has only 26 units.
    const QString code = QStringLiteral("s = \"日本語😀\"  # コメント\nn = 7\n");
    CodeHighlighter highlighter;
    const QList<CodeSpan> spans = highlighter.highlight(QStringLiteral("python"), code);
    EXPECT_EQ(classOf(spans, code, QStringLiteral("\"日本語😀\"")), QLatin1String("string"));
    EXPECT_EQ(classOf(spans, code, QStringLiteral("# コメント")), QLatin1String("comment"));
    EXPECT_EQ(classOf(spans, code, QStringLiteral("7")), QLatin1String("number"));
    for (const CodeSpan &span : spans)
        EXPECT_LE(span.start + span.length, code.size());
}

TEST(SyntaxThemeTest, RootColourAndBackgroundAsPublished)
{
    // Red is passed as the fallback, so a published colour in the answer proves that it came from
    // the theme's root entry.
    EXPECT_EQ(SyntaxTheme::githubLight().effectiveDefaultColor(Qt::red).name(), QStringLiteral("#24292e"));
    EXPECT_EQ(SyntaxTheme::githubLight().effectiveBackground(Qt::red).name(), QStringLiteral("#ffffff"));
    EXPECT_EQ(SyntaxTheme::atomOneDark().effectiveDefaultColor(Qt::red).name(), QStringLiteral("#abb2bf"));
    EXPECT_EQ(SyntaxTheme::atomOneDark().effectiveBackground(Qt::red).name(), QStringLiteral("#282c34"));
    // Without a root entry the fallbacks answer.
    const SyntaxTheme empty;
    EXPECT_EQ(empty.effectiveDefaultColor(Qt::red), QColor(Qt::red));
    EXPECT_EQ(empty.effectiveBackground(Qt::blue), QColor(Qt::blue));
    // A dotted class falls back to its first part; comments are italic in Atom One Dark.
    EXPECT_EQ(SyntaxTheme::atomOneDark().styleFor(QStringLiteral("title.function"))->color->name(), QStringLiteral("#61aeee"));
    EXPECT_TRUE(SyntaxTheme::atomOneDark().styleFor(QStringLiteral("comment"))->italic);
    // An unknown class gives no style at all rather than the root style; callers such as colorOf
    // choose the default themselves.
    EXPECT_FALSE(SyntaxTheme::githubLight().styleFor(QStringLiteral("no-such-class")).has_value());
}

TEST(SyntaxThemeTest, AutoFollowsTheWindowsBrightness)
{
    QWidget lightWindow;
    AppTheme::apply(&lightWindow, AppTheme::light());
    EXPECT_EQ(SyntaxTheme::autoFor(&lightWindow), SyntaxTheme::githubLight());

    QWidget darkWindow;
    AppTheme::apply(&darkWindow, AppTheme::dark());
    // The child gets no theme of its own, so the dark result has to come from the window it sits
    // in.
    QWidget child(&darkWindow);
    EXPECT_EQ(SyntaxTheme::autoFor(&child), SyntaxTheme::atomOneDark());
}
