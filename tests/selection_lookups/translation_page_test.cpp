// The translation page and the translation client against a fake back end
// on 127.0.0.1, and the sign-in pop-up it asks for in a reader window.
#include "app/sub_window_app.h"
#include "app/window_context.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/cooldown_notifier.h"
#include "core/network/intercepting_http_client.h"
#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "features/auth/auth_service.h"
#include "features/auth/login_popup_overlay.h"
#include "features/auth/login_screen.h"
#include "features/books/book_service.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "features/lookup/translation_page.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// A fake for the sign-in side: it hands out whatever token the test has stored and counts the
// requests to show the pop-up. Both the HTTP client and the translation client in the fixture
// below point at the same instance.
class TokenAuth final : public AuthAccess
{
public:
    // Empty means that there is no token to send. Tests reset it to make the client refuse a
    // request before it reaches the server.
    std::optional<QString> token;
    int popupRequests = 0;
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> copy = token; // co_return of a member would move it out
        co_return copy;
    }
    // Counts only requests to show the pop-up. A request to hide it leaves the count alone, and
    // the prompt text is dropped.
    void setShowLoginPopup(bool show, std::optional<QString>) override
    {
        if (show)
            ++popupRequests;
    }
};

// The client and the page over the fake back end.
struct TranslationFixture
{
    // The order of these members matters. The server must exist before the constructor reads its
    // address, the clock before the notifier that takes it, and `http` comes after `auth`, to
    // which it holds a raw pointer, so that it is destroyed first.
    FakeHttpServer server;
    FakeClock clock;
    ClientHeaders clientHeaders{[] { return ClientHeaders::AppInfo{QStringLiteral("1.4.2"), QStringLiteral("37")}; }};
    CooldownNotifier notifier{clock};
    TokenAuth auth;
    std::unique_ptr<InterceptingHttpClient> http;
    // One entry for each call of the credits callback, as daily and weekly characters left. The
    // weekly part is empty when the answer carried no weekly count.
    QList<std::pair<qint64, std::optional<qint64>>> credits;
    // What the page is told about the sign-in state. It is separate from `auth.token`, so a test
    // can have a page that believes it is signed in while the client has no token to send.
    bool signedIn = true;
    // Pop-ups the page asks for land here with their prompt. Those asked for through AuthAccess
    // are counted in TokenAuth::popupRequests instead.
    QStringList popupPrompts;
    // Copied into the client by service(), so a test that wants another value must set it before
    // it calls service() or pageDependencies().
    std::chrono::milliseconds timeout{30000};

    TranslationFixture()
    {
        BackendEndpoints endpoints;
        endpoints.apiBaseUrl = server.baseUrl().toString();
        http = std::make_unique<InterceptingHttpClient>(std::make_unique<NetworkHttpClient>(), endpoints, clientHeaders,
                                                        notifier);
        http->authService = &auth;
        auth.token = QStringLiteral("id-token-1");
    }

    // Makes a new client on each call, over the one shared `http`. The client keeps raw pointers
    // into the fixture and a callback that captures `this`, so the fixture has to outlive it.
    std::shared_ptr<DeepLService> service()
    {
        DeepLService::Dependencies deps;
        deps.http = http.get();
        deps.auth = &auth;
        // The base address gets a slash at its end here, while the tests register the route as
        // /v1/deepl/translate, so the client has to join the two into exactly that path.
        deps.apiBaseUrl = server.baseUrl().toString() + QStringLiteral("/");
        deps.updateDeeplCredits = [this](qint64 daily, std::optional<qint64> weekly) { credits.append({daily, weekly}); };
        deps.timeout = timeout;
        return std::make_shared<DeepLService>(deps);
    }

    TranslationPage::Dependencies pageDependencies(const QString &uiLanguage = QStringLiteral("en"))
    {
        TranslationPage::Dependencies deps;
        auto deepl = service();
        // The lambda holds the shared_ptr by value, which keeps the client alive after this
        // function returns. It only passes on the client's task and is no coroutine itself, so its
        // captures need not outlive the call for the task's sake.
        deps.translate = [deepl](QString text, std::optional<QString> source, QString target) {
            return deepl->translate(text, source, target);
        };
        // Read anew at each call, so a test can change `signedIn` after the page has been built.
        // The UI language below is copied and stays fixed.
        deps.isSignedIn = [this] { return signedIn; };
        deps.showLoginPopup = [this](const QString &prompt) { popupPrompts << prompt; };
        deps.uiLanguageCode = [uiLanguage] { return uiLanguage; };
        return deps;
    }
};

SelectionLookupContext selection(const QString &text, DetectedLanguage language)
{
    SelectionLookupContext context;
    context.selectedText = text;
    context.detectedLanguage = language;
    return context;
}

// Parsing throws on a body that is not JSON, which fails the test that asked for it.
nlohmann::json bodyOf(const RecordedRequest &request)
{
    return nlohmann::json::parse(request.body.toStdString());
}

// Returns the text of the first label with this object name that is not hidden inside the page, or
// a null string if there is none. isVisibleTo() asks whether the label would show if the page did,
// so it also works for pages that are never shown.
QString shownText(TranslationPage &page, const char *name)
{
    for (QLabel *label : page.findChildren<QLabel *>(name))
        if (label->isVisibleTo(&page))
            return label->text();
    return {};
}

} // namespace

TEST(TranslationPageTest, SourceAndTargetLanguages)
{
    struct Case
    {
        DetectedLanguage detected;
        const char *ui;
        // The code expected for the detected language, with nullopt where no source is to be sent.
        // The same value is then the input for the choice of the target.
        std::optional<QString> source;
        const char *target;
    };
    // The target is the UI language unless the source is the same, in which case it is English.
    // French under a French UI goes to "en", and so does "zh" under "zh". "zh-tw" differs from
    // "zh", so Traditional Chinese stays with "zh". English under an English UI ends at "en"
    // either way. Without a source code the UI language stands.
    const Case cases[] = {
        {DetectedLanguage::japanese, "en", QStringLiteral("ja"), "en"},
        {DetectedLanguage::french, "fr", QStringLiteral("fr"), "en"},
        {DetectedLanguage::arabic, "ja", std::nullopt, "ja"},
        {DetectedLanguage::english, "en", QStringLiteral("en"), "en"},
        {DetectedLanguage::english, "ja", QStringLiteral("en"), "ja"},
        {DetectedLanguage::chineseTraditional, "zh", QStringLiteral("zh-tw"), "zh"},
        {DetectedLanguage::chinese, "zh", QStringLiteral("zh"), "en"},
        {DetectedLanguage::korean, "en", QStringLiteral("ko"), "en"},
        {DetectedLanguage::russian, "en", QStringLiteral("ru"), "en"},
        {DetectedLanguage::german, "en", QStringLiteral("de"), "en"},
        {DetectedLanguage::spanish, "en", QStringLiteral("es"), "en"},
        {DetectedLanguage::portuguese, "en", QStringLiteral("pt"), "en"},
        {DetectedLanguage::thai, "en", std::nullopt, "en"},
        {DetectedLanguage::unknown, "en", std::nullopt, "en"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TranslationPage::detectedLanguageCodeForDeepL(c.detected), c.source) << detectedLanguageName(c.detected).toStdString();
        // Takes the expected source from the table and not the result of the call above, so a
        // wrong language mapping does not fail this check as well.
        EXPECT_EQ(TranslationPage::targetLanguageFor(c.source, c.ui), QString::fromLatin1(c.target));
    }
}

// Follows one translation all the way: the button tap, the request the server records, the answer
// in the visible label and the counts handed to the credits callback.
TEST(TranslationPageTest, TranslatesThroughTheBackEndAndUpdatesTheCredits)
{
    TranslationFixture f;
    f.server.on("POST", "/v1/deepl/translate",
                FakeResponse::json(200, R"({"translatedText":"I am a cat.","detectedSourceLanguage":"JA",)"
                                        R"("chars_remaining":4800,"chars_remaining_week":30000})"));
    TranslationPage page(f.pageDependencies("en"));
    page.resize(360, 240);
    page.setContext(selection(QStringLiteral("  吾輩は猫である。 "), DetectedLanguage::japanese));
    // The spy has to exist before the tap, because it records only signals sent after it was made.
    QSignalSpy show(&page, &TranslationPage::showRequested);
    ASSERT_TRUE(awaitOutcome(page.handleDeepLButtonTap()).finished);
    EXPECT_EQ(show.count(), 1);
    EXPECT_EQ(page.result(), QStringLiteral("I am a cat."));
    EXPECT_EQ(shownText(page, "translationResult"), QStringLiteral("I am a cat."));
    ASSERT_EQ(f.server.requestCount(), 1);
    const RecordedRequest request = f.server.requests().first();
    // Compares the raw text, which fixes the order of the keys and the unescaped Japanese. It also
    // shows that the spaces around the selection were trimmed before sending.
    EXPECT_EQ(request.body.toStdString(), R"({"text":"吾輩は猫である。","targetLang":"en","sourceLang":"ja"})");
    EXPECT_EQ(request.headers.value("authorization"), QStringLiteral("Bearer id-token-1"));
    EXPECT_EQ(request.headers.value("x-client-platform"), QStringLiteral("macOS"));
    EXPECT_EQ(request.headers.value("content-type"), QStringLiteral("application/json"));
    ASSERT_EQ(f.credits.size(), 1);
    EXPECT_EQ(f.credits[0].first, 4800);
    EXPECT_EQ(f.credits[0].second, 30000);

    // An Arabic selection goes without a source language.
    page.setContext(selection(QStringLiteral("مرحبا"), DetectedLanguage::arabic));
    // The one answer registered above serves this request too, which brings the recorded count to
    // 2.
    ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
    EXPECT_EQ(page.error(), std::nullopt);
    ASSERT_EQ(f.server.requestCount(), 2);
    EXPECT_FALSE(bodyOf(f.server.requests().last()).contains("sourceLang"));
}

TEST(TranslationPageTest, ServiceErrorsBecomeThePagesMessages)
{
    struct Case
    {
        FakeResponse response;
        const char *shown;
        bool bubble;
    };
    // Only the sign-in refusals and the used-up limit have messages of their own; the rest share
    // the general one, and the server's own words, such as "DeepL is down", do not reach the page.
    // A 200 without translatedText counts as a failure, as does a body that is not JSON.
    const Case cases[] = {
        {FakeResponse::json(401, "{}"), "Please sign in to use translation.", true},
        {FakeResponse::json(403, R"({"error":"unauthorized"})"), "Please sign in to use translation.", true},
        {FakeResponse::json(402, R"({"error":"out_of_credits","message":"No characters left today."})"),
         "Daily translation limit reached.", false},
        {FakeResponse::json(500, R"({"error":"upstream_failed","message":"DeepL is down"})"),
         "Translation failed. Please try again.", false},
        {FakeResponse::json(200, R"({"detectedSourceLanguage":"EN"})"), "Translation failed. Please try again.", false},
        {FakeResponse::text(502, "<html>bad gateway</html>"), "Translation failed. Please try again.", false},
    };
    for (const Case &c : cases) {
        // Each row gets its own fixture, so the registered answer, the prompts and the credits of
        // one row cannot carry over to the next.
        TranslationFixture f;
        f.server.on("POST", "/v1/deepl/translate", c.response);
        TranslationPage page(f.pageDependencies());
        page.setContext(selection(QStringLiteral("Bonjour"), DetectedLanguage::french));
        ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
        EXPECT_EQ(page.error(), QString::fromUtf8(c.shown)) << c.response.body.toStdString();
        EXPECT_EQ(page.needsSignIn(), c.bubble);
        // Looks at every widget with this name, since a hidden one does not count as a shown
        // bubble.
        bool bubbleShown = false;
        for (QWidget *bubble : page.findChildren<QWidget *>("deeplSignInBubble"))
            bubbleShown = bubbleShown || bubble->isVisibleTo(&page);
        EXPECT_EQ(bubbleShown, c.bubble);
        // Gives the event loop time to run, so that a pop-up request queued for a later turn would
        // have arrived before the list is checked.
        QTest::qWait(20);
        EXPECT_TRUE(f.popupPrompts.isEmpty()) << "signed in: the bubble only, no pop-up";
        // No row carries chars_remaining, so the credits callback must not have run.
        EXPECT_TRUE(f.credits.isEmpty());
    }
}

TEST(TranslationPageTest, ClientAnswersAndCredits)
{
    struct Case
    {
        const char *name;
        QByteArray body;
        const char *translated;
        // The calls expected at the credits callback, in order. An empty list means that it is not
        // called at all.
        QList<std::pair<qint64, std::optional<qint64>>> credits;
    };
    // An empty translatedText is a valid answer, unlike a missing one, which the test above
    // expects to fail. Without chars_remaining nothing is reported; with the daily count alone the
    // weekly part stays empty and does not become 0.
    const Case cases[] = {
        {"empty_translation", R"({"translatedText":""})", "", {}},
        {"daily_only", R"({"translatedText":"cat","chars_remaining":120})", "cat", {{120, std::nullopt}}},
        {"both", R"({"translatedText":"cat","chars_remaining":120,"chars_remaining_week":900})", "cat",
         {{120, 900}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TranslationFixture f;
        f.server.on("POST", "/v1/deepl/translate", FakeResponse::json(200, c.body));
        const std::shared_ptr<DeepLService> deepl = f.service();
        const auto outcome = awaitOutcome(deepl->translate(QStringLiteral("猫"), QStringLiteral("ja"), QStringLiteral("en")));
        // Stops here on failure and prints the client's error, because the next line dereferences
        // the value.
        ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        EXPECT_EQ(outcome.value->translatedText, QString::fromUtf8(c.translated));
        EXPECT_EQ(f.credits, c.credits);
    }
}

TEST(TranslationPageTest, ClientErrorTexts)
{
    // With no usable field in the body, a 401 gets both the code and the default text. In the next
    // check the server's message takes the place of the default after the same code.
    EXPECT_EQ(DeepLService::errorText(401, "{}"), "not_authenticated: Please sign in to use DeepL translation.");
    EXPECT_EQ(DeepLService::errorText(403, R"({"error":"not_authenticated","message":"Token expired"})"),
              "not_authenticated: Token expired");
    // The error code brings in the limit text here under status 429; the page test above uses the
    // same code with a 402. An unknown code without a message, such as "boom", is returned as it
    // is.
    EXPECT_EQ(DeepLService::errorText(429, R"({"error":"out_of_credits"})"),
              "out_of_credits: Daily DeepL character limit reached.");
    EXPECT_EQ(DeepLService::errorText(500, R"({"error":"boom"})"), "boom");
    // Fields of the wrong type, here a number and an array, are treated as if absent, so the text
    // falls back to the status. A body that cannot be parsed ends the same way.
    EXPECT_EQ(DeepLService::errorText(500, R"({"error":7,"message":["x"]})"), "DeepL translation returned 500");
    EXPECT_EQ(DeepLService::errorText(503, "not json"), "DeepL translation returned 503");
}

TEST(TranslationPageTest, NobodySignedInGetsTheBubbleAndOnePopUp)
{
    TranslationFixture f;
    // Both halves of being signed out are needed: without the token the client refuses, and
    // `signedIn` set to false lets the page ask for the pop-up as well as show the bubble.
    f.auth.token.reset();
    f.signedIn = false;
    TranslationPage page(f.pageDependencies());
    page.setContext(selection(QStringLiteral("Hello"), DetectedLanguage::english));
    ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
    EXPECT_EQ(f.server.requestCount(), 0) << "the checked client sends nothing without a token";
    EXPECT_TRUE(page.needsSignIn());
    EXPECT_EQ(page.error(), QStringLiteral("Please sign in to use translation."));
    // The pop-up request may come after the look-up has finished, so the test waits for it. The
    // further 30 ms give a second, unwanted request time to show up before the list is compared
    // with exactly one prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.popupPrompts.isEmpty(); }, 5000));
    QTest::qWait(30);
    EXPECT_EQ(f.popupPrompts, QStringList{"Please sign in to use translation."});

    // The bubble's button asks again.
    QPushButton *signIn = nullptr;
    for (QPushButton *button : page.findChildren<QPushButton *>("deeplSignInButton"))
        if (button->isVisibleTo(&page))
            signIn = button;
    ASSERT_NE(signIn, nullptr);
    signIn->click();
    // Checked without waiting, so the click has to call showLoginPopup directly. The count goes
    // from 1 to 2.
    EXPECT_EQ(f.popupPrompts.size(), 2);
}

TEST(TranslationPageTest, TheNewerRequestWins)
{
    TranslationFixture f;
    FakeResponse slow = FakeResponse::json(200, R"({"translatedText":"old"})");
    slow.delayBeforeResponse = std::chrono::milliseconds(800);
    // The order of these two registrations matters: the first request is to get the slow answer
    // and the second the quick one.
    f.server.on("POST", "/v1/deepl/translate", slow);
    f.server.on("POST", "/v1/deepl/translate", FakeResponse::json(200, R"({"translatedText":"new"})"));
    TranslationPage page(f.pageDependencies());
    page.setContext(selection(QStringLiteral("first"), DetectedLanguage::english));
    QCoro::Task<> first = page.lookupDeepL();
    // Makes sure the first request has reached the server, and so has taken the slow answer,
    // before the second is sent.
    ASSERT_TRUE(f.server.waitForRequests(1));
    page.setContext(selection(QStringLiteral("second"), DetectedLanguage::english));
    ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
    EXPECT_EQ(page.result(), QStringLiteral("new"));
    // The task can only be moved, not copied. Awaiting it here lets the 800 ms answer arrive, so
    // the check below runs after the old result had its chance to overwrite the new one.
    ASSERT_TRUE(awaitOutcome(std::move(first)).finished);
    EXPECT_EQ(page.result(), QStringLiteral("new")) << "the older answer arrived last and changed nothing";
    // The late answer must not leave the page marked as busy either.
    EXPECT_FALSE(page.isTranslating());
}

TEST(TranslationPageTest, ATimeOutShowsTheFailure)
{
    TranslationFixture f;
    // The client's time-out, shortened from its 30 s default for the test.
    f.timeout = std::chrono::milliseconds(300);
    FakeResponse never = FakeResponse::json(200, R"({"translatedText":"late"})");
    // Five times the client's limit of 300 ms, so the time-out is sure to come first.
    never.delayBeforeResponse = std::chrono::milliseconds(1500);
    f.server.on("POST", "/v1/deepl/translate", never);
    TranslationPage page(f.pageDependencies());
    page.setContext(selection(QStringLiteral("Hello"), DetectedLanguage::english));
    ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
    EXPECT_EQ(page.error(), QStringLiteral("Translation failed. Please try again."));
    EXPECT_FALSE(page.needsSignIn());
    // The fixture always sets the time-out itself, so the default has to be checked on a fresh
    // Dependencies object.
    EXPECT_EQ(DeepLService::Dependencies{}.timeout, std::chrono::milliseconds(30000));
}

// The text is empty once trimmed, so the page asks to go back and sends no request.
TEST(TranslationPageTest, SpacesOnlyReturnToTheMainPage)
{
    TranslationFixture f;
    TranslationPage page(f.pageDependencies());
    page.setContext(selection(QStringLiteral("  \n "), DetectedLanguage::english));
    QSignalSpy back(&page, &TranslationPage::backRequested);
    ASSERT_TRUE(awaitOutcome(page.lookupDeepL()).finished);
    EXPECT_EQ(back.count(), 1);
    EXPECT_EQ(f.server.requestCount(), 0);
}

TEST(TranslationPageTest, ReaderWindowShowsOneSignInPopUpForTheRefusedTranslation)
{
    TempDocuments docs;
    FakeHttpServer server;
    const QByteArray savedApi = qgetenv("QUORVEL_API_BASE_URL");
    // Has to be set before the window context is created and started, so that its services are
    // pointed at the fake server.
    qputenv("QUORVEL_API_BASE_URL", server.baseUrl().toString().toUtf8());
    QWidget host;
    host.resize(900, 700);
    // The host must really be shown, because isVisible() on the pop-up further down also depends
    // on its ancestors, unlike the isVisibleTo() used elsewhere.
    host.show();
    auto *context = new WindowContext(
        {"standalone_reader", R"({"type":"reader","bookUuid":"b-1","filePath":"/nowhere/book.epub","format":"epub"})"},
        nullptr, &host, WindowChannels{}, &host);
    context->main();
    // The root widget may not be there when main() returns, so the test lets the event loop run
    // until it is.
    ASSERT_TRUE(QTest::qWaitFor([&] { return context->root() != nullptr; }, 10000));
    auto *app = qobject_cast<SubWindowApp *>(context->root());
    ASSERT_TRUE(app);
    ASSERT_NE(app->loginPopup(), nullptr);
    ASSERT_FALSE(context->authService()->isSignedIn());

    // Uses the application's own wiring in place of the fixture's callbacks, so the pop-up request
    // travels through the window's real AuthService. The page is a child of `app`, which deletes
    // it.
    auto *page = new TranslationPage(SelectionLookupWiring::translationPage(*context), app);
    page->setContext(selection(QStringLiteral("Hello"), DetectedLanguage::english));
    ASSERT_TRUE(awaitOutcome(page->lookupDeepL()).finished);
    EXPECT_TRUE(page->needsSignIn());
    EXPECT_EQ(server.requestCount(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return context->authService()->showLoginPopup(); }, 5000));
    // Time for the pop-up widget to follow the service's flag, and for a second one to appear if
    // it were going to.
    QTest::qWait(50);
    EXPECT_EQ(context->authService()->loginPopupPrompt(), QStringLiteral("Please sign in to use translation."));
    EXPECT_TRUE(app->loginPopup()->isVisible());
    EXPECT_EQ(app->loginPopup()->findChildren<LoginScreen *>().size(), 1) << "one pop-up";
    qputenv("QUORVEL_API_BASE_URL", savedApi);
}

TEST(TranslationPageTest, Snapshots)
{
    TranslationFixture f;
    f.server.on("POST", "/v1/deepl/translate",
                FakeResponse::json(200, R"({"translatedText":"I am a cat. As yet I have no name."})"));
    for (const char *theme : {"light", "true_dark_red"}) {
        QWidget host;
        host.resize(360, 220);
        auto *page = new TranslationPage(f.pageDependencies(), &host);
        AppTheme::apply(&host, AppTheme::forThemeId(theme));
        host.setAutoFillBackground(true);
        page->resize(host.size());
        host.show();
        page->setContext(selection(QStringLiteral("吾輩は猫である。名前はまだ無い。"), DetectedLanguage::japanese));
        ASSERT_TRUE(awaitOutcome(page->lookupDeepL()).finished);
        saveWidgetSnapshot(&host, QStringLiteral("translation_result_%1").arg(theme));

        f.signedIn = true;
        // Without a token the client refuses although the page believes it is signed in, which
        // gives the bubble for the second picture without a pop-up request.
        f.auth.token.reset();
        ASSERT_TRUE(awaitOutcome(page->lookupDeepL()).finished);
        ASSERT_TRUE(page->needsSignIn());
        saveWidgetSnapshot(&host, QStringLiteral("translation_sign_in_%1").arg(theme));
        // Put back for the next theme, whose first look-up needs a token to get a translation.
        f.auth.token = QStringLiteral("id-token-1");
    }
}
