// Settings that cannot be saved: the preferences file on a full or
// read-only settings folder, and the settings the library file keeps
// (reader layout, theme) on a full or read-only documents folder or a
// damaged page. After each: the screen says so in plain words, its control
// shows the value in force, and a restart reads what the screen showed.
#include "write_failures/failing_library.h"

#include "core/database/app_database.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/settings/general_config_view.h"
#include "features/settings/ui_config_view.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "reader_stores/reader_settings_manager.h"
#include "services/ai_config_settings_link.h"
#include "services/general_settings_manager.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/wait_until.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

// Named, not anonymous: the program's sources may share a unity batch.
namespace settings_writes {

#define REQUIRE_SETTINGS_VOLUMES()                                                                                              \
    if (!FailingLibrary::available())                                                                                  \
    GTEST_SKIP() << "no volumes of the test's own: " << FailingLibrary::unavailableReason().toStdString()

const AppLocalizations &english()
{
    return AppLocalizations::english();
}

WriteFailure::Reason reasonOf(DiskFailure failure)
{
    switch (failure) {
    case DiskFailure::full:
        return WriteFailure::Reason::diskFull;
    case DiskFailure::notWritable:
        return WriteFailure::Reason::notWritable;
    case DiskFailure::damagedPage:
        return WriteFailure::Reason::damaged;
    }
    return WriteFailure::Reason::other;
}

// The sentence a settings screen shows for a failure of that kind on path.
QString settingNotice(DiskFailure failure, const QString &path)
{
    return WriteFailureNotice::text(english().saveFailedSetting(), WriteFailure{reasonOf(failure), path, {}},
                                    english());
}

// What the window of widget shows as its snack bar ("" for none).
QString shownNotice(QWidget *widget)
{
    CopyableSnackBar *bar = CopyableSnackBar::current(widget);
    return bar && bar->isVisible() ? bar->message() : QString();
}

// The preferences file as a program started now reads it. Stores of one
// process share what QSettings has cached of a file, by its path: the same
// file reached through a link of another name is read from the disk.
class RestartedPreferences
{
public:
    explicit RestartedPreferences(const QString &configFolder)
    {
        QFile::link(configFolder, _dir.filePath(QStringLiteral("config")));
    }
    std::unique_ptr<PreferencesStore> open() const
    {
        return std::make_unique<PreferencesStore>(_dir.filePath(QStringLiteral("config/preferences.ini")));
    }

private:
    QTemporaryDir _dir;
};

class FakeSettingsLink : public AIConfigSettingsLink
{
public:
    int syncs = 0;
    QString activeSettingsUserId() const override { return QStringLiteral("guest"); }
    QCoro::Task<> triggerSettingsSync() override
    {
        ++syncs;
        co_return;
    }
};

// --- the preferences store ---------------------------------------------------

struct PreferenceWrite
{
    const char *name;
    // Writes the value in force while the folder can be written.
    std::function<void(PreferencesStore &)> before;
    // The write that fails; answers what the store answered.
    std::function<bool(PreferencesStore &)> write;
    // Holds when store shows the value in force (that of before()).
    std::function<bool(PreferencesStore &)> inForce;
};

const QString kKey = QStringLiteral("setting__owner__guest");

const PreferenceWrite kPreferenceWrites[] = {
    {"Bool", [](PreferencesStore &s) { s.setBool(kKey, false); }, [](PreferencesStore &s) { return s.setBool(kKey, true); },
     [](PreferencesStore &s) { return s.getBool(kKey) == false; }},
    {"String", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("ask")); },
     [](PreferencesStore &s) { return s.setString(kKey, QStringLiteral("never")); },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("ask"); }},
    {"Double", [](PreferencesStore &s) { s.setDouble(kKey, 1.5); }, [](PreferencesStore &s) { return s.setDouble(kKey, 2.5); },
     [](PreferencesStore &s) { return s.getDouble(kKey) == 1.5; }},
    {"Int", [](PreferencesStore &s) { s.setInt(kKey, 4000); }, [](PreferencesStore &s) { return s.setInt(kKey, 8000); },
     [](PreferencesStore &s) { return s.getInt(kKey) == 4000; }},
    {"StringList", [](PreferencesStore &s) { s.setStringList(kKey, {QStringLiteral("a")}); },
     [](PreferencesStore &s) { return s.setStringList(kKey, {QStringLiteral("a"), QStringLiteral("b")}); },
     [](PreferencesStore &s) { return s.getStringList(kKey) == QStringList{QStringLiteral("a")}; }},
    // A key the file does not hold: absent it stays.
    {"NewKey", [](PreferencesStore &) {}, [](PreferencesStore &s) { return s.setString(kKey, QStringLiteral("x")); },
     [](PreferencesStore &s) { return !s.contains(kKey); }},
    {"Remove", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("kept")); },
     [](PreferencesStore &s) { return s.remove(kKey); },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("kept"); }},
    {"UpdateString", [](PreferencesStore &s) { s.setString(kKey, QStringLiteral("[a")); },
     [](PreferencesStore &s) {
         return s.updateString(kKey, [](const std::optional<QString> &current) {
             return std::optional<QString>(current.value_or(QString()) + QStringLiteral("b"));
         });
     },
     [](PreferencesStore &s) { return s.getString(kKey) == QStringLiteral("[a"); }},
};

void PrintTo(const PreferenceWrite &row, std::ostream *os)
{
    *os << row.name;
}

class PreferenceWrites : public ::testing::TestWithParam<std::tuple<PreferenceWrite, DiskFailure>>
{
};

// A write that does not reach the file says why, and every store of the
// process (each window has one) goes on reading the value in force, which is
// what the file holds and what a restart reads; once the folder can be
// written again the next write is saved.
TEST_P(PreferenceWrites, AWriteThatFailsSaysWhyAndLeavesTheValueInForce)
{
    REQUIRE_SETTINGS_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    PreferencesStore window;
    PreferencesStore otherWindow;
    const RestartedPreferences restart(library.configFolder());
    window.setString(QStringLiteral("earlier"), QStringLiteral("kept"));
    row.before(window);
    ASSERT_TRUE(row.inForce(window));

    library.failSettings(failure);
    QSignalSpy changed(&window, &PreferencesStore::changed);
    QSignalSpy failed(&window, &PreferencesStore::writeFailed);
    EXPECT_FALSE(row.write(window));
    ASSERT_EQ(failed.count(), 1);
    ASSERT_TRUE(window.lastWriteFailure().has_value());
    EXPECT_EQ(window.lastWriteFailure()->reason, reasonOf(failure)) << window.lastWriteFailure()->detail.toStdString();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(row.inForce(window));
    EXPECT_TRUE(row.inForce(otherWindow));
    EXPECT_TRUE(row.inForce(*restart.open()));

    library.healSettings();
    EXPECT_TRUE(row.write(window));
    EXPECT_FALSE(window.lastWriteFailure().has_value());
    const auto restarted = restart.open();
    EXPECT_FALSE(row.inForce(*restarted));
    EXPECT_EQ(restarted->getString(QStringLiteral("earlier")), QStringLiteral("kept"));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PreferenceWrites,
                         ::testing::Combine(::testing::ValuesIn(kPreferenceWrites),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

// A disk with room for the lock files but not for the file itself: the
// lock is had and QSettings fails to write. QSettings keeps the value it
// could not write in the cache every store of the process reads (and would
// write it with the next write that works), and keeps its error for good.
TEST(PreferenceWriteWithoutRoomForTheFile, NoStoreOfTheProcessReadsTheLostValueAndTheNextWriteIsSaved)
{
    REQUIRE_SETTINGS_VOLUMES();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PreferencesStore window;
    PreferencesStore otherWindow;
    // A file of several pages, so that rewriting it needs more than is left.
    for (int i = 0; i < 40; ++i)
        window.setString(QStringLiteral("filler-%1").arg(i), QString(500, QLatin1Char('x')));
    window.setString(kKey, QStringLiteral("ask"));
    const QString spare = library.configFolder() + QStringLiteral("/spare");
    {
        QFile file(spare);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 's'));
    }
    library.failSettings(DiskFailure::full);
    // Two pages free: the two lock files fit, a new copy of the file does not.
    QFile::remove(spare);

    QSignalSpy changed(&window, &PreferencesStore::changed);
    EXPECT_FALSE(window.setString(kKey, QStringLiteral("never")));
    ASSERT_TRUE(window.lastWriteFailure().has_value());
    EXPECT_EQ(window.lastWriteFailure()->reason, WriteFailure::Reason::diskFull);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(window.getString(kKey), QStringLiteral("ask"));
    EXPECT_EQ(otherWindow.getString(kKey), QStringLiteral("ask"));
    EXPECT_EQ(PreferencesStore(window.filePath()).getString(kKey), QStringLiteral("ask"));

    library.healSettings();
    // Another write of the process that works does not carry the lost value
    // to the file.
    EXPECT_TRUE(otherWindow.setString(QStringLiteral("other"), QStringLiteral("1")));
    EXPECT_EQ(restart.open()->getString(kKey), QStringLiteral("ask"));
    // The store that failed is not held by its old error.
    EXPECT_TRUE(window.setString(kKey, QStringLiteral("always")));
    EXPECT_FALSE(window.lastWriteFailure().has_value());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(restart.open()->getString(kKey), QStringLiteral("always"));
}

// --- settings screens over the preferences file ------------------------------

// The window's settings services over the preferences file, as a restart
// makes them too.
struct PreferenceServices
{
    explicit PreferenceServices(PreferencesStore &store)
        : store(store)
    {
        QCoro::waitFor(general.load());
        QCoro::waitFor(ui.load());
    }
    PreferencesStore &store;
    FakeSettingsLink link;
    GeneralSettingsManager general{store, link};
    UISettingsManager ui{store, link};
};

struct PreferenceScreenRow
{
    const char *name;
    // The screen, over the services.
    std::function<std::unique_ptr<QWidget>(PreferenceServices &)> open;
    // The user's change on the screen.
    std::function<void(QWidget &)> change;
    // What the screen's control shows, and what services hold.
    std::function<QString(QWidget &)> shown;
    std::function<QString(PreferenceServices &)> held;
};

SettingsDependencies dependencies(PreferenceServices &services)
{
    SettingsDependencies deps;
    deps.general = &services.general;
    deps.ui = &services.ui;
    deps.appInfo = [] { return std::optional<AppVersionInfo>(); };
    return deps;
}

QComboBox *combo(QWidget &screen, const char *name)
{
    return screen.findChild<QComboBox *>(QString::fromLatin1(name));
}

// Picks the entry holding data as a user does: the box's activated().
void choose(QComboBox *box, const QString &data)
{
    const int index = box->findData(data);
    ASSERT_GE(index, 0) << data.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

const PreferenceScreenRow kPreferenceSettingScreens[] = {
    {"GeneralMobiImport",
     [](PreferenceServices &s) -> std::unique_ptr<QWidget> { return std::make_unique<GeneralConfigView>(dependencies(s), false); },
     [](QWidget &w) { choose(combo(w, "mobiConversionChoice"), QStringLiteral("never")); },
     [](QWidget &w) { return combo(w, "mobiConversionChoice")->currentData().toString(); },
     [](PreferenceServices &s) { return mobiConversionChoiceName(s.general.mobiConversionChoice()); }},
    {"GeneralAutoCloudSync",
     [](PreferenceServices &s) -> std::unique_ptr<QWidget> { return std::make_unique<GeneralConfigView>(dependencies(s), false); },
     [](QWidget &w) { QTest::mouseClick(w.findChild<QCheckBox *>(QStringLiteral("autoCloudSyncSwitch")), Qt::LeftButton); },
     [](QWidget &w) {
         return QVariant(w.findChild<QCheckBox *>(QStringLiteral("autoCloudSyncSwitch"))->isChecked()).toString();
     },
     [](PreferenceServices &s) { return QVariant(s.general.autoCloudSync()).toString(); }},
    {"InterfaceLanguage",
     [](PreferenceServices &s) -> std::unique_ptr<QWidget> { return std::make_unique<UIConfigView>(dependencies(s), false); },
     [](QWidget &w) { choose(combo(w, "uiLanguage"), QStringLiteral("ja")); },
     [](QWidget &w) { return combo(w, "uiLanguage")->currentData().toString(); },
     [](PreferenceServices &s) { return s.ui.languageCode(); }},
};

void PrintTo(const PreferenceScreenRow &row, std::ostream *os)
{
    *os << row.name;
}

class PreferenceSettingScreens : public ::testing::TestWithParam<std::tuple<PreferenceScreenRow, DiskFailure>>
{
};

TEST_P(PreferenceSettingScreens, TheScreenSaysSoAndShowsTheValueInForceWhichARestartReads)
{
    REQUIRE_SETTINGS_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    const RestartedPreferences restart(library.configFolder());
    PreferencesStore store;
    PreferenceServices services(store);
    std::unique_ptr<QWidget> screen = row.open(services);
    screen->resize(800, 600);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    const QString inForce = row.shown(*screen);

    library.failSettings(failure);
    row.change(*screen);
    ASSERT_TRUE(waitFor([&] { return !shownNotice(screen.get()).isEmpty(); }));
    EXPECT_EQ(shownNotice(screen.get()).toStdString(), settingNotice(failure, store.filePath()).toStdString());
    EXPECT_EQ(row.shown(*screen).toStdString(), inForce.toStdString());
    EXPECT_EQ(row.held(services).toStdString(), inForce.toStdString());
    EXPECT_EQ(services.link.syncs, 0);

    library.healSettings();
    {
        const auto restarted = restart.open();
        PreferenceServices afterRestart(*restarted);
        EXPECT_EQ(row.held(afterRestart), inForce);
    }

    // Once the folder can be written, the same change is saved.
    CopyableSnackBar::current(screen.get())->dismiss();
    row.change(*screen);
    EXPECT_NE(row.shown(*screen), inForce);
    EXPECT_EQ(row.held(services), row.shown(*screen));
    const auto restarted = restart.open();
    PreferenceServices afterSave(*restarted);
    EXPECT_EQ(row.held(afterSave), row.shown(*screen));
}

INSTANTIATE_TEST_SUITE_P(SettingsFolder, PreferenceSettingScreens,
                         ::testing::Combine(::testing::ValuesIn(kPreferenceSettingScreens),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

// --- settings the library file keeps ------------------------------------------

const QString kBook = QStringLiteral("b1");

// A window's reader settings and theme over the library file, as a restart
// makes them too.
struct LibraryServices
{
    explicit LibraryServices(const QString &path)
        : db(QueryExecutor::forFile(path))
    {
        QCoro::waitFor(settings.init(&db));
        QCoro::waitFor(settings.loadBook(kBook));
        QCoro::waitFor(themes.init(&db));
    }
    AppDatabase db;
    ReaderSettingsManager settings;
    ThemeManager themes;
};

struct LibraryScreenRow
{
    const char *name;
    std::function<std::unique_ptr<QWidget>(LibraryServices &)> open;
    std::function<void(QWidget &)> change;
    std::function<QString(QWidget &)> shown;
    std::function<QString(LibraryServices &)> held;
};

std::unique_ptr<QWidget> layoutSheet(LibraryServices &s)
{
    auto host = std::make_unique<QWidget>();
    auto *sheet = new ReaderSettingsSheet(s.settings, s.themes, QStringLiteral("ReaderSettingsSheet"), false, host.get());
    sheet->setGeometry(16, 16, 608, sheet->sizeHint().height());
    return host;
}

template <typename T>
T *named(QWidget &screen, const char *name)
{
    T *child = screen.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

const LibraryScreenRow kLibrarySettingScreens[] = {
    {"LayoutFontSize", layoutSheet,
     [](QWidget &w) {
         QSlider *slider = named<QSlider>(w, "ReaderSettingsFontSizeSlider");
         slider->setValue(slider->value() + 4);
     },
     [](QWidget &w) { return named<QLabel>(w, "ReaderSettingsFontSizeValue")->text(); },
     [](LibraryServices &s) { return QString::number(s.settings.fontSize(), 'f', 1); }},
    {"LayoutPreset", layoutSheet,
     [](QWidget &w) { QTest::mouseClick(named<QPushButton>(w, "ReaderSettingsPresetLarge"), Qt::LeftButton); },
     [](QWidget &w) {
         return named<QLabel>(w, "ReaderSettingsFontSizeValue")->text() + QLatin1Char('/')
                + named<QLabel>(w, "ReaderSettingsLineSpacingValue")->text();
     },
     [](LibraryServices &s) {
         return QString::number(s.settings.fontSize(), 'f', 1) + QLatin1Char('/')
                + QString::number(s.settings.lineSpacing(), 'f', 1);
     }},
    {"LayoutAlignment", layoutSheet,
     [](QWidget &w) { choose(named<QComboBox>(w, "ReaderSettingsAlignment"), QStringLiteral("justify")); },
     [](QWidget &w) { return named<QComboBox>(w, "ReaderSettingsAlignment")->currentData().toString(); },
     [](LibraryServices &s) { return s.settings.textAlign(); }},
    {"LayoutPagination", layoutSheet,
     [](QWidget &w) { QTest::mouseClick(named<QCheckBox>(w, "ReaderSettingsPagination"), Qt::LeftButton); },
     [](QWidget &w) { return QVariant(named<QCheckBox>(w, "ReaderSettingsPagination")->isChecked()).toString(); },
     [](LibraryServices &s) { return QVariant(s.settings.horizontalPaginationEnabled()).toString(); }},
    {"LayoutWritingMode", layoutSheet,
     [](QWidget &w) {
         QTest::mouseClick(named<QPushButton>(w, "ReaderSettingsWritingMode_vertical-rl"), Qt::LeftButton);
     },
     [](QWidget &w) {
         return QVariant(named<QPushButton>(w, "ReaderSettingsWritingMode_vertical-rl")->isChecked()).toString();
     },
     [](LibraryServices &s) { return QVariant(s.settings.writingMode() == QStringLiteral("vertical-rl")).toString(); }},
    {"LayoutTheme", layoutSheet,
     [](QWidget &w) { choose(named<QComboBox>(w, "ReaderSettingsTheme"), QStringLiteral("dark")); },
     [](QWidget &w) { return named<QComboBox>(w, "ReaderSettingsTheme")->currentData().toString(); },
     [](LibraryServices &s) { return s.themes.themeId(); }},
    {"InterfaceTheme",
     [](LibraryServices &s) -> std::unique_ptr<QWidget> {
         SettingsDependencies deps;
         deps.themes = &s.themes;
         return std::make_unique<UIConfigView>(deps, false);
     },
     [](QWidget &w) { choose(combo(w, "uiTheme"), QStringLiteral("true_dark_red")); },
     [](QWidget &w) { return combo(w, "uiTheme")->currentData().toString(); },
     [](LibraryServices &s) { return s.themes.themeId(); }},
};

void PrintTo(const LibraryScreenRow &row, std::ostream *os)
{
    *os << row.name;
}

class LibrarySettingScreens : public ::testing::TestWithParam<std::tuple<LibraryScreenRow, DiskFailure>>
{
};

// A full disk and a damaged page meet a window that is open; a documents
// folder that cannot be written is met at start, where the library file
// opens as a read-only copy.
TEST_P(LibrarySettingScreens, TheScreenSaysSoAndShowsTheValueInForceWhichARestartReads)
{
    REQUIRE_SETTINGS_VOLUMES();
    const auto &[row, failure] = GetParam();
    FailingLibrary library;
    // The book opened once before, so its rows are there.
    LibraryServices(library.databasePath());
    if (failure == DiskFailure::notWritable)
        library.fail(failure);
    auto services = std::make_unique<LibraryServices>(library.databasePath());
    std::unique_ptr<QWidget> screen = row.open(*services);
    screen->resize(800, 700);
    screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    const QString inForce = row.shown(*screen);
    const int rows = library.count(QStringLiteral("setting_entries"));
    if (failure != DiskFailure::notWritable)
        library.fail(failure, QStringLiteral("setting_entries"));
    const QString integrityBefore = library.integrity();

    row.change(*screen);
    ASSERT_TRUE(waitFor([&] { return !shownNotice(screen.get()).isEmpty(); }));
    EXPECT_EQ(shownNotice(screen.get()).toStdString(), settingNotice(failure, library.databasePath()).toStdString());
    EXPECT_EQ(row.shown(*screen).toStdString(), inForce.toStdString());
    EXPECT_EQ(row.held(*services).toStdString(), inForce.toStdString());

    if (failure == DiskFailure::damagedPage) {
        // Nothing else gets worse.
        EXPECT_EQ(library.integrity(), integrityBefore);
        return;
    }
    screen.reset();
    services.reset();
    library.heal();
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(library.count(QStringLiteral("setting_entries")), rows);
    LibraryServices restarted(library.databasePath());
    EXPECT_EQ(row.held(restarted).toStdString(), inForce.toStdString());
}

INSTANTIATE_TEST_SUITE_P(DocumentsFolder, LibrarySettingScreens,
                         ::testing::Combine(::testing::ValuesIn(kLibrarySettingScreens),
                                            ::testing::Values(DiskFailure::full, DiskFailure::notWritable,
                                                              DiskFailure::damagedPage)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name)
                                    + diskFailureName(std::get<1>(info.param));
                         });

} // namespace settings_writes
