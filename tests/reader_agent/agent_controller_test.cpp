// ReaderAgentController over the five-chapter book with a scripted model:
// the fiction check and its per-window cache, the tool loop and its budget,
// unknown and failing tools, unread-access questions, cancel, failures and
// the history; once through a local provider on a fake server.
#include "agent_test_book.h"

#include "features/reader_ai/reader_agent_controller.h"
#include "features/reader_ai/reader_agent_fiction_cache.h"

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QTest>

#include <qcoro/qcorotimer.h>

#include <vector>

#include <gtest/gtest.h>

using agent_test::AgentBook;

namespace {

const QString kFence = QStringLiteral("```");

// Writes a reply in the form the controller reads as a tool call: optional narration, then a
// fenced block tagged tool_call with the tool name and its arguments. The arguments are inserted
// unquoted and must be JSON, which also lets a test pass a wrong type on purpose.
QString toolCall(const QString &narration, const QString &tool, const QString &argsJson = QStringLiteral("{}"))
{
    return narration + QStringLiteral("\n") + kFence + QStringLiteral("tool_call\n{\"tool\": \"") + tool
           + QStringLiteral("\", \"args\": ") + argsJson + QStringLiteral("}\n") + kFence;
}

// Both prefixes are six characters long, hence mid(6). The exception is thrown inside the
// coroutine, so the controller meets it when it awaits the reply, as with a real request. A text
// without prefix is returned without suspending, which lets a whole turn run without the event
// loop.
QCoro::Task<QString> scriptedAgentReply(QString text)
{
    if (text.startsWith(QStringLiteral("!fail:")))
        throw AiException(AiError{AiError::Kind::http, text.mid(6)});
    if (text.startsWith(QStringLiteral("!late:"))) {
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(50));
        co_await pause;
        co_return text.mid(6);
    }
    co_return text;
}

// Answers from a list, in order; "!fail:TEXT" raises, "!late:TEXT" answers
// 50 ms later. Records every call.
struct ScriptedModel
{
    QStringList replies;
    // Each entry pairs the message sent with the history sent along with it. A turn that needs the
    // fiction check has that check as its first entry.
    QList<QPair<QString, QList<ChatMessage>>> calls;

    ReaderAgentController::ModelCall call()
    {
        return [this](QString message, QList<ChatMessage> history) {
            // Recorded before the reply is chosen, so failing and late calls are counted as well.
            // Once the list is used up the reply is empty, which the controller treats as a failed
            // turn rather than an answer.
            calls.append({message, history});
            const QString reply = replies.isEmpty() ? QString() : replies.takeFirst();
            return scriptedAgentReply(reply);
        };
    }
};

// Turns an event into one line of text, so that whole turns can be compared as string lists. The
// last branch takes whatever is not named above and reads its message field; a new kind of event
// needs a branch of its own before it.
QString describeAgentEvent(const AgentEvent &event)
{
    return std::visit(
        [](const auto &e) -> QString {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, AgentCommentary>)
                return QStringLiteral("commentary: ") + e.text;
            else if constexpr (std::is_same_v<T, AgentToolCallStarted>)
                return QStringLiteral("started: ") + e.name + QStringLiteral(" ") + agentJsonText(e.args);
            else if constexpr (std::is_same_v<T, AgentToolCallFinished>)
                return QStringLiteral("finished: ") + e.name + (e.isError ? QStringLiteral(" (error) ") : QStringLiteral(" "))
                       + agentJsonText(e.result);
            else if constexpr (std::is_same_v<T, AgentPlanUpdate>)
                return QStringLiteral("plan: ") + e.steps.join(QStringLiteral("|")) + QStringLiteral(" ")
                       + QString::number(e.completed);
            else if constexpr (std::is_same_v<T, AgentPermissionRequest>)
                return QStringLiteral("permission: ") + e.title + QStringLiteral(" / ") + e.reason + QStringLiteral(" / ")
                       + e.allowLabel + QStringLiteral(" / ") + e.denyLabel;
            else if constexpr (std::is_same_v<T, AgentAnswerReady>)
                return QStringLiteral("answer: ") + e.answer;
            else
                return QStringLiteral("failed: ") + e.message;
        },
        event);
}

const QString kFictionVerdict =
    QStringLiteral("commentary: This looks like fiction — I'll ask before reading past your current position.");
const QString kNonFictionVerdict = QStringLiteral("commentary: This looks like non-fiction — using the whole book.");

// Keeps the book, the model and the event log of one test. Controllers made from it share the
// window and the log, so the events of two controllers appear in one list in the order they
// happened.
struct ControllerWorld : ::testing::Test
{
    AgentBook book;
    ScriptedModel model;
    QObject window;
    QStringList events;
    // Called when a permission question arrives. Left empty, the question stays open, which is
    // what the cancel tests need after copying the request.
    std::function<void(const AgentPermissionRequest &)> onPermission;
    // Holds the tasks of turns that a test has started and not waited for.
    std::vector<QCoro::Task<>> turns;

    void SetUp() override { ASSERT_TRUE(book.load()); }

    // Every call gives a controller with a conversation of its own, yet with the verdict cache of
    // the same window. The "shown: " prefix proves that a failure text went through errorText and
    // was not taken from the exception directly.
    std::unique_ptr<ReaderAgentController> controller()
    {
        ReaderAgentController::Dependencies deps;
        deps.model = model.call();
        deps.errorText = [](const std::exception &error) {
            return QStringLiteral("shown: ") + QString::fromUtf8(error.what());
        };
        deps.fictionCache = ReaderAgentFictionCache::of(window);
        return std::make_unique<ReaderAgentController>(book.toolset(), deps);
    }
    ReaderAgentController::EventCallback recorder()
    {
        return [this](const AgentEvent &event) {
            // The event is logged before onPermission runs, so whatever an immediate answer sets
            // off is listed after the question.
            events << describeAgentEvent(event);
            if (const auto *request = std::get_if<AgentPermissionRequest>(&event); request && onPermission)
                onPermission(*request);
        };
    }
    // Runs one turn to its end.
    void ask(ReaderAgentController &agent, const QString &question)
    {
        // Runs the event loop until the turn has ended and has no time limit. A turn with a
        // permission question must therefore have onPermission set to a function that answers, or
        // this would not return.
        QCoro::waitFor(agent.ask(question, recorder()));
    }
    // Starts a turn and leaves it running.
    void start(ReaderAgentController &agent, const QString &question)
    {
        // A QCoro task starts running at once and returns at its first real suspension. With
        // undelayed replies the turn has already reached its permission question when start()
        // returns.
        turns.push_back(agent.ask(question, recorder()));
    }
};

} // namespace

TEST_F(ControllerWorld, TheFictionVerdictComesFirstAndIsAskedOncePerBookInAWindow)
{
    model.replies = {QStringLiteral("Fiction"), QStringLiteral("  Halvek is a traveller [p1].  ")};
    auto agent = controller();
    ask(*agent, QStringLiteral("Who is Halvek?"));
    // The spaces around the second scripted reply are gone from the answer.
    EXPECT_EQ(events, (QStringList{kFictionVerdict, "answer: Halvek is a traveller [p1]."}));
    ASSERT_EQ(model.calls.size(), 2);
    EXPECT_TRUE(model.calls[0].first.startsWith("Classify this book as fiction or non-fiction."));
    EXPECT_TRUE(model.calls[0].second.isEmpty());
    EXPECT_EQ(model.calls[1].first, "Who is Halvek?");
    // The system prompt travels as the first user message, followed by a fixed acknowledgement
    // from the assistant side. The question itself is not in the history yet but is passed as the
    // message.
    ASSERT_EQ(model.calls[1].second.size(), 2);
    EXPECT_TRUE(model.calls[1].second[0].isUser);
    EXPECT_TRUE(model.calls[1].second[0].content.contains("Spoiler protection is ON"));
    EXPECT_EQ(model.calls[1].second[1], (ChatMessage{false, ReaderAgentController::acknowledgement}));
    EXPECT_EQ(agent->isFiction(), true);
    EXPECT_FALSE(agent->isRunning());

    // The same conversation: no second check, the history grows.
    events.clear();
    model.replies = {QStringLiteral("Again.")};
    ask(*agent, QStringLiteral("And?"));
    EXPECT_EQ(events, QStringList{"answer: Again."});
    ASSERT_EQ(model.calls.size(), 3);
    // Prompt, acknowledgement, first question and first answer. The second question and its answer
    // join them after the call, which makes the six below.
    EXPECT_EQ(model.calls[2].second.size(), 4);
    EXPECT_EQ(agent->sessionHistorySnapshot().size(), 6);

    // A second controller in the window: the verdict is shown, not asked.
    events.clear();
    model.replies = {QStringLiteral("Third.")};
    auto second = controller();
    ask(*second, QStringLiteral("Hi"));
    EXPECT_EQ(events, (QStringList{kFictionVerdict, "answer: Third."}));
    // One call more than before: the second controller spent it on the question and took the
    // verdict from the cache.
    EXPECT_EQ(model.calls.size(), 4);

    // Another window has its own cache.
    QObject otherWindow;
    EXPECT_NE(ReaderAgentFictionCache::of(otherWindow), ReaderAgentFictionCache::of(window));
    EXPECT_EQ(ReaderAgentFictionCache::of(window), ReaderAgentFictionCache::of(window));

    // reset() starts a new conversation; the window's verdict is reused.
    agent->reset();
    // The prompt is dropped along with the messages and is built anew when the next turn starts.
    EXPECT_TRUE(agent->sessionHistorySnapshot().isEmpty());
    EXPECT_FALSE(agent->isFiction().has_value());
}

TEST_F(ControllerWorld, ABookWithoutUuidIsClassifiedPerConversation)
{
    // The cache has nothing to file a verdict under without a uuid, so both conversations ask for
    // themselves although they share a window.
    book.book.uuid.clear();
    model.replies = {QStringLiteral("nonfiction"), QStringLiteral("One."), QStringLiteral("fiction"),
                     QStringLiteral("Two.")};
    auto first = controller();
    ask(*first, QStringLiteral("q"));
    auto second = controller();
    ask(*second, QStringLiteral("q"));
    EXPECT_EQ(events, (QStringList{kNonFictionVerdict, "answer: One.", kFictionVerdict, "answer: Two."}));
    // Two checks and two answers; the scripted verdicts differ on purpose, to show that the second
    // was really asked for.
    EXPECT_EQ(model.calls.size(), 4);
}

TEST_F(ControllerWorld, NonFictionReadsTheWholeBookAndUnknownToolsAreAnsweredWithTheList)
{
    book.current = 0;
    // The verdict is a whole sentence that also contains the word "fiction", so the reply has to
    // be recognised as non-fiction in spite of that.
    model.replies = {QStringLiteral("This is non-fiction."),
                     toolCall(QStringLiteral("Let me ask first."), QStringLiteral("request_unread_access")),
                     toolCall(QString(), QStringLiteral("read_paragraphs"), QStringLiteral("{\"chapter_index\": 4}")),
                     QStringLiteral("He returns [p1].")};
    auto agent = controller();
    ask(*agent, QStringLiteral("How does it end?"));
    // Call 0 is the check, so call 1 is the first round and its history begins with the system
    // prompt.
    const QString systemPrompt = model.calls[1].second[0].content;
    EXPECT_FALSE(systemPrompt.contains("Spoiler protection"));
    EXPECT_FALSE(systemPrompt.contains("request_unread_access"));
    EXPECT_EQ(events,
              (QStringList{kNonFictionVerdict, "commentary: Let me ask first.", "started: request_unread_access {}",
                           "finished: request_unread_access (error) {\"error\":\"Unknown tool \\\"request_unread_access\\\". "
                           "Available tools: update_plan, get_toc, search_text, read_paragraphs, get_highlights, "
                           "get_reading_position, semantic_search, get_book_info\"}",
                           "started: read_paragraphs {\"chapter_index\":4}",
                           "finished: read_paragraphs {\"chapter_index\":4,\"chapter_title\":\"Chapter Title 4\","
                           "\"paragraph_count_in_chapter\":1,\"paragraphs\":[{\"ref\":\"p1\",\"paragraph_index\":1,"
                           "\"text\":\"Halvek returns at the end.\"}]}",
                           "answer: He returns [p1]."}));
    // Each round's message is the previous tool result.
    EXPECT_TRUE(model.calls[2].first.startsWith("[TOOL_RESULT request_unread_access]\n{\"error\":"));
    EXPECT_TRUE(model.calls[3].first.startsWith("[TOOL_RESULT read_paragraphs]\n{\"chapter_index\":4,"));
    // The unknown tool added no reference; the one paragraph that was read is p1.
    EXPECT_EQ(agent->references().refs().size(), 1);
}

TEST_F(ControllerWorld, AFailingHandlerIsAnErrorResultAndTheLoopGoesOn)
{
    // The index is given as the string "2". It is refused with a message for the model instead of
    // being converted, and the model gets another round.
    model.replies = {QStringLiteral("fiction"),
                     toolCall(QString(), QStringLiteral("read_paragraphs"), QStringLiteral("{\"chapter_index\": \"2\"}")),
                     QStringLiteral("Sorry.")};
    auto agent = controller();
    ask(*agent, QStringLiteral("q"));
    // Event 0 is the verdict and event 1 the start of the call, so its result is event 2.
    EXPECT_EQ(events[2], "finished: read_paragraphs (error) {\"error\":\"chapter_index must be a number, not string\"}");
    EXPECT_EQ(events.last(), "answer: Sorry.");
}

TEST_F(ControllerWorld, FourteenToolCallsThenTheModelMustAnswer)
{
    // One verdict, fourteen tool calls and one more reply make the 16 calls expected below.
    model.replies << QStringLiteral("fiction");
    for (int i = 0; i < 14; ++i)
        model.replies << toolCall(QStringLiteral("Step %1.").arg(i), QStringLiteral("get_reading_position"));
    model.replies << toolCall(QStringLiteral("Here is what I found."), QStringLiteral("get_toc"));
    auto agent = controller();
    ask(*agent, QStringLiteral("q"));
    ASSERT_EQ(model.calls.size(), 16);
    // Call 0 is the check, call 1 the question, and calls 2 to 15 carry the results of the
    // fourteen tools. The notice is added to the last of them only; call 14 holds the thirteenth
    // result and is still without it.
    const QString last = model.calls.last().first;
    EXPECT_TRUE(last.startsWith("[TOOL_RESULT get_reading_position]\n{"));
    EXPECT_TRUE(last.endsWith("\n\n" + ReaderAgentController::budgetNotice));
    EXPECT_FALSE(model.calls[14].first.contains(ReaderAgentController::budgetNotice));
    EXPECT_EQ(events.count(QStringLiteral("started: get_reading_position {}")), 14);
    // The tool call in the last reply is not run. Its narration becomes the answer, so the turn
    // still ends with text.
    EXPECT_FALSE(events.contains(QStringLiteral("started: get_toc {}")));
    EXPECT_EQ(events.last(), "answer: Here is what I found.");
    // The history keeps the result without the budget notice.
    const QList<ChatMessage> history = agent->sessionHistorySnapshot();
    // Prompt and acknowledgement, then a message and a reply for each of the 15 rounds, 32 in all.
    // The message of the last round is the last but one.
    ASSERT_EQ(history.size(), 2 + 2 * 15);
    EXPECT_FALSE(history[history.size() - 2].content.contains(ReaderAgentController::budgetNotice));
    EXPECT_TRUE(history[history.size() - 2].content.startsWith("[TOOL_RESULT get_reading_position]"));
}

TEST_F(ControllerWorld, CancelDuringThePermissionQuestionDeniesItSilently)
{
    book.current = 0;
    model.replies = {QStringLiteral("fiction"),
                     toolCall(QStringLiteral("I need the ending."), QStringLiteral("request_unread_access"),
                              QStringLiteral("{\"reason\": \"The ending answers it.\"}"))};
    std::optional<AgentPermissionRequest> asked;
    // Copies the request out of the event, so that its respond function can still be called after
    // the turn has been cancelled.
    onPermission = [&](const AgentPermissionRequest &request) { asked = request; };
    auto agent = controller();
    QList<bool> running;
    QObject::connect(agent.get(), &ReaderAgentController::changed, [&] { running << agent->isRunning(); });
    start(*agent, QStringLiteral("How does it end?"));
    // No event loop has run yet: the scripted replies come without delay, so the question was
    // reached inside start().
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(events.last(), "permission: Wants to read beyond your current position / The ending answers it. / "
                             "Allow whole book / Only what I've read");
    EXPECT_TRUE(agent->isRunning());
    const int seen = int(events.size());
    agent->cancel();
    EXPECT_FALSE(agent->isRunning());
    // The signal came twice, once when the turn began and once from cancel() itself, so the view
    // learns of the stop without waiting for the event loop.
    EXPECT_EQ(running, (QList<bool>{true, false}));
    // Lets the cancelled turn run to its end. It must add no events while doing so.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    asked->respond(true); // too late: already denied
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), seen);
    EXPECT_FALSE(agent->unreadAccessGranted());
    // The check and the one round before the question; the denial was not sent to the model.
    EXPECT_EQ(model.calls.size(), 2);

    // A new turn starts at once.
    model.replies = {QStringLiteral("Ask me again later.")};
    ask(*agent, QStringLiteral("Never mind"));
    EXPECT_EQ(events.last(), "answer: Ask me again later.");
    // Just the answer is new, as the verdict was already shown in this conversation.
    EXPECT_EQ(events.size(), seen + 1);
    // The cancelled round left the history as it was before it.
    const QList<ChatMessage> history = agent->sessionHistorySnapshot();
    EXPECT_EQ(history[history.size() - 2].content, "Never mind");
}

TEST_F(ControllerWorld, AGrantLetsTheNextCallReadOnAndIsNotAskedAgain)
{
    book.current = 0;
    // The replies walk through the whole course: the verdict, a refused read, the request, the
    // same read again, a second request and the answer.
    model.replies = {QStringLiteral("fiction"),
                     toolCall(QString(), QStringLiteral("read_paragraphs"), QStringLiteral("{\"chapter_index\": 4}")),
                     toolCall(QString(), QStringLiteral("request_unread_access"), QStringLiteral("{\"reason\": \"End\"}")),
                     toolCall(QString(), QStringLiteral("read_paragraphs"), QStringLiteral("{\"chapter_index\": 4}")),
                     toolCall(QString(), QStringLiteral("request_unread_access")),
                     QStringLiteral("He returns [p1].")};
    int questions = 0;
    onPermission = [&](const AgentPermissionRequest &request) {
        ++questions;
        // The answer comes from inside the event callback, before the controller has returned from
        // reporting the question, so an immediate reply has to be kept and not missed.
        request.respond(true);
        request.respond(false); // only the first answer counts
    };
    auto agent = controller();
    ask(*agent, QStringLiteral("How does it end?"));
    // A refusal to show unread text is an ordinary result and is not marked "(error)", unlike a
    // wrong argument.
    EXPECT_TRUE(events[2].startsWith("finished: read_paragraphs {\"error\":\"spoiler_protected\""));
    // The events so far are the verdict, two for the refused read, and the start of the request
    // with its question, so the grant is event 5. The repeated read ends at 7 and the second
    // request at 9, without a question in between.
    EXPECT_TRUE(events[5].startsWith("finished: request_unread_access {\"status\":\"granted\",\"note\":\"The reader granted"));
    EXPECT_TRUE(events[7].startsWith("finished: read_paragraphs {\"chapter_index\":4,"));
    EXPECT_EQ(events[9], "finished: request_unread_access {\"status\":\"granted\",\"note\":\"Access was already granted "
                         "earlier in this chat.\"}");
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(agent->unreadAccessGranted());
    EXPECT_EQ(events.last(), "answer: He returns [p1].");
}

TEST_F(ControllerWorld, EmptyRepliesAndFailedRequestsEndTheTurnAsFailed)
{
    // A reply of nothing but white space counts as no answer.
    model.replies = {QStringLiteral("fiction"), QStringLiteral(" \n ")};
    auto agent = controller();
    ask(*agent, QStringLiteral("q"));
    EXPECT_EQ(events.last(), "failed: The agent stopped without producing an answer.");

    events.clear();
    // Starts a new conversation, so the verdict is shown again. It comes from the cache, which
    // leaves the failing reply for the question itself.
    agent->reset();
    model.replies = {QStringLiteral("!fail:HTTP 500: model crashed")};
    ask(*agent, QStringLiteral("first"));
    // The verdict is in the window's cache; the failed round is not in the history.
    EXPECT_EQ(events, (QStringList{kFictionVerdict, "failed: shown: HTTP 500: model crashed"}));
    // Prompt and acknowledgement stay, so the next turn can go on from them.
    EXPECT_EQ(agent->sessionHistorySnapshot().size(), 2);
    EXPECT_FALSE(agent->isRunning());

    events.clear();
    model.replies = {toolCall(QString(), QStringLiteral("get_toc")), QStringLiteral("!fail:timeout")};
    ask(*agent, QStringLiteral("second"));
    EXPECT_EQ(events.last(), "failed: shown: timeout");
    const QList<ChatMessage> history = agent->sessionHistorySnapshot();
    // The prompt pair and the first round, which did succeed: the question and its tool call. The
    // tool result that was on its way when the request failed is not kept.
    ASSERT_EQ(history.size(), 4);
    EXPECT_EQ(history[2].content, "second");
    EXPECT_EQ(events.count(QStringLiteral("failed: shown: timeout")), 1);

    // A failed classification counts as fiction.
    AgentBook unnamed;
    ASSERT_TRUE(unnamed.load());
    unnamed.book.uuid.clear();
    events.clear();
    model.replies = {QStringLiteral("!fail:offline"), QStringLiteral("Fine.")};
    // Neither errorText nor a cache is set here. The failed check is not reported as an error; the
    // turn goes on with the cautious verdict and gives its answer.
    ReaderAgentController::Dependencies deps;
    deps.model = model.call();
    ReaderAgentController third(unnamed.toolset(), deps);
    ask(third, QStringLiteral("q"));
    EXPECT_EQ(events, (QStringList{kFictionVerdict, "answer: Fine."}));
}

TEST_F(ControllerWorld, PlansReachTheReaderAndRestoredConversationsContinue)
{
    model.replies = {QStringLiteral("fiction"),
                     toolCall(QStringLiteral("Planning."), QStringLiteral("update_plan"),
                              QStringLiteral("{\"steps\": [\"Search\", \"Answer\"], \"completed\": 1}")),
                     toolCall(QString(), QStringLiteral("search_text"), QStringLiteral("{\"query\": \"lanterns\"}")),
                     QStringLiteral("Lanterns sway [p10].")};
    auto agent = controller();
    // A reference kept from an earlier chat, with an id well above 1, to show where the numbering
    // continues.
    const AgentReference saved{QStringLiteral("p9"), book.resolver.spine()[0], book.resolver.spine()[0] + "_9",
                               QStringLiteral("Old"), QStringLiteral("old")};
    // The verdict is restored as unknown, so the check is asked again and "fiction" is the first
    // scripted reply. The restored prompt is still used as it was and is not written anew.
    agent->restoreFrom({{true, "earlier system prompt"}, {false, "ack"}}, std::nullopt, {saved}, false);
    ask(*agent, QStringLiteral("Lanterns?"));
    EXPECT_TRUE(events.contains("plan: Search|Answer 1"));
    EXPECT_EQ(model.calls[1].second.first().content, "earlier system prompt");
    EXPECT_EQ(agent->references().refs().size(), 2);
    // The numbering goes on from the highest id and not from the count: one reference called p9 is
    // followed by p10, where counting would give p2.
    EXPECT_EQ(agent->references().refs().last().id, "p10");
    // The marker turns into a link whose text comes from the chapter of the reference and whose
    // target keeps the id.
    EXPECT_EQ(citationMarkersToMarkdownLinks(QStringLiteral("[p10]"), agent->references()),
              "[📖 Jump to: Chapter Title 0](citation:p10)");
}

TEST_F(ControllerWorld, ALateReplyOfACancelledTurnIsIgnoredWhileANewTurnRuns)
{
    model.replies = {QStringLiteral("fiction"), QStringLiteral("!late:Old answer.")};
    auto agent = controller();
    // The verdict is answered at once and the answer is delayed, so start() returns with the turn
    // waiting in its 50 ms pause.
    start(*agent, QStringLiteral("First"));
    EXPECT_TRUE(agent->isRunning());
    agent->cancel();
    // The whole tool call is delayed as well, so the second turn is still waiting when the first
    // one's answer comes in. It must not take that answer for its own.
    model.replies = {QStringLiteral("!late:") + toolCall(QString(), QStringLiteral("get_toc")),
                     QStringLiteral("New answer.")};
    start(*agent, QStringLiteral("Second"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !agent->isRunning(); }, 5000));
    QTest::qWait(100); // the first turn's reply arrives meanwhile
    // The third event is compared with itself through value(2), so its text is not checked, only
    // that exactly one event stands between the tool's start and the answer.
    EXPECT_EQ(events, (QStringList{kFictionVerdict, "started: get_toc {}", events.value(2), "answer: New answer."}));
    const QList<ChatMessage> history = agent->sessionHistorySnapshot();
    // The prompt pair and the two rounds of the second turn. The first question would be at index
    // 2 if the cancelled round had been kept.
    ASSERT_EQ(history.size(), 6);
    EXPECT_EQ(history[2].content, "Second");
}

namespace {

// Reports that nobody is signed in and ignores requests for a login popup, which is enough for a
// local provider that is used without an account.
class AgentNoAuth final : public AuthAccess
{
public:
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Wraps a text as a chat completion with one choice. The array is spelled out because nested
// braces alone could be read by the JSON library as an object.
QByteArray agentCompletion(const QString &content)
{
    nlohmann::ordered_json body;
    body["choices"] =
        nlohmann::ordered_json::array({{{"message", {{"role", "assistant"}, {"content", content.toStdString()}}}}});
    return QByteArray::fromStdString(body.dump());
}

} // namespace

TEST_F(ControllerWorld, TurnsThroughALocalProvider)
{
    TempDocuments docs;
    FakeHttpServer server;
    PreferencesStore store(docs.root() + QStringLiteral("/prefs.ini"));
    InMemorySecureStorage keyring(AIConfigManager::keyringScope);
    auto http = std::make_shared<NetworkHttpClient>();
    AIConfigManager config(store, keyring, http, AiEndpoints{});
    QCoro::waitFor(config.loadConfig(false));
    AIConfig local = AIConfig::defaults(AIProvider::ollama, AiEndpoints{});
    local.modelName = QStringLiteral("llama3");
    local.isConfigured = true;
    // Points the local provider at the fake server, so its requests end up at
    // /v1/chat/completions, the route registered below.
    local.baseUrl = server.baseUrl().toString() + QStringLiteral("/v1");
    QCoro::waitFor(config.updateConfig(local));
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    AgentNoAuth auth;
    AIService::Dependencies serviceDeps;
    serviceDeps.config = &config;
    serviceDeps.http = http;
    serviceDeps.clientHeaders = &headers;
    serviceDeps.auth = &auth;
    serviceDeps.apiBaseUrl = server.baseUrl().toString();
    AIService service(serviceDeps);
    // The three answers are registered on the same route and are served in this order: the
    // verdict, the tool call and the final answer.
    for (const QString &reply : {QStringLiteral("Non-fiction"),
                                 toolCall(QStringLiteral("Looking."), QStringLiteral("search_text"),
                                          QStringLiteral("{\"query\": \"Halvek\"}")),
                                 QStringLiteral("Halvek arrives at the gate [p1] and returns [p3].")})
        server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                  FakeResponse::json(200, agentCompletion(reply)));

    ReaderAgentController::Dependencies deps;
    // The model call uses the service through a pointer. The service is declared before the agent
    // and is therefore still there when the agent is destroyed.
    deps.model = ReaderAgentController::modelCallOf(&service);
    deps.errorText = [&service](const std::exception &error) { return service.userMessageForError(error); };
    ReaderAgentController agent(book.toolset(), deps);
    ask(agent, QStringLiteral("Who is Halvek?"));
    EXPECT_EQ(events.first(), kNonFictionVerdict);
    EXPECT_EQ(events.last(), "answer: Halvek arrives at the gate [p1] and returns [p3].");
    // Verdict, narration and the start of the search come first, so event 3 is the search result.
    EXPECT_TRUE(events[3].contains("\"match_count\":3"));
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    const auto third = nlohmann::ordered_json::parse(requests[2].body.toStdString());
    // The prompt, the acknowledgement, the question, the tool call, and the tool result as the
    // current message. User content is read as a list of parts, hence the [0]["text"] below.
    ASSERT_EQ(third["messages"].size(), 5u);
    EXPECT_EQ(third["messages"][0]["role"], "user");
    EXPECT_EQ(third["messages"][1]["role"], "assistant");
    EXPECT_EQ(third["messages"][2]["content"][0]["text"], "Who is Halvek?");
    EXPECT_EQ(third["messages"][3]["role"], "assistant");
    EXPECT_EQ(third["messages"][4]["content"][0]["text"].get<std::string>().rfind("[TOOL_RESULT search_text]\n{", 0), 0u);

    // A failing provider ends the turn with the service's text for the user.
    server.clearRoutes();
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::text(500, "model crashed"));
    ask(agent, QStringLiteral("Again?"));
    EXPECT_TRUE(events.last().startsWith("failed: "));
    EXPECT_TRUE(events.last().contains("model crashed"));
    // The same six as after the first turn: the prompt pair and two rounds. The failed question is
    // not added.
    EXPECT_EQ(agent.sessionHistorySnapshot().size(), 6);
}

TEST_F(ControllerWorld, AControllerClosedDuringAQuestionEndsItsTurnSilently)
{
    book.current = 0;
    model.replies = {QStringLiteral("fiction"),
                     toolCall(QString(), QStringLiteral("request_unread_access"), QStringLiteral("{\"reason\": \"r\"}"))};
    std::optional<AgentPermissionRequest> asked;
    onPermission = [&](const AgentPermissionRequest &request) { asked = request; };
    auto agent = controller();
    start(*agent, QStringLiteral("q"));
    ASSERT_TRUE(asked.has_value());
    const int seen = int(events.size());
    // Destroys the controller through its unique_ptr; this is not the controller's own reset(),
    // which would only start a new conversation.
    agent.reset(); // the view closes
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    // The copied respond function outlives the controller, so calling it must neither reach the
    // destroyed object nor wake the turn.
    asked->respond(true); // nobody waits any more
    QCoreApplication::processEvents();
    EXPECT_EQ(events.size(), seen);
    // The check and the first round only; no further request follows once the controller is gone.
    EXPECT_EQ(model.calls.size(), 2);
}
