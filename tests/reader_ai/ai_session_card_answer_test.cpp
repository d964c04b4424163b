// A session card shows its whole answer: the answer area is as tall as the
// drawn markdown at the card's width, and follows the answer as it grows.

#include "core/theme/app_theme.h"
#include "features/reader_ai/ai_session_card.h"
#include "layout/paragraph_box.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/markdown/markdown_column_box.h"
#include "shared/markdown/markdown_math_box.h"
#include "shared/markdown/streamdown.h"
#include "services/ai_conversation_session.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QTest>

#include <gtest/gtest.h>

// Compares the answer's real height with its heightForWidth() twice, for one line and for a longer
// text set while the card is on screen.
TEST(AISessionCardAnswer, AsTallAsItsAnswer)
{
    // Declared before the card, which keeps a pointer to it, so the session is destroyed after the
    // card.
    AIConversationSession session(QStringLiteral("s1"), QStringLiteral("ch1.xhtml"), std::nullopt, std::nullopt);
    session.setPromptTemplateName(QStringLiteral("Explain"));
    session.setResponse(QStringLiteral("Short answer."));
    session.setExpanded(true);
    AISessionCard card(&session, AISessionCard::Actions{});
    card.resize(420, 300);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    auto *answer = card.findChild<AppStreamdown *>(QStringLiteral("aiSessionAnswer"));
    ASSERT_TRUE(answer);
    // The layout settles in later turns of the event loop; a height read before that could be 0.
    ASSERT_TRUE(waitFor([&] { return answer->isVisible() && answer->height() > 0; }));
    const int shortHeight = answer->height();
    // Equality rules out both a cut answer and empty space below it at the width the card really
    // gives.
    EXPECT_EQ(shortHeight, answer->heightForWidth(answer->width()));

    // The new text goes to the session and not to the card, so the growth also shows that the card
    // follows its session. Heading, list, code and table each add their own kind of block.
    session.setResponse(QStringLiteral("## A longer answer\n\n- one\n- two\n- three\n\n```py\nprint('x')\n```\n\n"
                                       "| a | b |\n|---|---|\n| 1 | 2 |\n"));
    ASSERT_TRUE(waitFor([&] { return answer->height() > shortHeight + 100; }));
    EXPECT_EQ(answer->height(), answer->heightForWidth(answer->width()));
    // The card was fixed at 300 px high; its size hint now covers the longer answer, so the
    // picture shows it whole.
    card.resize(420, card.sizeHint().height());
    EXPECT_FALSE(saveWidgetSnapshot(&card, QStringLiteral("ai_session_card_answer")).isEmpty());
}

namespace {

// Walks the box tree depth first and adds a box before its children, so formulas come out in
// reading order; the test relies on this for its indices 0 and 1. The pointers are borrowed from
// the tree and hold only while it is unchanged.
void collectMath(LayoutBox *box, QList<MarkdownMathBox *> &out)
{
    if (auto *math = dynamic_cast<MarkdownMathBox *>(box))
        out << math;
    for (const auto &child : box->children())
        collectMath(child.get(), out);
}

} // namespace

// An answer's formulas are typeset (inline and display), and an underscore
// inside a word is a letter, not the start of italics.
TEST(AISessionCardAnswer, TypesetsFormulasAndKeepsUnderscoresInsideWords)
{
    for (const char *themeName : {"light", "dark"}) {
        SCOPED_TRACE(themeName);
        AIConversationSession session(QStringLiteral("s1"), QStringLiteral("ch1.xhtml"), std::nullopt, std::nullopt);
        session.setPromptTemplateName(QStringLiteral("Explain"));
        // One text with both dollar traps: "$E=mc^2$" is a formula, while "$5 and $6" are amounts
        // that must not pair up into one.
        session.setResponse(QStringLiteral("Use **search_text** to find $E=mc^2$ in the text, for $5 and $6.\n\n"
                                           "$$\\int_0^1 x_i\\,dx = \\frac{1}{2}$$\n\nThe rest stays upright."));
        session.setExpanded(true);
        QWidget frame;
        // The theme is applied to the frame before the card is made inside it, so the card is
        // built with these colours. The name is wrapped because comparing plain char pointers
        // would compare addresses.
        AppTheme::apply(&frame, QLatin1String(themeName) == QLatin1String("dark") ? AppTheme::dark()
                                                                                  : AppTheme::light());
        frame.setAutoFillBackground(true);
        auto *card = new AISessionCard(&session, AISessionCard::Actions{}, &frame);
        card->setGeometry(0, 0, 420, 300);
        frame.resize(420, 300);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        auto *answer = card->findChild<AppStreamdown *>(QStringLiteral("aiSessionAnswer"));
        ASSERT_TRUE(answer);
        // The box tree is read straight away, so pending text has to be laid out first.
        answer->flush();
        QList<MarkdownMathBox *> formulas;
        collectMath(&answer->streamdown().root(), formulas);
        // The exact count also proves that the two amounts made no third formula; the indexing
        // below depends on it.
        ASSERT_EQ(formulas.size(), 2);
        EXPECT_EQ(formulas[0]->tex(), QStringLiteral("E=mc^2"));
        EXPECT_FALSE(formulas[0]->isDisplay());
        EXPECT_EQ(formulas[1]->tex(), QStringLiteral("\\int_0^1 x_i\\,dx = \\frac{1}{2}"));
        EXPECT_TRUE(formulas[1]->isDisplay());
        QStringList texts;
        for (ParagraphBox *paragraph : answer->streamdown().paragraphs())
            texts << Streamdown::plainText(*paragraph);
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_TRUE(texts.first().startsWith(QStringLiteral("Use search_text to find"))) << texts.first().toStdString();
        EXPECT_TRUE(texts.first().contains(QStringLiteral("for $5 and $6."))) << "amounts stay text";
        card->resize(420, card->sizeHint().height());
        frame.resize(card->size());
        EXPECT_FALSE(saveWidgetSnapshot(&frame, QStringLiteral("ai_session_card_math_%1").arg(themeName)).isEmpty());
    }
}
