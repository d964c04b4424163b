/*
 * Checks how a language tag, a stored UI language setting or a widget's window leads to one
 * message catalogue, and that the catalogues agree with each other. The lookup tests compare
 * addresses as well as locale names, so they rely on repeated lookups returning the same object.
 * The scope tests attach a catalogue to a window and read it back through child widgets. The last
 * test goes around the C++ classes: it parses the JSON message files, takes the English one as the
 * reference for message names and arguments, and holds each language to it.
 */
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "l10n/app_localizations_zh.h"
#include "l10n/app_localizations_zh_hant.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QWidget>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace {

// One row of the lookup table: a tag as a caller might spell it, with either separator and any
// letter case, and the locale name of the catalogue it must reach. The two differ when a region is
// dropped, as "fr_CA" gives "fr".
struct LookupCase
{
    const char *tag;
    const char *expectedLocaleName;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LookupCase. Without it a parameter is printed as raw bytes.
void PrintTo(const LookupCase &c, std::ostream *os)
{
    *os << c.tag;
}

class LookupTest : public ::testing::TestWithParam<LookupCase>
{
};

TEST_P(LookupTest, PicksTheCatalogueByScriptThenLanguage)
{
    const LookupCase c = GetParam();
    const AppLocale locale = AppLocale::parse(QString::fromLatin1(c.tag));
    EXPECT_TRUE(AppLocalizationsDelegate::isSupported(locale)) << c.tag;
    EXPECT_EQ(lookupAppLocalizations(locale).localeName(), QString::fromLatin1(c.expectedLocaleName)) << c.tag;
    // Addresses are compared, not contents: the delegate must hand out the very object the lookup
    // returns, not an equal copy.
    EXPECT_EQ(&AppLocalizationsDelegate::load(locale), &lookupAppLocalizations(locale));
}

INSTANTIATE_TEST_SUITE_P(Locales, LookupTest,
                         ::testing::Values(LookupCase{"zh_Hant_TW", "zh_Hant"}, LookupCase{"zh-Hant", "zh_Hant"},
                                           LookupCase{"zh_hant_HK", "zh_Hant"},
                                           // A region alone never selects the traditional script.
                                           LookupCase{"zh_TW", "zh"}, LookupCase{"zh_HK", "zh"},
                                           LookupCase{"zh_Hans_CN", "zh"}, LookupCase{"zh", "zh"},
                                           LookupCase{"en_GB", "en"}, LookupCase{"en", "en"},
                                           LookupCase{"fr_CA", "fr"}, LookupCase{"ja_JP", "ja"},
                                           LookupCase{"JA", "ja"}));

// The traditional class is a subclass of the simplified one, so a text it does not override
// silently shows the simplified wording. The casts check that relation in both directions: zh_Hant
// is both types, while zh_TW yields an object that is not the traditional type.
TEST(AppLocalizationsLookup, TraditionalCatalogueDerivesFromSimplified)
{
    const AppLocalizations &hant = lookupAppLocalizations(AppLocale::parse(QStringLiteral("zh_Hant")));
    EXPECT_NE(dynamic_cast<const AppLocalizationsZhHant *>(&hant), nullptr);
    EXPECT_NE(dynamic_cast<const AppLocalizationsZh *>(&hant), nullptr);
    const AppLocalizations &hans = lookupAppLocalizations(AppLocale::parse(QStringLiteral("zh_TW")));
    EXPECT_EQ(dynamic_cast<const AppLocalizationsZhHant *>(&hans), nullptr);
    // Differing texts are overridden, equal ones inherited.
    EXPECT_EQ(hans.settings(), QStringLiteral("设置"));
    EXPECT_EQ(hant.settings(), QStringLiteral("設定"));
    // Equality here stands for an inherited text; giving zh_Hant its own wording for this message
    // would break the line without breaking the lookup.
    EXPECT_EQ(hant.menuAI(), hans.menuAI());
}

TEST(AppLocalizationsLookup, UnsupportedLanguageRaisesTheGeneratorError)
{
    const AppLocale german = AppLocale::parse(QStringLiteral("de_DE"));
    EXPECT_FALSE(AppLocalizationsDelegate::isSupported(german));
    // An empty tag counts as unsupported too, rather than falling back to a default language.
    EXPECT_FALSE(AppLocalizationsDelegate::isSupported(AppLocale::parse(QString())));
    try {
        lookupAppLocalizations(german);
        // Reached only if the lookup returns normally. FAIL records the failure and returns from
        // the test, so the checks below it are then not run.
        FAIL() << "German has no catalogue";
    } catch (const UnsupportedLocaleError &error) {
        const QString message = QString::fromStdString(error.what());
        // Only the start of the message is pinned, so text may follow it. The tag appears in its
        // underscore form, as "de_DE".
        EXPECT_TRUE(message.startsWith(QStringLiteral(
            "AppLocalizations.delegate failed to load unsupported locale \"de_DE\". This is likely an issue with "
            "the localizations generation tool.")))
            << error.what();
    }
    EXPECT_THROW(AppLocalizationsDelegate::load(german), UnsupportedLocaleError);
}

TEST(AppLocalizationsLookup, UiLanguageSettingChoosesTheWindowCatalogue)
{
    // There is no German catalogue, so a result on this system can only come from the setting or
    // from the English fallback.
    const QLocale germanSystem(QLocale::German, QLocale::Germany);
    const QLocale taiwanSystem(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    const QLocale japanSystem(QLocale::Japanese, QLocale::Japan);
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("zh_Hant"), germanSystem).localeName(), QStringLiteral("zh_Hant"));
    // An explicit setting outranks the system: simplified is chosen even though the system asks
    // for the traditional script.
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("zh_Hans"), taiwanSystem).localeName(), QStringLiteral("zh"));
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("fr"), japanSystem).localeName(), QStringLiteral("fr"));
    // "system" follows the system, and an unsupported system language gets English.
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("system"), japanSystem).localeName(), QStringLiteral("ja"));
    // The system locale carries its script here, so it reaches zh_Hant, whereas the bare tag
    // "zh_TW" would give zh.
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("system"), taiwanSystem).localeName(), QStringLiteral("zh_Hant"));
    EXPECT_EQ(appLocalizationsForLanguage(QStringLiteral("system"), germanSystem).localeName(), QStringLiteral("en"));
}

// Parsing normalises letter case and separators but leaves the script empty when the tag has none.
// The catalogue choice depends on this: a script filled in for "zh_TW" would turn it into a
// traditional locale.
TEST(AppLocale, ParsesTagsWithoutInventingAScript)
{
    EXPECT_EQ(AppLocale::parse(QStringLiteral("zh_TW")), (AppLocale{QStringLiteral("zh"), QString(), QStringLiteral("TW")}));
    EXPECT_EQ(AppLocale::parse(QStringLiteral("zh-hant-tw")),
              (AppLocale{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}));
    // A region may be three digits instead of two letters, and must land in the country field.
    EXPECT_EQ(AppLocale::parse(QStringLiteral("es-419")).countryCode, QStringLiteral("419"));
    EXPECT_EQ(AppLocale::parse(QStringLiteral("zh-hant-tw")).toString(), QStringLiteral("zh_Hant_TW"));
    EXPECT_EQ(AppLocale::fromQLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan)),
              (AppLocale{QStringLiteral("zh"), QStringLiteral("Hant"), QStringLiteral("TW")}));
}

TEST(AppLocalizationsScope, WidgetsFindTheCatalogueOfTheirWindow)
{
    QWidget window;
    // Two levels below the window, so the lookup has to climb past a parent that has no catalogue
    // of its own. The window owns both widgets and deletes them.
    auto *inner = new QWidget(new QWidget(&window));
    QWidget stray;
    EXPECT_EQ(AppLocalizations::of(inner), nullptr);
    const AppLocalizations &ja = lookupAppLocalizations(AppLocale::parse(QStringLiteral("ja")));
    AppLocalizations::attach(&window, &ja);
    EXPECT_EQ(AppLocalizations::of(inner), &ja);
    EXPECT_EQ(AppLocalizations::of(&stray), nullptr);
    EXPECT_EQ(AppLocalizations::of(nullptr), nullptr);
    // Attaching null removes the catalogue again, and the widgets below see the change at once
    // because the lookup is made afresh.
    AppLocalizations::attach(&window, nullptr);
    EXPECT_EQ(AppLocalizations::of(inner), nullptr);
}

// Where of() returns null, ofOrEnglish() returns a reference that is always usable: for a widget
// with no catalogue above it, and for a null widget. The unattached window is checked first, then
// the same child after French is attached.
TEST(AppLocalizationsScope, OfOrEnglishFallsBackToEnglishOutsideAScope)
{
    QWidget window;
    auto *inner = new QWidget(&window);
    QWidget stray;
    const AppLocalizations &english = lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    EXPECT_EQ(&AppLocalizations::english(), &english);
    EXPECT_EQ(&AppLocalizations::ofOrEnglish(inner), &english);
    EXPECT_EQ(&AppLocalizations::ofOrEnglish(nullptr), &english);
    const AppLocalizations &fr = lookupAppLocalizations(AppLocale::parse(QStringLiteral("fr")));
    AppLocalizations::attach(&window, &fr);
    EXPECT_EQ(&AppLocalizations::ofOrEnglish(inner), &fr);
    EXPECT_EQ(&AppLocalizations::ofOrEnglish(&stray), &english);
}

// Counted messages pick their form from the number: 1 gives "Found 1 time", 3 gives "Found 3
// times". The whole wording may change with it, as the MOBI text names the file for one and gives
// the number for two.
TEST(AppLocalizationsTexts, ParameterisedAndCountedMessages)
{
    const AppLocalizations &en = lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
    EXPECT_EQ(en.bookConnectionsMentionCount(1), QStringLiteral("Found 1 time"));
    EXPECT_EQ(en.bookConnectionsMentionCount(3), QStringLiteral("Found 3 times"));
    EXPECT_EQ(en.mobiConvertDesc(1, QStringLiteral("a.mobi")),
              QStringLiteral("\"a.mobi\" is a MOBI file. It will be converted to EPUB so it can be read in the app. "
                             "The original file is not changed."));
    EXPECT_TRUE(en.mobiConvertDesc(2, QStringLiteral("a.mobi")).startsWith(QStringLiteral("2 MOBI files")));
    EXPECT_EQ(en.bookExistsDesc(QStringLiteral("New"), QStringLiteral("Old")),
              QStringLiteral("The book \"New\" (same as \"Old\" in library) is already in your library. Do you want "
                             "to continue adding it?"));
    EXPECT_EQ(en.syncFailedRetry(QStringLiteral("timeout")), QStringLiteral("Sync failed: timeout\nClick to retry"));
    EXPECT_EQ(en.enableAutoSyncDesc(),
              QStringLiteral("Do you want to automatically upload and sync new books to the cloud?\n"
                             "(You can change this later in General Settings)"));
    EXPECT_EQ(en.guidanceTipPrefix(), QStringLiteral("💡 Tip: "));
    EXPECT_EQ(en.readerThemeTrueDarkBeta(), QStringLiteral("True Dark(Beta)"));
    // Arguments are inserted as given, never interpreted.
    EXPECT_EQ(en.importFailed(QStringLiteral("{error} %1")), QStringLiteral("Import failed: {error} %1"));
    const AppLocalizations &fr = lookupAppLocalizations(AppLocale::parse(QStringLiteral("fr")));
    EXPECT_EQ(fr.selectedBooks(1), QStringLiteral("1 livre sélectionné"));
    EXPECT_EQ(fr.selectedBooks(4), QStringLiteral("4 livres sélectionnés"));
}

// The message files themselves: the generator refuses an incomplete
// catalogue at build time; this checks the same promise from the outside.
using Json = nlohmann::ordered_json;

// Does not throw on a bad file: one that cannot be opened gives a null value and malformed JSON
// gives a discarded one. Neither is an object, so callers must test is_object() before reading
// from the result.
Json loadMessages(const QString &language)
{
    QFile file(QStringLiteral(QUORVEL_SOURCE_DIR "/src/l10n/messages/") + language + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly))
        return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

// Collects the argument names used in a message, which is either one string or an object of plural
// forms. The forms are pooled, so "1 book" beside "{count} books" yields just count. Each form
// must itself be a string, or get() throws.
QSet<QString> placeholders(const Json &value)
{
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z][A-Za-z0-9]*)\\}"));
    QSet<QString> names;
    const auto scan = [&](const Json &text) {
        auto it = pattern.globalMatch(QString::fromStdString(text.get<std::string>()));
        while (it.hasNext())
            names.insert(it.next().captured(1));
    };
    if (value.is_string())
        scan(value);
    else
        for (const auto &form : value)
            scan(form);
    return names;
}

// Accepts a string with something other than white space, or an object holding exactly the forms
// "one" and "other", each passing the same test. A third form or a missing one is refused, and so
// is {"one": "1 book", "other": " "}.
bool isNonEmpty(const Json &value)
{
    if (value.is_string())
        return !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty();
    if (!value.is_object() || value.size() != 2 || !value.contains("one") || !value.contains("other"))
        return false;
    return isNonEmpty(value["one"]) && isNonEmpty(value["other"]);
}

// English is read first to build the table of names and arguments; the languages are then compared
// with it in both directions, for missing messages and for unknown ones.
TEST(AppLocalizationsCatalogue, EveryMessageInEveryLanguageWithTheSamePlaceholders)
{
    const Json english = loadMessages(QStringLiteral("en"));
    ASSERT_TRUE(english.is_object());
    std::map<std::string, QSet<QString>> declared;
    int messages = 0;
    int parameterised = 0;
    for (const auto &[key, value] : english.items()) {
        // An "@" key describes the message of the same name and is no message itself, so it is
        // counted apart and kept out of the table.
        if (key.front() == '@') {
            ++parameterised;
            continue;
        }
        ++messages;
        QSet<QString> args;
        // The contains() test is needed because operator[] on a const object must not be given a
        // missing key. A message without a description keeps an empty set and so may use no
        // placeholders in any language.
        if (english.contains("@" + key))
            for (const auto &[arg, type] : english["@" + key].items())
                args.insert(QString::fromStdString(arg));
        declared[key] = args;
    }
    EXPECT_EQ(messages, AppLocalizationsMessages::messageCount);
    // The fixed totals catch a message lost from the file and the generated code alike, which the
    // comparison above would not notice. Adding or removing messages means updating them.
    EXPECT_EQ(messages, 837);
    EXPECT_EQ(parameterised, 121);

    // English is included so that its own texts are checked against the arguments it declares.
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("ja"),
                                   QStringLiteral("zh"), QStringLiteral("zh_Hant")}) {
        const Json catalogue = loadMessages(language);
        ASSERT_TRUE(catalogue.is_object()) << language.toStdString();
        for (const auto &[name, args] : declared) {
            SCOPED_TRACE(language.toStdString() + ": " + name);
            // Stops the whole test at the first missing message, since the lines below index the
            // catalogue by that name.
            ASSERT_TRUE(catalogue.contains(name));
            EXPECT_TRUE(isNonEmpty(catalogue[name]));
            EXPECT_EQ(placeholders(catalogue[name]), args);
        }
        for (const auto &[name, value] : catalogue.items()) {
            if (name.front() != '@') {
                EXPECT_TRUE(declared.count(name)) << language.toStdString() << " has the unknown message " << name;
            }
        }
    }
}

} // namespace
