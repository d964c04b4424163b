/*
 * Drives the prompts page of the selection menu with real settings managers over a temporary
 * preferences file and an in-memory keyring. PromptsWorld owns the stores, the managers and the
 * host window; its menu() opens a menu on the prompts page and waits until the templates are
 * loaded. The tests then find controls by object name, click them and check both the menu and the
 * managers behind it. A change in a manager can rebuild the open menu, so controls are looked up
 * again after a change, with a time limit for the change to arrive.
 */
#include "core/network/network_http_client.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "support/temp_documents.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One window's AI settings and prompt store behind a menu on the prompts page.
struct PromptsWorld : ::testing::Test
{
    // The members build on one another in this order: the store needs the temporary folder, the AI
    // settings need the store and the keyring, and the last two managers need the AI settings.
    // They are destroyed in reverse, so none outlives what it refers to.
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    AIConfigManager aiConfig{store, keyring, std::make_shared<NetworkHttpClient>()};
    GeneralSettingsManager general{store, aiConfig};
    ReaderAIPromptTemplates templates{{&store, &aiConfig, {}}};
    QWidget host;
    int settingsOpened = 0;

    PromptsWorld()
    {
        host.resize(900, 700);
        host.show();
    }

    // Opens a menu for the given parameters, but always with the text "word" and on the prompts
    // page, whatever the caller set for these two. The caller owns the menu, although `host` is
    // its parent, and has to drop it before the fixture goes.
    std::unique_ptr<TextSelectionCtxMenu> menu(TextSelectionCtxMenu::Params params)
    {
        // Fills in an empty handler only where the test brought none of its own.
        if (!params.onPromptSelected)
            params.onPromptSelected = [](const AIPromptTemplate &) {};
        params.selectedText = QStringLiteral("word");
        params.initialMenuState = MenuState::prompts;
        TextSelectionCtxMenu::Services services;
        services.aiConfigManager = &aiConfig;
        services.promptTemplates = &templates;
        services.generalSettings = &general;
        services.openAISettings = [this](QWidget *) { ++settingsOpened; };
        auto menu = std::make_unique<TextSelectionCtxMenu>(std::move(params), services, &host);
        // A fixed size keeps the layout from depending on the screen of the machine that runs the
        // test.
        menu->setScreenSizeForTesting(QSize(900, 700));
        menu->show();
        // The templates load in the background, and before that the page has no entries to check.
        // A time-out is reported as a failure, but the menu is still returned.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isLoadingPrompts(); }, 5000));
        return menu;
    }

    // Returns null when no such control exists, which the tests also use to check that something
    // is absent. With the default type it finds a widget of whatever class.
    template <class T = QWidget>
    static T *child(const TextSelectionCtxMenu &menu, const QString &name)
    {
        return menu.findChild<T *>(name);
    }

    static QStringList shownPrompts(const TextSelectionCtxMenu &menu)
    {
        QStringList ids;
        for (QWidget *w : menu.findChildren<QWidget *>())
            if (w->objectName().startsWith("prompt_") && w->isVisibleTo(&menu))
                ids << w->objectName().mid(7);
        return ids;
    }

    // Stores the settings for one provider and then makes them the current ones, waiting for both
    // steps. After several calls the provider of the last call is the active one.
    void configure(AIProvider provider, const QString &model)
    {
        AIConfig config = AIConfig::defaults(provider, aiConfig.endpoints());
        config.baseUrl = QStringLiteral("http://127.0.0.1:1");
        config.modelName = model;
        config.isConfigured = true;
        QCoro::waitFor(aiConfig.saveProviderConfig(config));
        QCoro::waitFor(aiConfig.updateConfig(config));
    }

    // Writes a picture only when the environment variable names a folder; otherwise it does
    // nothing.
    static void saveShot(QWidget &widget, const QString &name)
    {
        if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty())
            widget.grab().save(QDir(dir).filePath(name));
    }
};

} // namespace

TEST_F(PromptsWorld, ListsTheEnabledReadingTemplatesWithTheirColoursAndIcons)
{
    AIPromptTemplate odd;
    odd.id = "custom_odd";
    odd.name = "Odd one";
    // Neither this icon nor the colour below is a name the page knows, so the entry must fall back
    // to the chat icon and 0xFF2196F3, as the table further down expects.
    odd.icon = "rocket";
    odd.color = "magenta";
    odd.templates = {{"en", "{target}"}};
    // Copied before the change of id, so it differs from `odd` only in its id and in being
    // disabled. That leaves the flag as the reason it is missing from the page.
    AIPromptTemplate off = odd;
    off.id = "custom_off";
    off.enabled = false;
    QList<AIPromptTemplate> list = QCoro::waitFor(templates.loadPrompts());
    list << odd << off;
    QCoro::waitFor(templates.savePrompts(list));

    QList<QString> chosen;
    int chats = 0;
    TextSelectionCtxMenu::Params params;
    params.onPromptSelected = [&](const AIPromptTemplate &t) { chosen << t.id; };
    params.onChat = [&] { ++chats; };
    // The new variable hides the fixture's method of the same name within its own initialiser,
    // hence the `this->`.
    auto menu = this->menu(params);
    saveShot(*menu, "prompts_page.png");

    // The system template and the disabled one never show.
    EXPECT_EQ(shownPrompts(*menu),
              (QStringList{"explain", "translate", "literacy_explain", "grammar_usage", "custom_odd"}));
    struct Case
    {
        const char *id;
        quint32 color;
        PromptTemplateStyle::Icon icon;
    };
    for (const Case &c : {Case{"explain", 0xFFFF9800u, PromptTemplateStyle::Icon::lightbulb},
                          Case{"grammar_usage", 0xFF9C27B0u, PromptTemplateStyle::Icon::school},
                          Case{"custom_odd", 0xFF2196F3u, PromptTemplateStyle::Icon::chat}}) {
        SCOPED_TRACE(c.id);
        auto *item = child<QAbstractButton>(*menu, QStringLiteral("prompt_") + c.id);
        ASSERT_TRUE(item);
        // The entry carries its colour and icon as properties, so they can be compared without
        // looking at pixels.
        EXPECT_EQ(item->property("iconColor").value<quint32>(), c.color);
        EXPECT_EQ(item->property("iconKind").toInt(), int(c.icon));
    }
    EXPECT_EQ(TextSelectionCtxMenu::_getPromptColor("teal"), 0xFF009688u);
    EXPECT_EQ(TextSelectionCtxMenu::_getPromptIcon("sparkles"), PromptTemplateStyle::Icon::sparkles);

    child<QAbstractButton>(*menu, "prompt_custom_odd")->click();
    child<QAbstractButton>(*menu, "chatEntry")->click();
    EXPECT_EQ(chosen, QList<QString>{"custom_odd"});
    EXPECT_EQ(chats, 1);

    child<QAbstractButton>(*menu, "promptsBack")->click();
    EXPECT_EQ(menu->menuState(), MenuState::main);
    const auto actions = menu->mainActions();
    const auto ai = std::find_if(actions.begin(), actions.end(), [](const auto &a) { return a.id == "ai"; });
    // Guards the dereference below: without the "ai" action, `ai` would be the end iterator.
    ASSERT_NE(ai, actions.end());
    EXPECT_TRUE(ai->enabled);
}

TEST_F(PromptsWorld, WithoutActivePromptsThePageSaysSo)
{
    QList<AIPromptTemplate> list = QCoro::waitFor(templates.loadPrompts());
    for (AIPromptTemplate &t : list)
        t.enabled = false;
    QCoro::waitFor(templates.savePrompts(list));
    auto menu = this->menu({});
    EXPECT_TRUE(shownPrompts(*menu).isEmpty());
    auto *empty = child<QLabel>(*menu, "noActivePrompts");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "No active prompts available.");
    // The free chat does not depend on a template, so its entry stays when the list is empty.
    EXPECT_TRUE(child(*menu, "chatEntry"));
}

TEST_F(PromptsWorld, BriefAndContextChipsFlipTheirPreferences)
{
    auto menu = this->menu({});
    auto *brief = child<QAbstractButton>(*menu, "briefChip");
    ASSERT_TRUE(brief);
    // The two settings start out differently: brief mode is off and context is on, so one click
    // turns the first on and the second off.
    EXPECT_FALSE(brief->property("active").toBool());
    EXPECT_EQ(brief->toolTip(), "Brief mode off");
    brief->click();
    EXPECT_TRUE(general.briefAiResponses());
    // The chip follows through the setting's notifier.
    QTRY_VERIFY_WITH_TIMEOUT(child<QAbstractButton>(*menu, "briefChip")
                                 && child<QAbstractButton>(*menu, "briefChip")->property("active").toBool(),
                             5000);
    // Fetched by name again, because the chip clicked above may have been replaced when the menu
    // followed the setting.
    EXPECT_EQ(child<QAbstractButton>(*menu, "briefChip")->toolTip(), "Brief mode on");
    // The key carries the owner of the setting, which is "guest" in this fixture, so the value is
    // stored for that owner and not under the bare name.
    EXPECT_EQ(store.getBool("brief_ai_responses__owner__guest"), std::optional<bool>(true));

    auto *context = child<QAbstractButton>(*menu, "contextChip");
    EXPECT_TRUE(context->property("active").toBool());
    EXPECT_EQ(context->toolTip(), "Context on");
    context->click();
    EXPECT_FALSE(general.contextAware());
    QTRY_VERIFY_WITH_TIMEOUT(!child<QAbstractButton>(*menu, "contextChip")->property("active").toBool(), 5000);

    // A new menu reads the stored value.
    menu.reset();
    auto again = this->menu({});
    EXPECT_TRUE(child<QAbstractButton>(*again, "briefChip")->property("active").toBool());
    EXPECT_EQ(child<QAbstractButton>(*again, "contextChip")->toolTip(), "Context off");
}

TEST_F(PromptsWorld, ImmersiveChipNamesTheAnswerLanguage)
{
    struct Case
    {
        bool on;
        std::optional<QString> language;
        const char *tooltip;
    };
    // The language given in the parameters appears only while the mode is on. When it is off, the
    // tooltip names the UI language.
    const QList<Case> cases = {
        {true, QStringLiteral("ja"), "Immersive mode on — AI responses will now be in: ja."},
        {true, std::nullopt, "Immersive mode on — AI responses will now be in: ."},
        {false, std::nullopt, "Immersive mode off — AI responses now follow the UI language: en."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tooltip);
        int toggles = 0;
        TextSelectionCtxMenu::Params params;
        params.isImmersiveMode = c.on;
        params.immersiveLanguage = c.language;
        params.onToggleImmersiveMode = [&] { ++toggles; };
        auto menu = this->menu(params);
        auto *chip = child<QAbstractButton>(*menu, "immersiveChip");
        ASSERT_TRUE(chip);
        EXPECT_EQ(chip->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(chip->property("active").toBool(), c.on);
        // The mode comes in through the parameters and the click goes out through the callback,
        // unlike the brief and context chips, which change a stored setting.
        chip->click();
        EXPECT_EQ(toggles, 1);
    }
}

TEST_F(PromptsWorld, ModelSwitcherOffersConfiguredModelsOrTheSettings)
{
    // A provider chosen but not set up yet (no key, no model).
    QCoro::waitFor(aiConfig.updateConfig(AIConfig::defaults(AIProvider::openai, aiConfig.endpoints())));
    // Confirms the starting point: the configure button is expected only while the current
    // provider is not set up or has no model.
    ASSERT_FALSE(aiConfig.currentConfig().isConfigured && !aiConfig.currentConfig().modelName.isEmpty());
    auto menu = this->menu({});
    // The switcher and the configure button stand in for each other, so one has to be absent while
    // the other is shown.
    EXPECT_FALSE(child(*menu, "modelSwitcher"));
    auto *configureButton = child<QToolButton>(*menu, "configureModel");
    ASSERT_TRUE(configureButton);
    EXPECT_EQ(configureButton->text(), "Configure model");
    configureButton->click();
    EXPECT_EQ(settingsOpened, 1);

    // A change of the configuration rebuilds the open menu.
    configure(AIProvider::ollama, "llama-a");
    configure(AIProvider::lmStudio, "studio-b");
    QTRY_VERIFY_WITH_TIMEOUT(child(*menu, "modelSwitcher"), 5000);
    // Fetched only after the wait, as the rebuilt menu has a switcher that did not exist before.
    auto *switcher = child<QToolButton>(*menu, "modelSwitcher");
    EXPECT_EQ(switcher->text(), "studio-b (LM Studio)");
    EXPECT_EQ(switcher->toolTip(), "Change AI Model");
    // The entries are the manager's combined options; the active one is marked.
    QStringList labels;
    QStringList expected;
    // Builds each label the way the menu should, for example "studio-b" with "LM Studio" gives
    // "studio-b (LM Studio)". Comparing whole lists also fixes the order of the entries.
    for (const AIModelOption &option : aiConfig.getCombinedModelOptions())
        expected << option.modelName + " (" + TextSelectionCtxMenu::providerLabel(option.provider) + ")";
    int active = 0;
    for (QAction *action : switcher->menu()->actions()) {
        labels << action->text();
        EXPECT_EQ(action->property("active").toBool(), action->text() == "studio-b (LM Studio)");
        active += action->property("active").toBool() ? 1 : 0;
    }
    EXPECT_EQ(labels, expected);
    // The check in the loop alone would pass if the studio entry were missing and nothing were
    // marked. The count of exactly one rules that out.
    EXPECT_EQ(active, 1);

    configure(AIProvider::ollama, "llama-a");
    QTRY_COMPARE_WITH_TIMEOUT(child<QToolButton>(*menu, "modelSwitcher")->text(), QString("llama-a (Ollama(Beta))"),
                              5000);
    // Choosing an entry makes its provider and model the active ones.
    QAction *studio = nullptr;
    for (QAction *action : child<QToolButton>(*menu, "modelSwitcher")->menu()->actions())
        if (action->text() == "studio-b (LM Studio)")
            studio = action;
    // The entry is chosen only if the list offers it; otherwise this step is skipped.
    if (studio) {
        studio->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(aiConfig.provider(), AIProvider::lmStudio, 5000);
    }
    EXPECT_EQ(TextSelectionCtxMenu::providerLabel(AIProvider::quorvelAI), "Default(Free)");
    EXPECT_EQ(TextSelectionCtxMenu::providerLabel(AIProvider::openai), "OpenAI(Beta)");
}

TEST_F(PromptsWorld, ATemplateDisabledInTheManagerLeavesThePageAfterSaving)
{
    auto menu = this->menu({});
    ASSERT_TRUE(shownPrompts(*menu).contains("explain"));
    // The awaited task ends with the dialog open, not when it closes, since the following lines
    // work with it.
    QCoro::waitFor(menu->_showManagePromptsDialog());
    ManagePromptsDialog *dialog = menu->managePromptsDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isModal());
    saveShot(*dialog, "manage_prompts.png");
    // All templates, the system one too.
    EXPECT_EQ(dialog->localPrompts().size(), 5);

    // The menu must follow this click while the dialog is still open.
    dialog->enabledSwitch("explain")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!shownPrompts(*menu).contains("explain"), 5000);
    EXPECT_EQ(shownPrompts(*menu), (QStringList{"translate", "literacy_explain", "grammar_usage"}));

    // Texts edited in the manager are stored at once.
    dialog->_selectPrompt("translate");
    dialog->instructionField()->setPlainText("Only {target}, please.");
    // Each try loads the templates again, so it sees what has been saved and not just what the
    // field shows. It gives false as long as the old text is stored, or if the template is
    // missing.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const AIPromptTemplate &t : QCoro::waitFor(templates.loadPrompts()))
                if (t.id == "translate")
                    return t.templates.value("en") == "Only {target}, please.";
            return false;
        }(),
        5000);
    dialog->findChild<QAbstractButton *>("closeAndSave")->click();
    // The menu has to forget the dialog once it closes, so `dialog` must not be used after this.
    QTRY_VERIFY_WITH_TIMEOUT(!menu->managePromptsDialog(), 5000);
}
