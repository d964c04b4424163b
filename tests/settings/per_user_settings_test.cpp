/*
 * Checks that settings are stored per user in a preferences store, under keys that join a setting
 * name to a normalised user id. The fixture tests run two managers over one shared store and one
 * fake AI config link: the general manager is told its user through setActiveSettingsUserId, while
 * the UI manager takes it from the link. Most of them seed or write keys, wait for a manager's
 * coroutine to finish, then compare both the getters and the raw store. Older unscoped keys,
 * change signals, sync requests and the move of guest values at sign-in are covered this way. The
 * last tests need no fixture and check the brief-answer instruction text by language and how it is
 * appended to a prompt.
 */
#include "platform/preferences_store.h"
#include "services/ai_config_settings_link.h"
#include "services/general_settings_manager.h"
#include "services/settings_user_keys.h"
#include "services/ui_settings_manager.h"
#include "support/temp_documents.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Lets a test choose the user the UI manager works for by assigning userId, and counts sync
// requests in syncCount instead of performing them.
class FakeAIConfig : public AIConfigSettingsLink
{
public:
    QString userId = QStringLiteral("guest");
    int syncCount = 0;

    QString activeSettingsUserId() const override { return userId; }
    QCoro::Task<> triggerSettingsSync() override
    {
        // Nothing is awaited in this body, so the count is already raised by the time a caller's
        // await of the task returns.
        ++syncCount;
        co_return;
    }
};

// Spells out the stored key format by hand, so a change to the production key format shows up as a
// failure here. For example, "aux_language" with "u1" gives "aux_language__owner__u1". The user id
// is not trimmed or defaulted, so pass it in its normalised form.
QString key(const char *k, const char *user)
{
    return QString::fromUtf8(k) + QStringLiteral("__owner__") + QString::fromUtf8(user);
}

class PerUserSettingsTest : public ::testing::Test
{
protected:
    // Declaration order matters from here on: the store's path is built from docs, and both
    // managers are constructed from store and ai. Members are initialised from top to bottom and
    // destroyed in reverse, so the managers go before what they were built on.
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    FakeAIConfig ai;
    GeneralSettingsManager general{store, ai};
    UISettingsManager ui{store, ai};

    // Blocks until the load coroutine has finished, so the getters can be checked on the next
    // line. Calling it again makes the manager pick up keys written to the store in between.
    void loadGeneral() { QCoro::waitFor(general.load()); }
};

TEST(SettingsUserKeys, NormalisesTheUserId)
{
    EXPECT_EQ(SettingsUserKeys::scopedKey(QStringLiteral("aux_language"), QStringLiteral(" u1 ")),
              QStringLiteral("aux_language__owner__u1"));
    // An id of spaces only trims to nothing and so counts as the guest, just like the null string
    // below.
    EXPECT_EQ(SettingsUserKeys::scopedKey(QStringLiteral("aux_language"), QStringLiteral("  ")),
              QStringLiteral("aux_language__owner__guest"));
    EXPECT_EQ(SettingsUserKeys::normalizeUserId(QString()), QStringLiteral("guest"));
}

TEST_F(PerUserSettingsTest, FreshInstallationHasTheDefaults)
{
    loadGeneral();
    EXPECT_FALSE(general.autoCloudSync());
    EXPECT_FALSE(general.isAskedAutoCloudSync());
    EXPECT_FALSE(general.briefAiResponses());
    // Context awareness is the one boolean here that defaults to on, so a test that wants to see a
    // stored value take effect has to store false.
    EXPECT_TRUE(general.contextAware());
    EXPECT_EQ(general.mobiConversionChoice(), MobiConversionChoice::ask);
    EXPECT_EQ(general.auxLanguage(), QStringLiteral("system"));
    EXPECT_EQ(general.activeSettingsUserId(), QStringLiteral("guest"));

    QCoro::waitFor(ui.load());
    EXPECT_EQ(ui.languageCode(), QStringLiteral("system"));
    // The "system" language is reported as no locale at all rather than as a concrete one.
    EXPECT_EQ(ui.locale(), std::nullopt);
}

TEST_F(PerUserSettingsTest, SettersWriteForTheActiveUserAndLoadReadsThemBack)
{
    // Switching user also loads that user's values, so no separate load call is needed. The spaces
    // around the id are dropped before it is used in keys.
    QCoro::waitFor(general.setActiveSettingsUserId(QStringLiteral(" user-1 ")));
    EXPECT_EQ(general.activeSettingsUserId(), QStringLiteral("user-1"));
    QCoro::waitFor(general.setAutoCloudSync(true));
    QCoro::waitFor(general.setIsAskedAutoCloudSync(true));
    // The second argument turns off the sync request for this call, which is why it adds nothing
    // to the count checked below.
    QCoro::waitFor(general.setBriefAiResponses(true, false));
    QCoro::waitFor(general.setContextAware(false));
    QCoro::waitFor(general.setMobiConversionChoice(MobiConversionChoice::never));
    QCoro::waitFor(general.setAuxLanguage(QStringLiteral("ja")));

    EXPECT_EQ(store.getBool(key("auto_cloud_sync", "user-1")), true);
    EXPECT_EQ(store.getString(key("mobi_conversion_choice", "user-1")), QStringLiteral("never"));
    EXPECT_EQ(store.getString(key("aux_language", "user-1")), QStringLiteral("ja"));
    EXPECT_FALSE(store.contains(key("auto_cloud_sync", "guest")));
    // Syncs: auto cloud sync, context aware (always), aux language; the
    // brief-answers call asked for none, the other two never sync.
    EXPECT_EQ(ai.syncCount, 3);

    // A second manager over the same store starts without the first one's in-memory values, so
    // what it returns must have been read back from the stored keys.
    GeneralSettingsManager other(store, ai);
    QCoro::waitFor(other.setActiveSettingsUserId(QStringLiteral("user-1")));
    EXPECT_TRUE(other.autoCloudSync());
    EXPECT_TRUE(other.isAskedAutoCloudSync());
    EXPECT_TRUE(other.briefAiResponses());
    EXPECT_FALSE(other.contextAware());
    EXPECT_EQ(other.mobiConversionChoice(), MobiConversionChoice::never);
    EXPECT_EQ(other.auxLanguage(), QStringLiteral("ja"));

    // Switching back to the guest shows the guest's own (default) values.
    QCoro::waitFor(other.setActiveSettingsUserId(QStringLiteral("   ")));
    EXPECT_EQ(other.activeSettingsUserId(), QStringLiteral("guest"));
    EXPECT_FALSE(other.autoCloudSync());
    EXPECT_TRUE(other.contextAware());
    EXPECT_EQ(other.auxLanguage(), QStringLiteral("system"));
}

TEST_F(PerUserSettingsTest, NotifiersFireBeforeTheWriteAndOnlyOnChange)
{
    QSignalSpy brief(&general, &GeneralSettingsManager::briefAiResponsesChanged);
    QSignalSpy aux(&general, &GeneralSettingsManager::auxLanguageChanged);
    // Starts as true so that the check below also fails if the signal is never emitted; only a
    // slot that ran before the key was written can set it to false.
    bool storedWhenNotified = true;
    QObject::connect(&general, &GeneralSettingsManager::contextAwareChanged, [&](bool) {
        storedWhenNotified = store.contains(key("context_aware", "guest"));
    });

    QCoro::waitFor(general.setContextAware(false));
    EXPECT_FALSE(storedWhenNotified);
    QCoro::waitFor(general.setBriefAiResponses(true));
    // Repeating the current value emits nothing, so the count stays at 1 after two calls.
    QCoro::waitFor(general.setBriefAiResponses(true));
    EXPECT_EQ(brief.count(), 1);
    // "system" is already the value in a fresh manager, so setting it is no change and must not
    // notify.
    QCoro::waitFor(general.setAuxLanguage(QStringLiteral("system")));
    EXPECT_EQ(aux.count(), 0);
    QCoro::waitFor(general.setAuxLanguage(QStringLiteral("fr")));
    // Asserts rather than expects, because the next line indexes the first recorded signal and
    // would be out of range if there were none.
    ASSERT_EQ(aux.count(), 1);
    EXPECT_EQ(aux.at(0).at(0).toString(), QStringLiteral("fr"));
}

TEST_F(PerUserSettingsTest, GuestReadsLegacyKeysOnlyUntilAScopedKeyExists)
{
    // These keys carry no user suffix, which is the legacy form. The values differ from the
    // defaults, so a value taken from them can be told apart from a default.
    store.setBool(QStringLiteral("auto_cloud_sync"), true);
    store.setBool(QStringLiteral("context_aware"), false);
    store.setString(QStringLiteral("aux_language"), QStringLiteral("ja"));
    store.setString(QStringLiteral("mobi_conversion_choice"), QStringLiteral("always"));
    loadGeneral();
    EXPECT_TRUE(general.autoCloudSync());
    EXPECT_FALSE(general.contextAware());
    // These two never had a legacy fallback.
    EXPECT_EQ(general.auxLanguage(), QStringLiteral("system"));
    EXPECT_EQ(general.mobiConversionChoice(), MobiConversionChoice::ask);

    // Any one of the guest's scoped keys switches the legacy values off.
    store.setString(key("aux_language", "guest"), QStringLiteral("en"));
    loadGeneral();
    // The legacy auto_cloud_sync is still true in the store, yet the default comes back: a guest
    // key for one setting turns off the fallback for the others too.
    EXPECT_FALSE(general.autoCloudSync());
    EXPECT_TRUE(general.contextAware());
    EXPECT_EQ(general.auxLanguage(), QStringLiteral("en"));
}

TEST_F(PerUserSettingsTest, SignedInUserNeverReadsLegacyKeys)
{
    store.setBool(QStringLiteral("auto_cloud_sync"), true);
    store.setString(QStringLiteral("ui_language"), QStringLiteral("ja"));
    QCoro::waitFor(general.setActiveSettingsUserId(QStringLiteral("u1")));
    EXPECT_FALSE(general.autoCloudSync());

    // The UI manager follows the link's user and not the id given to the general manager, so it
    // has to be switched separately. The new id takes effect at the next load.
    ai.userId = QStringLiteral("u1");
    QCoro::waitFor(ui.load());
    EXPECT_EQ(ui.languageCode(), QStringLiteral("system"));

    ai.userId = QStringLiteral("guest");
    QCoro::waitFor(ui.load());
    EXPECT_EQ(ui.languageCode(), QStringLiteral("ja"));
    // With both forms present, the guest's scoped "fr" wins over the legacy "ja".
    store.setString(key("ui_language", "guest"), QStringLiteral("fr"));
    QCoro::waitFor(ui.load());
    EXPECT_EQ(ui.languageCode(), QStringLiteral("fr"));
}

TEST_F(PerUserSettingsTest, UnknownStoredValuesFallBack)
{
    store.setString(key("mobi_conversion_choice", "guest"), QStringLiteral("sometimes"));
    // "de" is a real language code but not one the UI manager accepts, so it loads as "system",
    // just as an unknown choice name loads as ask.
    store.setString(key("ui_language", "guest"), QStringLiteral("de"));
    loadGeneral();
    EXPECT_EQ(general.mobiConversionChoice(), MobiConversionChoice::ask);
    QCoro::waitFor(ui.load());
    EXPECT_EQ(ui.languageCode(), QStringLiteral("system"));
    EXPECT_EQ(mobiConversionChoiceFromName(std::nullopt), MobiConversionChoice::ask);
    EXPECT_EQ(mobiConversionChoiceFromName(QStringLiteral("always")), MobiConversionChoice::always);
}

TEST_F(PerUserSettingsTest, UpdateLanguageStoresForTheAIConfigUserAndSelectsSystemForUnknownCodes)
{
    ai.userId = QStringLiteral("u9");
    QSignalSpy locales(&ui, &UISettingsManager::localeChanged);
    QCoro::waitFor(ui.updateLanguage(QStringLiteral("zh_Hant")));
    EXPECT_EQ(ui.languageCode(), QStringLiteral("zh_Hant"));
    // The locale is optional and is dereferenced on the next line, so the test must stop here if
    // it is empty.
    ASSERT_TRUE(ui.locale());
    EXPECT_EQ(ui.locale()->script(), QLocale::TraditionalHanScript);
    EXPECT_EQ(store.getString(key("ui_language", "u9")), QStringLiteral("zh_Hant"));
    EXPECT_EQ(ai.syncCount, 1);

    // An unknown code is replaced before it is stored, so the key ends up holding "system" and not
    // "klingon". Passing false skips the sync request, leaving the count at 1.
    QCoro::waitFor(ui.updateLanguage(QStringLiteral("klingon"), false));
    EXPECT_EQ(ui.languageCode(), QStringLiteral("system"));
    EXPECT_EQ(ui.locale(), std::nullopt);
    EXPECT_EQ(store.getString(key("ui_language", "u9")), QStringLiteral("system"));
    EXPECT_EQ(ai.syncCount, 1);
    // One change from no locale to Traditional Chinese, and one back to no locale.
    EXPECT_EQ(locales.count(), 2);
}

// The seeded keys cover bool, string, double and string list values, since a transfer has to carry
// each across with its type intact. Some belong to the UI or to panels and not to the general
// manager, yet its transfer moves them as well.
TEST_F(PerUserSettingsTest, SignInMovesEveryGuestKeyToTheUser)
{
    store.setBool(key("auto_cloud_sync", "guest"), true);
    store.setBool(key("context_aware", "guest"), false);
    store.setString(key("mobi_conversion_choice", "guest"), QStringLiteral("always"));
    store.setString(key("aux_language", "guest"), QStringLiteral("ja"));
    store.setString(key("ui_language", "guest"), QStringLiteral("fr"));
    store.setBool(key("show_left_panel", "guest"), false);
    store.setDouble(key("right_panel_width", "guest"), 321.5);
    store.setStringList(key("reader_ai_prompt_templates", "guest"), {QStringLiteral("a"), QStringLiteral("b")});
    // The user's own older value is overwritten by the guest's.
    store.setString(key("aux_language", "u1"), QStringLiteral("en"));
    // Not on the list: stays with the guest.
    store.setString(key("unrelated", "guest"), QStringLiteral("x"));

    QCoro::waitFor(general.transferGuestSettingsToUser(QStringLiteral(" u1 ")));

    EXPECT_EQ(store.getBool(key("auto_cloud_sync", "u1")), true);
    EXPECT_EQ(store.getBool(key("context_aware", "u1")), false);
    EXPECT_EQ(store.getString(key("mobi_conversion_choice", "u1")), QStringLiteral("always"));
    EXPECT_EQ(store.getString(key("aux_language", "u1")), QStringLiteral("ja"));
    EXPECT_EQ(store.getString(key("ui_language", "u1")), QStringLiteral("fr"));
    EXPECT_EQ(store.getBool(key("show_left_panel", "u1")), false);
    EXPECT_EQ(store.getDouble(key("right_panel_width", "u1")), 321.5);
    EXPECT_EQ(store.getStringList(key("reader_ai_prompt_templates", "u1")),
              QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // A transfer is a move: once copied, the guest's key must be gone, or the next guest session
    // would still see the signed-in user's values.
    for (const char *k : {"auto_cloud_sync", "context_aware", "mobi_conversion_choice", "aux_language",
                          "ui_language", "show_left_panel", "right_panel_width", "reader_ai_prompt_templates"})
        EXPECT_FALSE(store.contains(key(k, "guest"))) << k;
    EXPECT_TRUE(store.contains(key("unrelated", "guest")));

    // The manager itself is not reloaded; the user's values appear once the
    // user becomes the settings user.
    EXPECT_FALSE(general.autoCloudSync());
    QCoro::waitFor(general.setActiveSettingsUserId(QStringLiteral("u1")));
    EXPECT_TRUE(general.autoCloudSync());
    EXPECT_EQ(general.auxLanguage(), QStringLiteral("ja"));
}

// A blank id normalises to the guest, so source and target would be the same key. Copying and then
// removing it would delete the guest's own value, which is what this guards against.
TEST_F(PerUserSettingsTest, TransferToTheGuestDoesNothing)
{
    store.setString(key("aux_language", "guest"), QStringLiteral("ja"));
    QCoro::waitFor(general.transferGuestSettingsToUser(QStringLiteral("  ")));
    QCoro::waitFor(ui.transferGuestSettingsToUser(QStringLiteral("guest")));
    EXPECT_EQ(store.getString(key("aux_language", "guest")), QStringLiteral("ja"));
}

// Relies on the order in which the transfer walks its keys: auto_cloud_sync, then context_aware,
// then aux_language. Reordering that list changes which keys count as already moved. The failure
// does not reach the caller as an exception, and there is no rollback.
TEST_F(PerUserSettingsTest, ValueOfAnotherTypeStopsTheTransferKeepingWhatMoved)
{
    store.setBool(key("auto_cloud_sync", "guest"), true);
    store.setString(key("context_aware", "guest"), QStringLiteral("yes")); // not a bool
    store.setString(key("aux_language", "guest"), QStringLiteral("ja"));

    QCoro::waitFor(general.transferGuestSettingsToUser(QStringLiteral("u1")));

    EXPECT_EQ(store.getBool(key("auto_cloud_sync", "u1")), true);
    EXPECT_FALSE(store.contains(key("auto_cloud_sync", "guest")));
    // The bad key and everything after it stay where they were.
    EXPECT_TRUE(store.contains(key("context_aware", "guest")));
    EXPECT_FALSE(store.contains(key("context_aware", "u1")));
    EXPECT_EQ(store.getString(key("aux_language", "guest")), QStringLiteral("ja"));
    EXPECT_FALSE(store.contains(key("aux_language", "u1")));
}

TEST_F(PerUserSettingsTest, UiTransferCopiesTheLanguageAndRemovesTheGuestKey)
{
    store.setString(key("ui_language", "guest"), QStringLiteral("ja"));
    QCoro::waitFor(ui.transferGuestSettingsToUser(QStringLiteral("u2")));
    EXPECT_EQ(store.getString(key("ui_language", "u2")), QStringLiteral("ja"));
    EXPECT_FALSE(store.contains(key("ui_language", "guest")));

    // A bool under the language key cannot be read as a string, so nothing is written for the new
    // user and the guest's key is kept instead of being lost.
    store.setBool(key("ui_language", "guest"), true);
    QCoro::waitFor(ui.transferGuestSettingsToUser(QStringLiteral("u3")));
    EXPECT_FALSE(store.contains(key("ui_language", "u3")));
    EXPECT_TRUE(store.contains(key("ui_language", "guest")));
}

TEST(BriefAiInstruction, ByLanguageCode)
{
    // Region suffixes are tolerated, as ja_JP gives the Japanese text. For Chinese, the script tag
    // selects the Traditional text: zh-Hant gets it, while zh_TW gets the Simplified one. Unlisted
    // languages, an empty code and no code get English.
    const struct
    {
        std::optional<QString> code;
        QString expected;
    } cases[] = {
        {QStringLiteral("en"), QStringLiteral("Respond briefly without bullshit.")},
        {QStringLiteral("ja_JP"), QStringLiteral("無駄話なしで簡潔に回答してください。")},
        {QStringLiteral("fr"), QStringLiteral("Respond briefly without bullshit.")},
        {QStringLiteral("zh_TW"), QStringLiteral("简洁回答，不要废话。")},
        {QStringLiteral("zh-Hant"), QStringLiteral("簡潔回答，不要廢話。")},
        {QStringLiteral("zh_Hans"), QStringLiteral("简洁回答，不要废话。")},
        {QStringLiteral(""), QStringLiteral("Respond briefly without bullshit.")},
        {std::nullopt, QStringLiteral("Respond briefly without bullshit.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(GeneralSettingsManager::briefAiInstructionForLanguage(c.code), c.expected)
            << qPrintable(c.code.value_or(QStringLiteral("<none>")));
}

TEST(BriefAiInstruction, AppendsOnceAfterTrimmingTrailingSpace)
{
    // Only trailing whitespace is trimmed, so the two leading spaces survive. The instruction
    // follows after a blank line, a "---" line and another blank line.
    const QString once =
        GeneralSettingsManager::appendBriefAiInstruction(QStringLiteral("  Explain this.  \n "), QStringLiteral("zh-Hant"));
    EXPECT_EQ(once, QStringLiteral("  Explain this.\n\n---\n\n簡潔回答，不要廢話。"));
    EXPECT_EQ(GeneralSettingsManager::appendBriefAiInstruction(once, QStringLiteral("zh-Hant")), once);
    // Any of the instruction texts counts, whatever the language asked now.
    EXPECT_EQ(GeneralSettingsManager::appendBriefAiInstruction(once + QStringLiteral("  "), QStringLiteral("en")), once);
    // A prompt of whitespace only becomes the bare instruction, with no separator in front.
    EXPECT_EQ(GeneralSettingsManager::appendBriefAiInstruction(QStringLiteral(" \n"), QStringLiteral("ja")),
              QStringLiteral("無駄話なしで簡潔に回答してください。"));
}

} // namespace
