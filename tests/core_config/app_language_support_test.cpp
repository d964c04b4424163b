/*
 * Checks the language helpers with tables of inputs and expected results: reducing a code to its
 * filter form, looking a language up by name, and naming the language of a locale. The tests share
 * no state and can run in any order.
 */
#include "core/config/app_language_support.h"
#include "services/general_settings_manager.h"

#include <gtest/gtest.h>

namespace {

// Results are lower case and, outside Chinese, keep just the part before the first separator, so
// "-en" gives an empty code. For Chinese a named script beats the region: "ZH_HANS_TW" is
// "zh-hans" despite TW. Without a script, CN and SG give "zh-hans", and plain "zh" falls to
// "zh-hant".
TEST(AppLanguageSupport, NormalizeFilterCode)
{
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"zh", "zh-hant"},       {"zh_CN", "zh-hans"},  {"zh-sg", "zh-hans"},   {"zh-Hans", "zh-hans"},
        {"ZH_HANS_TW", "zh-hans"}, {"zh-TW", "zh-hant"},  {"zh-Hant-HK", "zh-hant"}, {"zh-", "zh-hant"},
        {"en_US", "en"},         {" ja ", "ja"},        {"", ""},               {"pt-BR", "pt"},
        {"-en", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(AppLanguageSupport::normalizeFilterCode(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
    }
}

// Lookup ignores case but, unlike normalizeFilterCode, neither trims nor reduces regions: " ja"
// and "zh-TW" find nothing.
TEST(AppLanguageSupport, ByName)
{
    const struct
    {
        const char *input;
        std::optional<AppLanguage> expected;
    } cases[] = {
        {"JA", AppLanguageSupport::japanese},   {"Japanese", AppLanguageSupport::japanese},
        {"en", AppLanguageSupport::english},    {"SPANISH", AppLanguageSupport::spanish},
        {"zh-Hant", AppLanguageSupport::chinese}, {"zh-hans", AppLanguageSupport::chinese},
        {"Chinese", AppLanguageSupport::chinese}, {"fr", AppLanguageSupport::french},
        {"   ", std::nullopt},                  {"de", std::nullopt},
        {" ja", std::nullopt},                  {"", std::nullopt},
        {"zh-TW", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AppLanguageSupport::byName(QString::fromUtf8(c.input)), c.expected) << c.input;
}

TEST(AppLanguageSupport, ConstantsKeepTheirSupportLevels)
{
    const QList<AppLanguage> all = AppLanguageSupport::all();
    // Stops the test here on a wrong size, because indexing an empty list below would be invalid.
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all[0], (AppLanguage{QStringLiteral("ja"), QStringLiteral("Japanese"), AppLanguageSupportLevel::full}));
    EXPECT_EQ(AppLanguageSupport::spanish.supportLevel, AppLanguageSupportLevel::planned);
    EXPECT_EQ(AppLanguageSupport::french.supportLevel, AppLanguageSupportLevel::uiOnly);
}

// Chinese carries its script in both forms, while "en_US" drops it. Serbian in Latin script keeps
// it, as Cyrillic is that language's usual one. The separator is an underscore, not the hyphen of
// the filter codes.
TEST(SystemLanguageCode, NamesTheScriptOnlyWhereItMatters)
{
    const struct
    {
        QLocale locale;
        const char *expected;
    } cases[] = {
        {QLocale(QStringLiteral("zh_TW")), "zh_Hant"},
        {QLocale(QStringLiteral("zh_HK")), "zh_Hant"},
        {QLocale(QStringLiteral("zh_CN")), "zh_Hans"},
        {QLocale(QStringLiteral("en_US")), "en"},
        {QLocale(QStringLiteral("ja_JP")), "ja"},
        {QLocale(QStringLiteral("fr_FR")), "fr"},
        {QLocale(QStringLiteral("sr_Latn_RS")), "sr_Latn"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(GeneralSettingsManager::languageCodeForLocale(c.locale), QString::fromUtf8(c.expected))
            << qPrintable(c.locale.name());
    }
    // The result depends on the machine running the test, so no particular code can be expected.
    EXPECT_FALSE(GeneralSettingsManager::systemLanguageCode().isEmpty());
}

} // namespace
