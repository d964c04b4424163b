/*
 * Runs a conversation in which a language model answers questions about a book by calling tools. A
 * turn in ask() first settles whether the book counts as fiction, then sends the question and
 * feeds tool results back until a reply holds no tool call or the rounds run out, reporting
 * progress through the caller's callback. The turn holds a token, which cancel() clears; after a
 * wait the coroutine checks it and ends silently if it is stale. History, references, the fiction
 * verdict and the unread-access grant outlive a turn, until reset() clears them or restoreFrom()
 * replaces them. A tool that needs unread chapters suspends in _askUnreadAccess() until the reader
 * decides or the turn is cancelled.
 */
#include "features/reader_ai/reader_agent_controller.h"

#include "epub/epub_v2_resolver.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/reader_agent_fiction_cache.h"
#include "services/window_services.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

namespace {

// The arguments are taken by value, so the coroutine frame owns them while the reply is awaited;
// references to the caller's strings could dangle by then.
QCoro::Task<QString> agentServiceModelCall(QPointer<AIService> service, QString message, QList<ChatMessage> history)
{
    // The exception surfaces where the task is awaited: ask() turns it into the failure text,
    // while _resolveIsFiction() swallows it and assumes fiction.
    if (!service)
        throw AiException(AiError{AiError::Kind::config, QStringLiteral("AI service is not available")});
    QCoro::Task<QString> sending = service->sendMessage(message, std::nullopt, history, true);
    const QString reply = co_await sending;
    co_return reply;
}

} // namespace

// Stored as the model's reply to the system prompt, so the history starts with a complete pair
// before the first question.
const QString ReaderAgentController::acknowledgement = QStringLiteral(
    "Understood. I will answer directly when no lookup is needed, ask a clarifying question when the request is "
    "ambiguous, narrate before each tool call, and cite every claim about the book's content with reference ids from "
    "tool results.");

// Added only to the text of the last call of a turn. The history keeps the tool result without it,
// so a later question does not start with a spent budget.
const QString ReaderAgentController::budgetNotice = QStringLiteral(
    "You have used your tool budget for this question. Answer now, in plain text, with whatever you have found so "
    "far — cite sources, or say honestly that you could not find an answer.");

// The reader's answer to one unread-access question. Whoever holds it last
// lets go of an unanswered question as a denial, so the waiting tool always
// resumes.
struct ReaderAgentController::PermissionDecision
{
    QPromise<bool> promise;
    // A promise may be finished once only; the reader's click, cancel() and the destructor can all
    // try to answer.
    bool answered = false;

    // The promise must be started before its future counts as running and can be waited on.
    PermissionDecision() { promise.start(); }
    ~PermissionDecision() { answer(false); }
    void answer(bool allow)
    {
        if (answered)
            return;
        // Set before the promise finishes, so a nested call caused by finishing it returns at
        // once.
        answered = true;
        promise.addResult(allow);
        promise.finish();
    }
};

ReaderAgentController::Dependencies ReaderAgentController::windowDependencies(WindowServices &window)
{
    Dependencies deps;
    QPointer<AIService> service = window.aiService();
    deps.model = modelCallOf(service);
    // Holds the service weakly: once the service is gone, the reader gets the plain text of the
    // exception instead of the service's wording.
    deps.errorText = [service](const std::exception &error) {
        return service ? service->userMessageForError(error) : QString::fromUtf8(error.what());
    };
    deps.fictionCache = ReaderAgentFictionCache::of(window);
    return deps;
}

// The returned function keeps only a weak pointer, so it may outlive the service; calling it then
// fails with the config error of agentServiceModelCall().
ReaderAgentController::ModelCall ReaderAgentController::modelCallOf(AIService *service)
{
    QPointer<AIService> pointer(service);
    return [pointer](QString message, QList<ChatMessage> history) {
        return agentServiceModelCall(pointer, message, history);
    };
}

ReaderAgentController::ReaderAgentController(std::shared_ptr<EpubReaderAgentToolset> toolset,
                                             Dependencies dependencies, QObject *parent)
    : QObject(parent), _toolset(std::move(toolset)), _deps(std::move(dependencies))
{
}

// Dropping the pointer would not be enough, because the coroutine waiting in _askUnreadAccess()
// shares the decision and keeps it alive. The explicit denial lets that coroutine resume and
// finish.
ReaderAgentController::~ReaderAgentController()
{
    if (_pendingPermission)
        _pendingPermission->answer(false);
}

// Does nothing without a running turn. A model or tool call already under way is not aborted; its
// result is dropped when the turn wakes and finds its token stale. The callback gets no closing
// event, only changed() is emitted, so the caller must wind up its own state.
void ReaderAgentController::cancel()
{
    if (!_isRunning)
        return;
    // Cleared before the denial, so a tool that resumes because of it already sees a turn that no
    // longer counts.
    _runToken = 0;
    // The member is emptied before the answer is given, so code run by the answer finds no open
    // question left here.
    if (std::shared_ptr<PermissionDecision> pending = std::exchange(_pendingPermission, nullptr))
        pending->answer(false);
    _isRunning = false;
    emit changed();
}

// Makes the next ask() write a new system prompt and settle the verdict again, possibly from the
// cache. It does not end a running turn, so cancel() has to come first if there is one.
void ReaderAgentController::reset()
{
    _sessionHistory.clear();
    _references->reset();
    _unreadAccessGranted = false;
    _isFiction.reset();
}

// A non-empty history must bring its own system prompt and acknowledgement, because ask() adds
// them only to an empty one. Without a fiction value the next question settles the verdict again.
void ReaderAgentController::restoreFrom(const QList<ChatMessage> &history, std::optional<bool> isFiction,
                                        const QList<AgentReference> &references, bool unreadAccessGranted)
{
    _sessionHistory = history;
    _isFiction = isFiction;
    _unreadAccessGranted = unreadAccessGranted;
    // The reopened conversation replaces the current one, references included.
    _references->reset();
    _references->restore(references);
}

// Looks in the cache by book uuid first and asks the model only on a miss. The result is true for
// fiction, which switches the spoiler guard on.
QCoro::Task<bool> ReaderAgentController::_resolveIsFiction()
{
    QPointer<ReaderAgentController> self(this);
    const QString uuid = _toolset ? _toolset->book().uuid : QString();
    if (!uuid.isEmpty() && _deps.fictionCache)
        if (const std::optional<bool> cached = _deps.fictionCache->verdict(uuid))
            co_return *cached;
    bool fiction = true;
    try {
        QString prompt;
        if (_toolset) {
            QCoro::Task<QString> building = _toolset->buildClassificationPrompt();
            prompt = co_await building;
        }
        // The controller may have been deleted during the wait, and _deps with it. The value
        // returned here has no effect, as ask() makes the same check.
        if (!self)
            co_return true;
        // A local copy, so the function object stays alive during the wait even if the controller
        // goes away.
        ModelCall model = _deps.model;
        const QList<ChatMessage> noHistory;
        QCoro::Task<QString> asking = model(prompt, noHistory);
        const QString reply = (co_await asking).toLower();
        // Looks for the negative form, since "non-fiction" also contains "fiction". "Non-Fiction."
        // gives false; "Fiction", an empty reply or an unrelated sentence gives true.
        fiction = !(reply.contains(QLatin1String("non-fiction")) || reply.contains(QLatin1String("nonfiction")));
    } catch (...) {
        // Unknown counts as fiction: the guard stays on.
        fiction = true;
    }
    // Checked again after the model call. A book without a uuid has no key to be stored under.
    if (self && !uuid.isEmpty() && self->_deps.fictionCache)
        self->_deps.fictionCache->store(uuid, fiction);
    co_return fiction;
}

// Takes the controller as a weak pointer instead of using this, because the hook that calls it may
// be held by a tool that outlives the controller. A stale turn gets a denial without the reader
// being asked.
QCoro::Task<bool> ReaderAgentController::_askUnreadAccess(QPointer<ReaderAgentController> self, quint64 token,
                                                          EventCallback onEvent, QString reason)
{
    if (!self || !self->_holds(token))
        co_return false;
    auto decision = std::make_shared<PermissionDecision>();
    // Gives cancel() and the destructor a way to end the wait.
    self->_pendingPermission = decision;
    QFuture<bool> answered = decision->promise.future();
    AgentPermissionRequest request;
    request.title = QStringLiteral("Wants to read beyond your current position");
    request.reason = reason;
    request.allowLabel = QStringLiteral("Allow whole book");
    request.denyLabel = QStringLiteral("Only what I've read");
    // Weak, so a transcript entry that keeps the respond function does not keep the question open.
    // A click after the question has gone finds nothing to lock and has no effect.
    std::weak_ptr<PermissionDecision> weak = decision;
    request.respond = [weak](bool allow) {
        if (std::shared_ptr<PermissionDecision> open = weak.lock())
            open->answer(allow);
    };
    // The callback may answer before it returns; the future is then already finished and the wait
    // below ends at once.
    if (onEvent)
        onEvent(request);
    // The reader may take as long as they like.
    const bool allowed = co_await answered;
    // Only this question is cleared. After a cancel() a newer turn may have put its own question
    // here, which must stay reachable for a later denial.
    if (self && self->_pendingPermission == decision)
        self->_pendingPermission.reset();
    // Comes before the grant, so permission given to a turn that has since been cancelled does not
    // open the book for the next one.
    if (!self || !self->_holds(token))
        co_return false;
    if (allowed) {
        // The grant covers the rest of the conversation, not just this call, and works at once for
        // later tools of the same turn through isGuardActive.
        self->_unreadAccessGranted = true;
        emit self->changed();
    }
    co_return allowed;
}

// A call during a running turn is ignored without any event. Otherwise the turn ends in one
// AgentAnswerReady or AgentFailed, unless it is cancelled or the controller is deleted. Errors
// reach the caller as events, not as exceptions.
QCoro::Task<> ReaderAgentController::ask(QString question, EventCallback onEvent)
{
    if (_isRunning)
        co_return;
    _isRunning = true;
    // A new number for each turn. _isRunning alone would not do: after cancel() and another ask()
    // it is true again, and a late reply to the old question would be taken for the new turn's.
    const quint64 token = ++_turnCounter;
    _runToken = token;
    emit changed();

    QPointer<ReaderAgentController> self(this);
    // Kept by the turn: the tools read them after every wait.
    const std::shared_ptr<EpubReaderAgentToolset> toolset = _toolset;
    const std::shared_ptr<ReferenceStore> references = _references;
    const ModelCall model = _deps.model;
    // Captures self by reference, which is fine as both live in this coroutine's frame. The hooks
    // below copy it instead, because the toolset may keep them longer.
    auto held = [&self, token] { return self && self->_holds(token); };

    QString answer;
    std::exception_ptr failure;
    try {
        if (!_isFiction) {
            QCoro::Task<bool> checking = _resolveIsFiction();
            const bool verdict = co_await checking;
            // Tested apart from held(), because the verdict is worth keeping even when the turn
            // was cancelled meanwhile: the next question then skips the classification.
            if (!self)
                co_return;
            _isFiction = verdict;
            if (!held())
                co_return;
            if (onEvent)
                onEvent(AgentCommentary{verdict ? QStringLiteral("This looks like fiction — I'll ask before reading "
                                                                 "past your current position.")
                                                : QStringLiteral("This looks like non-fiction — using the whole book.")});
        }
        // Read once, so the prompt and the hooks of this turn agree on the guard.
        const bool guard = _isFiction.value_or(true);
        EpubReaderAgentToolset::TurnHooks hooks;
        hooks.references = references;
        hooks.spoilerGuard = guard;
        // Evaluated at the moment a tool asks, so a grant in the middle of a turn takes effect.
        // Fiction without a grant gives true, fiction with a grant false, non-fiction always
        // false. With the controller gone, a guard that was on stays on.
        hooks.isGuardActive = [self, guard] { return guard && !(self && self->_unreadAccessGranted); };
        hooks.publishPlan = [self, token, onEvent](const QStringList &steps, int completed) {
            if (self && self->_holds(token) && onEvent)
                onEvent(AgentPlanUpdate{steps, completed});
        };
        hooks.requestUnreadAccess = [self, token, onEvent](QString reason) {
            return _askUnreadAccess(self, token, onEvent, reason);
        };
        // Built anew for each turn, since the hooks carry its token and callback. Without a
        // toolset the list is empty and any tool call is answered as unknown.
        const QList<AgentTool> tools = toolset ? toolset->buildTools(hooks) : QList<AgentTool>();
        // Only a new conversation gets the system prompt. Its guard section therefore stays as
        // first written, even after the reader grants access.
        if (_sessionHistory.isEmpty()) {
            const QString title = toolset ? toolset->book().title : QString();
            const QString author = toolset ? toolset->book().author : QString();
            _sessionHistory << ChatMessage{true, buildAgentSystemPrompt(title, author, guard, tools)}
                            << ChatMessage{false, acknowledgement};
        }

        // Holds what is sent next: the question in the first round, the previous tool's result in
        // later ones.
        QString message = question;
        // Each round makes one model call and at most one tool call. With a limit of 3, rounds 0,
        // 1 and 2 could run three tools, and the forced answer would be the fourth model call.
        for (int round = 0; round < kMaxToolRounds; ++round) {
            const QList<ChatMessage> history = _sessionHistory;
            QCoro::Task<QString> calling = model(message, history);
            const QString reply = co_await calling;
            if (!held())
                co_return;
            // Message and reply are added together after the reply has arrived, so a failed or
            // cancelled call leaves no unanswered message in the history.
            _sessionHistory << ChatMessage{true, message} << ChatMessage{false, reply};
            const ParsedAgentTurn turn = parseAgentTurn(reply);
            if (!turn.toolCall) {
                // The raw reply is the fallback when the parser finds neither a tool call nor
                // narration, so the reader still sees what the model wrote.
                answer = turn.narration.isEmpty() ? reply.trimmed() : turn.narration;
                break;
            }
            // Sent before the tool's start event, so the explanation stands above the activity it
            // announces.
            if (!turn.narration.isEmpty() && onEvent)
                onEvent(AgentCommentary{turn.narration});
            const QString name = turn.toolCall->name;
            const nlohmann::ordered_json args = turn.toolCall->args;
            if (onEvent)
                onEvent(AgentToolCallStarted{name, args});

            nlohmann::ordered_json result;
            bool isError = false;
            // Points into the local tools list, which is not changed during the turn, so the
            // pointer stays valid while the handler is awaited.
            const AgentTool *tool = nullptr;
            for (const AgentTool &candidate : tools)
                if (candidate.name == name)
                    tool = &candidate;
            if (!tool) {
                QStringList names;
                for (const AgentTool &candidate : tools)
                    names << candidate.name;
                // A wrong name does not end the turn. The model gets the valid names as an
                // ordinary result and can correct itself, at the cost of one round.
                result = nlohmann::ordered_json{
                    {"error", (QStringLiteral("Unknown tool \"") + name + QStringLiteral("\". Available tools: ")
                               + names.join(QStringLiteral(", ")))
                                  .toStdString()}};
                isError = true;
            } else {
                // A throwing tool is handled like an unknown one: its message becomes an "error"
                // result for the model. A failing model call, by contrast, reaches the outer catch
                // and ends the turn.
                std::optional<std::string> thrown;
                try {
                    QCoro::Task<nlohmann::ordered_json> running = tool->handler(args);
                    result = co_await running;
                } catch (const std::exception &error) {
                    thrown = error.what();
                } catch (...) {
                    thrown = "The tool failed.";
                }
                if (thrown) {
                    result = nlohmann::ordered_json{{"error", *thrown}};
                    isError = true;
                }
            }
            // After a cancel the tool's result is dropped: no finished event, and nothing added to
            // the history.
            if (!held())
                co_return;
            if (onEvent)
                onEvent(AgentToolCallFinished{name, result, isError});
            const QString resultMessage = agentToolResultMessage(name, result);
            if (round == kMaxToolRounds - 1) {
                // The budget is spent: one more call, told to answer now.
                const QString forced = resultMessage + QStringLiteral("\n\n") + budgetNotice;
                const QList<ChatMessage> lastHistory = _sessionHistory;
                QCoro::Task<QString> finishing = model(forced, lastHistory);
                const QString finalReply = co_await finishing;
                if (!held())
                    co_return;
                // Stores resultMessage, not forced, to keep the budget notice out of later turns.
                _sessionHistory << ChatMessage{true, resultMessage} << ChatMessage{false, finalReply};
                const ParsedAgentTurn last = parseAgentTurn(finalReply);
                // A tool call in this last reply is not run; the text before it serves as the
                // answer.
                answer = last.narration.isEmpty() ? finalReply.trimmed() : last.narration;
                break;
            }
            message = resultMessage;
        }
    } catch (...) {
        // Only kept here and reported after the held() check, so an error from a cancelled turn
        // never reaches the reader.
        failure = std::current_exception();
    }

    if (!held())
        co_return;
    // Exactly one closing event, made before listeners hear of the end.
    AgentEvent closing = AgentFailed{kAgentNoAnswerMessage};
    // The event starts out as the "no answer" failure, so a blank answer without an exception ends
    // as that. An exception replaces the text, and a non-blank answer turns it into success.
    if (failure) {
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            // errorText is optional; without it the exception's own text is shown.
            text = _deps.errorText ? _deps.errorText(error) : QString::fromUtf8(error.what());
        } catch (...) {
            text = kAgentNoAnswerMessage;
        }
        closing = AgentFailed{text};
    } else if (!answer.trimmed().isEmpty()) {
        closing = AgentAnswerReady{answer};
    }
    // The turn is over before anyone is told, so a handler of the closing event can call ask() at
    // once without being turned away as busy.
    _isRunning = false;
    _runToken = 0;
    emit changed();
    // Uses the turn's own copies of the callback and the event, not members, since listeners of
    // changed() have already run.
    if (onEvent)
        onEvent(closing);
}

// Collects the prompt as lines, where an empty string makes the blank line between sections. The
// tool list comes from the same objects ask() looks names up in, so the model is offered just what
// can be run.
QString ReaderAgentController::buildAgentSystemPrompt(const QString &title, const QString &author, bool spoilerGuard,
                                                      const QList<AgentTool> &tools)
{
    const QString fence = QStringLiteral("```");
    QStringList lines;
    lines << QStringLiteral("You are a careful, curious reading companion embedded in an ebook reader.") << QString();
    QString bookLine = QStringLiteral("You are working inside the book \"") + title + QStringLiteral("\"");
    // An unknown author is left out, so the sentence does not read "by" followed by nothing.
    if (!author.isEmpty())
        bookLine += QStringLiteral(" by ") + author;
    bookLine += QStringLiteral(". You do not know this book's contents from memory — any claim about what happens in "
                               "THIS book must come from tool results in this conversation.");
    lines << bookLine << QString();
    lines << QStringLiteral("Decide before acting:")
          << QStringLiteral("- Not everything needs a tool. Greetings, questions about what you can do, general "
                            "background knowledge, or follow-ups already answered by earlier tool results in this "
                            "conversation: answer directly in plain text.")
          << QStringLiteral("- If the request is ambiguous (which character? which scene? summarize what?), ask ONE "
                            "short clarifying question in plain text instead of guessing. Asking is a normal answer, "
                            "not a failure.")
          << QStringLiteral("- Questions about this book's content: investigate with tools, then answer.") << QString();
    // The prompt spells out tool names such as update_plan, search_text and request_unread_access.
    // Renaming a tool in the toolset means changing these texts too, or the model will call a name
    // that ask() rejects.
    lines << QStringLiteral("Plan first for anything multi-step:")
          << QStringLiteral("- If the task needs more than two tool calls (a character study, comparing scenes, "
                            "building a summary, a task with several parts), call update_plan FIRST with 2-5 concrete "
                            "steps. The reader sees your plan as a checklist.")
          << QStringLiteral("- As you finish each step, call update_plan again with the same steps and a higher "
                            "completed count. If the situation changes what's needed, revise the steps — plans are "
                            "living documents, not promises.")
          << QStringLiteral("- Skip the plan for simple one-lookup questions.") << QString();
    lines << QStringLiteral("How to investigate:")
          << QStringLiteral("- Narrate as you go. Before each tool call, write one short sentence saying what you are "
                            "doing and why (e.g. \"Let me search for where Halvek first appears.\"). The reader sees "
                            "this narration — it goes before the tool_call block in the same message.")
          << QStringLiteral("- Pick the right search. search_text finds exact words: names, quotes, distinctive "
                            "phrases. semantic_search finds meaning: scenes described in different words, themes, "
                            "\"the part where they argue about money\". Use both for hard questions — they miss "
                            "different things.")
          << QStringLiteral("- Iterate. If a search misses or looks incomplete, try synonyms, aliases, nicknames, or "
                            "titles you noticed in earlier results before giving up. For a character, that usually "
                            "means several searches, not one.")
          << QStringLiteral("- Verify before citing. When a snippet alone doesn't clearly support your claim, use "
                            "read_paragraphs to read the passage in context first.")
          << QStringLiteral("- Synthesize. For \"who is X\" or theme questions, gather evidence across the whole book "
                            "— first appearance, key scenes, relationships — not just the first hit.")
          << QString();
    lines << QStringLiteral("Reflect after every tool result:")
          << QStringLiteral("- Did it do what you expected? Does it change your plan? Say so in your narration when it "
                            "does.")
          << QStringLiteral("- If a tool errors or returns nothing twice in a row, change strategy — different tool, "
                            "different arguments — never repeat the identical call.")
          << QString();
    lines << QStringLiteral("Acting for the reader:")
          << QStringLiteral("- You cannot highlight passages or move the reader's view yourself. When they ask to "
                            "mark, save, or go to a place, cite the passage instead — every reference id you cite "
                            "becomes a \"jump to\" link the reader can tap to go straight there (and highlight it "
                            "themselves once they're there, if they want to keep it).")
          << QString();
    // ask() reads replies with parseAgentTurn(), so this block format and that parser have to
    // change together. It also runs a single call per reply, which is why the text insists on one.
    lines << QStringLiteral("Tool protocol — to call a tool, end your message with exactly one block:")
          << fence + QStringLiteral("tool_call") << QStringLiteral("{\"tool\": \"<name>\", \"args\": { ... }}")
          << fence
          << QStringLiteral("One tool call per message. Any text before the block is shown to the reader as your "
                            "narration. The tool's result arrives as the next message; then call another tool or "
                            "answer. When you are done investigating, reply in plain text with no tool_call block.")
          << QString() << QStringLiteral("Available tools:");
    // A tool named "find" with parameters "query" and description "Looks up a word." gives the
    // line "- find(query): Looks up a word."
    for (const AgentTool &tool : tools)
        lines << QStringLiteral("- ") + tool.name + QStringLiteral("(") + tool.parameters + QStringLiteral("): ")
                     + tool.description;
    lines << QString();
    // This section only informs the model. What the tools may return is decided through the hooks,
    // whose isGuardActive also follows a later grant.
    if (spoilerGuard)
        lines << QStringLiteral("Spoiler protection is ON for this reader:")
              << QStringLiteral("- Content tools only return text from chapters the reader has already reached. When "
                                "more matches exist in unread chapters, tools tell you the count but withhold the "
                                "content.")
              << QStringLiteral("- If the answer genuinely requires unread chapters, call request_unread_access with a "
                                "one-sentence reason; the reader will approve or decline. Do not ask for it "
                                "preemptively — only when read chapters cannot answer the question.")
              << QStringLiteral("- If declined, answer from read chapters only and say plainly that the rest is beyond "
                                "their current position — never reveal or hint at unread plot details.")
              << QString();
    // The bracketed ids tie claims to entries of the reference store; an id no tool returned would
    // have no passage to jump to.
    lines << QStringLiteral("Citations:")
          << QStringLiteral("- Cite every claim about the book's content with the reference id a tool returned, in "
                            "square brackets right after the claim, e.g. \"Halvek first appears in the dungeons "
                            "[p3].\"")
          << QStringLiteral("- Only use reference ids a tool actually returned — never invent one.")
          << QStringLiteral("- If the tools didn't turn up an answer, say so honestly instead of guessing.")
          << QStringLiteral("- Answer in the same language the reader asked in.");
    // Joining puts breaks between lines only, so the last one is added here: "a", "" and "b"
    // become a, a blank line, b and a final line break.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
