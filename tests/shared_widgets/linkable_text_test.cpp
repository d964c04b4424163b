/*
 * Checks how marked-up text is split into plain, link and bold runs, which link targets lead to an
 * action, and how the finished widget shows and follows its links. The parsing and target tests
 * call static functions and need no widget. The later tests build one from a whole string and
 * drive it through its linkActivated signal, which carries the index of a link and not its target.
 * What comes out is seen in a recording URL opener, a spy on settingsRequested and the label's
 * rich text.
 */
#include "shared/widgets/linkable_text.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using Kind = LinkableTextRun::Kind;

TEST(LinkableText, ParsesLinksAndBoldRunsLeftToRight)
{
    const auto runs = LinkableText::parse(QStringLiteral("See [settings](app://ai_config) and **this**"));
    const QList<LinkableTextRun> expected{
        {Kind::plain, QStringLiteral("See "), QString()},
        {Kind::link, QStringLiteral("settings"), QStringLiteral("app://ai_config")},
        {Kind::plain, QStringLiteral(" and "), QString()},
        {Kind::bold, QStringLiteral("this"), QString()},
    };
    EXPECT_EQ(runs, expected);
}

TEST(LinkableText, MalformedMarkupStaysText)
{
    // With no closing ")" the whole input stays one plain run; it is not cut at the "[" either.
    EXPECT_EQ(LinkableText::parse(QStringLiteral("[open](https://x.org")),
              (QList<LinkableTextRun>{{Kind::plain, QStringLiteral("[open](https://x.org"), QString()}}));
    EXPECT_EQ(LinkableText::parse(QStringLiteral("a ** b")),
              (QList<LinkableTextRun>{{Kind::plain, QStringLiteral("a ** b"), QString()}}));
    // Bold text cannot hold "*", labels cannot hold "]", targets stop at ")".
    EXPECT_EQ(LinkableText::parse(QStringLiteral("**a*b**")),
              (QList<LinkableTextRun>{{Kind::plain, QStringLiteral("**a*b**"), QString()}}));
    // The target ends at the first ")", so "a(b" is the target and the rest, "c)", goes on as
    // plain text.
    EXPECT_EQ(LinkableText::parse(QStringLiteral("[x](a(b)c)")),
              (QList<LinkableTextRun>{{Kind::link, QStringLiteral("x"), QStringLiteral("a(b")},
                                      {Kind::plain, QStringLiteral("c)"), QString()}}));
    // Empty input gives no runs at all, not one empty plain run.
    EXPECT_TRUE(LinkableText::parse(QString()).isEmpty());
}

struct TargetCase
{
    const char *target;
    LinkableTextAction::Kind kind;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TargetCase; without it a parameter would be printed as raw bytes.
void PrintTo(const TargetCase &c, std::ostream *os)
{
    *os << '"' << c.target << '"';
}

class LinkTargetTest : public ::testing::TestWithParam<TargetCase>
{
};

TEST_P(LinkTargetTest, OpensOnlyWebMailAndAppLinks)
{
    const TargetCase c = GetParam();
    EXPECT_EQ(LinkableText::actionForTarget(QString::fromUtf8(c.target)).kind, c.kind) << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, LinkTargetTest,
    ::testing::Values(TargetCase{"https://example.com/a?b=c", LinkableTextAction::Kind::openUrl},
                      TargetCase{"HTTP://Example.com", LinkableTextAction::Kind::openUrl},
                      TargetCase{"mailto:help@example.com", LinkableTextAction::Kind::openUrl},
                      TargetCase{"app://ai_config", LinkableTextAction::Kind::openSettings},
                      TargetCase{"app://library", LinkableTextAction::Kind::none},
                      TargetCase{"javascript:alert(1", LinkableTextAction::Kind::none},
                      TargetCase{"file:///etc/passwd", LinkableTextAction::Kind::none},
                      TargetCase{"smb://host/share", LinkableTextAction::Kind::none},
                      TargetCase{"x-custom-handler:run", LinkableTextAction::Kind::none},
                      TargetCase{"http://", LinkableTextAction::Kind::none},
                      TargetCase{"relative/page.html", LinkableTextAction::Kind::none},
                      TargetCase{"http://exa mple.com", LinkableTextAction::Kind::none},
                      TargetCase{"", LinkableTextAction::Kind::none}));

TEST(LinkableText, TappingLinksRunsTheirAction)
{
    // The links count from 0 in reading order: settings 0, web 1, bad 2, other 3. The bold run
    // takes no index.
    LinkableText text(QStringLiteral("See [settings](app://ai_config), [web](https://example.com/x), "
                                      "[bad](file:///tmp/x) and [other](app://other) **now**"));
    QList<QUrl> opened;
    // The opener is replaced before any link is activated, so the test records the URLs and no
    // browser starts.
    text.setUrlOpener([&opened](const QUrl &url) { opened.append(url); });
    QSignalSpy settings(&text, &LinkableText::settingsRequested);

    // The label reports links by index; the same path a mouse click takes.
    emit text.linkActivated(QStringLiteral("0"));
    ASSERT_EQ(settings.count(), 1);
    EXPECT_EQ(settings.at(0).at(0).toInt(), 3);
    emit text.linkActivated(QStringLiteral("1"));
    emit text.linkActivated(QStringLiteral("2"));
    emit text.linkActivated(QStringLiteral("3"));
    // A target in place of an index is ignored too, so only links found by the parser can be
    // followed.
    emit text.linkActivated(QStringLiteral("file:///tmp/x"));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
    EXPECT_EQ(settings.count(), 1);
}

TEST(LinkableText, RendersTextLiterally)
{
    // Markup characters stand in the plain text, in a link label and in a bold run, since each
    // kind of run has to be escaped.
    LinkableText text(QStringLiteral("<b>not bold</b> & [a<b>](https://x.org) **<i>**"));
    const QString html = text.text();
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(html.contains(QStringLiteral("<i>")));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;not bold&lt;/b&gt; &amp; ")));
    EXPECT_FALSE(html.contains(QStringLiteral("https://x.org"))) << "targets stay out of the markup";
    // Bold is written as a style, which is why a "<b>" in the markup could only come from
    // unescaped input.
    EXPECT_TRUE(html.contains(QStringLiteral("font-weight:700")));

    EXPECT_FALSE(text.isSelectable());
    EXPECT_FALSE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    // Turning selection on must add to the interaction flags; replacing them would leave the links
    // dead to the mouse.
    text.setSelectable(true);
    EXPECT_TRUE(text.textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(text.textInteractionFlags() & Qt::LinksAccessibleByMouse);
}

} // namespace
