/*
 * Checks how a dictionary manager gets the Japanese tokenizer ready from a folder of dictionary
 * files and a native library reached through a bridge. The tests fill temporary folders with links
 * to the system's MeCab dictionary, give folder and bridge to a manager, start its tasks and
 * compare outcomes, state and log. The bridge has to be initialised before a manager uses it,
 * which the fixture does; without the system dictionary or the library the tests are skipped. Some
 * tests keep a first call suspended to see what a second one gets.
 */
#include "language/dictionary/dictionary_manager.h"
#include "native_bridge/native_bridge.h"

#include "support/log_collector.h"
#include "support/task_outcome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Only read through links; the tests create and delete files in their own temporary folders.
const QString kSystemFolder = DictionaryManager::defaultJapaneseTokenizerFolder();

// A dictionary folder of links to the system's files, all but `leaveOut`.
void linkDictionary(const QString &folder, const QString &leaveOut = QString())
{
    for (const QString &name : DictionaryManager::japaneseTokenizerFiles()) {
        if (name == leaveOut)
            continue;
        const QString target = QDir(folder).filePath(name);
        // Files already there are passed over, so a second call without leaveOut adds just the one
        // that was left out.
        if (!QFileInfo::exists(target)) {
            // A failed ASSERT leaves only this helper; the calling test goes on.
            ASSERT_TRUE(QFile::link(QDir(kSystemFolder).filePath(name), target)) << target.toStdString();
        }
    }
}

class JapaneseTokenizerDictionaryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running at all.
        if (!QFileInfo::exists(QDir(kSystemFolder).filePath(QStringLiteral("sys.dic"))))
            GTEST_SKIP() << "no MeCab dictionary (apt-get install mecab-ipadic-utf8)";
        // The path must be set before init(), which loads the library from it.
        bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        awaitOutcome(bridge.init());
        if (!bridge.isAvailable())
            GTEST_SKIP() << bridge.loadError().toStdString();
    }

    // A failed preparation is an ordinary false, so an error from the task counts as a test
    // failure of its own. A missing value is read as false.
    bool ensure(DictionaryManager &manager)
    {
        const TaskOutcome<bool> outcome = awaitOutcome(manager.ensureJapaneseTokenizerInitialized());
        EXPECT_FALSE(outcome.error);
        return outcome.value.value_or(false);
    }
    bool installed(DictionaryManager &manager)
    {
        return awaitOutcome(manager.isJapaneseTokenizerInstalled()).value.value_or(false);
    }

    QTemporaryDir dir;
    // Managers get a pointer to it; being locals of the tests, they are gone before it is
    // destroyed.
    NativeBridge bridge;
};

} // namespace

TEST_F(JapaneseTokenizerDictionaryTest, AnIncompleteFolderFailsUntilItIsComplete)
{
    // Each required file is left out once, with a new folder and a new manager each time.
    for (const QString &missing : DictionaryManager::japaneseTokenizerFiles()) {
        SCOPED_TRACE(missing.toStdString());
        QTemporaryDir folder;
        linkDictionary(folder.path(), missing);
        DictionaryManager manager(QString(), nullptr, &bridge, folder.path());
        EXPECT_FALSE(installed(manager));
        {
            // The scope ends before the retry, so the collector sees only the failed attempt.
            LogCollector log;
            EXPECT_FALSE(ensure(manager));
            // The two-argument arg() fills both places in one pass, so a % in the folder's path is
            // not taken for a place marker.
            EXPECT_TRUE(log.contains(QStringLiteral("Error initializing Japanese tokenizer: the Japanese tokenizer "
                                                    "dictionary %1 lacks %2")
                                         .arg(folder.path(), missing)))
                << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        EXPECT_FALSE(manager.japaneseTokenizerInitialized());

        // A later call tries again.
        linkDictionary(folder.path());
        EXPECT_TRUE(installed(manager));
        EXPECT_TRUE(ensure(manager));
        EXPECT_TRUE(manager.japaneseTokenizerInitialized());
    }
}

TEST_F(JapaneseTokenizerDictionaryTest, ASecondCallWhileTheFirstRunsAnswersFalseAtOnce)
{
    linkDictionary(dir.path());
    DictionaryManager manager(QString(), nullptr, &bridge, dir.path());
    // The task writes here through the pointer, so the outcome is declared before the task and
    // outlives it.
    TaskOutcome<bool> first;
    QCoro::Task<> running = task_outcome_detail::capture(manager.ensureJapaneseTokenizerInitialized(), &first);
    EXPECT_FALSE(first.value); // waiting for the native library

    TaskOutcome<bool> second;
    QCoro::Task<> immediate = task_outcome_detail::capture(manager.ensureJapaneseTokenizerInitialized(), &second);
    ASSERT_TRUE(second.value); // answered without waiting
    // This false says only that another call is at work, not that the preparation failed: the
    // first call still ends with true.
    EXPECT_FALSE(*second.value);

    QCoro::waitFor(running);
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(*first.value);
}

// Waiting instead: the running call's outcome, whichever it is.
TEST_F(JapaneseTokenizerDictionaryTest, AWaitingCallTakesTheOutcomeOfTheRunningOne)
{
    struct Case
    {
        const char *name;
        bool damaged; // every file present but empty: the library refuses it
        bool ready;
    };
    for (const Case &c : {Case{"a sound dictionary", false, true}, Case{"a damaged dictionary", true, false}}) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        if (c.damaged) {
            // Real empty files in a new folder, not links: opening a link for writing would
            // truncate the system's own dictionary.
            for (const QString &name : DictionaryManager::japaneseTokenizerFiles()) {
                QFile file(QDir(folder.path()).filePath(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        } else {
            linkDictionary(folder.path());
        }
        DictionaryManager manager(QString(), nullptr, &bridge, folder.path());
        TaskOutcome<bool> first;
        QCoro::Task<> running = task_outcome_detail::capture(manager.ensureJapaneseTokenizerInitialized(), &first);
        // Without a pending first call, the waiting call below would have nothing to wait for.
        ASSERT_FALSE(first.value);
        const TaskOutcome<bool> waited = awaitOutcome(manager.waitForJapaneseTokenizer());
        ASSERT_TRUE(waited.value);
        EXPECT_EQ(*waited.value, c.ready);
        // The waiting call may be resumed before the first one has stored its value, so the first
        // is run to its end before it is read.
        QCoro::waitFor(running);
        EXPECT_EQ(first.value, std::optional<bool>(c.ready));
        EXPECT_EQ(manager.japaneseTokenizerInitialized(), c.ready);
        // With nothing running it prepares the tokenizer itself.
        EXPECT_EQ(awaitOutcome(manager.waitForJapaneseTokenizer()).value, std::optional<bool>(c.ready));
    }
}

TEST_F(JapaneseTokenizerDictionaryTest, AfterSuccessTheDiskIsNotConsulted)
{
    linkDictionary(dir.path());
    DictionaryManager manager(QString(), nullptr, &bridge, dir.path());
    ASSERT_TRUE(ensure(manager));
    // Removes the links but not the files they point to.
    ASSERT_TRUE(dir.remove());
    LogCollector log;
    EXPECT_TRUE(ensure(manager));
    // No message at all: the second call neither fails nor repeats the work.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(JapaneseTokenizerDictionaryTest, NotInstalledWithoutTheLibrary)
{
    linkDictionary(dir.path());
    // The folder is complete, so only the library can be the reason for the refusals below.
    NativeBridge missing;
    missing.setLibraryPath(QStringLiteral("/nonexistent/libquorvel_native.so"));
    awaitOutcome(missing.init());
    DictionaryManager manager(QString(), nullptr, &missing, dir.path());
    EXPECT_FALSE(installed(manager));
    LogCollector log;
    EXPECT_FALSE(ensure(manager));
    EXPECT_TRUE(log.contains(QStringLiteral("Error initializing Japanese tokenizer: ")));

    // The same folder counts as installed once the bridge works.
    DictionaryManager withLibrary(QString(), nullptr, &bridge, dir.path());
    EXPECT_TRUE(installed(withLibrary));

    // A null bridge is treated like a missing library: both calls answer false.
    DictionaryManager withoutBridge(QString(), nullptr, nullptr, dir.path());
    EXPECT_FALSE(installed(withoutBridge));
    EXPECT_FALSE(ensure(withoutBridge));
}
