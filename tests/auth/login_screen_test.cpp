/*
 * Drives the real LoginScreen with simulated typing, clicks and focus changes, over an in-memory
 * credential store and a scripted identity client. LoginFixture owns the store, the service and
 * the screen; open() builds the screen and waits until saved credentials are loaded, so a test
 * that needs stored values puts them there first. submit() clicks and waits for the service to go
 * idle, after which tests read the labels, the recorded client calls, the store and the
 * preferences. Tables that need a screen build a new fixture for each row, so nothing carries
 * over.
 */
#include "auth_test_support.h"

#include "features/auth/login_screen.h"
#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"
#include "platform/in_memory_secure_storage.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A credential store shared with the test, which outlives the screen.
class SharedStorage final : public SecureStorage
{
public:
    // The screen owns the storage it is given, so it gets this wrapper while the fixture keeps the
    // real store. The pointer is not owned and must outlive the wrapper.
    explicit SharedStorage(InMemorySecureStorage *to, bool failing = false)
        : _to(to)
        , _failing(failing)
    {
    }
    QString scope() const override { return _to->scope(); }
    QCoro::Task<SecureStorageResult> read(const QString &key) override
    {
        // Only reads fail; writes and removals still reach the store.
        if (_failing)
            co_return SecureStorageResult{SecureStorageResult::Status::Error, std::nullopt, "locked"};
        co_return co_await _to->read(key);
    }
    QCoro::Task<SecureStorageResult> write(const QString &key, const QString &value) override
    {
        co_return co_await _to->write(key, value);
    }
    QCoro::Task<SecureStorageResult> remove(const QString &key) override { co_return co_await _to->remove(key); }

private:
    InMemorySecureStorage *_to;
    bool _failing;
};

// The screen is declared last and so destroyed first, before the service and the store it points
// to.
struct LoginFixture : ServiceFixture
{
    InMemorySecureStorage storage{LoginScreen::credentialScope};
    std::unique_ptr<AuthService> service = make();
    std::unique_ptr<LoginScreen> screen;

    // Loading is asynchronous, so without the wait saved values could arrive after a test has
    // begun to type or check.
    LoginScreen *open(bool failingStore = false)
    {
        screen = std::make_unique<LoginScreen>(service.get(), std::make_unique<SharedStorage>(&storage, failingStore),
                                               prefs.get());
        screen->resize(400, 560);
        // A child widget counts as visible only while its window is shown, so the visibility
        // checks depend on this call.
        screen->show();
        EXPECT_TRUE(QTest::qWaitFor([this] { return screen->credentialsLoaded(); }));
        return screen.get();
    }
    // These lookups go by object name and give null for a name that is not there, which would
    // crash the test at its first use.
    QLineEdit *field(const char *name) const { return screen->findChild<QLineEdit *>(name); }
    QLabel *label(const char *name) const { return screen->findChild<QLabel *>(name); }
    QPushButton *button(const char *name) const { return screen->findChild<QPushButton *>(name); }
    QCheckBox *remember() const { return screen->findChild<QCheckBox *>("loginRemember"); }
    // Sends key presses and not setText, so the field reports edits as it does for a user.
    void type(const char *name, const QString &text)
    {
        field(name)->clear();
        QTest::keyClicks(field(name), text);
    }
    // Delivers the event straight to the field, so the result does not depend on whether the test
    // window really has the focus.
    void blur(const char *name)
    {
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(field(name), &out);
    }
    // An invalid form starts no request, so the wait then ends at once. Its result is dropped
    // because tests check the outcome they expect themselves.
    void submit()
    {
        QTest::mouseClick(button("loginSubmit"), Qt::LeftButton);
        (void)QTest::qWaitFor([this] { return !service->isLoading(); });
        // Gives the event loop a little more time for what the screen does after the service has
        // stopped loading.
        QTest::qWait(20);
    }
    bool errorShown(const char *name) const { return label(name)->isVisible(); }
};

// Fixed to English, so the expected texts do not depend on the machine's language.
const AppLocalizations &english()
{
    return lookupAppLocalizations(AppLocale::parse("en"));
}

} // namespace

TEST(LoginScreen, RememberedCredentialsFillTheForm)
{
    // A missing keyring and a failing one are separate flags, because the screen treats them
    // differently: the first falls back to the plain e-mail, the second shows nothing.
    struct Case
    {
        const char *name;
        std::optional<QString> email;
        std::optional<QString> password;
        bool keyringAvailable;
        bool storeFails;
        std::optional<QString> plainEmail;
        QString expectEmail;
        QString expectPassword;
        bool expectTicked;
    };
    // A read error leaves both fields empty but the box ticked, while a store that answers and
    // holds nothing leaves it unticked. Without a keyring the e-mail comes back from the
    // preferences and the password stays empty.
    const Case cases[] = {
        {"both remembered", "me@x.org", "Secret123", true, false, std::nullopt, "me@x.org", "Secret123", true},
        {"nothing remembered", std::nullopt, std::nullopt, true, false, std::nullopt, "", "", false},
        {"store fails", "me@x.org", "Secret123", true, true, std::nullopt, "", "", true},
        {"no keyring, e-mail kept", std::nullopt, std::nullopt, false, false, QString("me@x.org"), "me@x.org", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        if (c.email)
            awaitOutcome(f.storage.write("saved_email", *c.email));
        if (c.password)
            awaitOutcome(f.storage.write("saved_password", *c.password));
        // Switched only after the writes above, which need an available store.
        f.storage.setAvailable(c.keyringAvailable);
        if (c.plainEmail)
            f.prefs->setString(LoginScreen::plainEmailKey, *c.plainEmail);
        // Comes last, since the screen loads what it finds when it opens.
        f.open(c.storeFails);
        EXPECT_EQ(f.field("loginEmail")->text(), c.expectEmail);
        EXPECT_EQ(f.field("loginPassword")->text(), c.expectPassword);
        EXPECT_EQ(f.remember()->isChecked(), c.expectTicked);
    }
}

TEST(LoginScreen, ValidationWaitsForBlurOrSubmitAndSendsNothingWhenInvalid)
{
    LoginFixture f;
    f.open();
    // Typing alone shows no error, even for text that is already invalid.
    f.type("loginEmail", "not-an-email");
    EXPECT_FALSE(f.errorShown("loginEmailError"));
    f.blur("loginEmail");
    EXPECT_TRUE(f.errorShown("loginEmailError"));
    EXPECT_EQ(f.label("loginEmailError")->text(), "Please enter a valid email address");
    // Leaving one field validates that field only; the untouched password stays quiet.
    EXPECT_FALSE(f.errorShown("loginPasswordError"));

    f.type("loginEmail", "me@x.org");
    // Seven characters, one short of the minimum. The e-mail is valid now, so the password alone
    // stops the submit.
    f.type("loginPassword", "1234567");
    f.submit();
    EXPECT_TRUE(f.errorShown("loginPasswordError"));
    EXPECT_EQ(f.label("loginPasswordError")->text(), "Password must be at least 8 characters");
    // The client recorded nothing, so the form was stopped before any request.
    EXPECT_TRUE(f.client.calls.isEmpty());

    // A mode switch clears what the validation showed.
    QTest::mouseClick(f.button("loginModeLink"), Qt::LeftButton);
    EXPECT_EQ(f.screen->mode(), AuthMode::signUp);
    EXPECT_FALSE(f.errorShown("loginPasswordError"));
    EXPECT_EQ(f.label("loginTitle")->text(), "Create Account");
    QTest::mouseClick(f.button("loginModeLink"), Qt::LeftButton);
    EXPECT_EQ(f.screen->mode(), AuthMode::signIn);
}

TEST(LoginScreen, ValidationRules)
{
    const AppLocalizations &t = english();
    struct Case
    {
        const char *password;
        AuthMode mode;
        const char *expected;
    };
    // Sign-in checks only presence and length, so 12345678 passes without a letter. Sign-up lists
    // each unmet rule in a fixed order of length, lower case, number: ABC breaks all three, while
    // abc has its lower-case letter and is told about the other two.
    const Case cases[] = {
        {"", AuthMode::signIn, "Please enter your password"},
        {"1234567", AuthMode::signIn, "Password must be at least 8 characters"},
        {"12345678", AuthMode::signIn, ""},
        {"abcdefgh", AuthMode::signUp, "Password requirements: a number"},
        {"ABCDEFGH1", AuthMode::signUp, "Password requirements: a lowercase letter"},
        {"abc", AuthMode::signUp, "Password requirements: at least 8 characters, a number"},
        {"ABC", AuthMode::signUp, "Password requirements: at least 8 characters, a lowercase letter, a number"},
        {"abcdefg1", AuthMode::signUp, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LoginScreen::passwordError(c.password, c.mode, t), QString::fromUtf8(c.expected)) << c.password;
    EXPECT_EQ(LoginScreen::emailError("", t), "Please enter your email address");
    EXPECT_EQ(LoginScreen::emailError(" a@b.c", t), "") << "matched as typed";
    EXPECT_EQ(LoginScreen::emailError("a@b", t), "Please enter a valid email address");
    EXPECT_EQ(LoginScreen::emailError("a@@b.c", t), "Please enter a valid email address");
    EXPECT_EQ(LoginScreen::codeError("", t), "Please enter verification code");
    // The region matters for Chinese: zh_TW gets traditional characters and plain zh simplified
    // ones. The French locale gets the English text here.
    EXPECT_EQ(LoginScreen::subtitleFor(AuthMode::signIn, "zh_TW"), QString::fromUtf8("登入以同步您的圖書和筆記"));
    EXPECT_EQ(LoginScreen::subtitleFor(AuthMode::signIn, "zh"), QString::fromUtf8("登录以同步您的图书和笔记"));
    EXPECT_EQ(LoginScreen::subtitleFor(AuthMode::confirmSignUp, "fr"), "Enter the verification code sent to your email");
}

TEST(LoginScreen, SignUpConfirmThenSignInClosesThePopupAndReplays)
{
    LoginFixture f;
    f.s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson("eu-west-1_A", "c")));
    f.client.user = IdentityUser{"sub-9", "me@x.org"};
    ASSERT_FALSE(awaitOutcome(f.service->init()).error);
    // Counts how often the pending action runs; signing in must run it exactly once.
    int replayed = 0;
    f.service->setPendingLoginIntent([&replayed]() -> QCoro::Task<> {
        ++replayed;
        co_return;
    });
    f.service->setShowLoginPopup(true, QStringLiteral("Sign in to sync"));
    f.open();
    EXPECT_TRUE(f.screen->findChild<QWidget *>("loginPrompt")->isVisible());
    QTest::mouseClick(f.button("loginModeLink"), Qt::LeftButton);
    // Ticked so that the password can be looked for in the store at the end.
    f.remember()->setChecked(true);
    // The trailing space is typed on purpose: the recorded client calls below must show the
    // address without it.
    f.type("loginEmail", "me@x.org ");
    f.type("loginPassword", "abcdefg1");
    f.submit();
    // A sign-up that needs confirming keeps the same screen and only changes its mode.
    EXPECT_EQ(f.screen->mode(), AuthMode::confirmSignUp);
    EXPECT_EQ(f.screen->infoMessage(), "Verification code sent to your email, please check your inbox.");
    // The address is locked while its code is awaited. The password field is hidden, but its text
    // is still needed for the sign-in that follows.
    EXPECT_FALSE(f.field("loginEmail")->isEnabled());
    EXPECT_FALSE(f.field("loginPassword")->isVisible());
    EXPECT_TRUE(f.field("loginCode")->isVisible());
    saveWidgetSnapshot(f.screen.get(), "login_confirm");

    // Spaces around the code must be gone when it reaches the client.
    f.type("loginCode", " 424242 ");
    f.submit();
    (void)QTest::qWaitFor([&] { return !f.service->showLoginPopup(); });
    EXPECT_TRUE(f.client.calls.contains("signUp:me@x.org:abcdefg1:email=me@x.org"));
    EXPECT_TRUE(f.client.calls.contains("confirm:me@x.org:424242"));
    // No further click led here: once the code is confirmed, the screen signs in by itself with
    // the password typed earlier.
    EXPECT_TRUE(f.client.calls.contains("signIn:me@x.org:abcdefg1"));
    EXPECT_FALSE(f.service->showLoginPopup());
    EXPECT_TRUE(f.service->isSignedIn());
    EXPECT_EQ(replayed, 1);
    EXPECT_EQ(awaitOutcome(f.storage.read("saved_password")).value->value, "abcdefg1");
}

TEST(LoginScreen, CredentialsAreSavedClearedOrKeptOutOfTheClear)
{
    // The last two flags say where credentials may end up: the secret in the keyring, or the
    // e-mail alone in the preferences.
    struct Case
    {
        const char *name;
        bool tick;
        bool keyring;
        bool expectSecretStored;
        bool expectPlainEmail;
    };
    const Case cases[] = {
        {"remembered in the keyring", true, true, true, false},
        {"unticked deletes both keys", false, true, false, false},
        {"no keyring keeps only the e-mail", true, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        // Old values are put there first, so that overwriting, deleting and leaving alone each
        // give a different result.
        awaitOutcome(f.storage.write("saved_email", "old@x.org"));
        awaitOutcome(f.storage.write("saved_password", "OldSecret1"));
        // Switched off only after the old values are stored, so that the row without a keyring has
        // something to leave untouched.
        f.storage.setAvailable(c.keyring);
        f.s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson("eu-west-1_A", "c")));
        f.client.user = IdentityUser{"sub-9", "me@x.org"};
        ASSERT_FALSE(awaitOutcome(f.service->init()).error);
        f.open();
        f.remember()->setChecked(c.tick);
        f.type("loginEmail", "me@x.org");
        f.type("loginPassword", "Secret123");
        f.submit();
        ASSERT_TRUE(f.service->isSignedIn());
        // Made available again so that the read shows what the store holds and not that it is out
        // of reach.
        f.storage.setAvailable(true);
        const auto password = awaitOutcome(f.storage.read("saved_password")).value->value;
        if (c.expectSecretStored) {
            EXPECT_EQ(password, "Secret123");
        } else if (!c.keyring) {
            EXPECT_EQ(password, "OldSecret1") << "an unavailable keyring is not written";
        } else {
            EXPECT_FALSE(password.has_value());
        }
        // The plain e-mail may be in the preferences only when there was no keyring to keep it.
        EXPECT_EQ(f.prefs->getString(LoginScreen::plainEmailKey).has_value(), c.expectPlainEmail);
        QFile file(f.prefs->filePath());
        f.prefs->reload();
        // The file need not exist if no preference was written, so the search for the password
        // runs only when it opens.
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("Secret123"));
        }
    }
}

TEST(LoginScreen, FailuresShowInTheErrorBox)
{
    // The two error fields feed separate failure paths of the scripted client; the flag is its
    // result when neither is set.
    struct Case
    {
        const char *name;
        std::optional<QString> providerError;
        std::optional<QString> plainError;
        bool signedInResult;
        QString expected;
    };
    // A provider message is shown as it is, another exception loses its leading "Exception: ", and
    // a result that is neither an error nor signed in gets a fixed text.
    const Case cases[] = {
        {"provider message", QString("Incorrect username or password."), std::nullopt, true,
         "Incorrect username or password."},
        {"back-end refusal loses its prefix", std::nullopt,
         QString("Exception: Please login first to execute further actions."), true,
         "Please login first to execute further actions."},
        {"not signed in", std::nullopt, std::nullopt, false, "Sign in failed. Please check your credentials."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoginFixture f;
        f.s3.on("GET", "/config.json", FakeResponse::json(200, poolSettingsJson("eu-west-1_A", "c")));
        f.client.signInError = c.providerError;
        f.client.signInPlainError = c.plainError;
        // The step is done in each row, so in the last one only the missing signed-in flag can
        // cause the failure.
        f.client.signInResult = IdentitySignInResult{c.signedInResult, SignInNextStep::done};
        f.open();
        f.type("loginEmail", "me@x.org");
        f.type("loginPassword", "Secret123");
        f.submit();
        EXPECT_EQ(f.screen->errorMessage().value_or(""), c.expected);
        EXPECT_TRUE(f.label("loginErrorBox")->isVisible());
        EXPECT_EQ(f.field("loginPassword")->text(), "Secret123") << "fields keep their text";
        // One picture of the error box is enough, so the other rows save none.
        if (QString(c.name) == "provider message")
            saveWidgetSnapshot(f.screen.get(), "login_error");
    }
}

// Saves pictures of the sign-in form and of an invalid sign-up form; the only thing it asserts is
// what the close button does.
TEST(LoginScreen, Snapshots)
{
    LoginFixture f;
    f.service->setShowLoginPopup(true, QStringLiteral("Sign in to back up your books to the cloud."));
    f.open();
    saveWidgetSnapshot(f.screen.get(), "login_sign_in");
    QTest::mouseClick(f.button("loginModeLink"), Qt::LeftButton);
    // The e-mail is left empty and abc breaks two sign-up rules, so the picture has an error at
    // both fields.
    f.type("loginPassword", "abc");
    f.submit();
    saveWidgetSnapshot(f.screen.get(), "login_sign_up_invalid");
    // The close button asks the service to hide the pop-up.
    QTest::mouseClick(f.screen->findChild<QToolButton *>("loginClose"), Qt::LeftButton);
    EXPECT_FALSE(f.service->showLoginPopup());
}
