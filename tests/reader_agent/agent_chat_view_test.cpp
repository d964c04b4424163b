// ReaderAgentChatView over the five-chapter book with a scripted model:
// transcript entries from the controller's events, saving and reopening
// threads, copying, stopping, the summary lines and relative times, and
// snapshots of the sheet.
#include "agent_test_book.h"

#include "features/reader_ai/reader_agent_chat_sheet.h"
#include "features/reader_ai/reader_agent_chat_view.h"
#include "features/reader_ai/reader_agent_fiction_cache.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "support/fake_clock.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <algorithm>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using agent_test::AgentBook;
using ChatEntryKind = ReaderAgentChatView::Entry::Kind;
using nlohmann::ordered_json;

namespace {

const QString kChatFence = QStringLiteral("```");

// Composes a model reply that asks for a tool: the narration, a newline, then a fenced tool_call
// block holding one JSON object. argsJson is pasted in as it is, so it must already be valid JSON;
// the default {} stands for a call without arguments.
QString chatToolCall(const QString &narration, const QString &tool, const QString &argsJson = QStringLiteral("{}"))
{
    return narration + QStringLiteral("\n") + kChatFence + QStringLiteral("tool_call\n{\"tool\": \"") + tool
           + QStringLiteral("\", \"args\": ") + argsJson + QStringLiteral("}\n") + kChatFence;
}

// The text is taken by value because a coroutine keeps its own copy of such a parameter, which is
// still valid after the pause; a reference to the caller's string would not be. "!late:" is six
// characters long, so mid(6) leaves just the answer: "!late:Old answer." gives "Old answer." after
// 50 ms.
QCoro::Task<QString> chatScriptedReply(QString text)
{
    if (text.startsWith(QStringLiteral("!late:"))) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
        co_return text.mid(6);
    }
    co_return text;
}

struct ChatScriptedModel
{
    QStringList replies;
    int calls = 0;
    // The returned function holds a pointer to this object, so the model has to outlive the views
    // that use it. A reply is taken from the list when the call is made, not when the answer
    // arrives, so a delayed reply is already used up while it is pending. With the list empty the
    // model says "Done.", which ends a turn as an answer.
    ReaderAgentController::ModelCall call()
    {
        return [this](QString, QList<ChatMessage>) {
            ++calls;
            const QString reply = replies.isEmpty() ? QStringLiteral("Done.") : replies.takeFirst();
            return chatScriptedReply(reply);
        };
    }
};

// Flattens the transcript into one string, so that a single comparison checks both which entries
// exist and their order. Activity blocks also show how many calls they hold: five calls in one
// block read "activity(5)", while five separate blocks would read "activity(1)" five times.
QString chatKindsOf(const ReaderAgentChatView &view)
{
    QStringList out;
    for (const auto &e : view.entries()) {
        switch (e->kind) {
        case ChatEntryKind::User: out << "user"; break;
        case ChatEntryKind::Commentary: out << "commentary"; break;
        case ChatEntryKind::Activity: out << QStringLiteral("activity(%1)").arg(e->calls.size()); break;
        case ChatEntryKind::Plan: out << "plan"; break;
        case ChatEntryKind::Permission: out << "permission"; break;
        case ChatEntryKind::Answer: out << "answer"; break;
        case ChatEntryKind::Error: out << "error"; break;
        }
    }
    return out.join(QStringLiteral(" "));
}

// Holds what the views of one test share: the book, the scripted model, the database and the
// clock. Tests create their views as locals, so these are gone before the members they point to.
// The database is declared after the temporary folder and is therefore destroyed before it.
struct ChatWorld : ::testing::Test
{
    TempDocuments home;
    AgentBook book;
    ChatScriptedModel model;
    // Stands in for the reader window; the fiction verdict is cached per window, so a second view
    // in the same test finds the verdict of the first.
    QObject window;
    // Time stands still unless a test advances it, which lets saved timestamps be compared exactly
    // and ages such as "1m ago" be predicted.
    FakeClock clock{QDateTime(QDate(2025, 3, 15), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<AppDatabase> db;
    // Collects the references handed to the view's tap function, in the order of the taps.
    QList<AgentReference> cited;

    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a
        // loaded book and an open database.
        ASSERT_TRUE(book.load());
        db = std::make_unique<AppDatabase>(
            QueryExecutor::forFile(QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite"))));
    }

    // Passing false gives the view a null database, for tests that need no saved threads or that
    // check that nothing is saved. The clock and database are handed over as plain pointers and
    // stay owned by the fixture.
    ReaderAgentChatView::Environment environment(bool withDatabase = true)
    {
        ReaderAgentChatView::Environment env;
        env.agent.model = model.call();
        env.agent.errorText = [](const std::exception &error) { return QString::fromUtf8(error.what()); };
        env.agent.fictionCache = ReaderAgentFictionCache::of(window);
        env.database = withDatabase ? db.get() : nullptr;
        env.userId = QStringLiteral("reader-1");
        env.clock = &clock;
        return env;
    }
    std::unique_ptr<ReaderAgentChatView> view(bool withDatabase = true)
    {
        auto v = std::make_unique<ReaderAgentChatView>(book.toolset(), environment(withDatabase),
                                                       [this](const AgentReference &ref) { cited << ref; });
        v->resize(420, 640);
        return v;
    }
    // Submits a question and runs the event loop until the turn is over; false means that it was
    // still busy after five seconds. It suits turns that end by themselves. A turn that stops at a
    // permission question needs submit() and a wait for that entry instead, since nobody would
    // answer it here.
    static bool ask(ReaderAgentChatView &v, const QString &question)
    {
        v.submit(question);
        return QTest::qWaitFor([&] { return !v.isBusy(); }, 5000);
    }
    // Reads the table directly rather than through a view, so it shows what was really stored. It
    // sees only threads under uuid-lantern and reader-1; a test that gives the book another uuid
    // will not find its threads here.
    std::vector<AgentChatThread> rows() { return db->getAgentChatThreadsForBook(QStringLiteral("uuid-lantern"), "reader-1"); }
};

} // namespace

TEST_F(ChatWorld, ConsecutiveToolCallsShareABlockAndNarrationSplitsThem)
{
    // The first reply in the list goes to the fiction check, whose verdict is the commentary entry
    // right after the question. The replies after it belong to the tool loop.
    model.replies = {QStringLiteral("nonfiction")};
    for (int i = 0; i < 5; ++i)
        model.replies << chatToolCall(QString(), QStringLiteral("get_book_info"));
    // The narration in front of get_toc closes the block of five, and the next call opens a new
    // one. The call to "nope" has no narration and therefore joins get_toc.
    model.replies << chatToolCall(QStringLiteral("Now the contents."), QStringLiteral("get_toc"))
                  << chatToolCall(QString(), QStringLiteral("nope")) << QStringLiteral("Halvek waits [p1].");
    auto v = view();
    ASSERT_TRUE(ask(*v, QStringLiteral("Who waits?")));
    EXPECT_EQ(chatKindsOf(*v), "user commentary activity(5) commentary activity(2) answer");
    // Entries 0 to 5 are the question, the verdict, the first block, the narration, the second
    // block and the answer, so index 4 is the block with two calls.
    const auto &second = v->entries()[4]->calls;
    EXPECT_EQ(ReaderAgentChatView::summarizeToolResult(second[0]), QStringLiteral("get_toc — 5 chapters"));
    // An unknown tool comes back as an error result; the turn goes on.
    EXPECT_TRUE(second[1].isError);
    EXPECT_EQ(ReaderAgentChatView::summarizeToolResult(second[1]), QStringLiteral("nope failed"));
    EXPECT_FALSE(v->findChildren<QLabel *>(QStringLiteral("agentToolErrorIcon")).isEmpty());
    EXPECT_EQ(v->entries().last()->text, QStringLiteral("Halvek waits [p1]."));
}

TEST_F(ChatWorld, APlanIsOneCardPerTurnAndItsRowsAreNeverShown)
{
    const QString plan = QStringLiteral("update_plan");
    // The first turn updates its plan three times and the second turn once. A later update
    // replaces the steps as well as the count: after the third one the card shows A to D with two
    // completed.
    model.replies = {QStringLiteral("nonfiction"),
                     chatToolCall(QString(), plan, R"({"steps": ["A", "B", "C"], "completed": 0})"),
                     chatToolCall(QString(), plan, R"({"steps": ["A", "B", "C"], "completed": 1})"),
                     chatToolCall(QString(), plan, R"({"steps": ["A", "B", "C", "D"], "completed": 2})"),
                     QStringLiteral("First."),
                     chatToolCall(QString(), plan, R"({"steps": ["X"], "completed": 0})"),
                     QStringLiteral("Second.")};
    auto v = view();
    ASSERT_TRUE(ask(*v, QStringLiteral("One")));
    ASSERT_TRUE(ask(*v, QStringLiteral("Two")));
    // The plan tool leaves no activity entry. The second turn has no commentary because the
    // verdict was already given in this conversation, so its plan lands at index 5.
    EXPECT_EQ(chatKindsOf(*v), "user commentary plan answer user plan answer");
    EXPECT_EQ(v->entries()[2]->steps, (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(v->entries()[2]->completed, 2);
    EXPECT_EQ(v->entries()[5]->steps, QStringList{"X"});
}

TEST_F(ChatWorld, TwoRunningCallsOfOneToolGetTheirResultsOldestFirst)
{
    auto v = view(false);
    // The events are fed in by hand, without a turn, because the scripted model works through one
    // call at a time and could not have two running together.
    v->applyEvent(AgentToolCallStarted{QStringLiteral("search_text"), ordered_json{{"query", "a"}}});
    v->applyEvent(AgentToolCallStarted{QStringLiteral("search_text"), ordered_json{{"query", "b"}}});
    // The finished event carries the tool name but nothing that says which call it belongs to.
    // With two open searches the result goes to the oldest, so "a" gets the 3 matches and "b" goes
    // on running.
    v->applyEvent(AgentToolCallFinished{QStringLiteral("search_text"), ordered_json{{"match_count", 3}}, false});
    ASSERT_EQ(chatKindsOf(*v), "activity(2)");
    const auto &calls = v->entries()[0]->calls;
    EXPECT_EQ(ReaderAgentChatView::summarizeToolResult(calls[0]), QStringLiteral("search_text \"a\" — 3 matches"));
    EXPECT_EQ(ReaderAgentChatView::summarizeToolResult(calls[1]), QStringLiteral("Running search_text \"b\"…"));
}

TEST(ReaderAgentChatTexts, SummaryLines)
{
    using Call = ReaderAgentChatView::ToolCallUi;
    const ordered_json q{{"query", "Halvek"}};
    // A call without a result reads as running, and one marked as an error reads as failed
    // whatever its result holds. Otherwise the line depends on the result: a stored count is
    // quoted, an array is counted, so that {1, 2, 3} gives 3 paragraphs, and a result with nothing
    // to report, like the last one, reads "done".
    const struct
    {
        Call call;
        QString expected;
    } cases[] = {
        {Call{"search_text", q, std::nullopt, false}, "Running search_text \"Halvek\"…"},
        {Call{"read_paragraphs", {}, ordered_json{{"error", "bad"}}, true}, "read_paragraphs failed"},
        {Call{"search_text", q, ordered_json{{"match_count", 2}}, false}, "search_text \"Halvek\" — 2 matches"},
        {Call{"search_text", q,
              ordered_json{{"match_count", 2}, {"unread_chapters", {{"withheld_match_count", 4}}}}, false},
         "search_text \"Halvek\" — 2 matches (+4 unread, withheld)"},
        {Call{"read_paragraphs", {}, ordered_json{{"paragraphs", {1, 2, 3}}}, false}, "read_paragraphs — 3 paragraphs"},
        {Call{"get_highlights", {}, ordered_json{{"highlight_count", 7}}, false}, "get_highlights — 7 highlights"},
        {Call{"get_toc", {}, ordered_json{{"chapters", {1, 2}}}, false}, "get_toc — 2 chapters"},
        {Call{"semantic_search", q, ordered_json{{"index_coverage", "3 of 5 chapters"}}, false},
         "semantic_search \"Halvek\" — 3 of 5 chapters"},
        {Call{"request_unread_access", {}, ordered_json{{"status", "granted"}}, false},
         "request_unread_access — granted"},
        {Call{"get_book_info", {}, ordered_json{{"title", "x"}}, false}, "get_book_info — done"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ReaderAgentChatView::summarizeToolResult(c.call), c.expected);
}

TEST(ReaderAgentChatTexts, RelativeTimesAndTitles)
{
    const QDateTime now(QDate(2025, 3, 15), QTime(12, 0), Qt::UTC);
    // The units are cut down to whole numbers: 90 seconds are 1m, three hours and five seconds are
    // 3h, and 25 hours are 1d.
    EXPECT_EQ(ReaderAgentChatView::relativeTime(now.addSecs(-30), now), "Just now");
    EXPECT_EQ(ReaderAgentChatView::relativeTime(now.addSecs(-90), now), "1m ago");
    EXPECT_EQ(ReaderAgentChatView::relativeTime(now.addSecs(-3 * 3600 - 5), now), "3h ago");
    EXPECT_EQ(ReaderAgentChatView::relativeTime(now.addSecs(-25 * 3600), now), "1d ago");
    const QDateTime eightDays = now.addDays(-8);
    // Old times are shown as a date in the reader's own time zone, so the expected text goes
    // through toLocalTime() too; a fixed UTC date could be a day off on some machines.
    EXPECT_EQ(ReaderAgentChatView::relativeTime(eightDays, now),
              eightDays.toLocalTime().date().toString(QStringLiteral("yyyy-MM-dd")));
    // This time is built without a zone and is therefore local, which makes the expected date the
    // same on every machine. Depending on the zone it lies about 7.5 to 8.6 days before now, so it
    // is still old enough to be shown as a date.
    EXPECT_EQ(ReaderAgentChatView::relativeTime(QDateTime(QDate(2025, 3, 7), QTime(12, 0)), now), "2025-03-07");

    const QString sixtyOne(61, QLatin1Char('q'));
    // Sixty characters are the limit: the 61st is replaced by the ellipsis, while a title of
    // exactly 60 stays untouched.
    EXPECT_EQ(ReaderAgentChatView::threadTitle(sixtyOne), QString(60, QLatin1Char('q')) + QStringLiteral("…"));
    EXPECT_EQ(ReaderAgentChatView::threadTitle(QString(60, QLatin1Char('q'))), QString(60, QLatin1Char('q')));
    // A character outside the BMP at the cut stays whole.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // The emoji takes two UTF-16 units, the 60th and 61st of this string. A plain cut after 60
    // units would keep half of it, so the expected title holds 61 units before the ellipsis.
    const QString question = QString(59, QLatin1Char('a')) + emoji + QStringLiteral("bc");
    EXPECT_EQ(ReaderAgentChatView::threadTitle(question), QString(59, QLatin1Char('a')) + emoji + QStringLiteral("…"));
}

TEST_F(ChatWorld, CopyAllMarksDoneStepsAndPermissions)
{
    auto v = view(false);
    v->submit(QString()); // ignored
    EXPECT_TRUE(v->entries().isEmpty());
    // The number is how many steps are done, counted from the front, so 1 ticks "Find" and leaves
    // the other two open in the copied text.
    v->applyEvent(AgentPlanUpdate{{"Find", "Read", "Answer"}, 1});
    bool answered = false;
    // The "t" given here does not turn up in the copied text below, which carries the view's own
    // wording for the question; the reason is copied as given.
    v->applyEvent(AgentPermissionRequest{"t", "To see the ending", "a", "d", [&](bool) { answered = true; }});
    v->entries().last()->decide(true);
    // The copied text still has to say "Allowed." after this second call, so the first decision is
    // the one that is kept.
    v->entries().last()->decide(false); // later calls do nothing
    EXPECT_TRUE(answered);
    v->applyEvent(AgentFailed{QStringLiteral("Network down")});
    v->copyAllTranscript();
    // Entries are separated by a blank line and each starts with a label of its own. The plan's
    // steps and the permission's reason and decision follow on lines below their label.
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("Plan:\n[x] Find\n[ ] Read\n[ ] Answer\n\nPermission requested: Wants to read beyond your "
                             "current position\nTo see the ending\nAllowed.\n\nError: Network down"));
    EXPECT_TRUE(v->copiedAll());
}

TEST_F(ChatWorld, StopDuringAPermissionQuestionDeclinesItAndEndsWithoutAnswer)
{
    model.replies = {QStringLiteral("fiction"),
                     chatToolCall(QString(), QStringLiteral("request_unread_access"), R"({"reason": "The ending"})"),
                     QStringLiteral("Should never show.")};
    auto v = view();
    // Plain submit() is used because the turn cannot finish until the question is answered; the
    // wait below ends when the permission entry has become the last one.
    v->submit(QStringLiteral("How does it end?"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !v->entries().isEmpty() && v->entries().last()->kind == ChatEntryKind::Permission; }, 5000));
    // No thinking row while the question waits (old rows are hidden on their way out).
    for (QWidget *row : v->findChildren<QWidget *>(QStringLiteral("agentThinking")))
        EXPECT_TRUE(row->isHidden());
    EXPECT_EQ(v->entries().last()->title, QStringLiteral("Wants to read beyond your current position"));
    EXPECT_EQ(v->entries().last()->allowLabel, QStringLiteral("Allow whole book"));
    v->stop();
    EXPECT_FALSE(v->isBusy());
    EXPECT_EQ(v->entries().last()->decision, false);
    // Gives the stopped turn time to carry on if it still could. The third scripted reply is ready
    // without delay, so a turn that went on after the refusal would show its text within this
    // wait.
    QTest::qWait(100);
    // The single activity is the request_unread_access call itself. No answer and no error follows
    // it.
    EXPECT_EQ(chatKindsOf(*v), "user commentary activity(1) permission");
    EXPECT_TRUE(rows().empty()); // a stopped turn saves nothing
    // Lets the view finish any pending rebuild of its rows before the labels are searched.
    QCoreApplication::processEvents();
    bool declined = false;
    // There may be more than one label of this name while old rows are on their way out, so it is
    // enough that one of them says "Declined.".
    for (QLabel *label : v->findChildren<QLabel *>(QStringLiteral("agentPermissionDecision")))
        declined = declined || label->text() == QStringLiteral("Declined.");
    EXPECT_TRUE(declined);
}

TEST_F(ChatWorld, SavedThreadsRestoreTheConversationAndKeepTheirIds)
{
    // One character more than a title may hold, so the saved title has to be cut while the saved
    // transcript keeps the full question.
    const QString question = QString(61, QLatin1Char('W'));
    model.replies = {QStringLiteral("nonfiction"), chatToolCall(QString(), "search_text", R"({"query": "Halvek"})"),
                     QStringLiteral("Halvek is at the gate [p1] and returns [p3].")};
    auto v = view();
    ASSERT_TRUE(ask(*v, question));
    std::vector<AgentChatThread> saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    const AgentChatThread row = saved[0];
    EXPECT_EQ(row.title, QString(60, QLatin1Char('W')) + QStringLiteral("…"));
    // The verdict is stored as the view's own text "non-fiction", not as the model's spelling
    // "nonfiction".
    EXPECT_EQ(row.isFiction, std::optional<QString>(QStringLiteral("non-fiction")));
    EXPECT_FALSE(row.unreadAccessGranted);
    EXPECT_EQ(row.updatedAt, clock.now());
    const ordered_json transcript = ordered_json::parse(row.transcriptJson.toStdString());
    // Only the question and the answer are saved. The verdict and the search block are left out,
    // which is why the reopened chat below reads just "user answer".
    EXPECT_EQ(transcript, ordered_json::parse(R"([{"type":"user","text":")" + question.toStdString()
                                              + R"("},{"type":"answer","text":"Halvek is at the gate [p1] and returns [p3]."}])"));
    const ordered_json refs = ordered_json::parse(row.refsJson.toStdString());
    // ordered_json keeps keys in the order they were stored, so this list checks the order as
    // well. The search produced three references and p2 is saved too, although the answer cites
    // only p1 and p3.
    std::vector<std::string> ids;
    for (auto it = refs.begin(); it != refs.end(); ++it)
        ids.push_back(it.key());
    EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_TRUE(refs["p1"]["nodeId"].is_string());
    // Six messages: the system prompt with its acknowledgement, the question with the tool call,
    // and the tool result with the answer.
    EXPECT_EQ(ordered_json::parse(row.sessionHistoryJson.toStdString()).size(), 6u);

    // A new view lists it; opening it restores the controller and transcript.
    clock.advanceSeconds(90);
    // The first view stays alive beside the second, so that the restored controller can be
    // compared with the one that wrote the thread.
    auto reopened = view();
    ASSERT_TRUE(reopened->threadsLoaded());
    ASSERT_EQ(reopened->threads().size(), 1u);
    EXPECT_FALSE(reopened->findChildren<QWidget *>(QStringLiteral("agentRecentChats")).isEmpty());
    bool shownAgo = false;
    // The thread was saved 90 seconds ago on the fake clock, which is shown as one whole minute.
    for (QLabel *label : reopened->findChildren<QLabel *>(QStringLiteral("agentThreadTime")))
        shownAgo = shownAgo || label->text() == QStringLiteral("1m ago");
    EXPECT_TRUE(shownAgo);
    reopened->openThread(reopened->threads()[0]);
    EXPECT_EQ(chatKindsOf(*reopened), "user answer");
    EXPECT_EQ(reopened->currentThreadId(), std::optional<QString>(row.id));
    EXPECT_EQ(reopened->controller().sessionHistorySnapshot(), v->controller().sessionHistorySnapshot());
    EXPECT_EQ(reopened->controller().references().refs(), v->controller().references().refs());
    EXPECT_EQ(reopened->controller().isFiction(), std::optional<bool>(false));

    // Citation links jump through the view's tap function; other links do nothing.
    reopened->tapLink(QUrl(QStringLiteral("citation:p3")));
    reopened->tapLink(QUrl(QStringLiteral("citation:p42")));
    reopened->tapLink(QUrl(QStringLiteral("https://example.com/p1")));
    // Of the three taps only the first counts: p42 is not among the references of this chat, and
    // the third link does not use the citation scheme.
    ASSERT_EQ(cited.size(), 1);
    EXPECT_EQ(cited[0].id, QStringLiteral("p3"));
    EXPECT_TRUE(cited[0].nodeId.has_value());

    // Asking again continues the numbering and overwrites the same row.
    model.replies = {chatToolCall(QString(), "search_text", R"({"query": "gate"})"), QStringLiteral("Still [p4].")};
    ASSERT_TRUE(ask(*reopened, QStringLiteral("And the gate?")));
    EXPECT_EQ(reopened->currentThreadId(), std::optional<QString>(row.id));
    saved = rows();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].id, row.id);
    const ordered_json refsAfter = ordered_json::parse(saved[0].refsJson.toStdString());
    EXPECT_TRUE(refsAfter.contains("p1"));
    EXPECT_EQ(reopened->controller().references().find("p1"), v->controller().references().find("p1"));
    // Two questions and two answers: the restored entries are written back together with the new
    // ones.
    EXPECT_EQ(ordered_json::parse(saved[0].transcriptJson.toStdString()).size(), 4u);
}

// In a narrow panel a long title is one line cut with an ellipsis, and the
// card stays inside the list, in "Recent chats" and in "All chats".
TEST_F(ChatWorld, LongThreadTitlesEndInAnEllipsisInsideTheirCards)
{
    model.replies = {QStringLiteral("fiction"), QStringLiteral("An answer.")};
    // The temporary view lives until the end of this statement, long enough for the turn to finish
    // and be saved. The view created next then finds one thread to list.
    ASSERT_TRUE(ask(*view(), QStringLiteral("Where does the lantern keeper go when the fog rolls over the harbour wall?")));
    auto v = view();
    v->resize(300, 640);
    // Widths and cut titles depend on a real layout, so the view has to be shown before anything
    // is measured.
    v->show();
    ASSERT_TRUE(waitFor([&] { return v->threadsLoaded(); }));
    // An ASSERT in here leaves only the lambda, not the test, so the second list is still checked
    // when the first one fails. The name passed in tells the two apart in the messages.
    const auto checkCards = [](QWidget *list, const char *where) {
        const QList<QPushButton *> cards = list->findChildren<QPushButton *>(QStringLiteral("agentThreadCard"));
        ASSERT_FALSE(cards.isEmpty()) << where;
        for (QPushButton *card : cards) {
            auto *title = card->findChild<QLabel *>(QStringLiteral("agentThreadTitle"));
            ASSERT_NE(title, nullptr) << where;
            EXPECT_TRUE(title->text().endsWith(QStringLiteral("…"))) << where << ": " << title->text().toStdString();
            // The ellipsis alone is not enough: the shortened text must also fit its label, or the
            // label would clip it once more.
            EXPECT_LE(title->fontMetrics().horizontalAdvance(title->text()), title->width()) << where;
            // The card ends inside the scrolling list that shows it.
            QWidget *viewport = card->parentWidget();
            // Climbs from the card to the widget whose parent is the scroll area, which is its
            // viewport. The area itself would not do, as it may be wider than what it shows.
            while (viewport && !qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()))
                viewport = viewport->parentWidget();
            ASSERT_NE(viewport, nullptr) << where;
            // Both right edges are mapped to the window, because the card's own coordinates cannot
            // be compared with those of the viewport.
            EXPECT_LE(card->mapTo(viewport->window(), QPoint(card->width(), 0)).x(),
                      viewport->mapTo(viewport->window(), QPoint(viewport->width(), 0)).x())
                << where;
        }
    };
    QTest::qWait(50);
    checkCards(v.get(), "recent");
    QWidget *all = v->showAllThreads();
    ASSERT_NE(all, nullptr);
    QTest::qWait(50);
    checkCards(all, "all");
}

TEST_F(ChatWorld, NothingIsSavedWithoutUuidOrDatabase)
{
    // The first round has a database but a book without uuid, the second a uuid but no database.
    // Either lack on its own has to prevent saving.
    for (const bool withUuid : {false, true}) {
        book.book.uuid = withUuid ? QStringLiteral("uuid-lantern") : QString();
        // The verdict is scripted in both rounds, because a book without uuid leaves none in the
        // window's cache for the second round.
        model.replies = {QStringLiteral("nonfiction"), QStringLiteral("Answer.")};
        auto v = view(withUuid ? false : true);
        ASSERT_TRUE(ask(*v, QStringLiteral("Q")));
        EXPECT_EQ(chatKindsOf(*v), "user commentary answer");
        EXPECT_FALSE(v->currentThreadId().has_value());
        EXPECT_TRUE(v->findChild<QPushButton *>(QStringLiteral("agentNewChat"))->isHidden());
    }
    EXPECT_TRUE(rows().empty());
}

TEST_F(ChatWorld, AThreadThatCannotBeDecodedIsListedAndChangesNothing)
{
    AgentChatThreadsCompanion others;
    others.userId = QStringLiteral("reader-1");
    // The text is valid JSON, but isUser is a number where a message holds a bool, so it can be
    // parsed and only fails when the messages are decoded.
    db->upsertAgentChatThread(AgentChatThreadsCompanion::insert("t-bad", "uuid-lantern", "Broken", "[{\"isUser\": 3}]",
                                                                "[]", "{}", others));
    model.replies = {QStringLiteral("nonfiction"), QStringLiteral("Answer.")};
    auto v = view();
    // The broken thread is listed all the same, as the list does not depend on its messages.
    ASSERT_EQ(v->threads().size(), 1u);
    ASSERT_TRUE(ask(*v, QStringLiteral("Q")));
    // There is a finished turn to lose by now. Its thread id and history are noted first, to be
    // compared after the failed opening.
    const std::optional<QString> threadId = v->currentThreadId();
    const QList<ChatMessage> history = v->controller().sessionHistorySnapshot();
    std::vector<AgentChatThread> listed = rows();
    // The turn above has saved a thread of its own, so the broken row is found by its id and not
    // by its position.
    const auto bad = std::find_if(listed.begin(), listed.end(), [](const auto &t) { return t.id == "t-bad"; });
    ASSERT_NE(bad, listed.end());
    v->openThread(*bad);
    // The error is added below the current conversation instead of replacing it.
    EXPECT_EQ(chatKindsOf(*v), "user commentary answer error");
    EXPECT_TRUE(v->entries().last()->text.startsWith(QStringLiteral("Could not open the chat \"Broken\"")));
    EXPECT_EQ(v->currentThreadId(), threadId);
    EXPECT_EQ(v->controller().sessionHistorySnapshot(), history);
}

TEST_F(ChatWorld, NewChatStopsTheRunningTurnFirst)
{
    model.replies = {QStringLiteral("nonfiction"), QStringLiteral("!late:Old answer.")};
    auto v = view();
    v->submit(QStringLiteral("Old question"));
    // Two calls mean that the fiction check is answered and the real question is pending, so the
    // new chat begins inside the 50 ms pause of the old answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.calls == 2; }, 5000));
    v->startNewChat();
    EXPECT_FALSE(v->isBusy());
    // Outlasts the 50 ms pause, so the old answer has arrived by the time the checks run.
    QTest::qWait(150);
    // The old turn's answer reached neither the transcript, the history nor a thread.
    EXPECT_TRUE(v->entries().isEmpty());
    EXPECT_TRUE(v->controller().sessionHistorySnapshot().isEmpty());
    EXPECT_FALSE(v->currentThreadId().has_value());
    EXPECT_TRUE(rows().empty());
    // No verdict is scripted, as the window's cache still has it from the old chat. It is shown
    // again as commentary, because this is a new conversation.
    model.replies = {QStringLiteral("New answer.")};
    ASSERT_TRUE(ask(*v, QStringLiteral("New question")));
    EXPECT_EQ(chatKindsOf(*v), "user commentary answer");
    EXPECT_EQ(v->entries().last()->text, QStringLiteral("New answer."));
}

TEST_F(ChatWorld, ClosingTheViewEndsItsTurn)
{
    model.replies = {QStringLiteral("nonfiction"), QStringLiteral("!late:Too late.")};
    auto v = view();
    v->submit(QStringLiteral("Q"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.calls == 2; }, 5000));
    // Destroys the view while the model's answer is still pending; the wait that follows lets the
    // answer arrive with no view left to receive it.
    v.reset();
    QTest::qWait(150);
    EXPECT_TRUE(rows().empty());
}

// Snapshots of the sheet to look at, light and dark.
TEST_F(ChatWorld, SheetSnapshots)
{
    for (const bool dark : {false, true}) {
        const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        // Each round is a book of its own, so it starts without threads.
        book.book.uuid = QStringLiteral("uuid-snap") + suffix;
        // Keeps the reader near the start of the book, so that later chapters are unread and a
        // request for them makes sense in the pictures.
        book.current = 1;
        QWidget host;
        AppTheme::apply(&host, dark ? AppTheme::dark() : AppTheme::light());
        host.resize(480, 760);
        auto *sheet = new ReaderAgentChatSheet(&host, book.toolset(), environment(),
                                               [](const AgentReference &) {});
        sheet->open();
        host.show();
        ReaderAgentChatView *v = sheet->chatView();
        QTest::qWait(100);
        saveWidgetSnapshot(&host, QStringLiteral("agent_sheet_empty") + suffix);

        // The new uuid has no cached verdict, so every round starts with the fiction check again.
        // The plan, the two calls and the narrated request fill the sheet with different kinds of
        // entries before the turn stops at the question.
        model.replies = {QStringLiteral("fiction"),
                         chatToolCall(QString(), "update_plan", R"({"steps": ["Find Halvek", "Read the scene", "Answer"], "completed": 1})"),
                         chatToolCall(QString(), "search_text", R"({"query": "Halvek"})"),
                         chatToolCall(QString(), "get_toc"),
                         chatToolCall(QStringLiteral("Checking later chapters."), "request_unread_access",
                                      R"({"reason": "Halvek returns near the end."})"),
                         QStringLiteral("**Halvek** arrives at the gate [p1] and waits by the wall [p2]; he returns at "
                                        "the end [p3].")};
        v->submit(QStringLiteral("Who is Halvek and where does he appear?"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !v->entries().isEmpty() && v->entries().last()->kind == ChatEntryKind::Permission; }, 5000));
        QTest::qWait(300);
        saveWidgetSnapshot(&host, QStringLiteral("agent_sheet_mid_turn") + suffix);
        v->entries().last()->decide(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !v->isBusy(); }, 5000));
        // Puts an error below the finished answer by hand, so that one picture shows both.
        v->applyEvent(AgentFailed{QStringLiteral("The AI service is not reachable.")});
        QScrollBar *bar = v->findChild<QScrollArea *>(QStringLiteral("agentTranscriptScroll"))->verticalScrollBar();
        // The scroll to the end is an animation on real time: wait for its end.
        EXPECT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); }))
            << bar->value() << " of " << bar->maximum();
        saveWidgetSnapshot(&host, QStringLiteral("agent_sheet_answer_error") + suffix);

        for (int i = 0; i < 3; ++i) {
            // Moves the clock by 9, 18 and then 27 hours, so the threads in the list are 54, 45,
            // 27 and 0 hours old and show different ages.
            clock.advanceSeconds(3600 * (i + 1) * 9);
            model.replies = {QStringLiteral("Answer %1 [p1].").arg(i)};
            v->startNewChat();
            ASSERT_TRUE(ask(*v, QStringLiteral("Question number %1 about the lanterns").arg(i)));
        }
        v->startNewChat();
        QTest::qWait(100);
        saveWidgetSnapshot(&host, QStringLiteral("agent_sheet_recent") + suffix);
        QWidget *all = v->showAllThreads();
        QTest::qWait(100);
        saveWidgetSnapshot(&host, QStringLiteral("agent_sheet_all_chats") + suffix);
        // Tapping a card closes the sheet and opens that thread.
        QPointer<QWidget> allSheet(all);
        QList<QPushButton *> cards = all->findChildren<QPushButton *>(QStringLiteral("agentThreadCard"));
        // The long conversation and the three short ones. Newest comes first, so card 0 is
        // question 2 and card 1 is the question 1 checked below.
        ASSERT_EQ(cards.size(), 4);
        cards[1]->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return allSheet.isNull(); }, 2000));
        ASSERT_TRUE(v->currentThreadId().has_value());
        EXPECT_EQ(chatKindsOf(*v), "user answer");
        EXPECT_EQ(v->entries()[0]->text, QStringLiteral("Question number 1 about the lanterns"));
        sheet->close();
        QCoreApplication::processEvents();
    }
}

TEST_F(ChatWorld, TheSheetIsDraggedBetweenHalfAndNearlyAllOfTheReader)
{
    QWidget host;
    host.resize(400, 1000);
    auto *sheet = new ReaderAgentChatSheet(&host, book.toolset(), environment(), [](const AgentReference &) {});
    sheet->open();
    // The sheet opens at 85 percent of its host, 850 of 1000 pixels.
    EXPECT_EQ(sheet->panel()->height(), 850);
    QWidget *grip = sheet->findChild<QWidget *>(QStringLiteral("agentSheetGrip"));
    ASSERT_NE(grip, nullptr);
    const struct
    {
        int y;
        int height;
    } drags[] = {{300, 700}, {800, 500}, {0, 950}};
    for (const auto &d : drags) {
        QTest::mousePress(grip, Qt::LeftButton, {}, QPoint(10, 5));
        // The event is built by hand to carry the held button and a chosen global position. Its
        // local position stays where the press was, so the new height can only come from the
        // global one.
        QMouseEvent move(QEvent::MouseMove, QPointF(10, 5), host.mapToGlobal(QPointF(200, d.y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &move);
        QTest::mouseRelease(grip, Qt::LeftButton, {}, QPoint(10, 5));
        EXPECT_EQ(sheet->panel()->height(), d.height) << d.y;
    }
}
