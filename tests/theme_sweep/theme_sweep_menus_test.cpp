// The selection menu's AI prompt list in each theme, opened in it and after
// a live switch.
#include "theme_sweep/sweep_stages.h"

#include "features/lookup/text_selection_ctx_menu.h"
#include "services/reader_ai_prompt_templates.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds the menu already in its prompts state, over a list made longer by eight saved prompts,
// and returns it shown. The caller owns it and must let it go before `w`, whose services and host
// widget it was given.
std::unique_ptr<TextSelectionCtxMenu> promptsMenu(StartedMainWindow &w)
{
    // More prompts than the menu shows: its list scrolls.
    ReaderAIPromptTemplates &templates = w.context->readerAIPromptTemplates();
    QList<AIPromptTemplate> prompts = QCoro::waitFor(templates.loadPrompts());
    for (int i = 1; i <= 8; ++i) {
        AIPromptTemplate t;
        t.id = QStringLiteral("own_%1").arg(i);
        t.name = QStringLiteral("My prompt %1").arg(i);
        t.templates = {{QStringLiteral("en"), QStringLiteral("Explain {target}")}};
        t.category = QStringLiteral("reading");
        prompts << t;
    }
    // Saved before the menu exists, since the menu takes its list from this same templates object,
    // passed to it below.
    QCoro::waitFor(templates.savePrompts(prompts));
    TextSelectionCtxMenu::Params params;
    params.onPromptSelected = [](const AIPromptTemplate &) {};
    params.selectedText = QStringLiteral("word");
    params.initialMenuState = MenuState::prompts;
    TextSelectionCtxMenu::Services services;
    services.aiConfigManager = &w.context->aiConfigManager();
    services.promptTemplates = &w.context->readerAIPromptTemplates();
    services.generalSettings = &w.context->generalSettingsManager();
    services.openAISettings = [](QWidget *) {};
    auto menu = std::make_unique<TextSelectionCtxMenu>(std::move(params), services, &w.host);
    // Short enough that the list of prompts scrolls.
    menu->setScreenSizeForTesting(QSize(900, 420));
    menu->show();
    // Loading may end after show() returns, so this runs the event loop for up to 5 seconds. It is
    // an EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isLoadingPrompts(); }, 5000));
    return menu;
}

TEST(ThemeSweepMenus, SelectionMenuPromptListInEachThemeOpenedAndSwitched)
{
    ContrastSweep sweep;
    for (const QString &themeId : sweep::kThemes) {
        for (const bool switched : {false, true}) {
            const QString stage = QStringLiteral("selection-menu/%1/%2")
                                      .arg(themeId, switched ? QStringLiteral("switched") : QStringLiteral("opened"));
            TempDocuments home;
            // Both passes end in `themeId`: the opened one starts in it, the switched one starts
            // in the theme switchedFrom() gives and changes while the menu is up.
            sweep::storeTheme(switched ? sweep::switchedFrom(themeId) : themeId);
            StartedMainWindow w;
            std::unique_ptr<TextSelectionCtxMenu> menu = promptsMenu(w);
            sweep::settle();
            if (switched)
                sweep::switchTheme(w.context, themeId);
            sweep::stage(sweep, themeId, stage + QStringLiteral("/prompts"));
            // Destroyed while the window still lives, with a settle after it to handle what its
            // removal leaves pending.
            menu.reset();
            sweep::settle();
        }
    }
    sweep::report(sweep);
}

} // namespace
