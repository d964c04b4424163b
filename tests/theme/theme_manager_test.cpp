#include "services/setting_store.h"
#include "services/theme_manager.h"

#include <QMap>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

class MemorySettingStore : public SettingStore
{
public:
    QMap<QString, std::optional<QString>> rows;
    int writes = 0;

    void saveSetting(const QString &key, const std::optional<QString> &value) override
    {
        rows.insert(key, value);
        ++writes;
    }
    std::optional<QString> getSetting(const QString &key) override { return rows.value(key, std::nullopt); }
};

TEST(ThemeManager, InitialisesFromTheStoredSettings)
{
    const struct
    {
        const char *name;
        std::optional<QString> appTheme;
        std::optional<QString> isDark;
        QString expectedId;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, QStringLiteral("light")},
        {"appTheme wins over isDark", QStringLiteral("true_dark_red"), QStringLiteral("false"),
         QStringLiteral("true_dark_red")},
        {"appTheme light with a stale isDark", QStringLiteral("light"), QStringLiteral("true"),
         QStringLiteral("light")},
        {"unknown appTheme, isDark decides", QStringLiteral("sepia"), QStringLiteral("true"), QStringLiteral("dark")},
        {"only isDark true (older installation)", std::nullopt, QStringLiteral("true"), QStringLiteral("dark")},
        {"isDark false", std::nullopt, QStringLiteral("false"), QStringLiteral("light")},
        {"isDark not a boolean", std::nullopt, QStringLiteral("TRUE"), QStringLiteral("light")},
        {"appTheme with different case is not valid", QStringLiteral("Dark"), std::nullopt, QStringLiteral("light")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemorySettingStore db;
        if (c.appTheme)
            db.rows.insert(QStringLiteral("appTheme"), c.appTheme);
        if (c.isDark)
            db.rows.insert(QStringLiteral("isDark"), c.isDark);
        ThemeManager manager;
        QCoro::waitFor(manager.init(&db));
        EXPECT_EQ(manager.themeId(), c.expectedId);
        EXPECT_EQ(manager.themeMode(), c.expectedId == u"light" ? ThemeMode::light : ThemeMode::dark);
        EXPECT_EQ(db.writes, 0);
    }
}

TEST(ThemeManager, SetThemeIdAppliesAndStoresBothSettings)
{
    MemorySettingStore db;
    ThemeManager manager;
    QCoro::waitFor(manager.init(&db));
    QSignalSpy ids(&manager, &ThemeManager::themeIdChanged);
    QSignalSpy modes(&manager, &ThemeManager::themeModeChanged);

    QCoro::waitFor(manager.setThemeId(QStringLiteral("true_dark_red")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("true_dark_red"));
    EXPECT_EQ(manager.themeMode(), ThemeMode::dark);
    EXPECT_EQ(db.rows.value(QStringLiteral("appTheme")), QStringLiteral("true_dark_red"));
    EXPECT_EQ(db.rows.value(QStringLiteral("isDark")), QStringLiteral("true"));
    EXPECT_EQ(ids.count(), 1);
    EXPECT_EQ(modes.count(), 1);

    // Dark to true dark changes the id but not the mode.
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    EXPECT_EQ(ids.count(), 2);
    EXPECT_EQ(modes.count(), 1);

    QCoro::waitFor(manager.setThemeId(QStringLiteral("light")));
    EXPECT_EQ(db.rows.value(QStringLiteral("appTheme")), QStringLiteral("light"));
    EXPECT_EQ(db.rows.value(QStringLiteral("isDark")), QStringLiteral("false"));
    EXPECT_EQ(modes.count(), 2);

    // What was stored is what the next engine starts with.
    ThemeManager next;
    QCoro::waitFor(next.init(&db));
    EXPECT_EQ(next.themeId(), QStringLiteral("light"));
}

TEST(ThemeManager, InvalidOrUnchangedIdWritesNothing)
{
    MemorySettingStore db;
    ThemeManager manager;
    QCoro::waitFor(manager.init(&db));
    QSignalSpy ids(&manager, &ThemeManager::themeIdChanged);

    QCoro::waitFor(manager.setThemeId(QStringLiteral("sepia")));
    QCoro::waitFor(manager.setThemeId(QStringLiteral("light")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("light"));
    EXPECT_EQ(db.writes, 0);
    EXPECT_EQ(ids.count(), 0);

    // From a dark theme an invalid id falls back to light, and that is stored.
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    QCoro::waitFor(manager.setThemeId(QString()));
    EXPECT_EQ(manager.themeId(), QStringLiteral("light"));
    EXPECT_EQ(db.rows.value(QStringLiteral("appTheme")), QStringLiteral("light"));
}

TEST(ThemeManager, WithoutDatabaseAppliesWithoutStoring)
{
    ThemeManager manager;
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("dark"));
    EXPECT_EQ(manager.themeMode(), ThemeMode::dark);
}

} // namespace
