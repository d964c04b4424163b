/*
 * Checks how prompt templates are stored per user, merged with the built-ins on loading, chosen by
 * language, composed and translated. The fixture runs the real template service over a temporary
 * preferences file and replaces the call to the model with a function that records the prompt and
 * returns a text the test picks. Tests write raw JSON strings under a user's key and load them, or
 * save through the service and load again. A translation needs a configured model first, and its
 * result is checked both in the returned template and in the stored list.
 */
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "support/temp_documents.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Key of one user's list. Signed out, the service uses "guest" as the user, so tests that never
// sign in write to key("guest").
QString key(const QString &user)
{
    return QStringLiteral("reader_ai_prompt_templates__owner__") + user;
}

QStringList ids(const QList<AIPromptTemplate> &list)
{
    QStringList out;
    for (const AIPromptTemplate &t : list)
        out << t.id;
    return out;
}

// Returns a pointer into the list passed in, valid while that list lives and is not changed, or
// null when no template has the id.
const AIPromptTemplate *byId(const QList<AIPromptTemplate> &list, const QString &id)
{
    for (const AIPromptTemplate &t : list)
        if (t.id == id)
            return &t;
    return nullptr;
}

// Writes a template in the form the stored list holds, one JSON text per entry.
QString json(const AIPromptTemplate &t)
{
    return QString::fromStdString(t.toJson().dump());
}

// Members are built from top to bottom and destroyed in reverse. The template service comes last
// because it holds pointers to the store and the configuration, and its message function uses sent
// and answer.
struct TemplatesWorld : ::testing::Test
{
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    AIConfigManager aiConfig{store, keyring, std::make_shared<NetworkHttpClient>()};
    QStringList sent;
    // Looked up at every call, so a test can put another function here after the service has been
    // built.
    std::function<QString(const QString &)> answer = [](const QString &) { return QStringLiteral("translated"); };
    ReaderAIPromptTemplates templates{deps()};

    ReaderAIPromptTemplates::Dependencies deps()
    {
        ReaderAIPromptTemplates::Dependencies d;
        d.preferences = &store;
        d.aiConfig = &aiConfig;
        // The lambda is a coroutine: its prompt is taken by value and so lives in the coroutine's
        // frame, while the captured this is reached through the lambda, which must outlive a
        // running task. An exception thrown by answer comes out of the awaited task, as a failed
        // request would.
        d.sendMessage = [this](QString prompt, std::optional<AIConfig>) -> QCoro::Task<QString> {
            sent << prompt;
            co_return answer(prompt);
        };
        return d;
    }

    QList<AIPromptTemplate> load(bool enabledOnly = false)
    {
        return QCoro::waitFor(templates.loadPrompts(enabledOnly));
    }

    // Has to run before a test asks for a translation. The values just make the configuration
    // count as complete, because the messages end up in sent.
    void configureModel()
    {
        AIConfig config = AIConfig::defaults(AIProvider::ollama, aiConfig.endpoints());
        config.baseUrl = QStringLiteral("http://127.0.0.1:1");
        config.modelName = QStringLiteral("m");
        config.isConfigured = true;
        QCoro::waitFor(aiConfig.saveProviderConfig(config));
        QCoro::waitFor(aiConfig.updateConfig(config));
        // A fatal assertion in a helper leaves the helper but not the calling test, which goes on
        // after recording the failure.
        ASSERT_TRUE(aiConfig.currentConfig().isConfigured);
    }
};

} // namespace

TEST_F(TemplatesWorld, WithoutAStoredListTheBuiltInsLoadInOrder)
{
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(ids(load()), (QStringList{"explain", "translate", "literacy_explain", "grammar_usage",
                                        "book_recommendation"}));
    const AIPromptTemplate recommendation = ReaderAIPromptTemplates::defaultPromptById("book_recommendation");
    EXPECT_EQ(recommendation.category, "system");
    EXPECT_EQ(recommendation.icon, "sparkles");
    EXPECT_EQ(recommendation.color, "teal");
    // The braces of this JSON sample are part of the prompt and must come back untouched, although
    // placeholders are written with braces too.
    EXPECT_TRUE(recommendation.getTemplateForLanguage("en").contains("{\"score\": 0}"));
    // "zh" and "zh_hans" hold the same text in every built-in.
    for (const AIPromptTemplate &t : ReaderAIPromptTemplates::builtInTemplates()) {
        EXPECT_EQ(t.templates.value("zh"), t.templates.value("zh_hans")) << t.id.toStdString();
        // This question does not count the English fallback, so each built-in has to carry a
        // French text of its own.
        EXPECT_TRUE(t.hasTemplateForLanguage("fr")) << t.id.toStdString();
    }
}

TEST_F(TemplatesWorld, StoredListIsReconciledWithTheBuiltIns)
{
    // Four fields are changed to show which of them belong to the user. The switch and the edited
    // English text survive the load; the name and the icon go back to the built-in ones.
    AIPromptTemplate explain = ReaderAIPromptTemplates::defaultPromptById("explain");
    explain.enabled = false;
    explain.name = "Renamed";
    explain.icon = "search";
    explain.templates.insert("en", "My own {target}");
    AIPromptTemplate custom;
    custom.id = "custom_1";
    custom.name = "Mine";
    custom.icon = "rocket";
    custom.templates = {{"en", "Say {target}"}};
    AIPromptTemplate translate = ReaderAIPromptTemplates::defaultPromptById("translate");
    // Unlike "My own {target}", this text and the Japanese context text below are known as former
    // built-in wordings, so they are not kept as the user's edits.
    translate.templates.insert("en", "Translate the target content {target} into Japanese. {brief-answer-control}");
    translate.contextTemplates.insert("ja", "より簡潔な翻訳のために、以下の前後の文脈を利用してください：\n{context}");
    store.setStringList(key("guest"), {json(custom), json(explain), json(translate)});

    const QList<AIPromptTemplate> all = load();
    // Missing built-ins first (grammar_usage among them), then the stored order.
    EXPECT_EQ(ids(all), (QStringList{"literacy_explain", "grammar_usage", "book_recommendation", "custom_1",
                                     "explain", "translate"}));
    const AIPromptTemplate *loadedExplain = byId(all, "explain");
    EXPECT_FALSE(loadedExplain->enabled);
    EXPECT_EQ(loadedExplain->name, "Explanation");
    EXPECT_EQ(loadedExplain->icon, "lightbulb");
    EXPECT_EQ(loadedExplain->templates.value("en"), "My own {target}");
    // The edit of one language leaves the others on the built-in text.
    EXPECT_EQ(loadedExplain->templates.value("ja"),
              ReaderAIPromptTemplates::defaultPromptById("explain").templates.value("ja"));
    // A custom template has no built-in to follow, so its icon stays as stored.
    EXPECT_EQ(byId(all, "custom_1")->icon, "rocket");
    // Earlier built-in texts follow the current ones.
    const AIPromptTemplate current = ReaderAIPromptTemplates::defaultPromptById("translate");
    EXPECT_EQ(byId(all, "translate")->templates.value("en"), current.templates.value("en"));
    EXPECT_EQ(byId(all, "translate")->contextTemplates.value("ja"), current.contextTemplates.value("ja"));

    // Of the six templates loaded above, just the switched-off "explain" drops out; the order of
    // the rest does not change.
    EXPECT_EQ(ids(load(true)), (QStringList{"literacy_explain", "grammar_usage", "book_recommendation", "custom_1",
                                            "translate"}));
}

TEST_F(TemplatesWorld, UnreadableStoredItemsAreSkippedAndTheOthersLoad)
{
    AIPromptTemplate explain = ReaderAIPromptTemplates::defaultPromptById("explain");
    explain.enabled = false;
    // Pairs a stored list with the templates that can be read from it. An id that is a number or
    // missing makes an entry unreadable, but the disabled "explain" beside one still counts.
    const QList<std::pair<QStringList, QList<AIPromptTemplate>>> cases = {
        {{"not json"}, {}},
        {{"{\"id\": 5, \"name\": \"x\"}"}, {}},
        {{json(explain), "{\"name\": \"no id\"}"}, {explain}},
    };
    for (const auto &[list, readable] : cases) {
        SCOPED_TRACE(list.join(" | ").toStdString());
        store.setStringList(key("guest"), list);
        // enforceDefaults puts the missing built-ins in front, so the first two cases end with the
        // plain built-ins.
        EXPECT_EQ(load(), ReaderAIPromptTemplates::enforceDefaults(readable));
    }
}

TEST_F(TemplatesWorld, ATranslationKeepsCustomTemplatesBesideAnUnreadableItem)
{
    QStringList stored;
    for (const char *id : {"custom_a", "custom_b", "custom_c"}) {
        AIPromptTemplate custom;
        custom.id = id;
        custom.name = id;
        custom.templates = {{"en", QStringLiteral("Tell me about {target} (%1)").arg(id)}};
        stored << json(custom);
    }
    const QString unreadable = QStringLiteral("{\"id\": [\"from a newer version\"]}");
    // Placed between custom_a and custom_b, so that reading has to go on past it to find the other
    // two.
    stored.insert(1, unreadable);
    store.setStringList(key("guest"), stored);

    configureModel();
    const QList<AIPromptTemplate> before = load();
    ASSERT_TRUE(byId(before, "custom_b")) << "the custom templates load beside the unreadable item";
    // A copy, since the translation is asked for with this one template and not with the list.
    const AIPromptTemplate b = *byId(before, "custom_b");
    const AIPromptTemplate updated = QCoro::waitFor(templates.ensurePromptTemplateForLanguage(b, "ko"));
    EXPECT_EQ(updated.templates.value("ko"), "translated");

    // Reads the raw strings, because load() leaves the unreadable entry out. Storing the
    // translation rewrites the list, and the entry must come through that unchanged and just once.
    const QStringList after = store.getStringList(key("guest")).value_or(QStringList());
    EXPECT_EQ(after.count(unreadable), 1);
    const QList<AIPromptTemplate> all = load();
    for (const char *id : {"custom_a", "custom_b", "custom_c"})
        EXPECT_TRUE(byId(all, id)) << id;
    EXPECT_EQ(byId(all, "custom_b")->templates.value("ko"), "translated");
}

TEST_F(TemplatesWorld, SavedListsComeBackAndOlderSingleTextsReadAsEnglish)
{
    QList<AIPromptTemplate> list = load();
    list[0] = list[0].copyWith(std::nullopt, std::nullopt, false);
    AIPromptTemplate custom;
    custom.id = "custom_2";
    custom.name = "Two";
    custom.templates = {{"en", "A {target}"}, {"ja", "ア {target}"}};
    custom.contextTemplates = {{"en", "{context}"}};
    custom.category = "system";
    list << custom;
    // The list already holds the built-ins, so loading has none to put in front and the order must
    // come back as saved.
    QCoro::waitFor(templates.savePrompts(list));
    // Compares whole templates, so the changed first entry and the custom one's two languages,
    // context text and "system" category are covered as well.
    EXPECT_EQ(load(), list);

    store.setStringList(key("guest"), {"{\"id\":\"old\",\"name\":\"Old\",\"template\":\"Old {target}\"}"});
    const AIPromptTemplate *old = byId(load(), "old");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->templates, (QMap<QString, QString>{{"en", "Old {target}"}}));
    EXPECT_EQ(old->icon, "chat");
    EXPECT_EQ(old->color, "blue");
    EXPECT_TRUE(old->enabled);
    EXPECT_EQ(old->category, "reading");
}

TEST_F(TemplatesWorld, ASignedInUserWithoutOwnKeyReadsTheUnscopedList)
{
    AIPromptTemplate custom;
    custom.id = "legacy";
    custom.name = "Legacy";
    custom.templates = {{"en", "L {target}"}};
    store.setStringList(QStringLiteral("reader_ai_prompt_templates"), {json(custom)});
    EXPECT_FALSE(byId(load(), "legacy")) << "the guest never reads the unscoped key";
    // The same service object then reads for the new user, without being built again.
    QCoro::waitFor(aiConfig.setActiveSettingsUserId("u1"));
    EXPECT_TRUE(byId(load(), "legacy"));
    // An empty list under the user's own key still counts as a stored list, so the unscoped one is
    // no longer read.
    store.setStringList(key("u1"), {});
    EXPECT_FALSE(byId(load(), "legacy"));
}

TEST(ReaderAIPromptTemplates, LanguageChoiceAndPresence)
{
    AIPromptTemplate t;
    // The blank Japanese text is there to tell a stored entry from a usable one.
    t.templates = {{"en", "E"}, {"zh_hant", "T"}, {"ja", "  "}};
    struct Case
    {
        const char *code;
        const char *text;
        bool has;
    };
    // The text may come from a fallback while has stays false. "zh-CN" finds no simplified text
    // and takes the traditional "T", "fr" takes the English "E", and "ja" gets its blanks back but
    // counts as missing. Codes match whatever their case or separator.
    const QList<Case> cases = {
        {"zh-TW", "T", true}, {"zh_Hant", "T", true}, {"zh-CN", "T", false}, {"fr", "E", false},
        {"EN", "E", true},    {"ja", "  ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(t.getTemplateForLanguage(c.code), c.text);
        EXPECT_EQ(t.hasTemplateForLanguage(c.code), c.has);
    }
    AIPromptTemplate english;
    english.templates = {{"en", "only"}};
    // With no Chinese text at all, the fallback goes on to English.
    EXPECT_EQ(english.getTemplateForLanguage("zh-TW"), "only");
    EXPECT_FALSE(english.hasTemplateForLanguage("zh-TW"));
}

TEST(ReaderAIPromptTemplates, ComposesPrompts)
{
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    AIConfigManager aiConfig{store, keyring, std::make_shared<NetworkHttpClient>()};
    GeneralSettingsManager settings{store, aiConfig};
    QCoro::waitFor(settings.setContextAware(false));

    AIPromptTemplate t;
    t.templates = {{"en", "Please explain {target}. {brief-answer-control}"}};
    // With nothing to fill in, {brief-answer-control} vanishes along with the space before it, so
    // the prompt ends at the full stop.
    EXPECT_EQ(ReaderAIPromptTemplates::composePrompt("ctx", "en", t, " word ", &settings),
              "Please explain <target>word</target>.");
    // The misspelt {lanague} is accepted as a placeholder too, so the spelling here is deliberate
    // and must stay.
    t.templates = {{"en", "Answer in {lanague} about {target}; see {context}"}};
    t.contextTemplates = {{"en", "Context:\n{context}"}};
    // The template has no Japanese text, so the English one is used, but the language name still
    // follows the requested "ja". With the context off, {context} in the main text is filled while
    // the separate context text is not added.
    EXPECT_EQ(ReaderAIPromptTemplates::composePrompt("the passage", "ja", t, "語", &settings),
              "Answer in 日本語 about <target>語</target>; see the passage");
    QCoro::waitFor(settings.setContextAware(true));
    // Only the end is compared, as the context is the last part whatever instruction comes before
    // it.
    EXPECT_TRUE(ReaderAIPromptTemplates::composePrompt("the passage", "en", t, "w", &settings)
                    .endsWith("\n\nContext:\nthe passage"));
}

TEST_F(TemplatesWorld, MissingLanguagesAreTranslatedAndStored)
{
    AIPromptTemplate custom;
    custom.id = "custom_3";
    custom.name = "Three";
    custom.templates = {{"en", "Define {target}"}};
    custom.contextTemplates = {{"en", "Around:\n{context}"}};
    QCoro::waitFor(templates.savePrompts({custom}));

    configureModel();
    // The main text and the context text are sent as separate prompts. "Around:" occurs just in
    // the second, so that one fails and the first succeeds.
    answer = [](const QString &prompt) {
        if (prompt.contains("Around:"))
            throw std::runtime_error("boom");
        // The reasoning block and the outer spaces have to be removed before the text is stored,
        // which leaves "{target} を定義して".
        return QStringLiteral("<think>hmm</think> {target} を定義して ");
    };
    const AIPromptTemplate updated = QCoro::waitFor(templates.ensurePromptTemplateForLanguage(custom, "ja"));
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0].contains("into Japanese.")) << sent[0].toStdString();
    // The English source goes at the very end, with its placeholder unfilled, so the translation
    // can keep it.
    EXPECT_TRUE(sent[0].endsWith("English prompt template:\nDefine {target}"));
    EXPECT_EQ(updated.templates.value("ja"), "{target} を定義して");
    EXPECT_FALSE(updated.contextTemplates.contains("ja")) << "a failed part stays out";
    // Loads again to show that the part that worked was stored even though the other one failed.
    EXPECT_EQ(byId(load(), "custom_3")->templates.value("ja"), "{target} を定義して");

    // English, or a language already there, asks nothing.
    sent.clear();
    QCoro::waitFor(templates.ensurePromptTemplateForLanguage(updated, "en"));
    AIPromptTemplate noContext = updated;
    // The failed context text is still missing in Japanese and would be asked for again. Without
    // any context text, Japanese is complete and no message is due.
    noContext.contextTemplates.clear();
    QCoro::waitFor(templates.ensurePromptTemplateForLanguage(noContext, "ja"));
    EXPECT_TRUE(sent.isEmpty());
}
