// The download prompt of a real window: its settings button opens the
// window's settings screen on the AI page.

#include "app/window_context.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_download_prompt.h"
#include "features/settings/settings_screen.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

TEST(EmbeddingPromptWiring, OpenAiSettingsOpensTheAiPage)
{
    TempDocuments docs;
    StartedMainWindow w;
    ASSERT_TRUE(w.context);
    // Must be finished before the prompt is made, since the disabled provider is what makes it
    // show the banner and its button. waitFor runs the event loop until the task is done.
    QCoro::waitFor(w.context->embeddingConfigManager().setConfig({EmbeddingProvider::disabled, QString()}, false));
    auto *prompt = EmbeddingModelDownloadPrompt::forWindow(*w.context, &w.host);
    ASSERT_EQ(prompt->shown(), EmbeddingModelDownloadPrompt::Shown::banner);
    prompt->button()->click();
    QDialog *dialog = nullptr;
    // The dialog is looked up again at each poll and must be visible, as the object can exist
    // before it is shown.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        dialog = w.host.findChild<QDialog *>("settingsDialog");
        return dialog && dialog->isVisible();
    }, 3000));
    auto *screen = dialog->findChild<SettingsScreen *>();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->selectedIndex(), SettingsScreen::ai);
    dialog->close();
}
