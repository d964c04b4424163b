/*
 * Drives the AI settings page from its widgets down to storage: keystrokes and clicks go in, and
 * the checks read labels, preferences, keyring and the requests that reached a local fake server.
 * The fixture joins real managers to test doubles. Delayed saves hang on a fake clock that moves
 * only when a test advances it, while network answers come through the real event loop and are
 * awaited with qWaitFor. What the page should find stored is seeded before open(), which loads the
 * managers and then builds the page.
 */
#include "core/network/auth_access.h"
#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_download_prompt.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/settings/ai_config_view.h"
#include "features/settings/ai_model_picker_dialog.h"
#include "features/settings/settings_screen.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/manage_prompts_dialog.h"
#include "support/fake_http_server.h"
#include "support/fake_timer_source.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/wheel_event.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Settings are stored per owner, and these tests read and write those of the guest: "ai_provider"
// becomes "ai_provider__owner__guest".
QString guestKey(const QString &key)
{
    return key + QStringLiteral("__owner__guest");
}

// Builds the key of one provider setting, for example ai_provider_openai_apiKey__owner__guest. The
// same scheme serves both stores: the tests look up apiKey in the keyring and the other fields in
// the preferences.
QString providerKey(const char *provider, const char *field)
{
    return guestKey(QStringLiteral("ai_provider_%1_%2").arg(QLatin1String(provider), QLatin1String(field)));
}

// The keyring of the tests, counting what is written and removed.
class CountingKeyring final : public SecureStorage
{
public:
    // Takes the scope from the manager's own constant, so the two agree even if the constant
    // changes.
    InMemorySecureStorage inner{AIConfigManager::keyringScope};
    int writes = 0;
    QStringList removed;

    QString scope() const override { return inner.scope(); }
    QCoro::Task<SecureStorageResult> read(const QString &key) override { return inner.read(key); }
    QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) override
    {
        // Counts the attempt before the inner storage answers, so a write that fails there is
        // counted too.
        ++writes;
        return inner.write(key, value);
    }
    QCoro::Task<SecureStorageResult> remove(const QString &key) override
    {
        // Records the request to remove, whether or not the key was present.
        removed << key;
        return inner.remove(key);
    }
    // Looks into the inner storage directly and runs the read to its end. The result is empty when
    // nothing is stored under the key, which is how the clearing tests prove that a key is gone.
    std::optional<QString> value(const QString &key)
    {
        return awaitOutcome(inner.read(key)).value.value().value;
    }
};

// Hands out whatever token the test has set; an empty one stands for nobody being signed in. A
// request for the login popup is ignored.
class FakeAuth final : public AuthAccess
{
public:
    std::optional<QString> token;
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> value = token;
        co_return value;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// The list a Google key brings in. The names carry a "models/" prefix here, while the picker's
// rows and the stored model are looked up without it, as "gemini-3.1-pro". Tests that wait for two
// fetched models count on exactly these entries.
QByteArray googleModels()
{
    return R"({"models":[
        {"name":"models/gemini-3.1-pro","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemini-3.1-flash-lite","supportedGenerationMethods":["generateContent"]}]})";
}

// One window's AI services over a fake provider server, with fake timers.
class AIConfigViewTest : public ::testing::Test
{
protected:
    // Members are built in the order written and destroyed in reverse, and later ones hold
    // references to earlier ones: store needs the folder of docs, the managers need store and ai,
    // and timers needs clock. Keep that order when adding a member.
    TempDocuments docs;
    FakeHttpServer server;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    CountingKeyring keyring;
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    // endpoints() runs here while the fixture is still being built. That works because it reads
    // only server, which is declared above.
    AIConfigManager ai{store, keyring, http, endpoints()};
    GeneralSettingsManager general{store, ai};
    UISettingsManager ui{store, ai};
    EmbeddingConfigManager embedding{store, ai};
    LocalEmbeddingModelManager localModel{docs.root() + QStringLiteral("/support"), nullptr, http,
                                          server.url(QStringLiteral("/hub")).toString()};
    ReaderAIPromptTemplates prompts{ReaderAIPromptTemplates::Dependencies{&store, &ai, {}}};
    FakeClock clock;
    FakeTimerSource timers{clock};
    FakeAuth auth;
    // Owns the page: scroll is its child and view belongs to scroll. Resetting it therefore leaves
    // both raw pointers below dangling.
    std::unique_ptr<QWidget> window;
    QScrollArea *scroll = nullptr;
    AIConfigView *view = nullptr;

    // Sends OpenAI, Google and model hub traffic to the fake server. LM Studio and Ollama have no
    // entry here; their tests give an address through configure() or the page's field.
    AiEndpoints endpoints() const
    {
        AiEndpoints local;
        local.openAiApiBase = server.url(QStringLiteral("/v1")).toString();
        local.googleApiBase = server.url(QStringLiteral("/v1beta")).toString();
        local.modelHubBase = server.url(QStringLiteral("/hub")).toString();
        return local;
    }

    // The page's dialogs are children of the window and go with it.
    void TearDown() override { window.reset(); }

    // Runs each load to its end before the next begins. ai goes first because general and
    // embedding are built on it, and a page created afterwards finds loaded managers.
    void load()
    {
        QCoro::waitFor(ai.loadConfig(false));
        QCoro::waitFor(general.load());
        QCoro::waitFor(embedding.load());
        QCoro::waitFor(localModel.init());
    }

    // Passes bare pointers to the fixture's members, so a page must be gone before they are;
    // TearDown sees to that. Passing timers here is what puts the page's save pauses under the
    // fake clock.
    SettingsDependencies deps()
    {
        SettingsDependencies d;
        d.general = &general;
        d.ui = &ui;
        d.aiConfig = &ai;
        d.embeddingConfig = &embedding;
        d.localEmbeddingModel = &localModel;
        d.promptTemplates = &prompts;
        d.timers = &timers;
        return d;
    }

    // Loads the managers, builds the page inside a window of its own and returns once the page has
    // its prompts. A promptId makes the page open the prompt manager on that prompt; width decides
    // whether the prompt section is stacked.
    AIConfigView *open(std::optional<QString> promptId = std::nullopt, int width = 760, bool dark = false)
    {
        load();
        window = std::make_unique<QWidget>();
        // Fixes the language to English, since the tests compare whole label texts. It is attached
        // before the page exists, so the page finds it while building its labels.
        AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        AppTheme::apply(window.get(), dark ? AppTheme::dark() : AppTheme::light());
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        // The settings screen paints the page's background; here the
        // viewport does.
        scroll->viewport()->setPalette(AppTheme::paletteFor(dark ? AppTheme::dark() : AppTheme::light()));
        scroll->viewport()->setAutoFillBackground(true);
        view = new AIConfigView(deps(), false, promptId, scroll);
        view->setPalette(scroll->viewport()->palette());
        scroll->setWidget(view);
        // No layout joins window and scroll, so both have to be resized by hand, here and wherever
        // a test changes the width.
        scroll->resize(width, 900);
        window->resize(width, 900);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        (void)QTest::qWaitFor([&] { return view->promptsLoaded(); });
        return view;
    }

    template<typename W>
    W *child(const QString &name) const
    {
        // Null when the page has no such widget, which several tests use to show that a control is
        // absent. It searches below the page only; the picker and the snack bar are reached in
        // other ways.
        return view->findChild<W *>(name);
    }

    // Empty when no bar is shown, so a test can wait for a message by waiting for a text that is
    // not empty.
    QString snackText() const
    {
        CopyableSnackBar *bar = CopyableSnackBar::current(window.get());
        return bar ? bar->message() : QString();
    }

    // Saves through the manager, starting from the provider's defaults, and sets isConfigured
    // itself without the page's checks. An empty baseUrl keeps the default address. It works
    // before open() to seed the stores and after it to change settings under an open page.
    void configure(AIProvider provider, const QString &key, const QString &baseUrl = {})
    {
        AIConfig config = AIConfig::defaults(provider, endpoints());
        config.apiKey = key;
        if (!baseUrl.isEmpty())
            config.baseUrl = baseUrl;
        config.isConfigured = true;
        QCoro::waitFor(ai.saveProviderConfig(config));
    }

    // Writes straight to the preferences, past the manager. The choice counts only from the next
    // loadConfig(), so call it before open() or reload by hand.
    void makeMain(AIProvider provider, const QString &model)
    {
        store.setString(guestKey(QStringLiteral("ai_provider")), AIProviders::name(provider));
        store.setString(guestKey(QStringLiteral("ai_active_model")), model);
    }
};

} // namespace

// --- Provider fields -------------------------------------------------------------------

TEST_F(AIConfigViewTest, TypingAGoogleKeySavesOnceAfterThePauseAndMakesGoogleTheMainProvider)
{
    server.on("GET", "/v1beta/models", FakeResponse::json(200, googleModels()));
    makeMain(AIProvider::lmStudio, QStringLiteral("old-model")); // LM Studio is not configured
    open();
    ASSERT_EQ(ai.provider(), AIProvider::lmStudio);
    view->setProviderCardExpanded(AIProvider::googleAI, true);
    auto *field = child<QLineEdit>(QStringLiteral("keyField_googleAI"));
    ASSERT_TRUE(field);

    QTest::keyClicks(field, QStringLiteral("AIzaX"));
    EXPECT_EQ(timers.activeCount(), 1); // five keystrokes, one pending save
    // The save is due 500 ms after the last keystroke. At 499 ms nothing may be written, and one
    // more millisecond sets it off; the fake clock makes that edge exact.
    clock.advanceMs(499);
    EXPECT_EQ(keyring.writes, 0);
    EXPECT_FALSE(view->isConfigured(AIProvider::googleAI));
    clock.advanceMs(1);

    // The save also starts a fetch of the model list over real HTTP, so this waits on the event
    // loop rather than on the fake clock.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->fetchedModels(AIProvider::googleAI).size() == 2; }));
    EXPECT_TRUE(view->isConfigured(AIProvider::googleAI));
    EXPECT_EQ(keyring.value(providerKey("googleAI", "apiKey")), QStringLiteral("AIzaX"));
    // Google takes over because the stored main provider was not configured; the next test shows
    // that a working one stays. "old-model" goes with its provider, and no Google model is picked
    // in its place.
    EXPECT_EQ(ai.provider(), AIProvider::googleAI);
    EXPECT_EQ(ai.activeModel(), QString());
    EXPECT_EQ(view->mainProvider(), AIProvider::googleAI);
    EXPECT_EQ(view->modelText(), QString());
    EXPECT_EQ(child<QPushButton>(QStringLiteral("activeModelField"))->text(), QStringLiteral("No AI model selected"));
    // Exactly one request proves that the key was used once as a whole, not once per keystroke,
    // and the header shows which key was sent.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).headers.value(QStringLiteral("x-goog-api-key")), QStringLiteral("AIzaX"));
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(AIConfigViewTest, AKeyTypedWhileTheMainProviderWorksIsSavedOnceAndLeavesTheMainProvider)
{
    open();
    // Nothing was seeded, so quorvelAI is the main provider by default and counts as working.
    ASSERT_EQ(ai.provider(), AIProvider::quorvelAI);
    auto *field = child<QLineEdit>(QStringLiteral("keyField_openai"));
    // The outer spaces are trimmed: seven keystrokes end in one write of "sk-12".
    QTest::keyClicks(field, QStringLiteral(" sk-12 "));
    clock.advanceMs(500);
    EXPECT_EQ(keyring.writes, 1);
    EXPECT_EQ(keyring.value(providerKey("openai", "apiKey")), QStringLiteral("sk-12"));
    EXPECT_EQ(store.getBool(providerKey("openai", "isConfigured")), true);
    EXPECT_EQ(ai.provider(), AIProvider::quorvelAI);
    // Saving this key fetches no list, unlike the Google key above.
    EXPECT_EQ(server.requestCount(), 0);
    // The clear button appears once the provider is configured.
    view->setProviderCardExpanded(AIProvider::openai, true);
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("clearCredentials_openai"))->isVisible());
}

TEST_F(AIConfigViewTest, EmptyingTheLmStudioAddressUnconfiguresItAndTheRequestPathsFollowTheField)
{
    // LM Studio counts as configured by its address alone; the key is empty. The address ends in a
    // slash to show that the request paths do not double it.
    configure(AIProvider::lmStudio, QString(), QStringLiteral("http://127.0.0.1:1234/"));
    open();
    view->setProviderCardExpanded(AIProvider::lmStudio, true);
    QList<QLabel *> paths;
    for (QLabel *label : view->findChildren<QLabel *>(QStringLiteral("requestPath")))
        paths << label;
    // The labels come in the order they were added to the page, and the indexes below rely on it:
    // 0 is chat, 1 the model list, 4 the download status.
    ASSERT_EQ(paths.size(), 5);
    EXPECT_EQ(paths[0]->text(), QStringLiteral("http://127.0.0.1:1234/api/v1/chat"));
    EXPECT_EQ(paths[4]->text(), QStringLiteral("http://127.0.0.1:1234/api/v1/models/download/status/:job_id"));

    // The card was only just expanded, and its layout follows in a later turn of the event loop.
    // Until the label has a height, a click has no area to land on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return paths[1]->height() > 0; })); // laid out
    scroll->ensureWidgetVisible(paths[1]);
    QTest::mouseClick(paths[1], Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("http://127.0.0.1:1234/api/v1/models"));
    EXPECT_EQ(snackText(), QStringLiteral("Copied request path: http://127.0.0.1:1234/api/v1/models"));

    auto *field = child<QLineEdit>(QStringLiteral("baseUrlField_lmStudio"));
    field->clear();
    // The paths follow the field at once, while the configured state waits for the save 500 ms
    // later.
    EXPECT_EQ(paths[0]->text(), QStringLiteral("/api/v1/chat"));
    EXPECT_TRUE(view->isConfigured(AIProvider::lmStudio));
    clock.advanceMs(500);
    EXPECT_FALSE(view->isConfigured(AIProvider::lmStudio));
    // An emptied address is stored as an empty string, not removed: the optional has a value, and
    // that value is empty.
    EXPECT_EQ(store.getString(providerKey("lmStudio", "baseUrl")), QString());
    EXPECT_EQ(store.getBool(providerKey("lmStudio", "isConfigured")), false);
}

// The base URL field says what becomes of what is typed before anything is
// saved: an address of this machine without a scheme is saved with http://
// (shown in the field once the user leaves it); another one is refused with
// the reason and leaves what is stored; a stored one from an older version
// that no request can reach shows the reason and counts as not configured.
TEST_F(AIConfigViewTest, ABaseUrlWithoutSchemeGetsHttpForThisMachineOrIsRefusedWithTheReason)
{
    // Goes straight into the store, because the page itself would refuse to save an address like
    // this.
    store.setString(providerKey("ollama", "baseUrl"), QStringLiteral("ollama.example.com:11434"));
    store.setBool(providerKey("ollama", "isConfigured"), true);
    open();
    view->setProviderCardExpanded(AIProvider::ollama, true);
    auto *field = child<QLineEdit>(QStringLiteral("baseUrlField_ollama"));
    auto *note = child<QLabel>(QStringLiteral("baseUrlNote_ollama"));
    ASSERT_TRUE(field && note);
    const QString needsScheme =
        QStringLiteral("The URL needs http:// or https:// at its start, for example http://127.0.0.1:1234.");
    EXPECT_EQ(field->text(), QStringLiteral("ollama.example.com:11434"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), needsScheme);
    EXPECT_FALSE(view->isConfigured(AIProvider::ollama));

    struct Case
    {
        const char *typed;
        QString note;
        std::optional<QString> stored; // none: the stored address stays
    };
    const QList<Case> cases = {
        {"localhost:18444", QStringLiteral("Saved as http://localhost:18444"), QStringLiteral("http://localhost:18444")},
        {"lm.example.com/v1", needsScheme, std::nullopt},
        {"127.0.0.1:18444/v1", QStringLiteral("Saved as http://127.0.0.1:18444/v1"),
         QStringLiteral("http://127.0.0.1:18444/v1")},
        {"http://", QStringLiteral("This is not a valid URL."), std::nullopt},
        {"ftp://127.0.0.1:21", needsScheme, std::nullopt},
        {"http://127.0.0.1:11434/v1", QString(), QStringLiteral("http://127.0.0.1:11434/v1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // Read before typing, since a refused address is compared with this value after the pause.
        const std::optional<QString> before = store.getString(providerKey("ollama", "baseUrl"));
        field->setText(QString::fromUtf8(c.typed));
        // The note is checked before the clock moves: it belongs to the typing, not to the save.
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(note->text(), c.note);
        }
        clock.advanceMs(500);
        EXPECT_EQ(store.getString(providerKey("ollama", "baseUrl")), c.stored ? c.stored : before);
        if (c.stored) {
            EXPECT_TRUE(view->isConfigured(AIProvider::ollama));
        }
    }

    // setText() does not emit editingFinished, so the signal is sent by hand to stand for leaving
    // the field. The field then takes the completed address without waiting for the pause, and the
    // note goes because nothing is left to complete.
    field->setText(QStringLiteral("localhost:18444"));
    emit field->editingFinished();
    EXPECT_EQ(field->text(), QStringLiteral("http://localhost:18444"));
    EXPECT_EQ(note->isVisible(), false);
}

TEST(AIConfigViewPaths, DropOneTrailingSlashOfTheTrimmedBase)
{
    struct Case
    {
        const char *base;
        const char *address;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1234/", "http://127.0.0.1:1234/api/v1/chat"},
        {"  http://127.0.0.1:1234  ", "http://127.0.0.1:1234/api/v1/chat"},
        {"http://host:1//", "http://host:1//api/v1/chat"},
        {"", "/api/v1/chat"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AIConfigView::lmStudioRequestAddress(QString::fromUtf8(c.base), QStringLiteral("/api/v1/chat")),
                  QString::fromUtf8(c.address))
            << c.base;
}

// --- Clearing credentials -----------------------------------------------------------------

struct ClearCase
{
    const char *name;
    // Whether a second provider with a key stands ready to take over when OpenAI is cleared.
    bool googleConfigured;
    AIProvider expectedMain;
};

// Uses WithParamInterface because AIConfigViewTest already derives from ::testing::Test;
// TestWithParam would bring in that base a second time.
class ClearMainProviderTest : public AIConfigViewTest, public ::testing::WithParamInterface<ClearCase>
{
};

// Clears the main provider through its button and follows the effect through keyring, manager and
// page.
TEST_P(ClearMainProviderTest, SwitchesToTheFirstConfiguredProviderAndForgetsTheKey)
{
    const ClearCase c = GetParam();
    server.on("GET", "/v1beta/models", FakeResponse::json(200, googleModels()));
    configure(AIProvider::openai, QStringLiteral("sk-secret"));
    if (c.googleConfigured)
        configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    makeMain(AIProvider::openai, QStringLiteral("gpt-4o"));
    open();
    ASSERT_EQ(ai.provider(), AIProvider::openai);
    view->setProviderCardExpanded(AIProvider::openai, true);
    auto *key = child<QLineEdit>(QStringLiteral("keyField_openai"));
    EXPECT_EQ(key->text(), QStringLiteral("sk-secret"));

    child<QPushButton>(QStringLiteral("clearCredentials_openai"))->click();
    // The click only starts the clearing. The checks below rely on the snack bar appearing once it
    // is done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("OpenAI(Beta) configuration cleared."));
    EXPECT_EQ(keyring.value(providerKey("openai", "apiKey")), std::nullopt);
    EXPECT_TRUE(keyring.removed.contains(providerKey("openai", "apiKey")));
    // The manager's own copy has to lose the key as well; otherwise a later save of that copy
    // could write it back to the keyring.
    EXPECT_EQ(ai.storedConfig(AIProvider::openai)->apiKey, QString());
    EXPECT_EQ(key->text(), QString());
    EXPECT_FALSE(view->isConfigured(AIProvider::openai));
    EXPECT_EQ(ai.provider(), c.expectedMain);
    // The new main provider starts without a model, even if it has a key, so the user has to
    // choose one.
    EXPECT_EQ(ai.activeModel(), QString());
    EXPECT_EQ(view->mainProvider(), c.expectedMain);
    EXPECT_EQ(child<QPushButton>(QStringLiteral("activeModelField"))->text(), QStringLiteral("No AI model selected"));
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("clearCredentials_openai"))->isVisible());
}

// With no other key the main role falls back to quorvelAI; with a Google key it goes to googleAI.
INSTANTIATE_TEST_SUITE_P(AIConfigView, ClearMainProviderTest,
                         ::testing::Values(ClearCase{"toTheDefaultCloud", false, AIProvider::quorvelAI},
                                           ClearCase{"toGoogle", true, AIProvider::googleAI}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AIConfigViewTest, ClearingLmStudioKeepsItsAddressAndAPendingEditCannotBringTheKeyBack)
{
    configure(AIProvider::lmStudio, QStringLiteral("tok-1"), QStringLiteral("http://127.0.0.1:1234"));
    open();
    view->setProviderCardExpanded(AIProvider::lmStudio, true);
    auto *key = child<QLineEdit>(QStringLiteral("keyField_lmStudio"));
    // Makes the field "tok-12" and starts the pause before a save. The clear button is then
    // pressed while that save is still pending.
    QTest::keyClicks(key, QStringLiteral("2"));
    child<QPushButton>(QStringLiteral("clearCredentials_lmStudio"))->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("LM Studio configuration cleared."));
    // Twice the 500 ms pause, so a timer that outlived the clearing would have fired by now and
    // put the key back into the keyring.
    clock.advanceMs(1000);
    EXPECT_EQ(keyring.value(providerKey("lmStudio", "apiKey")), std::nullopt);
    // Clearing removes the key and the configured mark but leaves the address, so the user need
    // not type it again.
    EXPECT_EQ(store.getString(providerKey("lmStudio", "baseUrl")), QStringLiteral("http://127.0.0.1:1234"));
    EXPECT_EQ(store.getBool(providerKey("lmStudio", "isConfigured")), false);
    EXPECT_EQ(child<QLineEdit>(QStringLiteral("baseUrlField_lmStudio"))->text(), QStringLiteral("http://127.0.0.1:1234"));
    EXPECT_EQ(key->text(), QString());
}

TEST_F(AIConfigViewTest, WithoutAKeyringTheKeyFieldsSayKeysLastOnlyForThisRun)
{
    // Has to come before open(), so that the manager finds no keyring when it loads.
    keyring.inner.setAvailable(false);
    open();
    view->setProviderCardExpanded(AIProvider::openai, true);
    EXPECT_FALSE(ai.isKeyringAvailable());
    // The search starts at the card, so a note in another card cannot answer for this one.
    auto *note = child<QWidget>(QStringLiteral("providerCard_openai"))->findChild<QLabel *>(QStringLiteral("keyringNote"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(),
              QStringLiteral("No keyring is available: API keys are kept only until Quorvel Reader closes."));
}

TEST_F(AIConfigViewTest, WithAKeyringNoNoteIsShown)
{
    open();
    view->setProviderCardExpanded(AIProvider::openai, true);
    EXPECT_TRUE(ai.isKeyringAvailable());
    auto *note = child<QWidget>(QStringLiteral("providerCard_openai"))->findChild<QLabel *>(QStringLiteral("keyringNote"));
    // The label exists with a keyring too; only its visibility changes.
    EXPECT_FALSE(note->isVisible());
}

// --- Card details ------------------------------------------------------------------------------

TEST_F(AIConfigViewTest, AStoredLimitBelowTheRangeShowsAsStoredWithTheSliderAtItsStartAndMovesSaveAtOnce)
{
    // Stored directly, since the slider cannot reach a value this low.
    store.setInt(providerKey("googleAI", "maxResponseLength"), 1000);
    open();
    view->setProviderCardExpanded(AIProvider::googleAI, true);
    auto *card = child<QWidget>(QStringLiteral("providerCard_googleAI"));
    auto *label = card->findChild<QLabel *>(QStringLiteral("maxResponseLengthLabel"));
    auto *slider = card->findChild<QSlider *>(QStringLiteral("maxResponseLengthSlider_googleAI"));
    EXPECT_EQ(label->text(), QStringLiteral("Max Response Length: 1000 characters"));
    // The slider counts in thousands. The stored 1000 lies below its range, so it rests at 2,
    // meaning 2000, while the label still says 1000. With 14 steps from there it ends at 16,
    // meaning 16000 characters.
    EXPECT_EQ(slider->value() * 1000, 2000);
    EXPECT_EQ(slider->maximum() - slider->minimum(), 14);

    // A move of the slider is saved without a pause. The wait is only for the save to run through
    // the event loop, as the count of active timers shows.
    slider->setValue(5);
    EXPECT_TRUE(QTest::qWaitFor([&] { return store.getInt(providerKey("googleAI", "maxResponseLength")) == 5000; }));
    EXPECT_EQ(timers.activeCount(), 0); // no pause
    EXPECT_EQ(label->text(), QStringLiteral("Max Response Length: 5000 characters"));
}

TEST_F(AIConfigViewTest, CardsStartCollapsedAndTheEyeShowsAndHidesTheKey)
{
    configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    open();
    EXPECT_FALSE(view->isProviderCardExpanded(AIProvider::googleAI));
    // Clicks the header itself instead of calling setProviderCardExpanded(), so this also covers
    // the way a user opens the card.
    QTest::mouseClick(child<QWidget>(QStringLiteral("providerCardHeader_googleAI")), Qt::LeftButton);
    EXPECT_TRUE(view->isProviderCardExpanded(AIProvider::googleAI));
    auto *key = child<QLineEdit>(QStringLiteral("keyField_googleAI"));
    auto *eye = child<QToolButton>(QStringLiteral("keyEye_googleAI"));
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Show credential"));
    eye->click();
    EXPECT_EQ(key->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide credential"));
    EXPECT_TRUE(view->isKeyShown(AIProvider::googleAI));
    eye->click();
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // The chip says what the manager holds.
    EXPECT_EQ(child<QWidget>(QStringLiteral("providerCard_googleAI"))
                  ->findChild<QLabel *>(QStringLiteral("providerStatusChip"))
                  ->text(),
              QStringLiteral("✓ Configured"));
}

TEST_F(AIConfigViewTest, TheSetupGuideOpensInTheBrowserAndAFailureIsShown)
{
    open();
    QList<QUrl> opened;
    // Replaces the call that would start a browser. A returned text is the reason for a failure,
    // and it appears behind "Unable to open tutorial:".
    view->setUrlOpener([&](const QUrl &url) -> std::optional<QString> {
        opened << url;
        return QStringLiteral("no browser");
    });
    child<QPushButton>(QStringLiteral("howToConfig_lmStudio"))->click();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], AIConfigView::setupGuideUrl(AIProvider::lmStudio));
    EXPECT_EQ(snackText(), QStringLiteral("Unable to open tutorial: no browser"));
    // The OpenAI card offers no guide, so it has no such button at all.
    EXPECT_EQ(child<QPushButton>(QStringLiteral("howToConfig_openai")), nullptr);
}

// --- Model picker ------------------------------------------------------------------------------

TEST_F(AIConfigViewTest, PickerOrdersTabsMarksTheCurrentRowAndChoosingARowSavesAndCloses)
{
    server.on("GET", "/v1beta/models", FakeResponse::json(200, googleModels()));
    configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    makeMain(AIProvider::googleAI, QStringLiteral("gemini-3.1-flash-lite"));
    open();
    // Fetches the list first, so the picker opens with its rows and needs no wait.
    QCoro::waitFor(view->_refreshProviderModels(AIProvider::googleAI));
    AIModelPickerDialog *picker = view->_showModelSelectionPopup();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->width(), 420);
    // The main provider, Google here, leads the tabs. The test fixes the whole order, so a new
    // provider has to be added to this list.
    EXPECT_EQ(picker->tabOrder(), (QList<AIProvider>{AIProvider::googleAI, AIProvider::quorvelAI, AIProvider::openai,
                                                     AIProvider::lmStudio, AIProvider::ollama}));
    EXPECT_FALSE(picker->tab(AIProvider::openai)->isEnabled());
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(picker->tab(AIProvider::openai)->graphicsEffect());
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->opacity(), 0.45);
    // click() on a disabled button does nothing in Qt, so the picker must stay on Google.
    picker->tab(AIProvider::openai)->click();
    EXPECT_EQ(view->pickerProvider(), AIProvider::googleAI);

    EXPECT_EQ(picker->listState(), AIModelPickerDialog::ListState::models);
    QPushButton *current = picker->row(QStringLiteral("gemini-3.1-flash-lite"));
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->property("current").toBool());
    EXPECT_TRUE(current->property("starred").toBool());
    EXPECT_TRUE(current->findChild<QLabel *>(QStringLiteral("currentModelCheck")));
    QPushButton *other = picker->row(QStringLiteral("gemini-3.1-pro"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->property("current").toBool());
    EXPECT_FALSE(other->property("starred").toBool());

    // Choosing a row closes the picker, and the dialog is then destroyed. The QPointer turns null
    // at that moment; picker, current and other must not be used after the click.
    QPointer<AIModelPickerDialog> guard(picker);
    other->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ai.activeModel() == QStringLiteral("gemini-3.1-pro"); }));
    EXPECT_EQ(store.getString(guestKey(QStringLiteral("ai_active_model"))), QStringLiteral("gemini-3.1-pro"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !guard; }));
    EXPECT_EQ(child<QPushButton>(QStringLiteral("activeModelField"))->text(),
              QStringLiteral("Google AI :: gemini-3.1-pro"));
}

TEST_F(AIConfigViewTest, PickerShowsASpinnerWhileALocalListLoadsThenTheEmptyStateWithFetch)
{
    FakeResponse slow = FakeResponse::json(200, R"({"models":[]})");
    // The delay keeps the request open long enough to see the loading state.
    slow.delayBeforeResponse = 400ms;
    server.on("GET", "/api/v1/models", slow);
    configure(AIProvider::lmStudio, QString(), server.baseUrl().toString());
    // Ollama is configured away from the fake server, so requestCount() below covers LM Studio
    // alone.
    configure(AIProvider::ollama, QString(), QStringLiteral("http://127.0.0.1:9/v1"));
    makeMain(AIProvider::lmStudio, QString());
    open();
    AIModelPickerDialog *picker = view->_showModelSelectionPopup();
    // The local list is fetched after the first frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isLoadingModels(AIProvider::lmStudio); }));
    EXPECT_EQ(picker->listState(), AIModelPickerDialog::ListState::loading);
    EXPECT_TRUE(picker->findChild<QWidget *>(QStringLiteral("modelListSpinner")));
    EXPECT_FALSE(picker->refreshButton()->isEnabled());

    // The answer has no models, which must end in the empty state with a fetch button, not in an
    // endless spinner.
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->listState() == AIModelPickerDialog::ListState::empty; }, 5000));
    EXPECT_EQ(picker->findChild<QLabel *>(QStringLiteral("modelListMessage"))->text(), QStringLiteral("No models found."));
    ASSERT_TRUE(picker->fetchButton());
    EXPECT_TRUE(picker->refreshButton()->isEnabled());
    EXPECT_EQ(server.requestCount(), 1);
    // The loading state is expected directly after the click, without a turn of the event loop,
    // and the second request shows that the button really asks again.
    picker->fetchButton()->click();
    EXPECT_EQ(picker->listState(), AIModelPickerDialog::ListState::loading);
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->listState() == AIModelPickerDialog::ListState::empty; }, 5000));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(AIConfigViewTest, PickerOnAnUnconfiguredProviderSaysSo)
{
    // OpenAI is stored as the main provider without a key. It stays the main provider after
    // loading, and the picker has to explain why there is no list.
    makeMain(AIProvider::openai, QStringLiteral("gpt-4o"));
    open();
    AIModelPickerDialog *picker = view->_showModelSelectionPopup();
    EXPECT_EQ(picker->listState(), AIModelPickerDialog::ListState::notConfigured);
    EXPECT_EQ(picker->findChild<QLabel *>(QStringLiteral("modelListMessage"))->text(),
              QStringLiteral("OpenAI(Beta) is not configured."));
    EXPECT_FALSE(picker->refreshButton()->isVisible());
}

// --- Embedding section -----------------------------------------------------------------------------

TEST_F(AIConfigViewTest, OpenAiWithoutAKeyIsFadedAndWarnedAbout)
{
    open();
    auto *chip = child<QPushButton>(QStringLiteral("embeddingChip_openai"));
    EXPECT_EQ(chip->text(), QStringLiteral("OpenAI · Multilingual"));
    // The chip cannot be clicked without a key, so the test has to reach the OpenAI choice below
    // through the manager.
    EXPECT_FALSE(chip->isEnabled());
    ASSERT_TRUE(qobject_cast<QGraphicsOpacityEffect *>(chip->graphicsEffect()));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("embeddingChip_quorvelAI"))->isChecked());

    // A choice stored elsewhere (another window, the cloud copy).
    QCoro::waitFor(embedding.setConfig({EmbeddingProvider::openai, QString()}, false));
    EXPECT_EQ(view->embeddingProvider(), EmbeddingProvider::openai);
    // The stored model name is empty, so the page shows the provider's default instead.
    EXPECT_EQ(view->embeddingModelName(), QStringLiteral("text-embedding-3-small"));
    auto *warning = child<QLabel>(QStringLiteral("embeddingKeyWarning"));
    ASSERT_TRUE(warning);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(), QStringLiteral("OpenAI has no API key configured yet. Add one in the OpenAI section above."));
    EXPECT_EQ(child<QComboBox>(QStringLiteral("embeddingModelBox"))->currentText(), QStringLiteral("text-embedding-3-small"));
}

TEST_F(AIConfigViewTest, ChoosingGoogleThenAModelSavesOnce400MsAfterTheLastChoice)
{
    configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    // Starts from the disabled state, so that the later save is a real change and the old value
    // can be told from the new one.
    QCoro::waitFor(embedding.setConfig({EmbeddingProvider::disabled, QString()}, false));
    open();
    EXPECT_TRUE(child<QLabel>(QStringLiteral("embeddingDisabledText")));
    QSignalSpy saved(&embedding, &EmbeddingConfigManager::changed);
    auto *chip = child<QPushButton>(QStringLiteral("embeddingChip_googleAI"));
    ASSERT_TRUE(chip->isEnabled());
    chip->click();
    EXPECT_EQ(view->embeddingModelName(), QStringLiteral("gemini-embedding-001"));
    // The second choice starts the pause anew. The chip is clicked at 0 ms and the model chosen at
    // 300; at 699 nothing is saved yet, and at 700 one save carries both choices.
    clock.advanceMs(300);
    auto *models = child<QComboBox>(QStringLiteral("embeddingModelBox"));
    ASSERT_TRUE(models);
    // Sent by hand, because QComboBox emits activated only for a choice made by the user.
    emit models->activated(0);
    clock.advanceMs(399);
    EXPECT_EQ(saved.count(), 0);
    EXPECT_EQ(embedding.provider(), EmbeddingProvider::disabled);
    clock.advanceMs(1);
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(embedding.config(), (EmbeddingConfig{EmbeddingProvider::googleAI, QStringLiteral("gemini-embedding-001")}));
}

TEST_F(AIConfigViewTest, LocalShowsTheDownloadPromptAtOnce)
{
    open();
    child<QPushButton>(QStringLiteral("embeddingChip_local"))->click();
    EmbeddingModelDownloadPrompt *prompt = view->embeddingDownloadPrompt();
    ASSERT_TRUE(prompt);
    // Before the choice is saved, the prompt speaks of the local model.
    EXPECT_EQ(prompt->shown(), EmbeddingModelDownloadPrompt::Shown::banner);
    EXPECT_EQ(prompt->message(), QStringLiteral("Local embeddings need a one-time model download."));
    // The local provider has no model to choose, so the box is absent rather than hidden.
    EXPECT_EQ(child<QComboBox>(QStringLiteral("embeddingModelBox")), nullptr);
    // The prompt above was already there before this pause ended and the choice was saved.
    clock.advanceMs(400);
    EXPECT_EQ(embedding.provider(), EmbeddingProvider::local);
}

// --- Prompts, interaction style, sync --------------------------------------------------------------

TEST_F(AIConfigViewTest, CountsEnabledPromptsAndOpensTheManagerOnTheGivenPrompt)
{
    QList<AIPromptTemplate> list = awaitOutcome(prompts.loadPrompts()).value.value();
    // The test disables the first prompt and opens the second, so it needs two; ASSERT stops it
    // before the list is indexed.
    ASSERT_GE(list.size(), 2);
    // One prompt is off, so the two numbers in the label differ and a mix-up of enabled and total
    // would show.
    list[0].enabled = false;
    QCoro::waitFor(prompts.savePrompts(list));
    const int total = int(list.size());
    int enabled = 0;
    // Counted from the list instead of written as a number, so a change in the program's own
    // prompts does not break the test.
    for (const AIPromptTemplate &p : list)
        enabled += p.enabled ? 1 : 0;
    const QString id = list[1].id;

    open(id);
    EXPECT_EQ(child<QLabel>(QStringLiteral("promptsEnabledCount"))->text(),
              QStringLiteral("%1 of %2 prompts enabled for text selection AI actions.").arg(enabled).arg(total));
    // The page opens the manager by itself some time after loading, hence the wait.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->promptManager() != nullptr; }));
    ManagePromptsDialog *dialog = view->promptManager();
    EXPECT_TRUE(dialog->isModal());
    EXPECT_EQ(dialog->activePromptId(), id);

    // Edits reach the store and the count.
    dialog->_setPromptEnabled(list[0].id, true);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return child<QLabel>(QStringLiteral("promptsEnabledCount"))->text()
               == QStringLiteral("%1 of %2 prompts enabled for text selection AI actions.").arg(enabled + 1).arg(total);
    }));
    EXPECT_TRUE(awaitOutcome(prompts.loadPrompts()).value.value()[0].enabled);
}

TEST_F(AIConfigViewTest, InteractionControlsCallTheirSetters)
{
    open();
    auto *brief = child<QCheckBox>(QStringLiteral("briefAiResponsesSwitch"));
    auto *context = child<QCheckBox>(QStringLiteral("contextAwareSwitch"));
    auto *language = child<QComboBox>(QStringLiteral("auxLanguageBox"));
    // The states of a fresh store: brief answers off, context on, and the language following the
    // interface. The two clicks below therefore turn one on and the other off.
    EXPECT_FALSE(brief->isChecked());
    EXPECT_TRUE(context->isChecked());
    EXPECT_EQ(language->itemText(0), QStringLiteral("Follow UI Language"));
    EXPECT_EQ(language->currentData().toString(), QStringLiteral("system"));

    brief->click();
    context->click();
    const int ja = language->findData(QStringLiteral("ja"));
    // Setting the index from code does not emit activated, which is the signal for a user's
    // choice, so both lines are needed. The language is changed last and is the one waited for,
    // before the two switches are checked.
    language->setCurrentIndex(ja);
    emit language->activated(ja);
    EXPECT_TRUE(QTest::qWaitFor([&] { return general.auxLanguage() == QStringLiteral("ja"); }));
    EXPECT_TRUE(general.briefAiResponses());
    EXPECT_FALSE(general.contextAware());
}

TEST_F(AIConfigViewTest, SyncNowWithoutSignInFails)
{
    // No cloud links are set and no token exists, so the exchange cannot begin and the button must
    // answer with the failure text.
    open();
    auto *button = child<QPushButton>(QStringLiteral("aiSyncNowButton"));
    EXPECT_EQ(child<QLabel>(QStringLiteral("aiSyncNowLabel"))->text(), QStringLiteral("Sync now"));
    button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText(), QStringLiteral("Sync failed. Please sign in and retry."));
    EXPECT_FALSE(view->isSyncing());
}

TEST_F(AIConfigViewTest, SyncNowShowsSyncingUntilTheExchangeEnds)
{
    FakeResponse answer = FakeResponse::json(200, R"({"changed":false})");
    // Holds the answer back so that the state during the exchange can be checked.
    answer.delayBeforeResponse = 300ms;
    server.on("POST", "/v1/settings/sync", answer);
    // Everything the manager needs for an exchange: the token source, the server, the other
    // settings managers and two callbacks for the embedding choice. The callback that applies a
    // choice does nothing, since the answer reports no change.
    AIConfigCloudLinks links;
    links.auth = &auth;
    links.apiBaseUrl = server.baseUrl().toString();
    links.ui = &ui;
    links.general = &general;
    links.embeddingChoice = [] { return QPair<QString, QString>(QStringLiteral("quorvelAI"), QString()); };
    links.applyEmbeddingChoice = [](const QString &, const QString &) -> QCoro::Task<> { co_return; };
    ai.setCloudLinks(std::move(links));
    auth.token = QStringLiteral("id-token");
    open();
    auto *button = child<QPushButton>(QStringLiteral("aiSyncNowButton"));
    auto *label = child<QLabel>(QStringLiteral("aiSyncNowLabel"));
    button->click();
    // Checked straight after the click, so the button is already disabled when a second click
    // could come.
    EXPECT_TRUE(view->isSyncing());
    EXPECT_EQ(label->text(), QStringLiteral("Syncing..."));
    EXPECT_FALSE(button->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isSyncing(); }, 5000));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(label->text(), QStringLiteral("Sync now"));
    EXPECT_EQ(snackText(), QStringLiteral("AI settings synced"));
}

// --- Following the managers ------------------------------------------------------------------------

TEST_F(AIConfigViewTest, FollowsChangesOfBothManagers)
{
    open();
    // The page is open already and must follow the manager without being rebuilt; the Google chip
    // becomes usable as soon as the key is saved.
    configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    EXPECT_TRUE(view->isConfigured(AIProvider::googleAI));
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("embeddingChip_googleAI"))->isEnabled());
    // Takes the stored Google settings and changes the model name alone. The update also makes
    // Google the main provider, in place of the default one.
    QCoro::waitFor(ai.updateConfig(ai.storedConfig(AIProvider::googleAI)->copyWith({.modelName = QStringLiteral("gemini-3.1-pro")})));
    EXPECT_EQ(view->mainProvider(), AIProvider::googleAI);
    EXPECT_EQ(view->modelText(), QStringLiteral("gemini-3.1-pro"));
    EXPECT_EQ(child<QPushButton>(QStringLiteral("activeModelField"))->text(), QStringLiteral("Google AI :: gemini-3.1-pro"));

    QCoro::waitFor(embedding.setConfig({EmbeddingProvider::googleAI, QString()}, false));
    EXPECT_EQ(view->embeddingProvider(), EmbeddingProvider::googleAI);
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("embeddingChip_googleAI"))->isChecked());
}

TEST_F(AIConfigViewTest, AListArrivingAfterThePageClosedChangesNothing)
{
    FakeResponse slow = FakeResponse::json(200, googleModels());
    slow.delayBeforeResponse = 300ms;
    server.on("GET", "/v1beta/models", slow);
    configure(AIProvider::googleAI, QStringLiteral("AIza-1"));
    open();
    QPointer<AIConfigView> guard(view);
    // Started but not awaited, so the page can be destroyed while the answer is still on its way.
    auto refresh = view->_refreshProviderModels(AIProvider::googleAI);
    EXPECT_TRUE(view->isLoadingModels(AIProvider::googleAI));
    // Destroys the page with its window. view and scroll point to nothing from here on; the
    // QPointer proves it.
    window.reset();
    EXPECT_FALSE(guard);
    EXPECT_TRUE(server.waitForRequests(1));
    // The manager keeps its list; the closed page is not touched.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ai.fetchedModels(AIProvider::googleAI).size() == 2; }, 5000));
}

TEST_F(AIConfigViewTest, NarrowPageStacksThePromptSection)
{
    // 420 pixels is narrow enough to stack the section, and 900 wide enough to undo it. The switch
    // follows the layout, so both states are awaited.
    open(std::nullopt, 420);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->isPromptSectionStacked(); }));
    window->resize(900, 900);
    scroll->resize(900, 900);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->isPromptSectionStacked(); }));
}

TEST_F(AIConfigViewTest, TheSettingsScreensAiTabIsThePageAndOpensTheAskedPromptOnce)
{
    // Builds the whole settings screen instead of calling open(), so the page under test is the
    // one that the screen creates and passes the prompt to.
    load();
    window = std::make_unique<QWidget>();
    AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
    window->resize(1000, 760);
    window->show();
    auto *screen = new SettingsScreen(deps(), false, SettingsScreen::ai, QStringLiteral("book_recommendation"),
                                      window.get());
    screen->show();
    auto *page = qobject_cast<AIConfigView *>(screen->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->objectName(), QStringLiteral("aiConfigView"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->promptManager() != nullptr; }));
    EXPECT_EQ(page->promptManager()->activePromptId(), QStringLiteral("book_recommendation"));
    // Closed first, so that a second opening after the tab change could be noticed.
    page->promptManager()->close();

    screen->setSelectedIndex(SettingsScreen::general);
    screen->setSelectedIndex(SettingsScreen::ai);
    // The page is asked for again because a change of tab may have replaced it; the old pointer
    // must not be used.
    page = qobject_cast<AIConfigView *>(screen->currentPage());
    ASSERT_TRUE(page);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->promptsLoaded(); }));
    // Gives an opening that is already queued a chance to run. Without this wait the check for no
    // dialog could pass too early.
    QTest::qWait(20);
    EXPECT_EQ(page->promptManager(), nullptr);
}

// The wheel over the settings screen scrolls the page, also where an
// expanded card's slider or box comes under the pointer; a control takes the
// wheel once it was clicked.
TEST_F(AIConfigViewTest, TheWheelOverAnUnfocusedSliderOrBoxScrollsTheSettingsPage)
{
    load();
    window = std::make_unique<QWidget>();
    AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
    window->resize(1000, 760);
    auto *screen = new SettingsScreen(deps(), false, SettingsScreen::ai, std::nullopt, window.get());
    screen->resize(window->size());
    window->show();
    window->activateWindow();
    // Focus needs an active window; otherwise setFocus() further down would not give the slider
    // the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *page = qobject_cast<AIConfigView *>(screen->currentPage());
    ASSERT_TRUE(page);
    // Built when the card opens, after the screen.
    page->setProviderCardExpanded(AIProvider::ollama, true);
    auto *slider = page->findChild<QSlider *>(QStringLiteral("maxResponseLengthSlider_ollama"));
    ASSERT_TRUE(slider);
    // Shadows the fixture's scroll, which stays null here because open() is not used. The right
    // area is the one whose widget is the page.
    QScrollArea *scroll = nullptr;
    for (QScrollArea *area : screen->findChildren<QScrollArea *>())
        if (area->widget() == page)
            scroll = area;
    ASSERT_TRUE(scroll);
    // The expanded card is laid out; the page scrolled to have the slider
    // in the middle.
    const auto centre = [&](QWidget *control) {
        QCoreApplication::processEvents();
        scroll->verticalScrollBar()->setValue(control->mapTo(page, QPoint()).y() - scroll->viewport()->height() / 2);
    };
    centre(slider);
    const auto stored = store.getInt(providerKey("ollama", "maxResponseLength"));
    const int position = slider->value();
    const int top = scroll->verticalScrollBar()->value();
    // The wheel is turned up first, so the page needs room above it. At the top it could not move,
    // and the test would prove nothing.
    ASSERT_GT(top, 0);
    wheelOver(slider, 2);
    EXPECT_LT(scroll->verticalScrollBar()->value(), top);
    EXPECT_EQ(slider->value(), position);
    // The same number of steps back must restore the exact position, so no part of the movement
    // went to the slider.
    wheelOver(slider, -2);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), top);
    EXPECT_EQ(slider->value(), position);
    // The page's combo boxes alike (the embedding model, the answer language).
    int boxes = 0;
    for (QComboBox *box : page->findChildren<QComboBox *>()) {
        // Boxes that are not visible, such as those in collapsed cards, cannot be under the
        // pointer.
        if (!box->isVisible())
            continue;
        ++boxes;
        SCOPED_TRACE(box->objectName().toStdString());
        centre(box);
        const int index = box->currentIndex();
        // Turns towards an entry that exists: upwards from any index above 0, downwards from the
        // first. Otherwise the index could stay the same simply because the box was at its end.
        wheelOver(box, box->currentIndex() > 0 ? 1 : -1);
        EXPECT_EQ(box->currentIndex(), index);
        EXPECT_FALSE(box->hasFocus());
    }
    // Makes sure that the loop really checked a box and did not skip them all.
    EXPECT_GT(boxes, 0);
    QCoreApplication::processEvents();
    // Compares the store as well, because a slider move is saved at once and would leave its trace
    // here.
    EXPECT_EQ(store.getInt(providerKey("ollama", "maxResponseLength")), stored);

    // Clicked, the slider is the wheel's.
    centre(slider);
    slider->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(slider->hasFocus());
    const int at = scroll->verticalScrollBar()->value();
    // Picks a direction in which the slider can still move: down when above its minimum, otherwise
    // up. Now the value must change and the page must stay where it is.
    wheelOver(slider, position > slider->minimum() ? -1 : 1);
    EXPECT_NE(slider->value(), position);
    EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
}

// --- Pictures to look at (QUORVEL_SNAPSHOT_DIR) --------------------------------------------------

class AIConfigViewSnapshots : public AIConfigViewTest, public ::testing::WithParamInterface<bool>
{
};

// Walks one page through its states in a fixed order, because the later pictures build on earlier
// steps. The pictures are for looking at; the test itself fails only when one cannot be saved or
// an awaited state does not come.
TEST_P(AIConfigViewSnapshots, SavesThePageItsCardsThePickerAndTheEmbeddingStates)
{
    const bool dark = GetParam();
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // Saves one widget under a name made of theme and state, such as ai_config_dark_page_wide. An
    // empty result means that nothing was saved and fails the test.
    const auto shot = [&](QWidget *widget, const QString &what) {
        QTest::qWait(100); // layouts that follow a change settle over a few turns
        EXPECT_FALSE(saveWidgetSnapshot(widget, QStringLiteral("ai_config_%1_%2").arg(theme, what)).isEmpty());
    };
    server.on("GET", "/v1beta/models", FakeResponse::json(200, googleModels()));
    FakeResponse slow = FakeResponse::json(200, R"({"models":[]})");
    // Slow enough for the picker to be caught while it is loading.
    slow.delayBeforeResponse = 400ms;
    server.on("GET", "/api/v1/models", slow);
    configure(AIProvider::googleAI, QStringLiteral("AIza-secret-key"));
    configure(AIProvider::lmStudio, QString(), server.baseUrl().toString() + QStringLiteral("/"));
    makeMain(AIProvider::googleAI, QStringLiteral("gemini-3.1-flash-lite"));
    open(std::nullopt, 760, dark);
    QCoro::waitFor(view->_refreshProviderModels(AIProvider::googleAI));
    shot(view, QStringLiteral("page_wide"));

    view->setProviderCardExpanded(AIProvider::googleAI, true);
    auto *card = child<QWidget>(QStringLiteral("providerCard_googleAI"));
    shot(card, QStringLiteral("card_google_expanded_key_hidden"));
    view->_toggleKeyShown(AIProvider::googleAI);
    shot(card, QStringLiteral("card_google_expanded_key_shown"));
    view->setProviderCardExpanded(AIProvider::googleAI, false);
    shot(card, QStringLiteral("card_google_collapsed"));
    view->setProviderCardExpanded(AIProvider::lmStudio, true);
    shot(child<QWidget>(QStringLiteral("providerCard_lmStudio")), QStringLiteral("card_lmstudio_expanded"));
    view->setProviderCardExpanded(AIProvider::lmStudio, false);

    AIModelPickerDialog *picker = view->_showModelSelectionPopup();
    (void)QTest::qWaitForWindowExposed(picker);
    shot(picker, QStringLiteral("picker_models"));
    // Choosing the LM Studio tab starts the slow fetch. The loading picture is taken only if that
    // state is seen in time, while the empty state after it is required.
    view->_setPickerProvider(AIProvider::lmStudio);
    if (QTest::qWaitFor([&] { return picker->listState() == AIModelPickerDialog::ListState::loading; }))
        shot(picker, QStringLiteral("picker_loading"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker->listState() == AIModelPickerDialog::ListState::empty; }, 5000));
    shot(picker, QStringLiteral("picker_empty"));
    QCoro::waitFor(view->_clearProviderConfig(AIProvider::lmStudio));
    picker->close();
    // Written past the manager, so the reload in the next line is needed before the picker opens
    // on OpenAI, which has no key.
    makeMain(AIProvider::openai, QString());
    QCoro::waitFor(ai.loadConfig(false));
    picker = view->_showModelSelectionPopup();
    shot(picker, QStringLiteral("picker_not_configured"));
    picker->close();

    auto *section = child<QWidget>(QStringLiteral("embeddingSection"));
    QCoro::waitFor(embedding.setConfig({EmbeddingProvider::openai, QString()}, false));
    shot(section, QStringLiteral("embedding_openai_no_key"));
    QCoro::waitFor(embedding.setConfig({EmbeddingProvider::local, QString()}, false));
    shot(section, QStringLiteral("embedding_local_not_downloaded"));
    FakeResponse model;
    model.contentType = "application/octet-stream";
    // Three parts of 300000 bytes, sent 600 ms apart, keep the download running long enough for a
    // picture of its progress.
    model.chunks = {QByteArray(300000, 'x'), QByteArray(300000, 'x'), QByteArray(300000, 'x')};
    model.delayBetweenChunks = 600ms;
    server.on("GET", QStringLiteral("/hub") + LocalEmbeddingModelManager::modelHubPath, model);
    // Not awaited, so that the section can be pictured in between. The wait further down lets the
    // download leave its running state before the page is resized.
    auto download = localModel.startDownload();
    if (QTest::qWaitFor([&] { return localModel.downloadedBytes() > 0; }, 5000))
        shot(section, QStringLiteral("embedding_local_downloading"));
    (void)QTest::qWaitFor([&] { return localModel.status() != LocalEmbeddingModelManager::Status::downloading; }, 8000);

    window->resize(420, 900);
    scroll->resize(420, 900);
    (void)QTest::qWaitFor([&] { return view->isPromptSectionStacked(); });
    shot(view, QStringLiteral("page_narrow"));
}

// The parameter says whether the theme is dark, and the name generator turns it into the case's
// name.
INSTANTIATE_TEST_SUITE_P(AIConfigView, AIConfigViewSnapshots, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "dark" : "light"); });

// Under a real X server (xvfb-run with QT_QPA_PLATFORM=xcb): the settings
// screen on its AI tab as the screen shows it, in both themes and widths.
TEST_P(AIConfigViewSnapshots, TheSettingsScreenOnAnXServer)
{
    // The picture is taken from the screen itself, which needs a real display; on another platform
    // the test is skipped, not failed.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    const bool dark = GetParam();
    configure(AIProvider::googleAI, QStringLiteral("AIza-secret-key"));
    makeMain(AIProvider::googleAI, QStringLiteral("gemini-3.1-flash-lite"));
    load();
    // Builds a new window for each size. The narrow one falls below the limit of 600 used for the
    // file name further down, so the two pictures do not overwrite each other.
    for (const QSize size : {QSize(1200, 860), QSize(480, 860)}) {
        window = std::make_unique<QWidget>();
        AppLocalizations::attach(window.get(), &lookupAppLocalizations(AppLocale::parse("en")));
        AppTheme::apply(window.get(), dark ? AppTheme::dark() : AppTheme::light());
        window->setAutoFillBackground(true);
        window->resize(size);
        // Puts the window at the screen's corner, because the grab below takes a rectangle of the
        // window's size starting at 0, 0.
        window->move(0, 0);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        // The returned task runs until the settings are closed, so it is kept and not awaited
        // here.
        auto shown = SettingsScreen::show(window.get(), deps(), SettingsScreen::ai);
        QTest::qWait(1500);
        const QString name = QStringLiteral("ai_config_screen_%1_%2")
                                 .arg(dark ? QStringLiteral("dark") : QStringLiteral("light"))
                                 .arg(size.width() < 600 ? QStringLiteral("narrow") : QStringLiteral("wide"));
        // Window 0 means the whole screen, so the picture includes what the display really shows
        // there, the settings dialog too.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, size.width(), size.height());
        // Without the variable the pictures go into a folder below the working directory, which is
        // created if needed.
        const QString dir = qEnvironmentVariable("QUORVEL_SNAPSHOT_DIR", QStringLiteral("test-snapshots"));
        QDir().mkpath(dir);
        EXPECT_TRUE(screen.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
        // Close it the user's way, so the task that opened it ends.
        if (auto *dialog = window->findChild<QDialog *>(QStringLiteral("settingsDialog")))
            dialog->reject();
        else if (auto *page = window->findChild<SettingsScreen *>())
            emit page->closeRequested();
        // Lets the closing reach the waiting task while the window still exists; the wait after
        // the reset lets deferred deletions run before the next window is built.
        QTest::qWait(50);
        window.reset();
        QTest::qWait(50);
    }
}
