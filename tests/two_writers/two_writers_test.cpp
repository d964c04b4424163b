/*
 * Runs the same numbered writes from two writers, "a" and "b", and then looks for each of them
 * from the other side. A write's tag is made from the writer's name and its index, so the checks
 * rebuild the expected tags instead of recording what was written. WriterWindow opens the stores
 * over one documents folder, write() sends write i to the store its Kind names, and the expect
 * functions read it back. The books must be in the database before the writers start. In the
 * two-process case the binary starts itself again as the second writer, and the first waits for
 * its signal.
 */
#include "core/database/app_database.h"
#include "core/database/database_write_sharing.h"
#include "platform/preferences_store.h"
#include "platform/window_shared_state.h"
#include "reader_stores/highlight_manager.h"
#include "services/ai_chat_service.h"
#include "services/ai_service.h"
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

// Two windows of one user write highlights, reading positions, preferences
// and library chat sessions at the same time: two windows of one process
// (each with its own database connection, preferences view and chat
// service, as a window context holds them), and two processes on one
// documents folder. No write is lost and each window reads the other's.
namespace {

// Must stay a multiple of kBooksPerWindow, or expectReadingPositionsOf() computes the wrong last
// write for a book. The tags ending in 999 in the one-process test are the last index, kWrites -
// 1, written out.
constexpr int kWrites = 1000;
constexpr int kBooksPerWindow = 10;
// With 1000 writes, this makes 50 sessions for each writer.
constexpr int kMessagesPerSession = 20;
// The other process of the two-process case finds its folder and what it
// writes here.
const char *const kChildFolderVariable = "QUORVEL_TWO_WRITERS_FOLDER";
const char *const kChildKindVariable = "QUORVEL_TWO_WRITERS_KIND";

enum class Kind { highlights, readingPositions, preferences, chatSessions };

// The names serve twice: as the suffix of the parameterized tests, where gtest accepts only
// letters, digits and underscores, and as the environment value that kindNamed() turns back into a
// Kind.
const char *kindName(Kind kind)
{
    switch (kind) {
    case Kind::highlights:
        return "Highlights";
    case Kind::readingPositions:
        return "ReadingPositions";
    case Kind::preferences:
        return "Preferences";
    case Kind::chatSessions:
        return "ChatSessions";
    }
    return "";
}

// Finds the kind by comparing with each kindName(). An unknown or empty name gives highlights.
Kind kindNamed(const QString &name)
{
    for (Kind kind : {Kind::highlights, Kind::readingPositions, Kind::preferences, Kind::chatSessions}) {
        if (name == QLatin1String(kindName(kind)))
            return kind;
    }
    return Kind::highlights;
}

// The writer's name is part of the id, so the two writers never update the same book:
// bookUuid("a", 3) is "book-a-3".
QString bookUuid(const QString &window, int n)
{
    return QStringLiteral("book-%1-%2").arg(window).arg(n);
}

QString lastReadKey(const QString &uuid)
{
    return QStringLiteral("lastReadNode_") + uuid;
}

// What one window holds over the shared files.
struct WriterWindow
{
    QString name;
    QString folder;
    // Declared ahead of `sharing`, which is built from it, and of `highlights`, which is given its
    // address. Members are destroyed in reverse order, so both go before the database does.
    AppDatabase db;
    DatabaseWriteSharing sharing;
    PreferencesStore preferences;
    HighlightManager highlights;
    std::unique_ptr<AIChatService> chats;

    WriterWindow(QString windowName, const QString &documents, WindowSharedState &process)
        : name(std::move(windowName))
        , folder(documents)
        , db(QueryExecutor::forFile(QDir(documents).filePath(QStringLiteral("quorvel.sqlite"))))
        , sharing(db, process)
        , preferences(QDir(documents).filePath(QStringLiteral("preferences.ini")))
    {
        // Joins the process's shared state before any write, so that changes can pass between
        // windows given the same object.
        preferences.shareWith(&process);
        // Both load at once: their tasks never wait.
        const QCoro::Task<> loadedHighlights = highlights.init(&db);
        // Reads and writes under the documents folder, not through `db`. Its load is not awaited,
        // so isLoaded() is checked straight after.
        chats = std::make_unique<AIChatService>(documents);
        const QCoro::Task<> loadedChats = chats->loadSessions();
        EXPECT_TRUE(chats->isLoaded());
    }

    // Write i of the kind.
    void write(Kind kind, int i)
    {
        // Write 537 of window a goes to "book-a-7" with the tag "a-537". The readers repeat this
        // arithmetic, so the two must change together.
        const QString book = bookUuid(name, i % kBooksPerWindow);
        const QString tag = QStringLiteral("%1-%2").arg(name).arg(i);
        switch (kind) {
        case Kind::highlights:
            // The chapter name holds the tag, so each write lands under a key of its own and a
            // lost one shows as an empty chapter.
            highlights.addHighlight(QStringLiteral("chapter-") + tag, QStringLiteral("p1"), 0, QStringLiteral("p1"), 5,
                                    HighlightManager::kDefaultColor, book, QStringLiteral("text ") + tag);
            break;
        case Kind::readingPositions: {
            BooksCompanion progress;
            // Rises with i, so the stored value tells which write came last: write 250 stores
            // 0.25. The same write also saves its tag as a setting, giving a second place to
            // check.
            progress.progress = double(i) / kWrites;
            db.updateBookFields(book, QStringLiteral("guest"), progress);
            db.saveSetting(lastReadKey(book), tag);
            break;
        }
        case Kind::preferences:
            // Even writes set a key of their own; odd ones append to one list that both windows
            // change. The append happens inside the callback, on the value current at that moment:
            // "a-1;" becomes "a-1;b-1;". Writing back a list read earlier would drop the other
            // window's tags.
            if (i % 2 == 0)
                preferences.setString(QStringLiteral("window_") + tag, tag);
            else
                preferences.updateString(QStringLiteral("shared_list"), [&](const std::optional<QString> &current) {
                    return std::optional<QString>(current.value_or(QString()) + tag + QLatin1Char(';'));
                });
            break;
        case Kind::chatSessions:
            // Writes 0, 20, 40 and so on open a new session first. Write 0 must therefore come
            // before the others, as the line below dereferences the current session's id.
            if (i % kMessagesPerSession == 0)
                const QCoro::Task<AIChatSession> created = chats->createNewSession();
            chats->addMessageToSession(*chats->currentSessionId(), ChatMessage{true, tag});
            break;
        }
    }
};

// Adds the books of both writers, 20 in all, through a connection that closes on return.
// updateBookFields() is later called for these uuids and the same "guest" user, so the rows have
// to be there first.
void addBooks(const QString &documents)
{
    AppDatabase db(QueryExecutor::forFile(QDir(documents).filePath(QStringLiteral("quorvel.sqlite"))));
    for (const QString &window : {QStringLiteral("a"), QStringLiteral("b")}) {
        for (int n = 0; n < kBooksPerWindow; ++n) {
            BooksCompanion others;
            others.userId = QStringLiteral("guest");
            db.addBook(BooksCompanion::insert(bookUuid(window, n), bookUuid(window, n),
                                              QDir(documents).filePath(bookUuid(window, n) + QStringLiteral(".epub")),
                                              QStringLiteral("epub"), others));
        }
    }
}

// What a window opened now finds of another window's writes, by kind.
void expectHighlightsOf(const QString &writer, WriterWindow &reader)
{
    // A new manager on the reader's connection, so the count comes from what the database holds
    // and not from what the reader's own manager has kept in memory.
    HighlightManager highlights;
    const QCoro::Task<> loaded = highlights.init(&reader.db);
    int found = 0;
    for (int i = 0; i < kWrites; ++i) {
        const QString tag = QStringLiteral("%1-%2").arg(writer).arg(i);
        found += highlights.getHighlights(QStringLiteral("chapter-") + tag, bookUuid(writer, i % kBooksPerWindow)).size();
    }
    EXPECT_EQ(found, kWrites);
}

// Each book's last write wins, in both of its places.
void expectReadingPositionsOf(const QString &writer, WriterWindow &reader)
{
    for (int n = 0; n < kBooksPerWindow; ++n) {
        // The highest index that falls on book n: for n = 3 it is 993, so the progress is 0.993
        // and the tag ends in 993. The exact comparison works because write() computes the same
        // division.
        const int last = kWrites - kBooksPerWindow + n;
        const std::optional<Book> book = reader.db.getBookByUuid(bookUuid(writer, n), QStringLiteral("guest"));
        ASSERT_TRUE(book);
        EXPECT_EQ(book->progress, double(last) / kWrites);
        EXPECT_EQ(reader.db.getSetting(lastReadKey(bookUuid(writer, n))), QStringLiteral("%1-%2").arg(writer).arg(last));
    }
}

void expectPreferencesOf(const QString &writer, WriterWindow &reader)
{
    // Reads the stored file again first, since the other writer may be a process whose changes
    // this store has not heard of.
    reader.preferences.reload();
    const QStringList shared =
        reader.preferences.getString(QStringLiteral("shared_list")).value_or(QString()).split(QLatin1Char(';'));
    // Splitting leaves an empty last entry after the final semicolon; it matches no tag. The set
    // makes the 500 lookups quick and leaves the order of the tags out of the check.
    const QSet<QString> sharedTags(shared.begin(), shared.end());
    int found = 0;
    for (int i = 0; i < kWrites; ++i) {
        const QString tag = QStringLiteral("%1-%2").arg(writer).arg(i);
        if (i % 2 == 0)
            found += reader.preferences.getString(QStringLiteral("window_") + tag) == tag;
        else
            found += sharedTags.contains(tag);
    }
    EXPECT_EQ(found, kWrites);
}

void expectChatMessagesOf(const QString &writer, WriterWindow &reader)
{
    // A new service loads the sessions from the folder, so the reader's own loaded sessions play
    // no part.
    AIChatService chats(reader.folder);
    const QCoro::Task<> loaded = chats.loadSessions();
    ASSERT_TRUE(chats.isLoaded());
    QSet<QString> said;
    for (const AIChatSession &session : chats.sessions()) {
        for (const ChatMessage &message : session.messages)
            said.insert(message.content);
    }
    int found = 0;
    // The messages of all sessions were put in one set, so this asks whether each message
    // survived, not in which session or order.
    for (int i = 0; i < kWrites; ++i)
        found += said.contains(QStringLiteral("%1-%2").arg(writer).arg(i));
    EXPECT_EQ(found, kWrites);
}

// The trace names reader and writer in any failure below, which matters because both directions
// run through the same checks.
void expectAllWritesOf(Kind kind, const QString &writer, WriterWindow &reader)
{
    SCOPED_TRACE(QStringLiteral("%1 reads %2").arg(reader.name, writer).toStdString());
    switch (kind) {
    case Kind::highlights:
        return expectHighlightsOf(writer, reader);
    case Kind::readingPositions:
        return expectReadingPositionsOf(writer, reader);
    case Kind::preferences:
        return expectPreferencesOf(writer, reader);
    case Kind::chatSessions:
        return expectChatMessagesOf(writer, reader);
    }
}

class TwoWindowsWritingAtOnce : public ::testing::TestWithParam<Kind>
{
};

class TwoProcessesWritingAtOnce : public ::testing::TestWithParam<Kind>
{
};

// The writes alternate on a single thread, a then b, with the event loop run after each pair. Both
// windows are given the same WindowSharedState, which is what makes them windows of one process
// here.
TEST_P(TwoWindowsWritingAtOnce, InOneProcess)
{
    const Kind kind = GetParam();
    TempDocuments home;
    const QString documents = home.documentsFolder();
    QDir().mkpath(documents);
    addBooks(documents);
    WindowSharedState process;
    WriterWindow a(QStringLiteral("a"), documents, process);
    WriterWindow b(QStringLiteral("b"), documents, process);
    int heardByB = 0;
    // Counts the changes b is told of. The check at the end expects exactly kWrites, so b's own
    // writes must not raise the signal and none of a's may be merged or missed.
    QObject::connect(&b.preferences, &PreferencesStore::changedElsewhere, &b.preferences, [&] { ++heardByB; });

    for (int i = 0; i < kWrites; ++i) {
        a.write(kind, i);
        b.write(kind, i);
        // The windows share one thread: each turn of the loop lets them
        // hear the other's writes, as between two user actions.
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();

    expectAllWritesOf(kind, QStringLiteral("b"), a);
    expectAllWritesOf(kind, QStringLiteral("a"), b);
    // Unlike the checks above, this asks the managers that were open all along. Index 999 is the
    // last write, and 999 % 10 puts it in book 9.
    if (kind == Kind::highlights) {
        // The windows' own stores followed without being opened again.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !a.highlights.getHighlights(QStringLiteral("chapter-b-999"), bookUuid("b", 9)).isEmpty(); },
            5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !b.highlights.getHighlights(QStringLiteral("chapter-a-999"), bookUuid("a", 9)).isEmpty(); },
            5000));
    }
    if (kind == Kind::preferences) {
        EXPECT_EQ(heardByB, kWrites);
    }
}

TEST_P(TwoProcessesWritingAtOnce, OnOneDocumentsFolder)
{
    const Kind kind = GetParam();
    TempDocuments home;
    const QString documents = home.documentsFolder();
    QDir().mkpath(documents);
    addBooks(documents);

    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildFolderVariable), documents);
    environment.insert(QString::fromLatin1(kChildKindVariable), QString::fromLatin1(kindName(kind)));
    other.setProcessEnvironment(environment);
    // Errors go straight to this process's stderr, while stdout stays readable here for the ready
    // signal.
    other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Starts this same test binary with a filter that matches just the disabled writer test; the
    // extra flag is needed for a disabled test to run at all.
    other.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=TwoProcessesWritingAtOnceOtherProcess.DISABLED_Writes")});
    ASSERT_TRUE(other.waitForStarted());
    // Writes start together: the other process says when it is ready.
    QByteArray said;
    // Output may arrive in pieces, so it is gathered until the word appears, for up to 60 seconds.
    // It is kept for the failure message further down.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += other.readAllStandardOutput();
            return said.contains("writing");
        },
        60000));

    // This shared state belongs to this process alone; the other process makes its own, so the
    // files are what the two have in common.
    WindowSharedState process;
    WriterWindow a(QStringLiteral("a"), documents, process);
    for (int i = 0; i < kWrites; ++i)
        a.write(kind, i);
    ASSERT_TRUE(other.waitForFinished(240000));
    // Checked before the exit code, which means nothing after a crash. A failed assertion in the
    // other process makes its exit code nonzero.
    ASSERT_EQ(other.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(other.exitCode(), 0) << (said + other.readAllStandardOutput()).toStdString();

    expectAllWritesOf(kind, QStringLiteral("b"), a);
    // A fresh state and a window opened after all writes are done, so it finds a's writes in the
    // stored files alone.
    WindowSharedState later;
    WriterWindow b(QStringLiteral("b"), documents, later);
    expectAllWritesOf(kind, QStringLiteral("a"), b);
}

INSTANTIATE_TEST_SUITE_P(Writes, TwoWindowsWritingAtOnce,
                         ::testing::Values(Kind::highlights, Kind::readingPositions, Kind::preferences,
                                           Kind::chatSessions),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(kindName(info.param)); });
INSTANTIATE_TEST_SUITE_P(Writes, TwoProcessesWritingAtOnce,
                         ::testing::Values(Kind::highlights, Kind::readingPositions, Kind::preferences,
                                           Kind::chatSessions),
                         [](const ::testing::TestParamInfo<Kind> &info) { return std::string(kindName(info.param)); });

// Run only by the test above, in a process of its own.
TEST(TwoProcessesWritingAtOnceOtherProcess, DISABLED_Writes)
{
    // Stops at once if the variable is missing, as when disabled tests are run by hand without the
    // parent test.
    const QString documents = qEnvironmentVariable(kChildFolderVariable);
    ASSERT_FALSE(documents.isEmpty());
    const Kind kind = kindNamed(qEnvironmentVariable(kChildKindVariable));
    WindowSharedState process;
    WriterWindow b(QStringLiteral("b"), documents, process);
    // Sent after the window has loaded, so that loading does not eat into the time both processes
    // write. The flush is needed because stdout to a pipe is buffered, and the parent would go on
    // waiting.
    printf("writing\n");
    fflush(stdout);
    for (int i = 0; i < kWrites; ++i)
        b.write(kind, i);
}

} // namespace
