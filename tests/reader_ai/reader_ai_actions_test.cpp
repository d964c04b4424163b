// The reader screen's AI actions: the target in its context, the selection
// handed to the AI, preset prompts, own questions, the word explanation,
// session taps, talking to a chapter and keeping an answer as a note or a
// look-up. Answers come from FakeAnswers through the window's manager.
#include "reader_ai/fake_answers.h"
#include "selection/selection_support.h"

#include "core/database/app_database.h"
#include "epub/epub_v2_resolver.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "features/lookup/translation_language_dialog.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/ai_session_floating_bubbles.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_ai/reader_agent_chat_sheet.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_ai/reader_tool_test_view.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/books/book_service.h"
#include "layout/views/lookup_marks.h"
#include "services/ai_conversation_session.h"
#include "services/theme_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "support/fake_http_server.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QToolButton>

#include <nlohmann/json.hpp>
#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace {

// The selection fixture with scripted answers. The factory it hands to the manager points back at
// the answers member, so prompts and histories sent by the window can be read here, and a changed
// answer applies to requests made after the change.
struct AIReader : SelectionReader
{
    FakeAnswers answers;

    // Looked up through the window on each call and not kept, because closing and opening the
    // window again brings a new context with its own manager.
    AIConversationManager &manager() const { return w.context->aiConversationManager(); }
    QList<AIConversationSession *> sessions() const { return manager().getSessionsForBook(uuid); }
    // Null while no right panel exists. Searched anew on each call, since a theme switch replaces
    // the panel and a kept pointer would go stale.
    ReaderSidePanel *sidePanel() const
    {
        return reader->rightPanel() ? reader->rightPanel()->findChild<ReaderSidePanel *>() : nullptr;
    }
    // The scripted factory can only be set once the window has its context, and has to be set
    // before a test starts a session. Tests that want the real stream call open() instead.
    bool openWithAnswers(QSize size = QSize(1100, 700))
    {
        if (!open("true", "horizontal-tb", "false", QStringLiteral("en"), size))
            return false;
        manager().setStreamFactory(answers.factory());
        return true;
    }
    // Selects inside a single paragraph, from start up to but not including end: 0 to 6 in a
    // filler paragraph is "Filler".
    void select(const QString &node, int start, int end)
    {
        selection().updateSelection(at(node, start), at(node, end));
    }
    // The cross-fade from the loading page has ended (for screenshots).
    bool waitLoadingGone() const
    {
        return waitFor(
            [this] {
                // A running cross-fade shows as a visible direct child with a graphics effect on
                // it; when none is left, the page is drawn as it will stay.
                for (QWidget *child : reader->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
                    if (child->isVisible() && child->graphicsEffect())
                        return false;
                return true;
            });
    }
    // The blank after the number matters: without it, the text for paragraph 1 would also fit the
    // start of paragraph 10.
    QString filler(int n) const { return nodeStarting(QStringLiteral("Filler paragraph number %1 ").arg(n)); }
    // A finished session of the book on the range.
    AIConversationSession *answeredSession(const QString &node, int start, int end,
                                           const std::optional<QString> &term = std::nullopt)
    {
        // The deferred start creates the session with its range, and no request is made until
        // executeSession() sends the prompt. The context already carries its target tags, which
        // the look-up test later expects to be gone from the saved sentence.
        AIConversationSession *session = manager().startNewSessionDeferred(
            uuid, chapter(), QStringLiteral("A <target>word</target> here"), at(node, start), at(node, end),
            QStringLiteral("en"), QStringLiteral("Literacy Explain"), QStringLiteral("word"), term,
            QStringLiteral("Test Model"));
        manager().executeSession(session, QStringLiteral("Explain"));
        (void)waitFor([&] { return !session->isGenerating(); });
        return session;
    }
};

// Resumes once the gate is done (the templates "arrive").
QCoro::Task<QList<AIPromptTemplate>> templatesAfter(QDialog *gate)
{
    // The coroutine stays suspended here until the test calls done() on the dialog, so the test
    // picks the moment at which loading ends.
    co_await qCoro(gate, &QDialog::finished);
    co_return QList<AIPromptTemplate>{};
}

} // namespace

// Checks how the selection is marked in its surroundings, the form in which prompts receive their
// context.
TEST(ReaderAIActions, TheTargetIsMarkedInsideItsContext)
{
    struct Case
    {
        const char *name;
        QString target;
        QString context;
        QString expected;
    };
    // The target is trimmed first, so " cat " matches "cat". Only the first match is tagged: in
    // "banana" the "a" at index 1, not those at 3 and 5. A target that is not found goes before
    // the context with a blank line between, and a context with a tag in it is left alone.
    const QList<Case> cases = {
        {"one occurrence", QStringLiteral(" cat "), QStringLiteral("The cat sat."),
         QStringLiteral("The <target>cat</target> sat.")},
        {"first of two", QStringLiteral("a"), QStringLiteral("banana"), QStringLiteral("b<target>a</target>nana")},
        {"target absent", QStringLiteral("dog"), QStringLiteral("The cat sat."),
         QStringLiteral("<target>dog</target>\n\nThe cat sat.")},
        {"empty context", QStringLiteral("dog"), QStringLiteral("  "), QStringLiteral("<target>dog</target>")},
        {"empty target", QStringLiteral("  "), QStringLiteral("The cat sat."), QStringLiteral("The cat sat.")},
        {"already tagged", QStringLiteral("sat"), QStringLiteral("The <target>cat</target> sat."),
         QStringLiteral("The <target>cat</target> sat.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EPUBReader::_contextWithTarget(c.target, c.context), c.expected) << c.name;
}

// Checks the message built from a typed question, the selection and the optional context.
TEST(ReaderAIActions, OwnQuestionMessages)
{
    struct Case
    {
        const char *name;
        QString target;
        QString context;
        bool includeContext;
        QString expected;
    };
    // The context block appears only with a target and with the switch on. Without a target the
    // question is sent bare even though the context is switched on, as the last case shows.
    const QList<Case> cases = {
        {"with context", QStringLiteral("cat"), QStringLiteral("The <target>cat</target> sat."), true,
         QStringLiteral("Target content selected by user: <target>cat</target>\nSurrounding context:\n"
                        "The <target>cat</target> sat.\n\nUser question / instruction:\nWhy?")},
        {"context switched off", QStringLiteral("cat"), QStringLiteral("The <target>cat</target> sat."), false,
         QStringLiteral("Target content selected by user: <target>cat</target>\n\nUser question / instruction:\nWhy?")},
        {"no target", QString(), QStringLiteral("The cat sat."), true, QStringLiteral("Why?")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EPUBReader::_customQuestionMessage(QStringLiteral("Why?"), c.target, c.context, c.includeContext),
                  c.expected)
            << c.name;
}

// A range that already has a session must lead back to it, so that one passage does not collect
// the same explanation twice.
TEST(ReaderAIActions, APresetPromptOnARangeWithASessionOpensThatSession)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    const QString node = r.filler(2);
    AIConversationSession *session = r.answeredSession(node, 0, 6);
    r.manager().expandSession(QString()); // all collapsed
    // Exactly the ends of the answered session; this match is what leads to opening it instead of
    // starting another.
    r.select(node, 0, 6);
    // Created after the setup, so it counts only what the prompt itself causes.
    QSignalSpy opened(r.reader, &EPUBReader::aiSessionOpened);
    const int focus = r.reader->sessionFocusRequest();
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    // The prompt carries no template text and needs none: opening the existing session sends
    // nothing.
    r.reader->_onPromptSelected(prompt);
    EXPECT_EQ(r.sessions().size(), 1); // nothing new
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(session->isExpanded());
    EXPECT_EQ(r.reader->sessionFocusRequest(), focus + 1);
    // No prompt is left waiting, so the side panel has nothing to start later.
    EXPECT_FALSE(r.reader->activePrompt());
}

// Follows a preset prompt along its whole way: the reader takes a snapshot and opens the panel,
// the panel starts the session and then has the snapshot cleared. The test waits between these
// steps, as they happen in later turns.
TEST(ReaderAIActions, APresetPromptIsStartedByTheSidePanelWhichClearsTheSnapshot)
{
    AIReader r;
    // Opened without the scripted answers, so the request takes the window's own way and its
    // failure can be seen.
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(1100, 700)));
    // No provider of the user's own and nobody signed in: the session fails
    // with the service's text.
    const QString node = r.filler(1);
    r.select(node, 0, 6);
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {target}. {context}"));
    r.reader->_onPromptSelected(prompt);
    ASSERT_TRUE(r.reader->showRightPanel());
    // The panel runs the snapshot after the reader's turn.
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 1; }));
    AIConversationSession *session = r.sessions().first();
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Explain"));
    EXPECT_EQ(session->start(), at(node, 0));
    // The session has copied the text at offsets 0 to 6, so it no longer depends on the selection,
    // which is cleared.
    EXPECT_EQ(session->selectedText(), QStringLiteral("Filler"));
    ASSERT_TRUE(waitFor([&] { return !r.reader->activePrompt(); }));
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // The placeholders have been filled in, and the selection arrives with its tags.
    EXPECT_TRUE(session->promptText().contains(QStringLiteral("<target>Filler</target>")));
    EXPECT_TRUE(session->error().has_value());
    // The prompt has taken the selection over.
    EXPECT_FALSE(r.selection().state().hasBothEnds());
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->cardFor(session->id()) != nullptr; }));
    // The card has a text although no answer came, so the reader sees why the session failed.
    EXPECT_FALSE(panel->cardFor(session->id())->answerText().isEmpty());
    ASSERT_NE(panel->modelPicker(), nullptr);
    ASSERT_TRUE(r.waitLoadingGone());
    QTest::qWait(50);
    saveWidgetSnapshot(r.w.window.get(), QStringLiteral("reader-ai-side-panel"));
}

// A user's own reading prompt that does not place "{target}", run with the
// context off: the selection still reaches the request, after the
// instruction.
TEST(ReaderAIActions, AnOwnPromptWithoutTargetStillSendsTheSelection)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    // The setting is written to the end before the prompt is chosen; otherwise the request could
    // still be built with the context on.
    QCoro::waitFor(r.w.context->generalSettingsManager().setContextAware(false));
    const QString node = r.filler(1);
    r.select(node, 0, 6);
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("custom_1");
    prompt.name = QStringLiteral("Simply");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain simply."));
    // This text is not expected in the request: it belongs to the context, which is off. It is set
    // here so that adding it by mistake would show.
    prompt.contextTemplates.insert(QStringLiteral("en"), QStringLiteral("In the following context:\n\n{context}"));
    r.reader->_onPromptSelected(prompt);
    ASSERT_TRUE(r.reader->showRightPanel());
    ASSERT_TRUE(waitFor([&] { return !r.answers.prompts.isEmpty(); }));
    // The template has no place for the target, so the tagged selection follows after a blank
    // line.
    EXPECT_EQ(r.answers.prompts.last(), QStringLiteral("Explain simply.\n\n<target>Filler</target>"));
}

// Closing the reader while an answer streams keeps the conversation as Stop
// does: the text that arrived, marked as stopped, stored before the
// window's database goes, and shown again when the book is opened.
TEST(ReaderAIActions, ClosingTheWindowWhileAnAnswerStreamsKeepsWhatArrived)
{
    // The order of these declarations matters. Locals are destroyed in reverse, so the reader goes
    // first, then the guard opens the gate, and the server goes last with no answer held back any
    // more.
    FakeHttpServer server;
    auto gate = std::make_shared<FakeGate>();
    const QByteArray first = "data: {\"choices\":[{\"delta\":{\"content\":\"Half an answer\"}}]}\n\n";
    // The stream is cut after its first event, so the first piece is one complete chunk with "Half
    // an answer".
    FakeResponse held = FakeResponse::sse(
        first + "data: {\"choices\":[{\"delta\":{\"content\":\" never\"}}]}\n\ndata: [DONE]\n\n", {int(first.size())},
        std::chrono::milliseconds(1));
    held.gate = gate;
    // Pieces count from 0: the first one is sent, and the one with " never" waits at the gate. The
    // answer is therefore still under way when the window closes.
    held.holdBeforeChunk = 1;
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), held);
    // Opens the gate from a destructor because a failed ASSERT returns early and would skip a call
    // at the end of the test.
    struct OpenGate
    {
        std::shared_ptr<FakeGate> gate;
        ~OpenGate() { gate->open(); }
    } openAtEnd{gate};

    AIReader r;
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(1100, 700)));
    // A configured local provider that points at the fake server; with it the session runs over
    // the real stream and not through the scripted factory.
    AIConfig local = AIConfig::defaults(AIProvider::ollama, r.w.context->aiEndpoints());
    local.modelName = QStringLiteral("llama3");
    local.isConfigured = true;
    local.baseUrl = server.baseUrl().toString() + QStringLiteral("/v1");
    QCoro::waitFor(r.w.context->aiConfigManager().updateConfig(local));
    const QString node = r.filler(1);
    r.select(node, 0, 6);
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {target}."));
    r.reader->_onPromptSelected(prompt);
    ASSERT_TRUE(r.reader->showRightPanel());
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 1; }));
    // The window owns what the session hangs on, so the pointer is one that turns null when the
    // session goes, and the wait checks it before use.
    QPointer<AIConversationSession> session = r.sessions().first();
    ASSERT_TRUE(waitFor([&] { return session && session->latestAssistantText() == QLatin1String("Half an answer"); },
                        20000));
    // Confirms that the gate holds. Were the answer complete, the rest of the test would show only
    // the storing of a finished one.
    ASSERT_TRUE(session->isGenerating());
    // Copied now, because the session is gone after the window closes.
    const QString id = session->id();

    r.w.window.reset(); // the window closes with its context
    const QString kept = QStringLiteral("Half an answer\n\n[Generation stopped by user]");
    {
        // Read through a fresh connection after the window is gone, so whatever is found had been
        // stored by then. The block closes the connection before the book is opened again.
        AppDatabase db(AppDatabase::openConnection());
        std::optional<AiChatSessionRecord> row;
        for (const AiChatSessionRecord &stored : db.getAiChatSessionRecordsForBook(r.uuid, QStringLiteral("guest")))
            if (stored.id == id)
                row = stored;
        ASSERT_TRUE(row);
        const nlohmann::json messages = nlohmann::json::parse(row->sessionJson.toStdString())["messages"];
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(QString::fromStdString(messages[1]["content"].get<std::string>()), kept);
        // A stop is not a failure: the note is part of the text and no error is stored beside it.
        EXPECT_FALSE(messages[1].contains("error"));
    }

    // The old reader died with its window; the fixture's pointer has to be replaced before
    // sidePanel() or view() is used again.
    r.reader = r.w.open(r.uuid, QSize(1100, 700));
    ASSERT_TRUE(r.reader && ReaderWindow::waitSettled(r.reader));
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 1; }));
    AIConversationSession *reopened = r.sessions().first();
    EXPECT_EQ(reopened->id(), id);
    EXPECT_FALSE(reopened->isGenerating());
    EXPECT_EQ(reopened->latestAssistantText(), kept);
    ASSERT_TRUE(r.reader->showRightPanel());
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(waitFor([&] { return panel->cardFor(id) != nullptr; }));
    // Reopening does not count on the card being expanded, so it is expanded here before its text
    // is read.
    r.manager().expandSession(id);
    ASSERT_TRUE(waitFor([&] { return panel->cardFor(id)->answerText().contains(QLatin1String("Half an answer")); }));
}

// Waits for a visible dialog among the top-level windows and returns null if none comes. Hidden
// ones are passed over, so a dialog closed earlier is not found again. The caller does not own the
// result.
static TranslationLanguageDialog *shownTranslationDialog()
{
    TranslationLanguageDialog *shown = nullptr;
    waitFor([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<TranslationLanguageDialog *>(widget); dialog && dialog->isVisible())
                shown = dialog;
        return shown != nullptr;
    });
    return shown;
}

// A dialog is up now (the session has started, so one that was asked for
// would be).
static bool translationDialogUp()
{
    // One round of events lets a queued dialog appear. There is no waiting here, since the callers
    // expect that there is none.
    QCoreApplication::processEvents();
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TranslationLanguageDialog *>(widget); dialog && dialog->isVisible())
            return true;
    return false;
}

// A prompt started from the panel ends the selection just as one from the menu does, so the menu
// shown for that selection must close with it.
TEST(ReaderAIActions, APromptChipOfThePanelTakesTheSelectionAndItsMenuAway)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    const QString node = r.filler(1);
    r.select(node, 0, 6);
    r.reader->_showMenuAtGlobalPosition(QPointF(r.view()->mapToGlobal(QPoint(120, 120))));
    ASSERT_TRUE(waitFor([&] { return r.reader->isSelectionMenuShown() && r.reader->selectionMenu(); }));
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    // The panel learns of the selection through its inputs, which are refreshed later; a prompt
    // run before that would find no selection.
    ASSERT_TRUE(waitFor([&] { return panel->inputs().hasSelection; }));
    AIPromptTemplate prompt;
    prompt.id = QStringLiteral("explain");
    prompt.name = QStringLiteral("Explain");
    prompt.templates.insert(QStringLiteral("en"), QStringLiteral("Explain {target}. {context}"));
    QCoro::waitFor(panel->triggerPrompt(prompt)); // what the chip does
    ASSERT_EQ(r.sessions().size(), 1);
    EXPECT_FALSE(r.selection().state().hasBothEnds());
    EXPECT_FALSE(r.reader->isSelectionMenuShown()) << "the menu of a selection that is gone";
    EXPECT_EQ(r.reader->selectionMenu(), nullptr);
}

// Goes through the three outcomes in order: cancelling, choosing a language and having it
// remembered, and the next translation using the remembered one. The later steps depend on the
// earlier ones.
TEST(ReaderAIActions, TranslatingTextAlreadyInTheTargetLanguageAsksForAnotherOne)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    const QString node = r.filler(1);
    r.select(node, 0, 55); // "Filler paragraph number 1 with several plain words in it": English
    AIPromptTemplate translate;
    translate.id = QStringLiteral("translate");
    translate.name = QStringLiteral("Translate");
    translate.templates.insert(QStringLiteral("en"), QStringLiteral("Translate {target}. {context}"));

    // Cancelled: no session, and the prompt is dropped.
    r.reader->_onPromptSelected(translate);
    // The dialog opens inside the reader's flow and is found from outside; the prompt stays active
    // until a button answers it.
    TranslationLanguageDialog *dialog = shownTranslationDialog();
    ASSERT_TRUE(dialog) << "the interface language is English, like the text";
    dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(waitFor([&] { return !r.reader->activePrompt(); }));
    EXPECT_TRUE(r.sessions().isEmpty());

    // Japanese, remembered: the session translates into it.
    r.reader->_onPromptSelected(translate);
    // The cancelled dialog is done with, so the pointer has to be fetched again for the second
    // question.
    dialog = shownTranslationDialog();
    ASSERT_TRUE(dialog);
    auto *languages = dialog->findChild<QComboBox *>(QStringLiteral("languages"));
    // Chosen by language code, so the test depends neither on the order of the list nor on the
    // names shown in it.
    languages->setCurrentIndex(languages->findData(QStringLiteral("ja")));
    dialog->findChild<QCheckBox *>(QStringLiteral("remember"))->setChecked(true);
    dialog->findChild<QPushButton *>(QStringLiteral("useButton"))->click();
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 1; }));
    EXPECT_EQ(r.sessions().first()->languageCode(), QStringLiteral("ja"));
    ASSERT_TRUE(waitFor([&] { return !r.reader->activePrompt(); }));

    // Remembered for the book: no question the next time.
    r.select(node, 26, 55);
    // The range starts at 26 this time, at "with". The same range as before would open the
    // existing session instead of making a second one.
    r.reader->_onPromptSelected(translate);
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 2; }));
    EXPECT_FALSE(translationDialogUp());
    for (AIConversationSession *session : r.sessions())
        EXPECT_EQ(session->languageCode(), QStringLiteral("ja"));

    // Other prompts keep the answer language and never ask.
    AIPromptTemplate explain = translate;
    // Only the id and the name differ from the translate prompt, so it is these and not the
    // template text that decide whether the language is asked for.
    explain.id = QStringLiteral("explain");
    explain.name = QStringLiteral("Explain");
    // A third range, "paragraph", again so that a new session is made.
    r.select(node, 7, 16);
    r.reader->_onPromptSelected(explain);
    ASSERT_TRUE(waitFor([&] { return r.sessions().size() == 3; }));
    EXPECT_FALSE(translationDialogUp());
}

// Runs the same question with and without a selection and compares what the session records:
// template name, range, context and prompt.
TEST(ReaderAIActions, OwnQuestionsStartSessionsOrGeneralChats)
{
    struct Case
    {
        const char *name;
        bool select;
        bool includeContext;
        QString templateName;
        bool hasRange;
        bool hasContext;
    };
    // The last case has the context switched on and still expects none: with nothing selected the
    // question becomes a general chat of the book, without range or chapter.
    const QList<Case> cases = {
        {"selection with context", true, true, QStringLiteral("Custom Select Prompt"), true, true},
        {"selection, context off", true, false, QStringLiteral("Custom Select Prompt"), true, false},
        {"empty selection", false, true, QStringLiteral("General Chat"), false, false},
    };
    for (const Case &c : cases) {
        // Each case opens its own reader, so the count of one session is not mixed with sessions
        // of the case before.
        AIReader r;
        ASSERT_TRUE(r.openWithAnswers()) << c.name;
        if (c.select)
            r.select(r.filler(3), 0, 6);
        // The blanks around the question are dropped on the way; the general chat's prompt below
        // is exactly "Why?".
        r.reader->_onCustomAIRequested(QStringLiteral("  Why?  "), c.includeContext);
        ASSERT_EQ(r.sessions().size(), 1) << c.name;
        AIConversationSession *session = r.sessions().first();
        EXPECT_EQ(session->promptTemplateName(), c.templateName) << c.name;
        EXPECT_EQ(session->start().has_value(), c.hasRange) << c.name;
        EXPECT_EQ(session->contextText().has_value(), c.hasContext) << c.name;
        EXPECT_EQ(session->promptText().contains(QStringLiteral("Surrounding context:")), c.hasContext) << c.name;
        if (!c.select) {
            EXPECT_EQ(session->promptText(), QStringLiteral("Why?")) << c.name;
            EXPECT_TRUE(session->chapterPath().isEmpty()) << c.name;
        }
        EXPECT_FALSE(r.selection().state().hasBothEnds()) << c.name; // cleared
        EXPECT_TRUE(r.reader->showRightPanel()) << c.name;
        // Lets the answer end before the reader of this case is taken down.
        ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); })) << c.name;
    }
}

// The counterpart to the preset prompt on a used range: a typed question there does not just open
// the session but continues it.
TEST(ReaderAIActions, AnOwnQuestionOnARangeWithASessionIsAFollowUp)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    const QString node = r.filler(4);
    AIConversationSession *session = r.answeredSession(node, 7, 16);
    r.select(node, 7, 16);
    r.reader->_onCustomAIRequested(QStringLiteral("More?"), true);
    EXPECT_EQ(r.sessions().size(), 1);
    EXPECT_TRUE(session->isMultiTurnChat());
    EXPECT_TRUE(session->isExpanded());
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // Four turns: the first prompt and its answer, then the follow-up and its answer.
    EXPECT_EQ(session->messages().size(), 4);
    // The typed text comes last, after the marker line that typedInput() looks for when it shows
    // only what the user wrote.
    EXPECT_TRUE(r.answers.prompts.last().endsWith(QStringLiteral("User question / instruction:\nMore?")));
}

// The pending session appears before its template has been loaded. If the reader goes away in
// between, nobody is left to run it, so it has to be removed.
TEST(ReaderAIActions, AWordExplanationWhoseScreenClosesBeforeTheTemplatesLeavesNoSession)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    QDialog gate;
    // Replaces the loading of templates with a task that hangs on the dialog, which keeps the
    // session in its pending state for as long as the test needs.
    r.reader->setPromptLoaderForTesting([&gate] { return templatesAfter(&gate); });
    r.select(r.filler(5), 0, 6);
    r.reader->_runLiteracyExplainPrompt(QStringLiteral("Filler paragraph number 5"), QStringLiteral("Filler"));
    // The session is there as soon as the call returns, while the templates are still outstanding.
    ASSERT_EQ(r.sessions().size(), 1);
    AIConversationSession *pending = r.sessions().first();
    EXPECT_TRUE(pending->isGenerating()); // shown as pending
    EXPECT_EQ(pending->dictionaryLookupTerm(), QStringLiteral("Filler"));
    EXPECT_EQ(pending->contextText(), QStringLiteral("<target>Filler</target> paragraph number 5"));

    // Only the reader is deleted. The window and its context live on, so the manager can still be
    // asked below. The pointer is cleared so that the fixture does not use it again.
    delete r.reader;
    r.reader = nullptr;
    // Resumes the waiting task now that its reader is gone: it must drop the session and send no
    // request.
    gate.done(0);
    EXPECT_TRUE(waitFor([&] { return r.manager().getSessionsForBook(r.uuid).isEmpty(); }));
    EXPECT_TRUE(r.answers.prompts.isEmpty());
}

// The normal course of the same action, with the templates loaded as usual and one request sent.
TEST(ReaderAIActions, AWordExplanationRunsTheLiteracyTemplate)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    r.select(r.filler(6), 0, 6);
    r.reader->_runLiteracyExplainPrompt(QStringLiteral("Filler paragraph number 6"), QStringLiteral("Filler"));
    ASSERT_EQ(r.sessions().size(), 1);
    AIConversationSession *session = r.sessions().first();
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    ASSERT_EQ(r.answers.prompts.size(), 1);
    EXPECT_TRUE(r.answers.prompts.first().contains(QStringLiteral("Filler")));
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Literacy Explain"));
    EXPECT_FALSE(r.selection().state().hasBothEnds());
}

TEST(ReaderAIActions, ASessionTappedInTheViewOpensIt)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    AIConversationSession *session = r.answeredSession(r.filler(2), 0, 6);
    // Session collapsed and panel closed, so that both effects of the tap can be seen.
    r.manager().expandSession(QString());
    r.reader->_closeRightPanel();
    QSignalSpy opened(r.reader, &EPUBReader::aiSessionOpened);
    // Sends the signal the view gives for a tapped session mark, which tests the reader's
    // connection without having to hit a position on the page.
    emit r.view()->aiSessionTapped(session->id());
    EXPECT_EQ(opened.count(), 1);
    EXPECT_TRUE(session->isExpanded());
    EXPECT_TRUE(r.reader->showRightPanel());
}

// Covers gathering the text of a table-of-contents entry with children, asking about it, closing
// the talk, and an entry without text.
TEST(ReaderAIActions, TalkingToAnEntryReadsEachFileOnceAndAnEmptyEntryShowsTheMessage)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    TocItem entry;
    entry.title = QStringLiteral("Part One");
    entry.path = r.chapter();
    TocItem a{QStringLiteral("A"), r.chapter() + QStringLiteral("#a"), 2, false, std::nullopt, {}};
    TocItem b{QStringLiteral("B"), r.chapter() + QStringLiteral("#b"), 2, false, std::nullopt, {}};
    TocItem c{QStringLiteral("C"), r.chapterTwo(), 2, false, std::nullopt, {}};
    // A and B point to two places in one file and C to another, so the entry and its three
    // children cover just two files.
    entry.children = {a, b, c};
    const int focus = r.reader->chatFocusRequest();
    QCoro::waitFor(r.reader->_onTalkToChapter(entry));
    // Four entries lead to two loads: the fragment is ignored when deciding whether a file has
    // been read.
    EXPECT_EQ(r.reader->chapterTalkLoads(), 2);
    ASSERT_TRUE(r.reader->chapterTalkTarget());
    const ChapterTalkTarget target = *r.reader->chapterTalkTarget();
    ASSERT_EQ(target.requests.size(), 2);
    EXPECT_EQ(target.requests[0].chapterPath, r.chapter());
    // The shared file goes under the title of child A and not under that of the parent, "Part
    // One".
    EXPECT_EQ(target.requests[0].chapterTitle, QStringLiteral("A"));
    EXPECT_EQ(target.requests[1].chapterPath, r.chapterTwo());
    EXPECT_EQ(r.reader->chatFocusRequest(), focus + 1);
    ASSERT_NE(r.sidePanel(), nullptr);
    // Asks whether the label would show within its panel, which does not depend on the state of
    // the widgets around the panel.
    EXPECT_TRUE(r.sidePanel()->chapterTalkLabel()->isVisibleTo(r.sidePanel()));

    // A question in the panel now goes with the chapter's text.
    r.sidePanel()->questionField()->setText(QStringLiteral("Summarise"));
    r.sidePanel()->submitQuestion();
    // The request is recorded while the question is being submitted, so no wait is needed before
    // the prompt is read.
    ASSERT_EQ(r.answers.prompts.size(), 1);
    EXPECT_TRUE(r.answers.prompts.first().contains(QStringLiteral("Hello brave")));
    ASSERT_FALSE(r.sessions().isEmpty());
    EXPECT_EQ(r.sessions().last()->promptTemplateName(), QStringLiteral("Talk to Chapter"));
    EXPECT_EQ(r.sessions().last()->chapterPath(), target.path);
    // For a talk the session keeps the title of the entry in place of a selected passage.
    EXPECT_EQ(r.sessions().last()->selectedText(), QStringLiteral("Part One"));

    r.reader->_onChapterTalkClosed();
    EXPECT_FALSE(r.reader->chapterTalkTarget());

    // The path names no file of the book, so no text can be collected. The reader must then stay
    // without a talk target and say so.
    TocItem empty{QStringLiteral("Pictures"), QStringLiteral("OEBPS/missing.xhtml"), 1, false, std::nullopt, {}};
    QCoro::waitFor(r.reader->_onTalkToChapter(empty));
    EXPECT_FALSE(r.reader->chapterTalkTarget());
    CopyableSnackBar *bar = CopyableSnackBar::current(r.reader);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("This chapter has no readable text to talk to."));
}

// Saving an answer over an existing highlight must leave one highlight that covers both ranges.
TEST(ReaderAIActions, AnAnswerSavedAsANoteOverAHighlightMergesWithIt)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    // Paragraphs 2 and 10 are chosen because comparing their ids as text would put 10 before 2 and
    // turn the range around.
    const QString first = r.filler(2);
    const QString last = r.filler(10);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(last.isEmpty());
    HighlightManager &highlights = r.w.context->highlightManager();
    highlights.addHighlight(r.chapter(), first, 0, first, 6, 0xFF4CAF50, r.uuid, QStringLiteral("Filler"));
    // The session's ends arrive reversed and their paragraph numbers (2 and
    // 1x) order differently as text.
    AIConversationSession *session = r.manager().startNewSession(
        r.uuid, r.chapter(), QStringLiteral("en"), QStringLiteral("Explain"), QStringLiteral("Explain"),
        QStringLiteral("Filler"), std::nullopt, at(last, 6), at(first, 3));
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    // The old highlight covers offsets 0 to 6 of paragraph 2; the session runs from offset 3 there
    // to offset 6 of paragraph 10. They overlap, so the union starts at 0 in the first and ends at
    // 6 in the last paragraph.
    QCoro::waitFor(r.reader->_saveAISessionAsNote(session, QStringLiteral("The answer.")));
    const QList<Highlight> stored = highlights.getHighlights(r.chapter(), r.uuid);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().startNodeId, first);
    EXPECT_EQ(stored.first().startOffset, 0);
    EXPECT_EQ(stored.first().endNodeId, last);
    EXPECT_EQ(stored.first().endOffset, 6);
    EXPECT_TRUE(stored.first().note.value_or(QString()).contains(QStringLiteral("The answer.")));
    ASSERT_TRUE(r.reader->menuHighlight());
    // The menu gets a highlight without an id that starts at the session's own offset 3, not the
    // stored one that starts at 0.
    EXPECT_TRUE(r.reader->menuHighlight()->id.isEmpty());
    EXPECT_EQ(r.reader->menuHighlight()->startNodeId, first);
    EXPECT_EQ(r.reader->menuHighlight()->startOffset, 3);
}

// A session that carries a dictionary term is saved as a look-up instead of a note, with the
// answer as its gloss.
TEST(ReaderAIActions, AWordExplanationSavedAsALookUpWritesPartOfSpeechAIAndItsGreyMark)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    // Set before the session runs, because the factory copies the text when the request is made.
    r.answers.answer = QStringLiteral("A word means a unit of language.");
    const QString node = r.filler(7);
    // The term passed here is what sets this session apart from the one saved as a note in the
    // test above.
    AIConversationSession *session = r.answeredSession(node, 0, 6, QStringLiteral("Filler"));
    QCoro::waitFor(r.reader->_saveAISessionAsNote(session, session->latestAssistantText()));
    const QList<DictionaryLookupSyncRecord> lookups = r.w.context->dictionaryLookupManager().getLookups(r.uuid);
    ASSERT_EQ(lookups.size(), 1);
    const DictionaryLookupSyncRecord &record = lookups.first();
    EXPECT_EQ(record.term, QStringLiteral("Filler"));
    const auto definition = nlohmann::json::parse(record.definitionJson.value_or(QString()).toStdString());
    // The model label given by the fixture stands in the place of a dictionary's name.
    EXPECT_EQ(definition["dictionaryName"], "Test Model");
    EXPECT_EQ(definition["definitions"][0]["pos"], "AI");
    EXPECT_EQ(definition["definitions"][0]["gloss"], "A word means a unit of language.");
    const auto context = nlohmann::json::parse(record.contextJson.value_or(QString()).toStdString());
    // The session's context was "A <target>word</target> here"; the tags are taken out before the
    // sentence is stored.
    EXPECT_EQ(context["sentence"], "A word here");
    EXPECT_EQ(context["startNodeId"], node.toStdString());
    // The grey mark of the look-up is in the chapter's marks.
    bool marked = false;
    // The mark is derived from the stored look-up. Its id is "dict_" followed by the record's
    // uuid, which is also how the menu refers to it below.
    for (const Highlight &mark : lookupMarksForChapter(r.chapter(), lookups))
        marked = marked || (mark.id == QStringLiteral("dict_") + record.uuid && mark.startNodeId == node);
    EXPECT_TRUE(marked);
    ASSERT_TRUE(r.reader->menuHighlight());
    EXPECT_EQ(r.reader->menuHighlight()->id, QStringLiteral("dict_") + record.uuid);
    // An opaque grey in ARGB order, with the alpha in the top byte.
    EXPECT_EQ(r.reader->menuHighlight()->color, 0xFF9E9E9Eu);
}

// In a narrow, upright window the sessions open in a drawer from the bottom, and bubbles point to
// answers outside the visible passage.
TEST(ReaderAIActions, TheCompactLayoutOpensTheBottomAIPanel)
{
    AIReader r;
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(480, 820)));
    r.manager().setStreamFactory(r.answers.factory());
    ASSERT_TRUE(r.reader->isCompactLayout() || r.reader->width() < r.reader->height());
    AIConversationSession *session = r.answeredSession(r.filler(1), 0, 6);
    r.manager().expandSession(QString());

    // A session still answering for a passage further on: the lower bubble
    // points at it while the bars show.
    AIConversationSession *far = r.manager().startNewSessionDeferred(
        r.uuid, r.chapterTwo(), std::nullopt, at(r.chapterTwo() + QStringLiteral("_1"), 0),
        at(r.chapterTwo() + QStringLiteral("_1"), 3), QStringLiteral("en"), QStringLiteral("Explain"),
        QStringLiteral("And ends"));
    // The bubbles go with the bars, so they are looked at only after these have been shown.
    r.reader->setShowAppBar(true);
    ASSERT_EQ(r.reader->sessionBubbles().size(), 2);
    AISessionFloatingBubbles *up = r.reader->sessionBubbles()[0];
    AISessionFloatingBubbles *down = r.reader->sessionBubbles()[1];
    // The list holds the bubbles for earlier passages first and for later ones second. The
    // finished session of this chapter is in neither; only the one still generating is pointed at.
    EXPECT_TRUE(up->sessions().isEmpty());
    ASSERT_EQ(down->sessions().size(), 1);
    EXPECT_EQ(down->sessions().first(), far);
    EXPECT_TRUE(down->isVisible());
    // The label is the marked part of the text: offsets 0 to 3 of "And ends".
    EXPECT_EQ(AISessionFloatingBubbles::targetLabel(*far), QStringLiteral("And"));
    r.reader->setShowAppBar(false);
    // It scales and fades out before it goes.
    EXPECT_TRUE(waitFor([&] { return !down->isVisible(); }));
    // Removed so that only the finished session is left for the rest of the test.
    r.manager().deleteSession(far->id());

    r.reader->_handleAISessionTap(session->id());
    ASSERT_TRUE(r.reader->isMobileAIPanelOpen());
    ASSERT_NE(r.reader->mobileAIPanel(), nullptr);
    EXPECT_TRUE(session->isExpanded());
    ASSERT_TRUE(r.waitLoadingGone());
    // The drawer slides in; at 1.0 it is fully open, and only then is the picture taken.
    ASSERT_TRUE(waitFor([&] { return r.reader->mobileAIPanel()->controllerValue() >= 1.0; }));
    // The compact panel has no agent modes: the app bar's ask button opens the agent.
    ReaderSidePanel *compact = r.reader->mobileAIPanel()->findChild<ReaderSidePanel *>();
    ASSERT_NE(compact, nullptr);
    EXPECT_EQ(compact->inputs().agentToolset, nullptr);
    EXPECT_FALSE(compact->modeSwitcher()->isVisible());
    saveWidgetSnapshot(r.w.window.get(), QStringLiteral("reader-ai-compact-panel"));
    r.reader->_closeMobileAIPanelBottomSheet();
    // Closing is animated as well, so the panel counts as open for a moment after the call.
    EXPECT_TRUE(waitFor([&] { return !r.reader->isMobileAIPanelOpen(); }));
}

// Going to the chat only prepares a question: the selection stays and no session is made, unlike
// with a prompt, which uses the selection up.
TEST(ReaderAIActions, TheChatEntryFocusesThePanelAndKeepsTheSelection)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    // Closed first, so that the call has to bring the panel back.
    r.reader->_closeRightPanel();
    r.select(r.filler(8), 0, 6);
    const int focus = r.reader->chatFocusRequest();
    r.reader->_focusRightPanelChat();
    EXPECT_EQ(r.reader->chatFocusRequest(), focus + 1);
    EXPECT_TRUE(r.reader->showRightPanel());
    EXPECT_TRUE(r.selection().state().hasBothEnds());
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->shownText(), QStringLiteral("Filler"));
    // The request is a counter that reaches the panel with its inputs. A rising number lets the
    // same request be made again, which a plain flag could not show.
    EXPECT_EQ(panel->inputs().chatFocusRequest, focus + 1);
    EXPECT_TRUE(r.sessions().isEmpty());
}

// In the compact layout the same entry opens a page of its own for the selection, followed here
// from the question to the saved note.
TEST(ReaderAIActions, TheCompactChatEntryOpensTheSelectionChat)
{
    AIReader r;
    ASSERT_TRUE(r.open("true", "horizontal-tb", "false", QStringLiteral("en"), QSize(480, 820)));
    r.manager().setStreamFactory(r.answers.factory());
    r.select(r.filler(8), 0, 6);
    r.reader->_focusRightPanelChat();
    // The page is held as a general widget; the cast gives null if another kind of chat page was
    // opened.
    auto *page = qobject_cast<MobileViewTextSelectionChat *>(r.reader->mobileAIChatPage());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->selectionText(), QStringLiteral("Filler"));
    // The selection is attached from the start, so the question is sent with it and gets the
    // template name of a selection question.
    EXPECT_TRUE(page->_attachSelection());
    EXPECT_TRUE(r.sessions().isEmpty());
    page->inputBox()->setText(QStringLiteral("What is this?"));
    page->_send();
    ASSERT_EQ(r.sessions().size(), 1);
    AIConversationSession *session = r.sessions().first();
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Custom Select Prompt"));
    // A session from this page is a conversation at once, before there is a second question.
    EXPECT_TRUE(session->isMultiTurnChat());
    EXPECT_FALSE(r.selection().state().hasBothEnds());
    ASSERT_TRUE(waitFor([&] { return !session->isGenerating(); }));
    ASSERT_TRUE(r.waitLoadingGone());
    QTest::qWait(200);
    saveWidgetSnapshot(r.w.window.get(), QStringLiteral("reader-compact-selection-chat"));
    // The reader keeps the conversation as a note on the passage.
    QCoro::waitFor(page->_saveAsNote());
    // Saving as a note ends the conversation: its text moves to the highlight and the session is
    // removed.
    EXPECT_TRUE(r.sessions().isEmpty());
    bool noted = false;
    // Looks through the chapter's highlights for the answer text, so the test does not depend on
    // how the note is laid out around it.
    for (const Highlight &h : r.w.context->highlightManager().getHighlights(r.chapter(), r.uuid))
        noted = noted || h.note.value_or(QString()).contains(QStringLiteral("A fake answer."));
    EXPECT_TRUE(noted);
}

// A citation links to a paragraph by a short id, which the chat resolves through its list of
// references; here the list is restored by hand with "p1" in it.
TEST(ReaderAIActions, AnAgentCitationClosesTheSheetAndJumpsToItsParagraph)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    std::shared_ptr<EpubReaderAgentToolset> toolset = r.reader->_buildAgentToolset();
    ASSERT_NE(toolset, nullptr);
    EXPECT_EQ(toolset->book().title, QStringLiteral("Selection"));
    r.reader->_openReaderAgentChat();
    auto *sheet = qobject_cast<ReaderAgentChatSheet *>(r.reader->agentChatSheet());
    ASSERT_NE(sheet, nullptr);
    ReaderAgentChatView *view = sheet->chatView();
    // A conversation that cited the second chapter's first paragraph.
    view->controller().restoreFrom({}, false,
                                   {AgentReference{QStringLiteral("p1"), r.chapterTwo(),
                                                   r.chapterTwo() + QStringLiteral("_0"), QStringLiteral("Two"),
                                                   QStringLiteral("Second chapter opens here")}},
                                   false);
    // An ordinary web link and a citation with an unknown id, "p9", must not close the sheet. The
    // events are processed afterwards so that a queued closing would be noticed.
    view->tapLink(QUrl(QStringLiteral("https://example.com/")));
    view->tapLink(QUrl(QStringLiteral("citation:p9")));
    QCoreApplication::processEvents();
    EXPECT_NE(r.reader->agentChatSheet(), nullptr);
    view->tapLink(QUrl(QStringLiteral("citation:p1")));
    EXPECT_TRUE(waitFor([&] { return r.reader->agentChatSheet() == nullptr; }));
    // The book starts in its first chapter, so arriving in the second shows that the citation
    // caused the jump.
    EXPECT_TRUE(waitFor([&] { return r.reader->currentChapterPath() == r.chapterTwo(); }));
}

// The talk label and the question field belong to the chat mode. Were the panel to stay with the
// agent, starting a talk would seem to do nothing.
TEST(ReaderAIActions, TalkingToAChapterWhileTheAgentShowsTurnsThePanelToTheChat)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    r.reader->_focusRightPanelChat();
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    panel->modeSwitcher()->findChild<QToolButton *>(QStringLiteral("sidePanelMode_agent"))->click();
    ASSERT_EQ(panel->effectiveMode(), QStringLiteral("agent"));
    TocItem entry;
    entry.title = QStringLiteral("Part One");
    entry.path = r.chapter();
    QCoro::waitFor(r.reader->_onTalkToChapter(entry));
    ASSERT_TRUE(r.reader->chapterTalkTarget());
    // The same panel as before, so the change of mode below happened in it and does not come from
    // a newly built one.
    ASSERT_EQ(r.sidePanel(), panel);
    EXPECT_EQ(panel->effectiveMode(), QStringLiteral("chat"));
    EXPECT_TRUE(panel->chapterTalkLabel()->isVisible()) << "the talk shows without choosing Chat by hand";
    EXPECT_TRUE(panel->questionField()->isVisible());

    // Agent chosen again during the talk stays chosen.
    panel->modeSwitcher()->findChild<QToolButton *>(QStringLiteral("sidePanelMode_agent"))->click();
    // Only the start of a talk turns the mode. A refresh during the talk passes the same target
    // again and must respect the choice made since.
    r.reader->_refreshSidePanels();
    EXPECT_EQ(panel->effectiveMode(), QStringLiteral("agent"));
}

// Covers the modes of the wide layout's panel: the agent with its tools and citations, and the
// mode that is offered to admins alone.
TEST(ReaderAIActions, TheDockedPanelOffersTheAgentOverTheReadersTools)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    r.reader->_focusRightPanelChat();
    ReaderSidePanel *panel = r.sidePanel();
    ASSERT_NE(panel, nullptr);
    // Held as a shared pointer, so the comparison after the refresh cannot be fooled by a new
    // object at the old address.
    std::shared_ptr<EpubReaderAgentToolset> toolset = panel->inputs().agentToolset;
    ASSERT_NE(toolset, nullptr);
    EXPECT_EQ(toolset->book().title, QStringLiteral("Selection"));
    EXPECT_EQ(panel->offeredModes(), (QStringList{QStringLiteral("chat"), QStringLiteral("agent")}));
    // Refreshes keep the tools (and with them the agent's chat).
    r.reader->_refreshSidePanels();
    EXPECT_EQ(panel->inputs().agentToolset, toolset);

    // The agent's view is asked for only after the click, as the mode has to be shown first.
    panel->modeSwitcher()->findChild<QToolButton *>(QStringLiteral("sidePanelMode_agent"))->click();
    ReaderAgentChatView *view = panel->agentView();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    // A citation in the panel scrolls the reader to its paragraph.
    view->controller().restoreFrom({}, false,
                                   {AgentReference{QStringLiteral("p1"), r.chapterTwo(),
                                                   r.chapterTwo() + QStringLiteral("_0"), QStringLiteral("Two"),
                                                   QStringLiteral("Second chapter opens here")}},
                                   false);
    view->tapLink(QUrl(QStringLiteral("citation:p1")));
    EXPECT_TRUE(waitFor([&] { return r.reader->currentChapterPath() == r.chapterTwo(); }));
    // In the docked panel the citation moves the reader directly; no separate sheet is involved.
    EXPECT_EQ(r.reader->agentChatSheet(), nullptr);

    // "Tool Test" for admins only.
    BookService *books = r.w.context->bookService();
    ASSERT_NE(books, nullptr);
    books->setIsAdmin(true);
    // The panel gets the admin state with its inputs, so a change becomes visible only with a
    // refresh.
    r.reader->_refreshSidePanels();
    EXPECT_EQ(panel->offeredModes(),
              (QStringList{QStringLiteral("chat"), QStringLiteral("agent"), QStringLiteral("tool_test")}));
    panel->setMode(QStringLiteral("tool_test"));
    ASSERT_NE(panel->toolTestView(), nullptr);
    EXPECT_TRUE(panel->toolTestView()->isVisible());
    books->setIsAdmin(false);
    r.reader->_refreshSidePanels();
    // The mode that was showing is no longer offered, so the panel falls back to the chat and does
    // not stay on a view the user may not have.
    EXPECT_EQ(panel->effectiveMode(), QStringLiteral("chat"));
    EXPECT_TRUE(panel->questionField()->isVisible());
}

// A theme switch builds the side panels again; the ones replaced must not
// stay on screen until they are deleted (the AI panel showed twice, one
// over the other, after a selection).
TEST(ReaderAIActions, AThemeSwitchLeavesOneAIPanelOnScreen)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    // Counts over the whole window and not through sidePanel(), which gives one panel only and
    // would hide a second one left on screen.
    const auto visiblePanels = [&] {
        int n = 0;
        for (ReaderSidePanel *panel : r.reader->window()->findChildren<ReaderSidePanel *>())
            n += panel->isVisible() ? 1 : 0;
        return n;
    };
    // Checked before the first switch, so that a later count of 1 means something.
    ASSERT_EQ(visiblePanels(), 1);
    r.select(r.filler(1), 0, 6);
    ASSERT_TRUE(waitFor([&] { return r.sidePanel() && r.sidePanel()->inputs().hasSelection; }));
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("true_dark_red"), QStringLiteral("light")}) {
        // Switched from inside a nested event loop, as the settings sheet's
        // task does: the replaced panels' deletion waits for the outer loop.
        QCoro::waitFor(r.w.context->themeManager().setThemeId(theme));
        // The layout shows the new panels by a queued call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Both directions are checked: at most one panel shows, and the one the reader now holds
        // is visible.
        EXPECT_EQ(visiblePanels(), 1) << theme.toStdString();
        ASSERT_NE(r.sidePanel(), nullptr);
        EXPECT_TRUE(r.sidePanel()->isVisible()) << theme.toStdString();
    }
}

// In a narrow window a side panel yields down to a fixed width before it
// gives way to its strip; at that width its controls must be whole (the
// model name, the switches and the send button under the question; the
// mode tabs; the contents panel's tabs), whatever the panel shows and in
// every theme. At 200 px the send button and the model name were cut.
// The panel's title is whole at the panel's usual width: the buttons beside
// it take no more room than they show. Narrower, it is cut but keeps the count.
TEST(ReaderAIActions, TheSidePanelsTitleIsWholeWhereItHasRoom)
{
    // Compares the title drawn with its full form at two widths, since the text is shortened to
    // the room it has.
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers(QSize(1300, 800)));
    // One session in the book gives the "(1)" that the shortened title has to keep.
    r.answeredSession(r.filler(1), 0, 6);
    ASSERT_TRUE(r.reader->showRightPanel());
    ASSERT_TRUE(waitFor([&] { return r.sidePanel() && r.sidePanel()->headerLabel()->isVisible(); }));
    QLabel *title = r.sidePanel()->headerLabel();
    for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
        QCoro::waitFor(r.w.context->themeManager().setThemeId(theme));
        ASSERT_TRUE(waitFor([&] { return r.sidePanel() && r.sidePanel()->isVisible(); }));
        // The theme switch has built a new panel, so the label is fetched again; the old pointer
        // belongs to the replaced one.
        title = r.sidePanel()->headerLabel();
        ASSERT_TRUE(waitFor([&] { return title->text() == title->toolTip(); }))
            << theme.toStdString() << ": " << title->text().toStdString() << " at " << title->width();
    }
    // The call takes a movement and not a width. For the right panel a positive one narrows it, so
    // the present width minus the wanted one leads to the wanted width.
    r.reader->_resizeRightPanel(r.reader->rightPanelWidth() - kReaderRightPanelYieldWidth);
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return title->text() != title->toolTip(); }));
    // The cut is made before the count, so the ellipsis is followed by the number of sessions.
    EXPECT_TRUE(title->text().endsWith(QStringLiteral("… (1)"))) << title->text().toStdString();
}

// Brings both side panels to their yield width in several states and themes, and checks each
// control in the list for being cut or squeezed.
TEST(ReaderAIActions, TheSidePanelsControlsAreWholeAtTheWidthTheyYieldTo)
{
    AIReader r;
    ASSERT_TRUE(r.openWithAnswers());
    r.reader->_openLeftPanel();
    // Checks the named controls of one panel. The ASSERTs leave only this function, not the whole
    // test, so later states are still checked after a failure.
    const auto whole = [](QWidget *panel, const QStringList &names, const char *state) {
        ASSERT_NE(panel, nullptr) << state;
        for (const QString &name : names) {
            auto *control = panel->findChild<QWidget *>(name);
            ASSERT_NE(control, nullptr) << state << " " << name.toStdString();
            // Some controls show only in some states; a hidden one has no place to check but must
            // still exist under its name.
            if (!control->isVisibleTo(panel))
                continue;
            // The control may sit several widgets deep, so its corner is mapped to the panel
            // before the two rectangles are compared.
            const QRect shown(control->mapTo(panel, QPoint(0, 0)), control->size());
            EXPECT_TRUE(panel->rect().contains(shown)) << state << ": " << name.toStdString() << " is cut at "
                                                       << panel->width();
            // A layout can keep a control inside the panel by pressing it below its minimum, which
            // the rectangle check would not notice.
            EXPECT_GE(control->width(), control->minimumSizeHint().width())
                << state << ": " << name.toStdString() << " is squeezed at " << panel->width();
        }
    };
    // Run again for each state, because new content or a rebuilt panel can ask for more room than
    // the last one did.
    const auto check = [&](const char *state) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        // Dragged to the widths they yield to (the drags clamp lower).
        r.reader->_resizeLeftPanel(kReaderLeftPanelYieldWidth - r.reader->leftPanelWidth());
        // The signs differ between the sides: moving the edge to the right widens the left panel
        // and narrows the right one, so here the wanted width is subtracted from the present one.
        r.reader->_resizeRightPanel(r.reader->rightPanelWidth() - kReaderRightPanelYieldWidth);
        QCoreApplication::processEvents();
        // Handling the first round of events can post further layout work, which this second round
        // delivers.
        QCoreApplication::processEvents();
        ASSERT_TRUE(r.reader->leftPanel() && r.reader->rightPanel()) << state;
        // Makes sure the panels really stand at the width in question; at a wider one the checks
        // below would pass without proving anything.
        ASSERT_EQ(r.reader->rightPanel()->width(), kReaderRightPanelYieldWidth) << state;
        ASSERT_EQ(r.reader->leftPanel()->width(), kReaderLeftPanelYieldWidth) << state;
        whole(r.reader->rightPanel(),
              {QStringLiteral("sidePanelModelPicker"), QStringLiteral("sidePanelSend"),
               QStringLiteral("_BriefModeToggle"), QStringLiteral("_ImmersiveModeToggle"),
               QStringLiteral("sidePanelMode_chat"), QStringLiteral("sidePanelMode_agent"),
               QStringLiteral("sidePanelManagePrompts")},
              state);
        auto *tabs = r.reader->leftPanel()->findChild<QTabBar *>();
        ASSERT_NE(tabs, nullptr) << state;
        for (int i = 0; i < tabs->count(); ++i) {
            // A tab's rectangle is given in the tab bar's coordinates and is moved into those of
            // the panel before it is compared.
            const QRect tab(tabs->mapTo(r.reader->leftPanel(), tabs->tabRect(i).topLeft()), tabs->tabRect(i).size());
            EXPECT_TRUE(r.reader->leftPanel()->rect().contains(tab)) << state << ": tab " << i << " is cut";
        }
    };
    check("no selection");
    r.select(r.filler(1), 0, 6);
    // The controls for a selection appear once the inputs have arrived, so the check waits for
    // them.
    ASSERT_TRUE(waitFor([&] { return r.sidePanel() && r.sidePanel()->inputs().hasSelection; }));
    check("a selection");
    // Uses the same range as the selection; the panel now has a session to show while it is
    // measured.
    r.answeredSession(r.filler(1), 0, 6);
    check("an answer");
    for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
        QCoro::waitFor(r.w.context->themeManager().setThemeId(theme));
        // The switch replaces the panels, and measuring starts only when the new right one is on
        // screen.
        ASSERT_TRUE(waitFor([&] { return r.sidePanel() && r.sidePanel()->isVisible(); }));
        // The converted name is a temporary that lasts until the end of this statement, long
        // enough for the call that uses it.
        check(qPrintable(theme));
    }
}
