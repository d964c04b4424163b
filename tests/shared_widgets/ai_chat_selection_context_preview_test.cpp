/*
 * Checks how a quoted selection and its surrounding text are prepared and shown above a chat. The
 * first test covers the helper functions that split a context string at its target marks and turn
 * the pieces into HTML. The others pass a selection and a marked context to the preview widget
 * through setTexts, then look at the quote line, the context body and their visibility. Whether
 * the body appears also depends on the context-aware preference, which the preview shares with an
 * input box through one settings object.
 */
#include "shared/widgets/ai_chat_selection_context_preview.h"

#include "ai_chat_widgets_fixture.h"
#include "core/theme/app_theme.h"
#include "epub/reader_utils.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/bubble_quote_context.h"
#include "shared/widgets/context_preview_body.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The preview is handed its line-joining rule as a function. This one joins broken PDF lines,
// which is why a two-line selection is expected as one line in the tests below.
AIChatSelectionContextPreview::LineJoiner pdfJoiner()
{
    return [](const QString &text) { return ReaderUtils::joinPdfLines(text); };
}

TEST(BubbleQuoteContext, SplitsAroundTheMarkedSelection)
{
    using Runs = QList<QuoteContextRun>;
    // The marks themselves never appear in a run. An unclosed mark runs to the end of the text, so
    // "x <target>y z" marks "y z". Two adjacent targets stay two runs with no empty run between
    // them, and an empty context gives no runs rather than one empty run.
    const std::pair<QString, Runs> rows[] = {
        {QStringLiteral("a <target>b</target> c"), Runs{{"a ", false}, {"b", true}, {" c", false}}},
        {QStringLiteral("x <target>y z"), Runs{{"x ", false}, {"y z", true}}},
        {QStringLiteral("plain"), Runs{{"plain", false}}},
        {QStringLiteral("<target>1</target><target>2</target>!"), Runs{{"1", true}, {"2", true}, {"!", false}}},
        {QString(), Runs{}},
    };
    for (const auto &[context, runs] : rows) {
        SCOPED_TRACE(context.toStdString());
        EXPECT_EQ(BubbleQuoteContext::parseBubbleQuoteContext(context), runs);
    }
    // Only the first target counts, and its outer spaces are trimmed while the line break inside
    // it stays.
    EXPECT_EQ(BubbleQuoteContext::firstTarget(QStringLiteral("a <target> two\nlines </target> <target>x</target>")),
              QStringLiteral("two\nlines"));
    // The run text must be escaped, or a quoted "<b>" would be read as markup. "N" is the style
    // for unmarked runs and "T" the one for marked runs.
    EXPECT_EQ(BubbleQuoteContext::toHtml({{"<b>&", false}, {"t", true}}, "N", "T"),
              QStringLiteral("<span style=\"N\">&lt;b&gt;&amp;</span><span style=\"T\">t</span>"));
}

TEST(AIChatSelectionContextPreview, QuoteLineAndContext)
{
    ChatWidgetsSettings env;
    QCoro::waitFor(env.settings.setContextAware(true));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *preview = new AIChatSelectionContextPreview(env.settings, pdfJoiner());
    layout->addWidget(preview);
    window.resize(360, 200);
    // Shown before the texts are set, because isVisible() is false for a child of a hidden window.
    window.show();

    preview->setTexts(QString(), QStringLiteral("a <target>b</target> c"));
    EXPECT_EQ(preview->shownTarget(), QStringLiteral("b")) << "an empty target comes from the marked context";
    EXPECT_TRUE(preview->isVisible());
    EXPECT_TRUE(preview->contextBody()->isVisible());
    EXPECT_EQ(preview->contextBody()->displayedText(), QStringLiteral("a b c"));

    // A target passed in wins over the marked one: the context marks only "first", but the whole
    // selection is shown, trimmed and with its break turned into a space.
    preview->setTexts(QStringLiteral("  first line\nsecond line "), QStringLiteral("x\n<target>first</target>"));
    EXPECT_EQ(preview->shownTarget(), QStringLiteral("first line second line")) << "PDF line breaks joined";

    preview->setTexts(QString(), std::nullopt);
    EXPECT_FALSE(preview->isVisible()) << "both texts empty show nothing";
    // Texts made only of spaces count as empty, so the preview hides for them just as it does for
    // no text at all.
    preview->setTexts(QStringLiteral("   "), QStringLiteral("  "));
    EXPECT_FALSE(preview->isVisible());
}

TEST(AIChatSelectionContextPreview, ContextFollowsThePreferenceOfAnyBox)
{
    ChatWidgetsSettings env;
    // Starts with the preference off, so that the click further down is what makes the context
    // appear.
    QCoro::waitFor(env.settings.setContextAware(false));
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *preview = new AIChatSelectionContextPreview(env.settings, pdfJoiner());
    // The box and the preview do not know each other. They share env.settings, and the click
    // reaches the preview through it.
    auto *box = new AIChatInputBox(env.settings);
    box->setContextSwitchShown(true);
    layout->addWidget(preview);
    layout->addWidget(box);
    window.show();
    preview->setTexts(QStringLiteral("sel"), QStringLiteral("before <target>sel</target> after"));
    EXPECT_FALSE(preview->isContextShown());
    EXPECT_FALSE(preview->contextBody()->isVisible()) << "only the quote line while context-aware is off";

    box->findChild<QToolButton *>(QStringLiteral("_ContextToggle"))->click();
    // Checked straight after the click, without running the event loop, so the preference and the
    // preview have to change within the click itself.
    EXPECT_TRUE(env.settings.contextAware());
    EXPECT_TRUE(preview->contextBody()->isVisible()) << "appears at once";

    const AppLocalizations &texts = lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    ContextPreviewBody *body = preview->contextBody();
    EXPECT_EQ(body->toolTip(), texts.aiClickToExpandContext());
    QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(body->isExpanded());
    EXPECT_EQ(body->toolTip(), texts.aiClickToCollapseContext());
    // The same click toggles: the first expands the body, the second collapses it again.
    QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(body->isExpanded());
}

TEST(AIChatSelectionContextPreview, Snapshots)
{
    ChatWidgetsSettings env;
    QCoro::waitFor(env.settings.setContextAware(true));
    // Long enough to wrap over several lines in a window 360 pixels wide, with the marked sentence
    // in the middle.
    const QString context = QStringLiteral(
        "The committee met on Tuesday to discuss the budget. <target>After a long debate, the proposal was "
        "rejected by a narrow margin.</target> Several members asked for a second vote, which was scheduled for "
        "the following week, and the chair promised to circulate a revised draft before then so that everyone "
        "could read it in advance.");
    for (const auto &[themeName, theme] : {std::pair{"light", AppTheme::light()}, std::pair{"dark", AppTheme::dark()}}) {
        // Two themes with two states each give four pictures, each from a fresh window, so an
        // expanded body does not carry over into the next one.
        for (const bool expanded : {false, true}) {
            QWidget window;
            AppTheme::apply(&window, theme);
            window.setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(&window);
            auto *preview = new AIChatSelectionContextPreview(env.settings, pdfJoiner());
            preview->setCloseCallback([] {});
            layout->addWidget(preview);
            // The stretch takes up the spare height of the window. Without it the layout could
            // give that space to the preview and the pictures would not show its natural height.
            layout->addStretch(1);
            window.resize(360, 220);
            window.show();
            preview->setTexts(QString(), context);
            if (expanded)
                QTest::mouseClick(preview->contextBody(), Qt::LeftButton, {}, QPoint(5, 5));
            // Layout requests climb one level per pass of the event loop.
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            // The body must not stick out below the preview, as it could if the preview kept its
            // old height after expanding. mapTo puts both values in window coordinates. As
            // bottom() is y + height - 1, at least one pixel of the preview has to remain below
            // the body.
            EXPECT_GE(preview->geometry().bottom(), preview->contextBody()->mapTo(&window, QPoint(0, 0)).y()
                                                         + preview->contextBody()->height());
            EXPECT_FALSE(saveWidgetSnapshot(&window, QStringLiteral("ai_chat_selection_preview_%1_%2")
                                                         .arg(QString::fromLatin1(themeName),
                                                              expanded ? QStringLiteral("expanded")
                                                                       : QStringLiteral("collapsed")))
                             .isEmpty());
        }
    }
}

} // namespace
