// Settings that cannot be saved: the preferences file on a full or
// read-only settings folder.
#include "write_failures/failing_library.h"

#include "platform/preferences_store.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

#define REQUIRE_VOLUMES()                                                                                              \
    if (!FailingLibrary::available())                                                                                  \
    GTEST_SKIP() << "no volumes of the test's own: " << FailingLibrary::unavailableReason().toStdString()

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

class PreferenceWrites : public ::testing::TestWithParam<std::tuple<PreferenceWrite, DiskFailure>>
{
};

// A write that does not reach the file says why, and every store of the
// process (each window has one) goes on reading the value in force, which is
// what the file holds and what a restart reads; once the folder can be
// written again the next write is saved.
TEST_P(PreferenceWrites, AWriteThatFailsSaysWhyAndLeavesTheValueInForce)
{
    REQUIRE_VOLUMES();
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
TEST(PreferenceWritesWithoutRoomForTheFile, NoStoreOfTheProcessReadsTheLostValueAndTheNextWriteIsSaved)
{
    REQUIRE_VOLUMES();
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

} // namespace
