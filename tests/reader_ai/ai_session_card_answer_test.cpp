// A session card shows its whole answer: the answer area is as tall as the
// drawn markdown at the card's width, and follows the answer as it grows.

#include "features/reader_ai/ai_session_card.h"
#include "shared/markdown/app_streamdown.h"
#include "services/ai_conversation_session.h"
#include "support/widget_snapshot.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(AISessionCardAnswer, AsTallAsItsAnswer)
{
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->isVisible() && answer->height() > 0; }, 2000));
    const int shortHeight = answer->height();
    EXPECT_EQ(shortHeight, answer->heightForWidth(answer->width()));

    session.setResponse(QStringLiteral("## A longer answer\n\n- one\n- two\n- three\n\n```py\nprint('x')\n```\n\n"
                                       "| a | b |\n|---|---|\n| 1 | 2 |\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer->height() > shortHeight + 100; }, 2000));
    EXPECT_EQ(answer->height(), answer->heightForWidth(answer->width()));
    card.resize(420, card.sizeHint().height());
    EXPECT_FALSE(saveWidgetSnapshot(&card, QStringLiteral("ai_session_card_answer")).isEmpty());
}
