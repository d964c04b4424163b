/*
 * Checks how the theme manager loads, changes and stores the theme id, using database files in
 * temporary folders. init reads the appTheme and isDark settings without writing, and setThemeId
 * then applies an id, signals the change and stores both settings. Cases that count writes start
 * counting only after their setup, so the totals cover just the step under test. QCoro::waitFor
 * runs each coroutine to its end before the checks.
 */
#include "core/database/app_database.h"
#include "services/theme_manager.h"

#include <QFile>
#include <QSignalSpy>

#include "support/temp_documents.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A database in a fresh documents folder; writes counts the writes the
// theme manager makes through it.
struct ThemeDatabase
{
    // Member order matters: db's initialiser calls home.root(), so home must be built first, and
    // on destruction the spy and the database go before home does.
    TempDocuments home;
    AppDatabase db{QueryExecutor::forFile(home.root() + QStringLiteral("/quorvel.sqlite"))};
    std::unique_ptr<QSignalSpy> writeSpy;

    void startCountingWrites() { writeSpy = std::make_unique<QSignalSpy>(&db, &AppDatabase::tablesUpdated); }
    // Without a spy this gives 0, so a check for no writes means something only after
    // startCountingWrites. It counts tablesUpdated signals, not rows.
    int writes() const { return writeSpy ? int(writeSpy->count()) : 0; }
};

TEST(ThemeManager, InitialisesFromTheStoredSettings)
{
    // A valid appTheme decides alone. Otherwise isDark decides, and only the exact text "true"
    // means dark: "sepia" with "true" gives dark, while "TRUE" alone gives light.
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
        // A new database for each case keeps settings from leaking into the next one; nullopt
        // leaves a setting unwritten.
        ThemeDatabase t;
        if (c.appTheme)
            t.db.saveSetting(QStringLiteral("appTheme"), c.appTheme);
        if (c.isDark)
            t.db.saveSetting(QStringLiteral("isDark"), c.isDark);
        t.startCountingWrites();
        ThemeManager manager;
        QCoro::waitFor(manager.init(&t.db));
        EXPECT_EQ(manager.themeId(), c.expectedId);
        EXPECT_EQ(manager.themeMode(), c.expectedId == u"light" ? ThemeMode::light : ThemeMode::dark);
        // Loading does not repair what it finds: with appTheme light and a stale isDark true, the
        // stale value stays as stored.
        EXPECT_EQ(t.writes(), 0);
    }
}

TEST(ThemeManager, SetThemeIdAppliesAndStoresBothSettings)
{
    ThemeDatabase t;
    AppDatabase &db = t.db;
    ThemeManager manager;
    QCoro::waitFor(manager.init(&db));
    t.startCountingWrites();
    // Connected after init, so the counts cover only the changes below. They are running totals:
    // over the three changes ids reach 1, 2, 3 and modes 1, 1, 2.
    QSignalSpy ids(&manager, &ThemeManager::themeIdChanged);
    QSignalSpy modes(&manager, &ThemeManager::themeModeChanged);

    QCoro::waitFor(manager.setThemeId(QStringLiteral("true_dark_red")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("true_dark_red"));
    EXPECT_EQ(manager.themeMode(), ThemeMode::dark);
    EXPECT_EQ(db.getSetting(QStringLiteral("appTheme")), QStringLiteral("true_dark_red"));
    EXPECT_EQ(db.getSetting(QStringLiteral("isDark")), QStringLiteral("true"));
    EXPECT_EQ(ids.count(), 1);
    EXPECT_EQ(modes.count(), 1);

    // Dark to true dark changes the id but not the mode.
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    EXPECT_EQ(ids.count(), 2);
    EXPECT_EQ(modes.count(), 1);

    QCoro::waitFor(manager.setThemeId(QStringLiteral("light")));
    EXPECT_EQ(db.getSetting(QStringLiteral("appTheme")), QStringLiteral("light"));
    EXPECT_EQ(db.getSetting(QStringLiteral("isDark")), QStringLiteral("false"));
    EXPECT_EQ(modes.count(), 2);

    // What was stored is what another window's engine starts with.
    AppDatabase otherWindowDb(QueryExecutor::forFile(t.home.root() + QStringLiteral("/quorvel.sqlite")));
    ThemeManager next;
    QCoro::waitFor(next.init(&otherWindowDb));
    EXPECT_EQ(next.themeId(), QStringLiteral("light"));
}

TEST(ThemeManager, InvalidOrUnchangedIdWritesNothing)
{
    ThemeDatabase t;
    AppDatabase &db = t.db;
    ThemeManager manager;
    QCoro::waitFor(manager.init(&db));
    t.startCountingWrites();
    QSignalSpy ids(&manager, &ThemeManager::themeIdChanged);

    // An unknown id is taken as light, which is already current here, so it counts as no change,
    // just like the second call.
    QCoro::waitFor(manager.setThemeId(QStringLiteral("sepia")));
    QCoro::waitFor(manager.setThemeId(QStringLiteral("light")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("light"));
    EXPECT_EQ(t.writes(), 0);
    EXPECT_EQ(ids.count(), 0);

    // From a dark theme an invalid id falls back to light, and that is stored.
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    QCoro::waitFor(manager.setThemeId(QString()));
    EXPECT_EQ(manager.themeId(), QStringLiteral("light"));
    EXPECT_EQ(db.getSetting(QStringLiteral("appTheme")), QStringLiteral("light"));
}

TEST(ThemeManager, WithoutDatabaseAppliesWithoutStoring)
{
    // init is not called, so the manager has no database and the new id and mode live in memory
    // only.
    ThemeManager manager;
    QCoro::waitFor(manager.setThemeId(QStringLiteral("dark")));
    EXPECT_EQ(manager.themeId(), QStringLiteral("dark"));
    EXPECT_EQ(manager.themeMode(), ThemeMode::dark);
}

// The parameters are references and must outlive the coroutine; they do, because the caller blocks
// in waitFor while its locals are alive.
QCoro::Task<> initCatching(ThemeManager &manager, AppDatabase &db, bool &threw)
{
    try {
        co_await manager.init(&db);
    } catch (const std::exception &) {
        threw = true;
    }
}

TEST(ThemeManager, DatabaseErrorsReachTheCaller)
{
    TempDocuments home;
    const QString path = home.root() + QStringLiteral("/quorvel.sqlite");
    {
        // 4096 bytes of x lack the SQLite header, so the file is not a database. Leaving the inner
        // block closes it, which flushes the bytes before the path is opened again.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    AppDatabase db(QueryExecutor::forFile(path));
    ThemeManager manager;
    // QCoro::waitFor cannot hand an exception on, so catch it in a coroutine.
    bool threw = false;
    QCoro::waitFor(initCatching(manager, db, threw));
    EXPECT_TRUE(threw);
    EXPECT_EQ(manager.themeId(), QStringLiteral("light"));
}

} // namespace
