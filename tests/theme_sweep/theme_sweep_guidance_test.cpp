// The reader AI panel's first-use tips and the AI chat room with an answer
// long enough to scroll, in each theme, opened in it and after a live
// switch. A tip paints its bubble and text itself, on the window above the
// cards, so the sweep's text check (which reads the text of labels and
// buttons) does not see it: its box is read here.
#include "theme_sweep/sweep_stages.h"

#include "features/reader_ai/ai_chat_message_list.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/reader_side_panel.h"
#include "reader_ai/ai_chat_room_support.h"
#include "services/guidance_service.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(ThemeSweepGuidance, AiPanelFirstUseTipsReadInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    int tipsSeen = 0;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("ai-tips/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            TempDocuments home;
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            ChatScreenWindow f;
            GuidanceService &guidance = f.w.context->guidance();
            guidance.init();
            if (guidance.isCompleted(GuidanceTaskId::clickAiSessionTextFocus))
                GTEST_SKIP() << "the first-use task is done in this profile";
            for (int i = 0; i < 3; ++i)
                f.answered(QStringLiteral("Answer %1.").arg(i));
            ReaderSidePanel *panel = sweep::openSidePanel(f);
            sweep::settle();
            if (switched)
                sweep::switchTheme(f.w.context, themeId);
            sweep::stage(sweep, themeId, stage);

            QWidget *window = panel->window();
            const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const double windowLuminance = ContrastSweep::luminance(window->palette().color(QPalette::Window).rgb());
            for (QWidget *tip : window->findChildren<QWidget *>(QStringLiteral("guidanceTip"))) {
                if (!tip->isVisible())
                    continue;
                ++tipsSeen;
                // The bubble without the room left around it for its shadow.
                const QRect box(tip->mapTo(window, QPoint(6, 6)), tip->size() - QSize(12, 12));
                const sweep::InkOnFill c = sweep::inkOnFill(image, box.adjusted(2, 2, -2, -2));
                const double fillLuminance = ContrastSweep::luminance(c.fill);
                EXPECT_GE(c.ratio, 4.5 * 0.95) << stage.toStdString() << ": the tip's text against its bubble";
                EXPECT_EQ(fillLuminance > 0.4, windowLuminance > 0.4)
                    << stage.toStdString() << ": the tip's bubble " << QColor(c.fill).name().toStdString()
                    << " belongs to another theme than the window";
            }
        }
    }
    EXPECT_GT(tipsSeen, 0);
    sweep::report(sweep);
}

TEST(ThemeSweepGuidance, AiChatRoomScrolledInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("ai-chat-room/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            TempDocuments home;
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            ChatScreenWindow f;
            QString answer;
            for (int i = 0; i < 30; ++i)
                answer += QStringLiteral("A line of the answer that fills the room, number %1.\n\n").arg(i);
            AIConversationSession *session = f.answered(answer);
            auto *room = new AIChatRoom(session, f.services(), {});
            f.navigator()->push(room);
            (void)QTest::qWaitForWindowExposed(room->window());
            sweep::settle();
            // The list is measured once its bubbles are laid out, which a
            // loaded machine may leave for a later turn of the event loop.
            ASSERT_TRUE(waitFor([room] { return room->messageList()->verticalScrollBar()->isVisible(); }))
                << stage.toStdString();
            if (switched)
                sweep::switchTheme(f.w.context, themeId);
            sweep::stage(sweep, themeId, stage);
        }
    }
    sweep::report(sweep);
}

} // namespace
