// Reader AI sessions over the real request service: a local provider on a
// fake server answers, splits, cuts, garbles, fails and stalls its streams.
#include "core/database/app_database.h"
#include "features/reader_ai/ai_chat_message_bubble.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "features/reader_ai/reader_side_panel.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/linkable_text.h"
#include "shared/markdown/app_streamdown.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/collapsible_thinking_section.h"
#include "shared/widgets/progress_spinner.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_service.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;

namespace {

// Stands in for the app's sign-in. The token task finishes at once with no value and the login
// popup request does nothing, so a test runs as a signed-out user and never waits on a sign-in
// screen.
class NoAuth final : public AuthAccess
{
public:
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Builds one server-sent event holding a single chat-completion delta; the blank line at its end
// closes the event. The text is pasted into the JSON unescaped, so callers must not pass quotes,
// backslashes or raw line breaks, or the event stops being valid JSON.
QByteArray delta(const QByteArray &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// The end marker of a stream. Bodies that leave it out are meant to count as cut, even when each
// of their events is complete.
const QByteArray kDone = "data: [DONE]\n\n";

// Wires the real config, settings, AI service and conversation manager to a fake HTTP server.
// Members are destroyed in reverse order, so the manager goes before the service, and the service
// before the config, settings, headers and auth objects it was given as raw pointers. Keep that
// order when adding a member.
struct NetworkFixture
{
    TempDocuments docs;
    FakeHttpServer server;
    AppDatabase db{AppDatabase::openConnection()};
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager config{store, keyring, http, AiEndpoints{}};
    GeneralSettingsManager general{store, config};
    UISettingsManager ui{store, config};
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    NoAuth auth;
    std::unique_ptr<AIService> service;
    AIConversationManager manager;

    // Order matters here: the config is loaded first, then the Ollama entry is written over it,
    // and only then is the service built and handed to the manager. Both config coroutines are
    // waited for, so a test body starts with a configured provider.
    NetworkFixture()
    {
        QCoro::waitFor(config.loadConfig(false));
        AIConfig local = AIConfig::defaults(AIProvider::ollama, AiEndpoints{});
        local.modelName = QStringLiteral("llama3");
        local.isConfigured = true;
        // The provider's base URL ends in /v1 and points at the fake server, which is why the
        // tests register their answers under /v1/chat/completions.
        local.baseUrl = server.baseUrl().toString() + QStringLiteral("/v1");
        QCoro::waitFor(config.updateConfig(local));
        // The service receives addresses of fixture members, so a fixture has to stay where it was
        // built for as long as the service is in use.
        AIService::Dependencies deps;
        deps.config = &config;
        deps.general = &general;
        deps.ui = &ui;
        deps.http = http;
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.apiBaseUrl = server.baseUrl().toString();
        service = std::make_unique<AIService>(deps);
        manager.setDatabase(&db);
        manager.setAIService(service.get());
        manager.setGeneralSettings(&general);
    }

    // Starts a session for the same book and chapter each time, with no selected text. Generation
    // goes on after the return, so callers wait on isGenerating() or on the text before they check
    // anything.
    AIConversationSession *ask(const QString &question)
    {
        return manager.startNewSession(QStringLiteral("book"), QStringLiteral("c1.xhtml"), std::nullopt,
                                       QStringLiteral("General Chat"), question, QString());
    }

    // Reads the stored record back from the database rather than from the manager, so a test can
    // tell what was saved from what is only in memory. It scans the rows of the signed-out user,
    // whose id is "guest", and gives no value when the session has no row.
    std::optional<AiChatSessionRecord> row(const QString &id)
    {
        for (const AiChatSessionRecord &r : db.getAiChatSessionRecordsForBook(QStringLiteral("book"), QStringLiteral("guest")))
            if (r.id == id)
                return r;
        return std::nullopt;
    }
};

// Offsets every n bytes (inside events and UTF-8 sequences).
QList<int> every(int n, int size)
{
    QList<int> offsets;
    // Starts at n and stops short of size, so no cut falls on either end of the body: every(3, 10)
    // gives 3, 6, 9 and every(3, 9) gives 3, 6. The step must be positive, since a step of 0 would
    // never reach the end.
    for (int offset = n; offset < size; offset += n)
        offsets << offset;
    return offsets;
}

} // namespace

// Runs one question against each kind of stream and checks three places that must agree: the text
// the session keeps, the two forms of its error, and the stored row.
TEST(AIConversationNetwork, AnswersAndFailuresOfALocalProvider)
{
    // One stream and what must remain of it. The response is a function, so it is built only when
    // its case runs, and an empty errorPart means the wording of the error is not checked.
    struct Case
    {
        const char *name;
        std::function<FakeResponse()> response;
        std::chrono::milliseconds idleTimeout;
        QString answer; // the text the answer keeps
        bool failed;
        QString errorPart;
    };
    // Mixes characters of two, three and four UTF-8 bytes. With cuts every 3 bytes, the second
    // event starts at byte 49 and its text at byte 88, so the emoji fills bytes 88 to 91 and the
    // cut at 90 splits it in half. The decoder has to hold the first two bytes until the rest
    // arrives.
    const QByteArray answer = delta("Hé") + delta("🙂 猫") + delta(" end") + kDone;
    const QList<Case> cases = {
        {"split inside lines and UTF-8 sequences",
         [&] { return FakeResponse::sse(answer, every(3, int(answer.size())), 1ms); }, 10s,
         QStringLiteral("Hé🙂 猫 end"), false, {}},
        {"several events in one chunk", [&] { return FakeResponse::sse(answer, {}, 1ms); }, 10s,
         QStringLiteral("Hé🙂 猫 end"), false, {}},
        {"cut mid-stream",
         [] {
             // The two whole events take 53 and 51 bytes, so the split at 104 sends them in the
             // first chunk and leaves 11 bytes of a third event for the second. The connection
             // then drops inside that event, whose fragment must not reach the answer.
             const QByteArray body = delta("Partial") + delta(" text");
             FakeResponse cut = FakeResponse::sse(body + "data: {\"cho", {int(body.size())}, 5ms);
             cut.dropAfterChunks = true;
             return cut;
         },
         10s, QStringLiteral("Partial text"), true, {}},
        {"closed before its end marker",
         [] { return FakeResponse::sse(delta("Partial") + delta(" text"), {}, 1ms); }, 10s,
         QStringLiteral("Partial text"), true, QStringLiteral("connection closed")},
        {"malformed event",
         [] { return FakeResponse::sse(delta("Partial") + "data: {not json\n\n" + delta("never") + kDone, {}, 1ms); },
         10s, QStringLiteral("Partial"), true, QStringLiteral("Invalid JSON in a streamed event")},
        {"HTTP 500", [] { return FakeResponse::text(500, "model crashed"); }, 10s, QString(), true, {}},
        {"stalled stream",
         [] {
             // The first event goes out alone and the rest is held for 1500 ms. The idle timeout
             // of this case is 300 ms, so the request has failed long before " never" could
             // arrive.
             const QByteArray first = delta("Slow");
             return FakeResponse::sse(first + delta(" never") + kDone, {int(first.size())}, 1500ms);
         },
         300ms, QStringLiteral("Slow"), true, {}},
    };
    for (const Case &c : cases) {
        // A fixture for each case gives it a server, routes and manager of its own, so a late
        // chunk or a leftover answer cannot reach the next case.
        NetworkFixture f;
        // Set before the question is asked, so that the request already runs under the limits of
        // this case.
        f.service->setIdleTimeouts(c.idleTimeout, c.idleTimeout);
        f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), c.response());
        AIConversationSession *session = f.ask(QStringLiteral("Hi"));
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); })) << c.name;
        const QString text = session->latestAssistantText();
        EXPECT_EQ(text, c.answer) << c.name;
        EXPECT_EQ(session->error().has_value(), c.failed) << c.name;
        EXPECT_EQ(session->latestAssistantError().has_value(), c.failed) << c.name;
        if (c.failed) {
            // The service's message for the error stands beside the partial answer.
            const QString message = session->latestAssistantError().value_or(QString());
            // The session holds the error in two forms: error() is the bare reason, and
            // latestAssistantError() is the message for the reader, which ends with "Details: "
            // and that same reason.
            EXPECT_TRUE(message.endsWith(QStringLiteral("Details: ") + *session->error()))
                << c.name << ": " << message.toStdString();
            if (!c.errorPart.isEmpty()) {
                EXPECT_TRUE(session->error()->contains(c.errorPart)) << c.name << ": " << session->error()->toStdString();
            }
        }
        const std::optional<AiChatSessionRecord> row = f.row(session->id());
        ASSERT_TRUE(row) << c.name;
        // The first four UTF-16 units are enough to recognise the text in the row. For the full
        // answer they are H, é and the two halves of the emoji, so the cut does not split a
        // surrogate pair.
        EXPECT_NE(row->sessionJson.indexOf(text.left(4)), -1) << c.name;
    }
}

// Stopping is not a failure: the answer keeps what had arrived, gains a marker that is saved with
// it, and no error is set.
TEST(AIConversationNetwork, AStopMidStreamKeepsThePartAndSilencesTheRest)
{
    NetworkFixture f;
    const QByteArray first = delta("First");
    // The second event is held back for 400 ms, which leaves time to stop the session while only
    // "First" is there.
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(first + delta(" second") + kDone, {int(first.size())}, 400ms));
    AIConversationSession *session = f.ask(QStringLiteral("Hi"));
    ASSERT_TRUE(waitFor([&] { return session->latestAssistantText() == QLatin1String("First"); }));
    f.manager.stopGeneration(session->id());
    // Waits well past the 400 ms at which the server would send the rest, so a stopped session
    // that still listened would show " second" in the checks below.
    QTest::qWait(700);
    EXPECT_EQ(session->latestAssistantText(), QStringLiteral("First\n\n[Generation stopped by user]"));
    EXPECT_FALSE(session->isGenerating());
    EXPECT_FALSE(session->error());
    ASSERT_TRUE(f.row(session->id()));
    EXPECT_NE(f.row(session->id())->sessionJson.indexOf(QStringLiteral("[Generation stopped by user]")), -1);
}

TEST(AIConversationNetwork, TheChatRoomFollowsAStreamWithItsThinking)
{
    NetworkFixture f;
    // The opening and closing think tags arrive in different events, so the thinking can only be
    // separated from the answer by keeping state from one event to the next.
    const QByteArray thinking = delta("<think>Weigh") + delta("ing it.</think>");
    const QByteArray body = thinking + delta("**Bold** ") + delta("answer.") + kDone;
    // The split comes right after the thinking events, and the answer follows 300 ms later. That
    // pause is the window in which the room is checked while it is still generating.
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(body, {int(thinking.size())}, 300ms));
    AIConversationSession *session = f.ask(QStringLiteral("Hi"));
    AIChatScreenServices services;
    services.conversations = &f.manager;
    services.config = &f.config;
    services.general = &f.general;
    // The room is opened on a session that is already running, so it has to pick up the text
    // received so far as well as the later updates.
    AIChatRoom room(session, services, {true, [] {}, {}});
    room.resize(420, 600);
    room.show();
    AIChatMessageBubble *answer = nullptr;
    // Bubble 0 is the question and bubble 1 the answer. The pointer is fetched again on each try
    // and tested for null, because the answer's bubble may not exist yet.
    ASSERT_TRUE(waitFor([&] {
        answer = room.messageList()->bubble(1);
        return answer && answer->thinkingSection()->content() == QLatin1String("Weighing it.");
    }));
    // These three checks hold only during the pause before the answer, so nothing slow should be
    // put between the wait above and them.
    EXPECT_TRUE(session->isGenerating());
    EXPECT_TRUE(room.generatingSpinner()->isVisible());
    EXPECT_TRUE(room.sendAction()->stopButton()->isVisible());
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // flush() comes before data() so that the text is read with any pending update applied. The
    // value is the Markdown source without the thinking, with the bold marks still in it.
    answer->answerView()->flush();
    EXPECT_EQ(answer->answerView()->data(), QStringLiteral("**Bold** answer."));
    EXPECT_FALSE(room.generatingSpinner()->isVisible());
    EXPECT_TRUE(room.regenerateButton()->isVisible());
    // The button shows the model name, then the provider's name in brackets, so this also proves
    // that the room reads the config set up by the fixture.
    EXPECT_EQ(room.modelPicker()->pickerButton()->text(), QStringLiteral("llama3 (Ollama(Beta)) ▾"));
}

namespace {

// The answer text and the error an answer bubble shows ("" for a part it
// does not show).
QPair<QString, QString> shownBy(AIChatMessageBubble *bubble)
{
    // A missing bubble gives two empty strings, so the caller's text check fails with a message
    // instead of the test crashing.
    if (!bubble)
        return {};
    QString text;
    // isVisibleTo() asks whether the part would show if the bubble itself were shown, so the
    // result does not depend on the state of the window around it.
    if (bubble->answerView()->isVisibleTo(bubble)) {
        bubble->answerView()->flush();
        text = bubble->answerView()->data();
    }
    // The error label is found by its object name and may be absent. Renaming the label in the
    // widget would make each error read as empty here.
    const auto *error = bubble->findChild<LinkableText *>(QStringLiteral("aiChatErrorText"));
    return {text, error && error->isVisibleTo(bubble) ? error->markup() : QString()};
}

QPair<QString, QString> shownBy(AISessionCard *card)
{
    if (!card)
        return {};
    QString text;
    // The same reading for a card of the side panel, which offers its error label directly, so no
    // search by name is needed.
    if (card->answerView()->isVisibleTo(card)) {
        card->answerView()->flush();
        text = card->answerView()->data();
    }
    return {text, card->errorText()->isVisibleTo(card) ? card->errorText()->markup() : QString()};
}

} // namespace

// A stream cut before its end signal, from a prompt chip of the reader's
// panel or on a follow-up in the chat room: the answer keeps the text that
// arrived, every screen shows that text and then the error, and nothing that
// keeps, copies or resends the answer carries the error.
TEST(AIConversationNetwork, ACutAnswerKeepsItsTextAndShowsItsErrorBesideIt)
{
    const QString path = QStringLiteral("/v1/chat/completions");
    // Both cases send the same two events without an end marker; this one also has the server drop
    // the connection after its chunks.
    FakeResponse dropped = FakeResponse::sse(delta("Partial") + delta(" text"), {}, 1ms);
    dropped.dropAfterChunks = true;
    struct Case
    {
        const char *name;
        bool followUp;
        FakeResponse cut;
    };
    const QList<Case> cases = {
        {"a prompt chip whose stream ends without its end signal", false,
         FakeResponse::sse(delta("Partial") + delta(" text"), {}, 1ms)},
        {"a follow-up whose connection closes mid-answer", true, dropped},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFixture f;
        // Answers registered for the same path are used up in the order they were added. A
        // follow-up case needs a whole first answer, then the cut one, then "Later."; the chip
        // case starts with the cut one.
        if (c.followUp)
            f.server.on(QStringLiteral("POST"), path, FakeResponse::sse(delta("First answer.") + kDone, {}, 1ms));
        f.server.on(QStringLiteral("POST"), path, c.cut);
        f.server.on(QStringLiteral("POST"), path, FakeResponse::sse(delta("Later.") + kDone, {}, 1ms));

        ReaderSidePanel::Inputs in;
        in.bookUuid = QStringLiteral("book");
        in.chapterPath = QStringLiteral("c1.xhtml");
        in.selectedText = QStringLiteral("brave");
        in.contextText = QStringLiteral("Hello <target>brave</target> new world");
        // The offsets count into "Hello brave new world" without the target tags: "brave" starts
        // at 6 and the end, 11, is the position just after its last letter.
        in.start = SelectionPosition{QStringLiteral("c1.xhtml_0"), 6, std::nullopt, std::nullopt};
        in.end = SelectionPosition{QStringLiteral("c1.xhtml_0"), 11, std::nullopt, std::nullopt};
        in.hasSelection = true;
        in.uiLanguage = QStringLiteral("en");
        in.answerLanguage = QStringLiteral("en");
        ReaderSidePanel::Services s;
        s.conversations = &f.manager;
        s.config = &f.config;
        s.general = &f.general;
        ReaderSidePanel panel(in, s);
        panel.resize(420, 700);
        panel.show();
        AIPromptTemplate chip;
        chip.id = QStringLiteral("explain");
        chip.name = QStringLiteral("Explanation");
        // The template is stored under "en", the same language the panel's inputs name.
        chip.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {target}. {context}"));
        QCoro::waitFor(panel.triggerPrompt(chip));
        const QList<AIConversationSession *> sessions = f.manager.getSessionsForBook(QStringLiteral("book"));
        ASSERT_EQ(sessions.size(), 1);
        // A QPointer turns null if the session object is destroyed, whereas a plain pointer would
        // be left dangling.
        QPointer<AIConversationSession> session = sessions.first();
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));

        AIChatScreenServices services;
        services.conversations = &f.manager;
        services.config = &f.config;
        services.general = &f.general;
        QStringList notes;
        // Takes the place of the app's note saving and only records the text. The lambda refers to
        // the list above it, so the list has to outlive the options and the room.
        AIChatRoom::Options options{true, [] {}, [&notes](AIConversationSession *, QString note) -> QCoro::Task<> {
                                        notes << note;
                                        co_return;
                                    }};
        AIChatRoom room(session, services, options);
        room.resize(420, 600);
        room.show();
        if (c.followUp) {
            room.inputBox()->setText(QStringLiteral("And then?"));
            room._sendMessage();
            // Waits for the start before waiting for the end. The session is idle when the message
            // is sent, so the second wait alone could succeed before the request had begun.
            ASSERT_TRUE(waitFor([&] { return session->isGenerating(); }));
            ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
        }
        ASSERT_TRUE(session->error());
        EXPECT_TRUE(session->error()->contains(QStringLiteral("onnection closed"), Qt::CaseInsensitive))
            << session->error()->toStdString();
        // Lets the event loop run briefly so that queued work is done before a second manager
        // reads the database.
        QTest::qWait(20);

        // The restored conversation after a restart.
        AIConversationManager restarted;
        // This manager gets the database and neither a service nor settings, so what it restores
        // can only come from the stored rows.
        restarted.setDatabase(&f.db);
        restarted.loadSessionsForBook(QStringLiteral("book"));
        ASSERT_EQ(restarted.getSessionsForBook(QStringLiteral("book")).size(), 1);
        AIConversationSession *restored = restarted.getSessionsForBook(QStringLiteral("book")).first();
        // Only the conversations pointer differs, so the restored room finds its session in the
        // second manager and shares the config and settings.
        AIChatScreenServices restoredServices = services;
        restoredServices.conversations = &restarted;
        AIChatRoom restoredRoom(restored, restoredServices, {true, [] {}, {}});
        restoredRoom.resize(420, 600);
        restoredRoom.show();
        QTest::qWait(20);

        // Every screen shows the text that arrived (the card shows a
        // conversation whole), then the error.
        const QList<QPair<const char *, std::function<QPair<QString, QString>()>>> screens = {
            {"the panel's card", [&] { return shownBy(panel.cardFor(session->id())); }},
            {"the chat room", [&] { return shownBy(room.messageList()->bubble(room.messageList()->count() - 1)); }},
            {"the chat room after a restart",
             [&] { return shownBy(restoredRoom.messageList()->bubble(restoredRoom.messageList()->count() - 1)); }},
        };
        for (const auto &[name, shown] : screens) {
            const auto [text, error] = shown();
            // Tests only the end of the text, since the card of the follow-up case has the first
            // exchange in front of the cut answer.
            EXPECT_TRUE(text.endsWith(QStringLiteral("Partial text"))) << name << ": " << text.toStdString();
            EXPECT_TRUE(error.contains(QStringLiteral("is not reachable"))) << name << ": " << error.toStdString();
        }

        // What keeps, copies or resends the answer holds its text only.
        panel._copySessionResponse(session->id());
        const QString copied = QApplication::clipboard()->text();
        // The stored answer: its text, and the error in a key of its own.
        const nlohmann::json row = nlohmann::json::parse(f.row(session->id())->sessionJson.toStdString());
        const nlohmann::json &storedAnswer = row["messages"].back();
        const QString stored = QString::fromStdString(storedAnswer["content"].get<std::string>());
        EXPECT_TRUE(storedAnswer.contains("error")
                    && QString::fromStdString(storedAnswer["error"].get<std::string>()).contains("is not reachable"))
            << storedAnswer.dump();
        room.inputBox()->setText(QStringLiteral("Go on"));
        room._sendMessage();
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
        // The last request is the one for "Go on", and its body carries the whole history as the
        // provider gets it.
        const QByteArray body = f.server.requests().last().body;
        const nlohmann::json request = nlohmann::json::parse(body.toStdString());
        QString resent;
        // Joins the assistant messages only, so the texts searched below come from earlier answers
        // and not from the questions.
        for (const auto &message : request["messages"])
            if (message["role"] == "assistant")
                resent += QString::fromStdString(message.dump());
        // Comes after the other uses of the live session, because keeping a note closes it. The
        // checks that follow rely on copied strings and on the session of the second manager.
        ASSERT_TRUE(QCoro::waitFor(AIChatRoom::saveSessionAsNote(session, &f.manager, nullptr, options.onSaveAsNote)));
        ASSERT_EQ(notes.size(), 1);
        const QList<QPair<const char *, QString>> kept = {
            {"the answer after a restart", restored->latestAssistantText()},
            {"the stored answer", stored},
            {"the copied answer", copied},
            {"the history sent with the next question", resent},
            {"the note", notes.first()},
        };
        for (const auto &[name, text] : kept) {
            // The text must survive in each copy, while both halves of the error message must be
            // gone: its opening sentence and the part introduced by "Details:".
            EXPECT_TRUE(text.contains(QStringLiteral("Partial text"))) << name << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("not reachable"))) << name << ": " << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("Details:"))) << name << ": " << text.toStdString();
        }
    }
}

// Rows stored before errors had a key of their own: an answer holding the
// program's own failure text, alone or after the text that arrived, gives it
// up as the row is read, so the note, the history and the screens take the
// text alone; an answer that merely names a code stays an answer.
TEST(AIConversationNetwork, OlderRowsGiveUpOnlyTheProgramsOwnFailureText)
{
    NetworkFixture f;
    const QString failure = QStringLiteral("Ollama(Beta) is not reachable. Check the service, network, base URL, and "
                                           "model settings.\n\nDetails: Request to http://127.0.0.1:9/v1 failed: "
                                           "Connection refused");
    // Writes a row straight to the database in the older form, where a message has only isUser and
    // content. Book and user id must match those the manager loads, or the row would not be found.
    const auto oldRow = [&f](const QString &id, const QString &answer) {
        nlohmann::ordered_json json;
        json["promptTemplateName"] = "General Chat";
        json["promptText"] = "Explain the passage";
        json["selectedText"] = "";
        json["isMultiTurnChat"] = true;
        // The explicit array() keeps the outer list an array, while each inner list of name and
        // value pairs becomes an object.
        json["messages"] = nlohmann::ordered_json::array(
            {{{"isUser", true}, {"content", "Explain the passage"}}, {{"isUser", false}, {"content", answer.toStdString()}}});
        AiChatSessionRecordsCompanion others;
        others.bookUuid = QStringLiteral("book");
        others.userId = QStringLiteral("guest");
        f.db.upsertAiChatSessionRecord(
            AiChatSessionRecordsCompanion::insert(id, QString::fromStdString(json.dump()), others));
    };
    // The two rows are the two sides of the rule: one has the program's full failure message after
    // a blank line, the other only mentions an error code in an ordinary sentence.
    oldRow(QStringLiteral("failed"), QStringLiteral("Partial text\n\n") + failure);
    oldRow(QStringLiteral("naming"), QStringLiteral("Error: not_authenticated means the token has expired."));
    // Loading comes after both rows are written, since it is the reading of a row that separates
    // the text from the error.
    f.manager.loadSessionsForBook(QStringLiteral("book"));
    AIConversationSession *failed = f.manager.sessionById(QStringLiteral("failed"));
    AIConversationSession *naming = f.manager.sessionById(QStringLiteral("naming"));
    ASSERT_TRUE(failed && naming);
    // The blank line between the two parts belongs to neither: the text ends at "Partial text" and
    // the error is the whole message, its details included.
    EXPECT_EQ(failed->latestAssistantText().toStdString(), "Partial text");
    EXPECT_EQ(failed->latestAssistantError().value_or(QString()).toStdString(), failure.toStdString());
    EXPECT_EQ(naming->latestAssistantText().toStdString(), "Error: not_authenticated means the token has expired.");
    EXPECT_EQ(naming->latestAssistantError(), std::nullopt);

    AIChatScreenServices services;
    services.conversations = &f.manager;
    services.config = &f.config;
    services.general = &f.general;
    QStringList notes;
    AIChatRoom::Options options{true, [] {}, [&notes](AIConversationSession *, QString note) -> QCoro::Task<> {
                                    notes << note;
                                    co_return;
                                }};
    {
        // This room lives in a block of its own, so it is gone before the room for the other
        // session is built.
        AIChatRoom room(naming, services, options);
        room.resize(420, 600);
        room.show();
        QTest::qWait(20);
        AIChatMessageBubble *answer = room.messageList()->bubble(room.messageList()->count() - 1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->answerKind(), QStringLiteral("markdown")) << "a code named in an answer is no failure";
    }
    AIChatRoom room(failed, services, options);
    room.resize(420, 600);
    room.show();
    QTest::qWait(20);
    const auto [text, error] = shownBy(room.messageList()->bubble(room.messageList()->count() - 1));
    EXPECT_EQ(text.toStdString(), "Partial text");
    EXPECT_TRUE(error.contains(QStringLiteral("is not reachable"))) << error.toStdString();

    // Registered only now because no request is made before this point; the sessions so far came
    // from the database.
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(delta("Fine now") + kDone, {}, 1ms));
    room.inputBox()->setText(QStringLiteral("Go on"));
    room._sendMessage();
    ASSERT_TRUE(waitFor([&] { return failed->isGenerating(); }));
    ASSERT_TRUE(waitFor([&] { return !failed->isGenerating(); }));
    ASSERT_FALSE(f.server.requests().isEmpty());
    const nlohmann::json request = nlohmann::json::parse(f.server.requests().last().body.toStdString());
    // Here the whole message list is searched, questions included, so the old failure text may not
    // appear anywhere in what is sent.
    const std::string sent = request["messages"].dump();
    EXPECT_NE(sent.find("Partial text"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("not reachable"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Details:"), std::string::npos) << sent;

    // The note, taken last: keeping it closes the session.
    ASSERT_TRUE(QCoro::waitFor(AIChatRoom::saveSessionAsNote(failed, &f.manager, nullptr, options.onSaveAsNote)));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_TRUE(notes.first().contains(QStringLiteral("Partial text"))) << notes.first().toStdString();
    EXPECT_FALSE(notes.first().contains(QStringLiteral("not reachable"))) << notes.first().toStdString();
}

// The selection chat draws its answers as the chat room does: a cut stream
// shows the text that arrived, then the error.
TEST(AIConversationNetwork, TheSelectionChatShowsTheTextOfACutAnswerThenItsError)
{
    NetworkFixture f;
    // Two whole events and no end marker: the text is complete as far as it goes, but the stream
    // counts as cut.
    f.server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                FakeResponse::sse(delta("Partial") + delta(" text"), {}, 1ms));
    AIChatScreenServices services;
    services.conversations = &f.manager;
    services.config = &f.config;
    services.general = &f.general;
    MobileViewTextSelectionChat::Inputs in;
    in.bookUuid = QStringLiteral("book");
    in.chapterPath = QStringLiteral("c1.xhtml");
    in.selectedText = QStringLiteral("brave");
    in.contextText = QStringLiteral("Hello <target>brave</target> new world");
    in.start = SelectionPosition{QStringLiteral("c1.xhtml_0"), 6, std::nullopt, std::nullopt};
    in.end = SelectionPosition{QStringLiteral("c1.xhtml_0"), 11, std::nullopt, std::nullopt};
    in.answerLanguage = QStringLiteral("en");
    // The host is declared after the fixture, so it is destroyed first and takes the view, its
    // child, with it while the manager is still alive.
    QWidget host;
    host.resize(420, 700);
    auto *view = new MobileViewTextSelectionChat(in, services, &host);
    // The host has no layout, so the view has to be given its size by hand.
    view->setGeometry(host.rect());
    host.show();
    view->inputBox()->setText(QStringLiteral("Why brave?"));
    view->_send();
    // The session is read from the view after sending, and the test stops here if there is none,
    // because the wait below uses the pointer at once.
    ASSERT_NE(view->session(), nullptr);
    ASSERT_TRUE(waitFor([&] { return !view->session()->isGenerating(); }));
    QTest::qWait(20);
    const auto [text, error] = shownBy(view->messageList()->bubble(view->messageList()->count() - 1));
    EXPECT_EQ(text, QStringLiteral("Partial text")) << text.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("is not reachable"))) << error.toStdString();
}
