/*
 * Drives AIChatService against a real temporary directory, with a fake clock and fake timers, and
 * checks both the session list in memory and the JSON file that a write leaves behind. Most tests
 * build a service, wait for loadSessions() and then change sessions through it. A second service
 * made for the same user shares nothing with the first but the directory, the clock and the
 * timers, so it can stand for a restart or for a second window. Time moves when a test advances
 * the clock, and this decides session ids, list order and when a held-back write goes out.
 */
#include "services/ai_chat_service.h"

#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/log_collector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <csignal>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace {

// The services get raw pointers to clock and timers, so they must not outlive the fixture. The
// tests keep them in local variables, which are gone before the fixture's members are destroyed.
class AIChatServiceTest : public ::testing::Test
{
protected:
    // Each call gives a separate service with its own list, and nothing is loaded until the test
    // calls loadSessions(). Calling it twice for one user gives two services over the same file.
    std::unique_ptr<AIChatService> make(const QString &user = QStringLiteral("guest"))
    {
        return std::make_unique<AIChatService>(_dir.path(), user, &clock, &timers);
    }
    QString path(const QString &user) const { return QDir(_dir.path()).filePath(AIChatService::sessionsFileName(user)); }
    // A file that cannot be opened reads as empty bytes, so a missing file and an empty one look
    // alike here. A test that compares contents before and after should first check that there are
    // some.
    QByteArray read(const QString &user) const
    {
        QFile file(path(user));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void write(const QString &user, const QByteArray &bytes) const
    {
        QFile file(path(user));
        // A fatal assertion leaves only this helper, not the calling test. It also needs a
        // function returning void, which is why write() reports nothing to its caller.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    nlohmann::json json(const QString &user) const
    {
        const QByteArray bytes = read(user);
        // The last argument turns parse exceptions off. Empty or broken bytes give a discarded
        // value, for which is_array() is false, instead of a throw in the middle of a test.
        return nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    }
    // Sorted by name, so two listings can be compared directly to show that nothing was added,
    // renamed or left over.
    QStringList files() const { return QDir(_dir.path()).entryList(QDir::Files, QDir::Name); }
    // The guest's file as stored, in its order.
    QStringList storedField(const char *key) const
    {
        QStringList out;
        // The parsed document is a temporary that lives until the loop ends. The key must be
        // present in each session and hold a string, since reading through a const element does
        // not create a missing key.
        for (const auto &session : json(QStringLiteral("guest")))
            out << QString::fromStdString(session[key].get<std::string>());
        return out;
    }
    QStringList storedTitles() const { return storedField("title"); }
    // Positions match the stored array, so storedIds().indexOf(id) can be used as an index into
    // json() for the same file.
    QStringList storedIds() const { return storedField("id"); }

    QTemporaryDir _dir;
    // A fixed start makes ids and timestamps predictable. Two actions with no advance between them
    // fall in the same millisecond.
    FakeClock clock{QDateTime(QDate(2025, 3, 7), QTime(9, 5), Qt::UTC)};
    // Built from clock, so it has to be declared after it: members are initialised in the order of
    // declaration.
    FakeTimerSource timers{clock};
};

TEST(AIChatSessionFile, FileNamesKeepOnlyLettersDigitsAndUnderscores)
{
    // Each character outside the allowed set becomes one underscore, with no runs collapsed. In
    // "../../etc/x-y" the six leading characters give six underscores, which together with the one
    // that ends the fixed prefix make the seven before "etc". An empty user still gives a file
    // name.
    const struct
    {
        const char *user;
        const char *file;
    } cases[] = {
        {"guest", "ai_chat_sessions_guest.json"},
        {"user.name+1", "ai_chat_sessions_user_name_1.json"},
        {"ann@example.com", "ai_chat_sessions_ann_example_com.json"},
        {"../../etc/x-y", "ai_chat_sessions_______etc_x_y.json"},
        {"", "ai_chat_sessions_.json"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AIChatService::sessionsFileName(QString::fromUtf8(c.user)), QString::fromUtf8(c.file)) << c.user;
}

TEST(AIChatSessionFile, TitlesCutAfter25CharactersAtACodePoint)
{
    // "Tell me about the books I" is exactly 25 characters. The three dots come on top of the
    // limit, so a cut title can be 28 long.
    EXPECT_EQ(AIChatService::titleFor(QStringLiteral("Tell me about the books I highlighted last month")),
              QStringLiteral("Tell me about the books I..."));
    // The boundary case: 25 characters fit, so no dots are added.
    const QString exactly25 = QStringLiteral("abcdefghijklmnopqrstuvwxy");
    ASSERT_EQ(exactly25.size(), 25);
    EXPECT_EQ(AIChatService::titleFor(exactly25), exactly25);
    // 24 units, then a character outside the BMP across units 25 and 26.
    const QString pair = QString(24, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600") + QStringLiteral("tail");
    // A plain cut at 25 units would keep the high surrogate 0xD83D and lose its other half,
    // leaving invalid UTF-16. The cut therefore steps back to 24 units and drops the whole
    // character.
    const QString title = AIChatService::titleFor(pair);
    EXPECT_EQ(title, QString(24, QLatin1Char('a')) + QStringLiteral("..."));
    EXPECT_FALSE(title.contains(QChar(0xD83D)));
}

TEST_F(AIChatServiceTest, FirstLoadMakesOneEmptyNewChatThatTheNextLoadReuses)
{
    auto service = make();
    // The spy is connected before the load, because the signals of the first load are part of what
    // is checked.
    QSignalSpy changed(service.get(), &AIChatService::changed);
    // waitFor() runs an event loop until the coroutine has finished, so the checks below see its
    // complete result.
    QCoro::waitFor(service->loadSessions());
    ASSERT_EQ(service->sessions().size(), 1);
    const AIChatSession first = service->sessions().first();
    EXPECT_EQ(first.title, QStringLiteral("New Chat"));
    // The id is the creation time in milliseconds since the epoch, written as a decimal string.
    EXPECT_EQ(first.id, QString::number(clock.now().toMSecsSinceEpoch()));
    EXPECT_EQ(service->currentSession(), first);
    EXPECT_TRUE(service->isLoaded());
    EXPECT_GE(changed.count(), 1);
    const nlohmann::json stored = json(QStringLiteral("guest"));
    ASSERT_TRUE(stored.is_array() && stored.size() == 1);
    EXPECT_EQ(stored[0]["title"], "New Chat");
    EXPECT_TRUE(stored[0]["messages"].empty());
    const std::string updatedAt = stored[0]["updatedAt"];
    // An ISO string without a zone is parsed as local time, so the clock's UTC value is converted
    // before the comparison. The milliseconds have to survive the round trip for the two to be
    // equal.
    EXPECT_EQ(QDateTime::fromString(QString::fromStdString(updatedAt), Qt::ISODateWithMs), clock.now().toLocalTime());
    EXPECT_FALSE(QString::fromStdString(updatedAt).endsWith(QLatin1Char('Z'))) << "local time without a zone";

    const int before = changed.count();
    QCoro::waitFor(service->loadSessions());
    EXPECT_EQ(changed.count(), before) << "a second load does nothing";

    // A session created now would get an id 60000 higher, so finding the first id again shows that
    // the stored session was taken up and not replaced.
    clock.advanceSeconds(60);
    auto again = make();
    QCoro::waitFor(again->loadSessions());
    ASSERT_EQ(again->sessions().size(), 1) << "the newest empty New Chat is reused";
    EXPECT_EQ(again->currentSession()->id, first.id);
}

// Follows two sessions through creating, selecting, adding and updating. Creating or selecting a
// session moves it to the front, while updating its last message leaves the order alone.
TEST_F(AIChatServiceTest, MessagesNameTheSessionAndMoveItToTheTop)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    const QString older = service->currentSession()->id;
    clock.advanceMs(10);
    const AIChatSession created = QCoro::waitFor(service->createNewSession());
    EXPECT_EQ(service->sessions().first().id, created.id);
    QCoro::waitFor(service->selectSession(older));
    EXPECT_EQ(service->sessions().first().id, older);
    clock.advanceMs(10);
    QCoro::waitFor(service->addMessageToCurrentSession(
        ChatMessage{true, QStringLiteral("Tell me about the books I highlighted last month")}));
    // An empty turn that is not the user's is the placeholder an answer is later written into. It
    // must not affect the title taken from the first question.
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{false, QString()}));
    AIChatSession current = *service->currentSession();
    EXPECT_EQ(current.title, QStringLiteral("Tell me about the books I..."));
    EXPECT_EQ(current.messages.size(), 2);
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("Second question")}));
    EXPECT_EQ(service->currentSession()->title, QStringLiteral("Tell me about the books I...")) << "named once";

    // Updating the last turn changes it in place.
    QCoro::waitFor(service->selectSession(created.id));
    ASSERT_TRUE(service->updateLastMessageInSession(older, QStringLiteral("answer"), false));
    EXPECT_EQ(service->sessions().first().id, created.id);
    // The last turn of this session is the user's "Second question". The update replaces its text
    // but keeps the turn's isUser flag, hence true together with "answer".
    EXPECT_EQ(service->session(older)->messages.last(), (ChatMessage{true, QStringLiteral("answer")}));

    // Selecting an unknown id changes nothing and tells nobody.
    QSignalSpy changed(service.get(), &AIChatService::changed);
    // The raw bytes are compared, so a rewrite that changed as little as a timestamp would show.
    const QByteArray file = read(QStringLiteral("guest"));
    QCoro::waitFor(service->selectSession(QStringLiteral("12345")));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(service->currentSession()->id, created.id);
    EXPECT_EQ(read(QStringLiteral("guest")), file);

    // The stored list comes back in order, newest first.
    auto reloaded = make();
    QCoro::waitFor(reloaded->loadSessions());
    QStringList ids;
    for (const AIChatSession &s : reloaded->sessions())
        ids << s.id;
    EXPECT_EQ(ids.first(), created.id);
    // Two questions and the placeholder make three turns. The update replaced the third and added
    // none.
    EXPECT_EQ(reloaded->session(older)->messages.size(), 3);
}

// The list is not left empty: deleting the last session puts a new empty one in its place, makes
// it current and writes it to the file.
TEST_F(AIChatServiceTest, DeletingTheOnlySessionLeavesAnEmptyCurrentNewChat)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("hello")}));
    const QString id = service->currentSession()->id;
    // Gives the replacement a millisecond of its own, as ids come from the clock.
    clock.advanceMs(5);
    QCoro::waitFor(service->deleteSession(id));
    ASSERT_EQ(service->sessions().size(), 1);
    EXPECT_NE(service->sessions().first().id, id);
    EXPECT_EQ(service->currentSession()->title, QStringLiteral("New Chat"));
    EXPECT_TRUE(service->currentSession()->messages.isEmpty());
    EXPECT_EQ(json(QStringLiteral("guest")).size(), 1u);
}

// The clock is not advanced at all, so the session made by the load and the two created here share
// one millisecond. Ids taken from the time alone would be equal, and deleting one session by id
// would then hit the others.
TEST_F(AIChatServiceTest, TwoSessionsMadeInOneMillisecondKeepTheirOwnIds)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    const AIChatSession a = QCoro::waitFor(service->createNewSession());
    const AIChatSession b = QCoro::waitFor(service->createNewSession());
    // New sessions go to the front, so the one made by the load is last.
    const QString first = service->sessions().last().id;
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.id, first);
    EXPECT_EQ(service->sessions().size(), 3);
    QCoro::waitFor(service->deleteSession(a.id));
    EXPECT_EQ(service->sessions().size(), 2) << "deleting one keeps the other";
    EXPECT_TRUE(service->session(b.id));
}

// The answer is addressed by session id, not by whatever is current, so the user can move to
// another chat while it arrives.
TEST_F(AIChatServiceTest, AnAnswerStreamsIntoTheSessionItWasAskedIn)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("question")}));
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{false, QString()}));
    const QString asked = service->currentSession()->id;
    clock.advanceMs(3);
    const AIChatSession other = QCoro::waitFor(service->createNewSession());
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("elsewhere")}));
    ASSERT_TRUE(service->updateLastMessageInSession(asked, QStringLiteral("the answer"), true));
    EXPECT_EQ(service->session(asked)->messages.last().content, QStringLiteral("the answer"));
    EXPECT_EQ(service->currentSession()->id, other.id);
    EXPECT_EQ(service->currentSession()->messages.last().content, QStringLiteral("elsewhere"));
    QCoro::waitFor(service->deleteSession(asked));
    // Pieces may still arrive after their session was deleted. The false result tells the caller
    // that there is no such session any more, and the text is not put anywhere else.
    EXPECT_FALSE(service->updateLastMessageInSession(asked, QStringLiteral("late"), true));
}

// Traces the 500 ms spacing: an update that comes 500 ms or more after the last write is saved at
// once, an earlier one waits for a timer, and flushPendingWrite() saves what is waiting without
// the timer.
TEST_F(AIChatServiceTest, StreamedUpdatesWriteAtMostTwiceASecondAndTheEndAlways)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{false, QString()}));
    const QString id = service->currentSession()->id;
    // Reads the file anew on each call, so it shows what has reached the disk and not what the
    // service holds in memory.
    const auto stored = [&] { return QString::fromStdString(json(QStringLiteral("guest"))[0]["messages"][0]["content"]); };
    // Adding the message above wrote the file, so 600 ms pass to get beyond the interval.
    clock.advanceMs(600);
    service->updateLastMessageInSession(id, QStringLiteral("a"), true);
    EXPECT_EQ(stored(), QStringLiteral("a")) << "the first piece after a quiet while is written";
    clock.advanceMs(100);
    service->updateLastMessageInSession(id, QStringLiteral("ab"), true);
    service->updateLastMessageInSession(id, QStringLiteral("abc"), true);
    EXPECT_EQ(stored(), QStringLiteral("a"));
    // Both held-back updates share one timer, and the newest text is what gets written when it
    // fires.
    EXPECT_EQ(timers.activeCount(), 1);
    // 100 + 400 ms brings the clock to exactly 500 ms after "a" was written.
    clock.advanceMs(400);
    EXPECT_EQ(stored(), QStringLiteral("abc")) << "held back until 500 ms after the last write";
    clock.advanceMs(100);
    // Only 100 ms after "abc" was written, so this text is held back again until the flush.
    service->updateLastMessageInSession(id, QStringLiteral("abcd"), true);
    EXPECT_EQ(stored(), QStringLiteral("abc"));
    service->flushPendingWrite();
    EXPECT_EQ(stored(), QStringLiteral("abcd"));
    // The flush also ends the waiting timer, so the same text is not written a second time later.
    EXPECT_EQ(timers.activeCount(), 0);
}

TEST_F(AIChatServiceTest, AFailedWriteLeavesThePreviousFile)
{
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("kept")}));
    const QByteArray before = read(QStringLiteral("guest"));
    ASSERT_FALSE(before.isEmpty());
    LogCollector logs;
    // A full disk: no file may grow beyond a few bytes while the answer is written.
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write call returns an error that the service can handle.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
    // raise the soft one again afterwards.
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{false, QString(4000, QLatin1Char('x'))}));
    // The limit and the signal handler belong to the whole process, so both are put back before
    // the checks and before other tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(logs.contains(QStringLiteral("Error saving AI chat sessions: ")));
    // The old contents must survive byte for byte, which rules out truncating the file in place
    // before the new data is complete.
    EXPECT_EQ(read(QStringLiteral("guest")), before);
    EXPECT_EQ(service->currentSession()->messages.size(), 2) << "the list in memory keeps the change";
    EXPECT_EQ(files(), QStringList{AIChatService::sessionsFileName(QStringLiteral("guest"))}) << "no temporary left";
}

// A file written before errors had a key of their own: an answer that was
// wholly "Error: " and the request's own error text gives it up as the file
// is read; a real answer that begins "Error:" stays an answer and goes back
// as history.
TEST_F(AIChatServiceTest, OlderAnswersGiveUpOnlyTheProgramsOwnErrors)
{
    // Seven turns: index 1 is a real answer that begins with "Error:", 3 and 6 are request errors
    // stored as answers, and 5 is a partial answer directly followed by an error turn.
    write(QStringLiteral("guest"), R"([{"id": "1", "title": "Loops", "updatedAt": "2025-03-06T10:00:00.000",
        "messages": [
          {"isUser": true, "content": "Why does my loop hang?"},
          {"isUser": false, "content": "Error: the loop never ends because i is never increased."},
          {"isUser": true, "content": "And now?"},
          {"isUser": false, "content": "Error: Server returned 502: Bad Gateway"},
          {"isUser": true, "content": "Again?"},
          {"isUser": false, "content": "Part of it"},
          {"isUser": false, "content": "Error: Request to https://ai.example.com/chat timed out after 60000 ms"}]}])");
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    const std::optional<AIChatSession> session = service->session(QStringLiteral("1"));
    ASSERT_TRUE(session);
    const QList<ChatMessage> &turns = session->messages;
    ASSERT_EQ(turns.size(), 7);
    EXPECT_EQ(turns[1], (ChatMessage{false, QStringLiteral("Error: the loop never ends because i is never increased.")}));
    // The text moves out of content into error. The stored "Error: " prefix is dropped, and the
    // rest ends up after "Details: ".
    EXPECT_EQ(turns[3].content, QString());
    ASSERT_TRUE(turns[3].error);
    EXPECT_TRUE(turns[3].error->endsWith(QStringLiteral("Details: Server returned 502: Bad Gateway")))
        << turns[3].error->toStdString();
    EXPECT_EQ(turns[5], (ChatMessage{false, QStringLiteral("Part of it")}));
    EXPECT_EQ(turns[6].content, QString());
    EXPECT_TRUE(turns[6].error && turns[6].error->contains(QStringLiteral("Details: Request to https://ai.example.com")));

    QStringList history;
    // The two turns that hold just an error are left out of the history, so seven turns become
    // five. The partial answer stays in.
    for (const ChatMessage &turn : AIChatSession::asHistory(turns))
        history << turn.content;
    EXPECT_EQ(history, (QStringList{QStringLiteral("Why does my loop hang?"),
                                    QStringLiteral("Error: the loop never ends because i is never increased."),
                                    QStringLiteral("And now?"), QStringLiteral("Again?"), QStringLiteral("Part of it")}));

    // The next write keeps the errors in their own key.
    ASSERT_TRUE(service->addMessageToSession(QStringLiteral("1"), ChatMessage{true, QStringLiteral("Once more")}));
    // The session is looked up by id, as the file can also hold the empty chat made by a load.
    for (const auto &stored : json(QStringLiteral("guest")))
        if (stored["id"] == "1") {
            // A turn with an error keeps its place in the list with empty content, so the indexes
            // match those of the older file. A turn without an error gets no error key.
            EXPECT_EQ(stored["messages"][3]["content"], "");
            EXPECT_TRUE(stored["messages"][3].contains("error"));
            EXPECT_FALSE(stored["messages"][1].contains("error"));
        }
}

TEST_F(AIChatServiceTest, AnUndecodableFileIsKeptAsideBeforeAnythingIsWritten)
{
    // Three kinds of bad input: JSON that breaks off, valid JSON whose session has no updatedAt,
    // and an object where an array is expected. One unusable session is enough to have the whole
    // file set aside.
    const QByteArray cases[] = {
        QByteArray("[{\"id\": \"1\", \"title\": \"Lost"),
        QByteArray("[{\"id\": \"1\", \"title\": \"No date\", \"messages\": []}]"),
        QByteArray("{\"id\": \"1\"}"),
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        // All cases share one directory and one clock time, so their set-aside files would have
        // the same name. Clearing the directory keeps one case from seeing the file of another.
        for (const QString &name : files())
            QFile::remove(QDir(_dir.path()).filePath(name));
        write(QStringLiteral("guest"), bytes);
        LogCollector logs;
        auto service = make();
        QCoro::waitFor(service->loadSessions());
        EXPECT_TRUE(logs.contains(QStringLiteral("Error loading AI chat sessions: ")));
        ASSERT_EQ(service->sessions().size(), 1);
        // The suffix is the local time to the second. On a machine set to UTC, the fixture's start
        // gives "ai_chat_sessions_guest.json.corrupt-20250307090500".
        const QString aside = AIChatService::sessionsFileName(QStringLiteral("guest")) + QStringLiteral(".corrupt-")
                              + clock.now().toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
        EXPECT_TRUE(files().contains(aside)) << files().join(QLatin1Char(' ')).toStdString();
        QFile kept(QDir(_dir.path()).filePath(aside));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        // The copy must hold the original bytes unchanged, so that nothing the user had is lost
        // when the fresh file is written.
        EXPECT_EQ(kept.readAll(), bytes);
        EXPECT_TRUE(logs.contains(aside));
        EXPECT_EQ(json(QStringLiteral("guest")).size(), 1u) << "a fresh file with the new session";
    }
}

TEST_F(AIChatServiceTest, SwitchingUsersMigratesOnlyAnEarlierSignInsFile)
{
    // Runs a complete service for the user and drops it again, leaving a file with one chat. The
    // titles are shorter than 25 characters, so they are stored uncut and can be compared
    // directly.
    const auto seed = [&](const QString &user, const QString &title) {
        auto service = make(user);
        QCoro::waitFor(service->loadSessions());
        QCoro::waitFor(service->addMessageToCurrentSession(ChatMessage{true, title}));
    };
    seed(QStringLiteral("guest"), QStringLiteral("guest chat"));
    seed(QStringLiteral("ann@example.com"), QStringLiteral("ann's old chat"));

    auto service = make();
    QCoro::waitFor(service->loadSessions());
    QSignalSpy switching(service.get(), &AIChatService::userSwitching);

    // Signing in with the earlier e-mail form: the file moves to the id.
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("ann@example.com"), QStringLiteral("uid-1")));
    EXPECT_EQ(switching.count(), 1);
    EXPECT_EQ(service->userId(), QStringLiteral("uid-1"));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("ann@example.com"))));
    // The migrated chat has messages, so it cannot serve as the empty New Chat. The load puts a
    // new one in front of it, which is why the checks look at last().
    EXPECT_EQ(service->sessions().size(), 2) << "ann's chat and a new one";
    EXPECT_EQ(service->sessions().last().title, QStringLiteral("ann's old chat"));

    // Signing out names "guest" alone: nothing is renamed.
    const QStringList before = files();
    // With a single argument there is no separate target to migrate to: that id is itself the user
    // to load.
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("guest")));
    EXPECT_EQ(service->userId(), QStringLiteral("guest"));
    EXPECT_EQ(files(), before);
    EXPECT_EQ(service->sessions().last().title, QStringLiteral("guest chat"));

    // From the guest, or onto a user who has a file, nothing moves either.
    seed(QStringLiteral("bob@example.com"), QStringLiteral("bob's old chat"));
    // uid-2 has a file of its own before the switch, and a migration must not overwrite it.
    seed(QStringLiteral("uid-2"), QStringLiteral("bob's chat"));
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("guest"), QStringLiteral("uid-2")));
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("bob@example.com"), QStringLiteral("uid-2")));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("bob@example.com"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("guest"))));
    // Had bob's earlier file replaced the one of uid-2, the title here would be "bob's old chat".
    EXPECT_EQ(service->sessions().last().title, QStringLiteral("bob's chat"));

    // Without a user id the previous id is the user; nothing moves.
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("bob@example.com")));
    EXPECT_EQ(service->userId(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(service->sessions().last().title, QStringLiteral("bob's old chat"));
}

TEST_F(AIChatServiceTest, AFailedMigrationIsLoggedAndTheSwitchGoesOn)
{
    {
        // The inner scope ends this service before the switch, so just its file remains.
        auto seeded = make(QStringLiteral("carol@example.com"));
        QCoro::waitFor(seeded->loadSessions());
    }
    auto service = make();
    QCoro::waitFor(service->loadSessions());
    LogCollector logs;
    // A name longer than the file system allows: the rename fails.
    const QString longId = QString(300, QLatin1Char('u'));
    // With its prefix and extension the target name is 322 characters long, above the usual limit
    // of 255 bytes. The rename fails, yet the switch must still end with a loaded list and a
    // current session.
    QCoro::waitFor(service->reloadSessionsForUser(QStringLiteral("carol@example.com"), longId));
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to migrate chat sessions file: ")));
    // The old file stays under its old name, so the chats in it are not lost by the failed move.
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("carol@example.com"))));
    EXPECT_EQ(service->userId(), longId);
    EXPECT_TRUE(service->isLoaded());
    ASSERT_TRUE(service->currentSession());
    EXPECT_EQ(service->currentSession()->title, QStringLiteral("New Chat"));
}

// Two windows of one user: each keeps its own list over the same file.
TEST_F(AIChatServiceTest, TwoWindowsKeepEachOthersSessions)
{
    auto a = make();
    QCoro::waitFor(a->loadSessions());
    auto b = make();
    QCoro::waitFor(b->loadSessions());
    ASSERT_EQ(a->currentSession()->id, b->currentSession()->id) << "both reuse the one empty New Chat";

    clock.advanceMs(10);
    // From here the lists differ: A's new session is in the file, but B does not learn of it until
    // B itself next works with the file.
    QCoro::waitFor(a->createNewSession());
    QCoro::waitFor(a->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("asked in A")}));
    clock.advanceMs(10);
    QSignalSpy bChanged(b.get(), &AIChatService::changed);
    QCoro::waitFor(b->createNewSession());
    QCoro::waitFor(b->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("asked in B")}));
    EXPECT_TRUE(b->currentSession()->title == QStringLiteral("asked in B")) << "B stays on its own session";
    QStringList titlesInB;
    for (const AIChatSession &s : b->sessions())
        titlesInB << s.title;
    // Ordered by last change: B wrote 10 ms after A, and the shared New Chat has not changed since
    // the start.
    EXPECT_EQ(titlesInB, (QStringList{"asked in B", "asked in A", "New Chat"})) << "B took in A's session";
    EXPECT_GE(bChanged.count(), 1);

    // A's next write keeps B's session as well.
    clock.advanceMs(10);
    // A does not have B's session in its list yet. Writing that list as it stands would drop the
    // session from the file, so the write has to merge with what is stored.
    QCoro::waitFor(a->addMessageToCurrentSession(ChatMessage{false, QStringLiteral("answer in A")}));
    EXPECT_EQ(storedTitles(), (QStringList{"asked in A", "asked in B", "New Chat"}));
    EXPECT_EQ(json(QStringLiteral("guest"))[0]["messages"].size(), 2u);

    // A streamed answer's held-back write merges too.
    const QString asked = a->currentSession()->id;
    // 100 ms after A's last write is within the 500 ms interval, so the update is held back. The
    // later advance of 500 ms lets its timer fire.
    clock.advanceMs(100);
    ASSERT_TRUE(a->updateLastMessageInSession(asked, QStringLiteral("streamed"), true));
    clock.advanceMs(500);
    EXPECT_EQ(storedTitles(), (QStringList{"asked in A", "asked in B", "New Chat"}));
    // The update replaced "answer in A", the second turn, and did not add a third.
    EXPECT_EQ(json(QStringLiteral("guest"))[0]["messages"][1]["content"], "streamed");
}

// A session that is in one window's list but gone from the file can mean a deletion elsewhere or
// something not yet saved. What decides is whether this window has changed it: unchanged, it goes;
// changed, it is kept.
TEST_F(AIChatServiceTest, ASessionDeletedInOneWindowStaysDeletedUnlessTheOtherChangedIt)
{
    auto seed = make();
    QCoro::waitFor(seed->loadSessions());
    QCoro::waitFor(seed->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("old one")}));
    const QString oldId = seed->currentSession()->id;
    clock.advanceMs(10);
    QCoro::waitFor(seed->createNewSession());
    QCoro::waitFor(seed->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("other")}));
    const QString otherId = seed->currentSession()->id;
    // Ends the first service, so A and B both start from the same stored state.
    seed.reset();

    auto a = make();
    QCoro::waitFor(a->loadSessions());
    auto b = make();
    QCoro::waitFor(b->loadSessions());
    clock.advanceMs(10);
    QCoro::waitFor(a->deleteSession(oldId));
    // B still lists it; its next write (a message elsewhere) must not bring it back.
    ASSERT_TRUE(b->session(oldId));
    clock.advanceMs(10);
    // The message goes to the other session, which leaves the deleted one unchanged in B. The
    // merge on this write can therefore drop it.
    ASSERT_TRUE(b->addMessageToSession(otherId, ChatMessage{false, QStringLiteral("reply")}));
    EXPECT_FALSE(b->session(oldId)) << "B follows the deletion";
    EXPECT_FALSE(storedIds().contains(oldId));
    ASSERT_TRUE(storedIds().contains(otherId));
    EXPECT_EQ(json(QStringLiteral("guest"))[storedIds().indexOf(otherId)]["messages"].size(), 2u);

    // A deletes the other one while B adds a turn to it: the turn is kept.
    clock.advanceMs(10);
    QCoro::waitFor(a->deleteSession(otherId));
    clock.advanceMs(10);
    ASSERT_TRUE(b->addMessageToSession(otherId, ChatMessage{true, QStringLiteral("still here?")}));
    ASSERT_TRUE(storedIds().contains(otherId));
    // "other", "reply" and the new question: the whole conversation comes back from B's list, not
    // just the turn added after the deletion.
    EXPECT_EQ(json(QStringLiteral("guest"))[storedIds().indexOf(otherId)]["messages"].size(), 3u);
}

// When both windows add different turns to the same session, the one writing later keeps the id
// and the other conversation lives on as a separate session.
TEST_F(AIChatServiceTest, OneSessionContinuedInTwoWindowsKeepsBothConversations)
{
    auto a = make();
    QCoro::waitFor(a->loadSessions());
    auto b = make();
    QCoro::waitFor(b->loadSessions());
    const QString shared = a->currentSession()->id;
    clock.advanceMs(10);
    QCoro::waitFor(a->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("first from A")}));
    clock.advanceMs(10);
    // B's copy is still empty here, while the stored one already has A's question. Neither
    // conversation continues the other, so one must move to a session of its own.
    QCoro::waitFor(b->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("first from B")}));
    EXPECT_EQ(b->currentSession()->id, shared) << "B keeps the id its answer streams into";
    EXPECT_EQ(b->currentSession()->title, QStringLiteral("first from B"));
    const QStringList titles = storedTitles();
    EXPECT_TRUE(titles.contains(QStringLiteral("first from A"))) << titles.join(", ").toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("first from B"))) << titles.join(", ").toStdString();

    // A session that only grew in one window takes the longer conversation.
    clock.advanceMs(10);
    QCoro::waitFor(b->addMessageToCurrentSession(ChatMessage{false, QStringLiteral("answer for B")}));
    clock.advanceMs(10);
    // Selecting brings A up to date with the file, where the shared session now holds B's question
    // and answer.
    QCoro::waitFor(a->selectSession(shared));
    EXPECT_EQ(a->session(shared)->messages.size(), 2) << "A took B's version of the session";
    EXPECT_EQ(a->currentSession()->id, shared);
    // Counts in A's own list: the shared session now carries B's title, so the one match is the
    // copy that holds A's question.
    int fromA = 0;
    for (const AIChatSession &s : a->sessions())
        fromA += s.title == QStringLiteral("first from A") ? 1 : 0;
    EXPECT_EQ(fromA, 1) << "A's question lives on in one copy";

    // Both going on in the copy-making session piles up no further copies.
    for (int turn = 0; turn < 3; ++turn) {
        clock.advanceMs(10);
        QCoro::waitFor(a->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("A %1").arg(turn)}));
        clock.advanceMs(10);
        QCoro::waitFor(b->addMessageToCurrentSession(ChatMessage{true, QStringLiteral("B %1").arg(turn)}));
    }
    EXPECT_LE(storedIds().size(), 3) << storedTitles().join(", ").toStdString();
    const nlohmann::json stored = json(QStringLiteral("guest"));
    // B writes last in each round, so the shared id ends with B's final message.
    EXPECT_EQ(stored[storedIds().indexOf(shared)]["messages"].back()["content"], "B 2");
}

} // namespace
