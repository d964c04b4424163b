// The AI screens in each theme, opened in it and after a live switch: the
// reader AI panel with enough answers to scroll and an error whose technical
// details are shown, its icon buttons under the mouse, and the prompt
// manager after a prompt is deleted.
#include "theme_sweep/sweep_stages.h"

#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/reader_side_panel.h"
#include "reader_ai/ai_chat_room_support.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/widgets/expandable_details_widget.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "support/temp_documents.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Both tests walk the same grid: each theme, once with the window started in it and once started
// in another theme and switched while the screen under test shows. A pass stores the theme, builds
// a window, drives it to the state of interest and hands it to the sweep under a stage name. One
// sweep gathers the findings of the whole grid and is reported once after the loops. This array is
// indexed by the `switched` flag: false gives "opened", true gives "switched".
const char *const kHow[] = {"opened", "switched"};

// A reading prompt of the user's own, which the manager can delete.
AIPromptTemplate ownPrompt(const QString &id)
{
    AIPromptTemplate t;
    t.id = id;
    t.name = id;
    t.templates = {{QStringLiteral("en"), QStringLiteral("Explain {target}")},
                   {QStringLiteral("ja"), QStringLiteral("説明 {target}")}};
    t.category = QStringLiteral("reading");
    return t;
}

// Starts a session on the window's book and breaks its answer off with the error. The stream is
// taken after the start, since `last()` has to be the one this session opened. The positions 6 and
// 11 lie five apart, the length of "brave".
AIConversationSession *failed(ChatScreenWindow &f, const QString &error)
{
    AIConversationSession *session = f.manager().startNewSession(
        f.book, f.chapter, QStringLiteral("en"), QStringLiteral("Explanation"), QStringLiteral("Explain brave"),
        QStringLiteral("brave"), std::nullopt, at(f.chapter + QStringLiteral("_0"), 6),
        at(f.chapter + QStringLiteral("_0"), 11));
    f.streams.last().fail(error);
    (void)QTest::qWaitFor([session] { return !session->isGenerating(); }, 10000);
    return session;
}

TEST(ThemeSweepAi, ReaderAiPanelScrolledAndAnErrorsDetailsInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("ai-panel/%1/%2").arg(themeId, QLatin1String(kHow[switched]));
            TempDocuments home;
            // Stored before the window is built, because a window takes the theme it finds at its
            // start.
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            ChatScreenWindow f;
            ReaderSidePanel *panel = sweep::openSidePanel(f);
            QString answer;
            for (int i = 0; i < 12; ++i)
                answer += QStringLiteral("A line of the answer that fills the card, number %1.\n\n").arg(i);
            // More cards than the list shows: its scroll bar is up.
            for (int i = 0; i < 10; ++i)
                f.answered(answer);
            // Failed after the ten answers, so the error belongs to the newest session.
            AIConversationSession *error = failed(f, QStringLiteral("boom at the server"));
            sweep::settle();
            AISessionCard *card = panel->cardFor(error->id());
            ASSERT_NE(card, nullptr);
            ASSERT_NE(card->technicalDetails(), nullptr);
            // Opened before the live switch, so the switched pass recolours details that already
            // show.
            card->technicalDetails()->toggle();
            if (switched)
                sweep::switchTheme(f.w.context, themeId);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/error-details"));
            // The cards' icon buttons (delete, regenerate, copy, edit, chat
            // room) and the panel's own, each under the mouse.
            sweep::hoverIconButtons(sweep, panel, stage + QStringLiteral("/icon-buttons-hovered"));
        }
    }
    // Outside the loops, so a finding in one theme does not keep the others from being swept.
    sweep::report(sweep);
}

TEST(ThemeSweepAi, PromptManagerAfterADeleteInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("prompts/%1/%2").arg(themeId, QLatin1String(kHow[switched]));
            TempDocuments home;
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            StartedMainWindow w;
            QList<AIPromptTemplate> prompts = ReaderAIPromptTemplates::builtInTemplates();
            // Two prompts of the user's own, so one is still there after the deletion.
            prompts << ownPrompt(QStringLiteral("Mine")) << ownPrompt(QStringLiteral("Also mine"));
            auto *dialog = new ManagePromptsDialog(prompts, {}, QStringLiteral("Mine"), &w.host);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->resize(1000, 700);
            // `open()` returns at once, where `exec()` would hold the test until the dialog
            // closed.
            dialog->open();
            sweep::settle();
            if (switched)
                sweep::switchTheme(w.context, themeId);
            auto *remove = dialog->findChild<QToolButton *>(QStringLiteral("deletePrompt"));
            ASSERT_NE(remove, nullptr);
            ASSERT_TRUE(remove->isVisible()) << stage.toStdString();
            remove->click();
            // Looked up with no wait: the click has to have put the question up by the time it
            // returns.
            auto *question = dialog->findChild<QMessageBox *>(QStringLiteral("deletePromptConfirmation"));
            ASSERT_NE(question, nullptr);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/delete-question"));
            question->findChild<QAbstractButton *>(QStringLiteral("delete"))->click();
            sweep::stage(sweep, themeId, stage + QStringLiteral("/deleted"));
            dialog->close();
            // The dialog deletes itself on close, through the event loop, so it is let go before
            // the window it belongs to is destroyed.
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace
