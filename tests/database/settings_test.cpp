#include "database_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingsTest, SaveAndGet)
{
    FreshDatabase f;
    // Never saved: null.
    EXPECT_EQ(f.db->getSetting(QStringLiteral("appTheme")), std::nullopt);

    f.db->saveSetting(QStringLiteral("appTheme"), QStringLiteral("dark"));
    EXPECT_EQ(f.db->getSetting(QStringLiteral("appTheme")), QStringLiteral("dark"));

    // Saving again replaces the value and keeps one row.
    f.db->saveSetting(QStringLiteral("appTheme"), QStringLiteral("light"));
    EXPECT_EQ(f.db->getSetting(QStringLiteral("appTheme")), QStringLiteral("light"));
    EXPECT_EQ(f.db->select(f.db->settingEntries()).size(), 1u);

    // A null value is stored as a row with NULL and reads back as null.
    f.db->saveSetting(QStringLiteral("appTheme"), std::nullopt);
    EXPECT_EQ(f.db->getSetting(QStringLiteral("appTheme")), std::nullopt);
    const auto rows = f.db->select(f.db->settingEntries());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().value, std::nullopt);
}

TEST(SettingsTest, SharedBetweenWindows)
{
    FreshDatabase f;
    auto other = f.second();
    f.db->saveSetting(QStringLiteral("isDark"), QStringLiteral("true"));
    EXPECT_EQ(other->getSetting(QStringLiteral("isDark")), QStringLiteral("true"));
    other->saveSetting(QStringLiteral("isDark"), QStringLiteral("false"));
    EXPECT_EQ(f.db->getSetting(QStringLiteral("isDark")), QStringLiteral("false"));
}

} // namespace
