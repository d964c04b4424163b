/*
 * Checks a typed key-value store kept in an ini file, each test working below its own temporary
 * documents folder. Values go in through one store object and are often read through another on
 * the same path, which shows that the stored state counts and not the memory of a single object.
 * Signal spies count notifications: changed for the store's own writes, changedElsewhere for
 * writes made by another store sharing the same WindowSharedState. The update tests pass a
 * function that receives the current value and returns the next one, or nothing to remove the key.
 */
#include "platform/preferences_store.h"
#include "platform/window_shared_state.h"
#include "support/temp_documents.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class PreferencesStoreTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    QString path() const { return docs.root() + QStringLiteral("/prefs.ini"); }
};

TEST_F(PreferencesStoreTest, RoundTripsEveryTypeThroughTheFile)
{
    {
        PreferencesStore store(path());
        store.setBool(QStringLiteral("flag"), true);
        // This is 2^53 + 1, which a double cannot hold: a detour through double would come back as
        // 9007199254740992.
        store.setInt(QStringLiteral("count"), 9007199254740993LL);
        // The sum is not exactly 0.3 but about 0.30000000000000004. The exact comparison below
        // fails if the file keeps fewer than 17 significant digits.
        store.setDouble(QStringLiteral("ratio"), 0.1 + 0.2);
        // Quotes, comma, equals sign and semicolon all have a meaning in ini syntax, so they must
        // be escaped on writing to come back unchanged.
        store.setString(QStringLiteral("name__owner__guest"), QStringLiteral("草枕, \"quoted\" = x; y"));
        store.setString(QStringLiteral("empty"), QString());
        store.setStringList(QStringLiteral("list"), {QStringLiteral("a"), QString(), QStringLiteral("日本")});
        // An empty list is still a stored value. Read back, it must be an empty list and not
        // std::nullopt, which would compare unequal to QStringList().
        store.setStringList(QStringLiteral("nolist"), {});
        store.setString(QStringLiteral("group/key"), QStringLiteral("slash"));
    }
    // The writing store is already destroyed here, so nothing held in that object can answer the
    // getters.
    PreferencesStore reopened(path());
    EXPECT_EQ(reopened.getBool(QStringLiteral("flag")), true);
    EXPECT_EQ(reopened.getInt(QStringLiteral("count")), 9007199254740993LL);
    EXPECT_EQ(reopened.getDouble(QStringLiteral("ratio")), 0.1 + 0.2);
    EXPECT_EQ(reopened.getString(QStringLiteral("name__owner__guest")), QStringLiteral("草枕, \"quoted\" = x; y"));
    EXPECT_EQ(reopened.getString(QStringLiteral("empty")), QString());
    EXPECT_EQ(reopened.getStringList(QStringLiteral("list")),
              QStringList({QStringLiteral("a"), QString(), QStringLiteral("日本")}));
    EXPECT_EQ(reopened.getStringList(QStringLiteral("nolist")), QStringList());
    EXPECT_EQ(reopened.getString(QStringLiteral("group/key")), QStringLiteral("slash"));
}

TEST_F(PreferencesStoreTest, GetterOfAnotherTypeAnswersNothing)
{
    PreferencesStore store(path());
    store.setString(QStringLiteral("k"), QStringLiteral("5"));
    store.setInt(QStringLiteral("n"), 5);
    // The text "5" is not parsed into a number: the getter has to match the type the value was
    // written with.
    EXPECT_EQ(store.getInt(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(store.getBool(QStringLiteral("k")), std::nullopt);
    EXPECT_EQ(store.getString(QStringLiteral("n")), std::nullopt);
    // Not even int to double is converted, although 5 would fit without loss.
    EXPECT_EQ(store.getDouble(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(store.getStringList(QStringLiteral("n")), std::nullopt);
    EXPECT_EQ(store.getString(QStringLiteral("missing")), std::nullopt);
    EXPECT_TRUE(store.contains(QStringLiteral("k")));
}

TEST_F(PreferencesStoreTest, RemoveAndChangeSignals)
{
    PreferencesStore store(path());
    QSignalSpy spy(&store, &PreferencesStore::changed);
    store.setInt(QStringLiteral("n"), 1);
    store.setInt(QStringLiteral("n"), 1); // same value: no signal
    store.remove(QStringLiteral("n"));
    store.remove(QStringLiteral("n")); // absent: no signal
    // The count goes to 1 with the first setInt, stays there for the repeated value, goes to 2
    // with the first remove and stays there for the second.
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(store.contains(QStringLiteral("n")));
}

TEST_F(PreferencesStoreTest, StoresOfTwoWindowsSeeEachOtherAndReloadReadsTheDisk)
{
    PreferencesStore first(path());
    PreferencesStore second(path());
    first.setString(QStringLiteral("shared"), QStringLiteral("one"));
    // A write through one store shows in the other without a call to reload().
    EXPECT_EQ(second.getString(QStringLiteral("shared")), QStringLiteral("one"));

    // Another process rewrites the file. QSettings notices a change by the
    // file's size and modification time, and both writes can fall within
    // one millisecond here: the new text has another length.
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The "s:" in front of the value belongs to the stored format and marks a string; the getter
    // returns only "second". This text has to follow any change to that format.
    file.write("[General]\nshared=s:second\n");
    // Closing flushes the buffered text to disk, which has to happen before reload() reads it.
    file.close();
    second.reload();
    EXPECT_EQ(second.getString(QStringLiteral("shared")), QStringLiteral("second"));
}

TEST_F(PreferencesStoreTest, DefaultFileLivesInTheConfigFolder)
{
    PreferencesStore store;
    EXPECT_TRUE(store.filePath().startsWith(docs.root())) << store.filePath().toStdString();
    EXPECT_TRUE(store.filePath().endsWith(QStringLiteral("quorvel/preferences.ini")));
}

// Two windows of a process, each with its own store on the one file.
TEST_F(PreferencesStoreTest, AWriteOfAnotherWindowOfTheProcessIsHeardThereOnly)
{
    // Declared before the stores, so it is destroyed after them: they are handed a plain pointer
    // to it.
    WindowSharedState process;
    PreferencesStore library(path());
    PreferencesStore reader(path());
    PreferencesStore otherFile(docs.root() + QStringLiteral("/other.ini"));
    library.shareWith(&process);
    reader.shareWith(&process);
    otherFile.shareWith(&process);
    QSignalSpy libraryHears(&library, &PreferencesStore::changedElsewhere);
    QSignalSpy readerHears(&reader, &PreferencesStore::changedElsewhere);
    QSignalSpy otherHears(&otherFile, &PreferencesStore::changedElsewhere);

    // Of these three calls only the first changes anything. The removed key does not exist and the
    // last write repeats the stored value, so the other window should hear one change.
    reader.setString(QStringLiteral("theme"), QStringLiteral("dark"));
    reader.remove(QStringLiteral("gone"));
    reader.setString(QStringLiteral("theme"), QStringLiteral("dark"));
    // QSignalSpy::wait succeeds only for a signal that arrives while it waits, so this also
    // requires the notice to come through the event loop and not during setString.
    ASSERT_TRUE(libraryHears.wait(5000));
    EXPECT_EQ(libraryHears.count(), 1);
    EXPECT_EQ(libraryHears.first().first().toString(), QStringLiteral("theme"));
    EXPECT_EQ(library.getString(QStringLiteral("theme")), QStringLiteral("dark"));
    EXPECT_EQ(readerHears.count(), 0);
    EXPECT_EQ(otherHears.count(), 0);
}

TEST_F(PreferencesStoreTest, UpdateStringChangesTheValueAsStoredNow)
{
    PreferencesStore store(path());
    PreferencesStore other(path());
    // Builds an updater that appends to the current text, or to "[" when there is none. The tail
    // is captured by value because the returned lambda outlives this call.
    const auto append = [](const QString &tail) {
        return [tail](const std::optional<QString> &current) {
            return std::optional<QString>(current.value_or(QStringLiteral("[")) + tail);
        };
    };
    EXPECT_TRUE(store.updateString(QStringLiteral("list"), append(QStringLiteral("a"))));
    EXPECT_TRUE(other.updateString(QStringLiteral("list"), append(QStringLiteral("b"))));
    EXPECT_TRUE(store.updateString(QStringLiteral("list"), append(QStringLiteral("c"))));
    // The three updates give "[a", "[ab" and "[abc". Had the first store used its own older value
    // for the last update, "b" would be missing.
    EXPECT_EQ(PreferencesStore(path()).getString(QStringLiteral("list")), QStringLiteral("[abc"));

    QSignalSpy changed(&store, &PreferencesStore::changed);
    // An updater that returns nothing removes the key, and that counts as one change.
    EXPECT_TRUE(store.updateString(QStringLiteral("list"), [](const std::optional<QString> &) {
        return std::optional<QString>();
    }));
    EXPECT_FALSE(other.contains(QStringLiteral("list")));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PreferencesStoreTest, UpdateStringListMergesIntoTheListAsStoredNow)
{
    PreferencesStore store(path());
    PreferencesStore other(path());
    // Builds an updater that adds an item only when the list lacks it, so running it again returns
    // the list unchanged.
    const auto add = [](const QString &item) {
        return [item](const std::optional<QStringList> &current) {
            QStringList next = current.value_or(QStringList());
            if (!next.contains(item))
                next << item;
            return std::optional<QStringList>(next);
        };
    };
    EXPECT_TRUE(store.updateStringList(QStringLiteral("langs"), add(QStringLiteral("ja"))));
    EXPECT_TRUE(other.updateStringList(QStringLiteral("langs"), add(QStringLiteral("en"))));
    EXPECT_TRUE(store.updateStringList(QStringLiteral("langs"), add(QStringLiteral("ja"))));
    EXPECT_EQ(PreferencesStore(path()).getStringList(QStringLiteral("langs")),
              (QStringList{QStringLiteral("ja"), QStringLiteral("en")}));

    // A value of another type reads as absent and is replaced.
    store.setString(QStringLiteral("mixed"), QStringLiteral("not a list"));
    // The updater is handed no value here, starts from an empty list and leaves just "ko"; the old
    // text is not carried over.
    EXPECT_TRUE(store.updateStringList(QStringLiteral("mixed"), add(QStringLiteral("ko"))));
    EXPECT_EQ(other.getStringList(QStringLiteral("mixed")), QStringList{QStringLiteral("ko")});

    QSignalSpy changed(&store, &PreferencesStore::changed);
    // The result is true although nothing was written: it does not tell whether the value changed.
    EXPECT_TRUE(store.updateStringList(QStringLiteral("langs"), add(QStringLiteral("en"))));
    EXPECT_EQ(changed.count(), 0) << "an unchanged list is not written";
    EXPECT_TRUE(store.updateStringList(QStringLiteral("langs"), [](const std::optional<QStringList> &) {
        return std::optional<QStringList>();
    }));
    EXPECT_FALSE(other.contains(QStringLiteral("langs")));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PreferencesStoreTest, AFileStampedAheadOfTheClockDoesNotHoldTheWriter)
{
    // A file copied from a machine whose clock ran ahead, or a clock set back.
    PreferencesStore(path()).setString(QStringLiteral("first"), QStringLiteral("1"));
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // setFileTime works only on an open file, so the stamp is set before close().
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addYears(1), QFileDevice::FileModificationTime));
    file.close();

    PreferencesStore store(path());
    // The three ways to write, a plain set, an update and a remove, each have to get through with
    // the future stamp in place.
    store.setString(QStringLiteral("second"), QStringLiteral("2"));
    EXPECT_TRUE(store.updateString(QStringLiteral("third"), [](const std::optional<QString> &) {
        return std::optional<QString>(QStringLiteral("3"));
    }));
    store.remove(QStringLiteral("first"));

    PreferencesStore reread(path());
    EXPECT_EQ(reread.getString(QStringLiteral("second")), QStringLiteral("2"));
    EXPECT_EQ(reread.getString(QStringLiteral("third")), QStringLiteral("3"));
    EXPECT_FALSE(reread.contains(QStringLiteral("first")));
}

} // namespace
