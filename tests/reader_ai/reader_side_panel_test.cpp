// The reader's AI panel on its own: where typed questions and prompt
// templates go, the translation target, immersive answers, modes, the narrow
// layout, the prompt bar, "Clear All" and the header. The window's manager
// answers through scripted streams.
#include "reader_ai/ai_chat_room_support.h"

#include "core/theme/app_theme.h"
#include "epub/epub_v2_resolver.h"
#include "features/lookup/translation_language_dialog.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_ai/reader_tool_test_view.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/settings_user_keys.h"
#include "services/theme_manager.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/ai_model_picker.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

// This is a free coroutine without captures, so its frame depends on no lambda object. The model
// callback in open() is a plain lambda that counts the call and then hands back this task.
QCoro::Task<QString> sidePanelAgentAnswer()
{
    co_return QStringLiteral("It is about courage.");
}

// The panel's callbacks write into these counters and lists, and they capture this window by
// pointer, so the window has to outlive the panel. The flags are read at different times: admin
// and confirmClear whenever the panel asks, realClearDialog once inside open(). A test may flip
// the first two at any point but has to set the third before opening.
struct PanelWindow : ChatScreenWindow
{
    int selectionClears = 0;
    int settingsOpened = 0;
    int handedOver = 0;
    bool admin = false;
    bool confirmClear = true;
    // The real confirmation dialog instead of the answer above.
    bool realClearDialog = false;
    // Holds the codes passed to onTranslationTargetLanguageChanged, in order. It stays empty when
    // a language is chosen for one time only or when the dialog is cancelled.
    QStringList remembered;
    // The page pushed on the navigator owns the panel, so this pointer turns null when the panel
    // is destroyed. A second open() makes it point at the newer panel.
    QPointer<ReaderSidePanel> panel;
    // What "Manage Prompts" was handed, and how to save from it.
    QList<AIPromptTemplate> managed;
    // Kept beyond the managePrompts call, so a test can save later, as a dialog would. It is empty
    // until the manage button has been clicked, and calling it before that would throw.
    std::function<void(QList<AIPromptTemplate>)> saveManaged;
    // How often the agent's model was asked.
    int agentCalls = 0;

    // The base state has no selection. The two callbacks that count take-overs and remembered
    // languages are added in open() to its own copy, so a value built here and passed to
    // setInputs() later carries neither.
    ReaderSidePanel::Inputs inputs() const
    {
        ReaderSidePanel::Inputs in;
        in.bookUuid = book;
        in.chapterPath = chapter;
        in.uiLanguage = QStringLiteral("en");
        in.answerLanguage = QStringLiteral("en");
        return in;
    }
    // The selection "brave" (offsets 6..11 of the chapter's first paragraph).
    ReaderSidePanel::Inputs selected(int start = 6, int end = 11) const
    {
        // Offsets count characters with an exclusive end: in "Hello brave new world" the word
        // takes 6 to 10, so the range is 6..11. Selected text and context stay the same for other
        // offsets, which lets a test change the range alone.
        ReaderSidePanel::Inputs in = inputs();
        in.selectedText = QStringLiteral("brave");
        in.contextText = QStringLiteral("Hello <target>brave</target> new world");
        in.start = at(chapter + QStringLiteral("_0"), start);
        in.end = at(chapter + QStringLiteral("_0"), end);
        in.hasSelection = true;
        return in;
    }
    // Builds the services over the window's real managers and replaces what would leave the panel
    // (settings, dialogs, agent model) with recorders. It then shows the panel on a new page and
    // returns once the page has had time to lay out.
    ReaderSidePanel *open(ReaderSidePanel::Inputs in, int width = 380)
    {
        // The inputs came in by value, so these callbacks do not appear in the caller's own
        // variable.
        in.onPromptTakenOver = [this] { ++handedOver; };
        in.onTranslationTargetLanguageChanged = [this](const QString &code) { remembered << code; };
        ReaderSidePanel::Services s;
        s.conversations = &manager();
        s.config = &w.context->aiConfigManager();
        s.general = &w.context->generalSettingsManager();
        s.prompts = &w.context->readerAIPromptTemplates();
        s.isAdmin = [this] { return admin; };
        s.agentEnvironment = [this] {
            ReaderAgentChatView::Environment env;
            // Prompt and history are ignored, so the agent gets the same answer at each step and a
            // run needs no scripted stream.
            env.agent.model = [this](QString, QList<ChatMessage>) -> QCoro::Task<QString> {
                ++agentCalls;
                return sidePanelAgentAnswer();
            };
            env.agent.errorText = [](const std::exception &e) { return QString::fromUtf8(e.what()); };
            return env;
        };
        s.chatScreen = services();
        s.clearSelection = [this] { ++selectionClears; };
        s.openAISettings = [this](QWidget *) { ++settingsOpened; };
        // Leaving confirmClearAll empty is what makes the panel bring up its own message box.
        if (!realClearDialog)
            s.confirmClearAll = [this](QWidget *) { return confirmClear; };
        // Nothing is shown here. The list and the save function are stored so that the test can
        // play the part of the dialog afterwards.
        s.managePrompts = [this](QList<AIPromptTemplate> list, std::function<void(QList<AIPromptTemplate>)> onSave,
                                 QWidget *) {
            managed = list;
            saveManaged = std::move(onSave);
        };
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare width on the left, so the panel keeps its fixed width at the
        // right edge of the window.
        row->addStretch(1);
        panel = new ReaderSidePanel(in, s, page);
        panel->setFixedWidth(width);
        row->addWidget(panel);
        navigator()->push(page);
        (void)QTest::qWaitForWindowExposed(page->window());
        // Visibility and sizes are settled by posted layout and show events, so the event loop
        // gets a short turn before tests read them.
        QTest::qWait(30);
        return panel;
    }
    // Goes through the real field and submitQuestion(), so trimming, clearing the field and
    // refusing a question are covered as well as the routing.
    void ask(const QString &question)
    {
        panel->questionField()->setText(question);
        panel->submitQuestion();
    }
    // Relies on the manager listing a book's sessions with the latest made at the end. Gives null
    // when the book has none, which the tests use to see that nothing was started.
    AIConversationSession *newest() const
    {
        const QList<AIConversationSession *> all = manager().getSessionsForBook(book);
        return all.isEmpty() ? nullptr : all.last();
    }
};

// The agent's tools over no book (the views only list them here).
std::shared_ptr<EpubReaderAgentToolset> sidePanelToolset(const QString &bookUuid)
{
    // The resolver is null and the callbacks are empty, so this serves for listing tools and not
    // for reading a book. Each call makes a separate object; a test that means the same tool set
    // has to keep the pointer and pass it again.
    EpubReaderAgentToolset::Book book;
    book.uuid = bookUuid;
    book.title = QStringLiteral("Panel Book");
    return std::make_shared<EpubReaderAgentToolset>(static_cast<EpubV2Resolver *>(nullptr),
                                                    std::function<QString(const QString &)>(), book,
                                                    std::function<int()>(), false);
}

// Looks up a built-in template by its id, not by its displayed name. An unknown id gives a
// default-constructed template instead of a failure.
AIPromptTemplate promptNamed(const QString &id)
{
    for (const AIPromptTemplate &t : ReaderAIPromptTemplates::builtInTemplates())
        if (t.id == id)
            return t;
    return {};
}

// The theme change is a task, so it is run to its end first; the pause after it lets the widgets
// take the new style and repaint before a snapshot or a pixel check.
void setTheme(PanelWindow &f, bool dark)
{
    QCoro::waitFor(f.w.context->themeManager().setThemeId(dark ? QStringLiteral("dark") : QStringLiteral("light")));
    QTest::qWait(30);
}

} // namespace

// The routing rule under test: without a selection the question goes to the expanded session, else
// to the newest, else to a new general chat. With a selection it goes to the session on exactly
// that range, else to a new one. Each case has its own window, so sessions from one case cannot
// receive the question of another.
TEST(ReaderSidePanel, TypedQuestionsGoToTheRightSession)
{
    // The expected prompt is put together from these three pieces. With context awareness on it is
    // target, context and question; with it off the middle piece drops out and the question
    // follows the target directly.
    const QString target = QStringLiteral("Target content selected by user: <target>brave</target>");
    const QString context = QStringLiteral("\nSurrounding context:\nHello <target>brave</target> new world");
    const QString asked = QStringLiteral("\n\nUser question / instruction:\nWhy?");
    // The setup decides which sessions exist before the question. With twoOlderExpanded the first
    // of two is expanded; with twoNewestExpanded both are collapsed, so the choice falls to the
    // newest.
    enum class Setup { none, twoOlderExpanded, twoNewestExpanded, sameRange, otherRange };
    struct Case
    {
        const char *name;
        Setup setup;
        bool selection;
        bool contextAware;
        // Which session receives it: -1 a new one, else its index.
        int receiver;
        // Compared only when a new session is made; the follow-up cases leave it empty.
        QString templateName;
        QString prompt;
        bool clearsSelection;
    };
    const QList<Case> cases = {
        {"no selection, no session: a general chat", Setup::none, false, true, -1, QStringLiteral("General Chat"),
         QStringLiteral("Why?"), false},
        {"no selection: the expanded session", Setup::twoOlderExpanded, false, true, 0, {}, QStringLiteral("Why?"),
         false},
        {"no selection: else the newest", Setup::twoNewestExpanded, false, true, 1, {}, QStringLiteral("Why?"), false},
        {"the same range: a follow-up with context", Setup::sameRange, true, true, 0, {}, target + context + asked,
         true},
        {"the same range: a follow-up without context", Setup::sameRange, true, false, 0, {}, target + asked, true},
        {"another range: a custom select prompt with context", Setup::otherRange, true, true, -1,
         QStringLiteral("Custom Select Prompt"), target + context + asked, true},
        {"another range: a custom select prompt without context", Setup::otherRange, true, false, -1,
         QStringLiteral("Custom Select Prompt"), target + asked, true},
    };
    for (const Case &c : cases) {
        PanelWindow f;
        f.setContextAware(c.contextAware);
        QList<AIConversationSession *> existing;
        if (c.setup == Setup::twoOlderExpanded || c.setup == Setup::twoNewestExpanded) {
            existing << f.answered(QStringLiteral("One."), false) << f.answered(QStringLiteral("Two."), false);
            // Both are collapsed first, so the expanded state left over from creating them cannot
            // decide the case.
            for (AIConversationSession *s : existing)
                s->setExpanded(false);
            if (c.setup == Setup::twoOlderExpanded)
                existing[0]->setExpanded(true);
        } else if (c.setup == Setup::sameRange) {
            existing << f.answered(QStringLiteral("Bold."));
        } else if (c.setup == Setup::otherRange) {
            existing << f.answered(QStringLiteral("Bold."));
        }
        // The sessions made for sameRange and otherRange lie on 6..11. Asking with 0..5 therefore
        // misses the existing one although the selected text is the same, which shows that the
        // range decides and not the text.
        f.open(c.selection ? (c.setup == Setup::otherRange ? f.selected(0, 5) : f.selected()) : f.inputs());
        if (c.setup == Setup::otherRange) {
            // A different range with the same context text.
        }
        // The setup may already have run streams of its own, so the check counts from here: one
        // question has to start one more run.
        const int before = int(f.streams.runs.size());
        // The spaces around the question must be gone from the prompt, since the expected texts
        // hold a bare "Why?".
        f.ask(QStringLiteral("  Why?  "));
        ASSERT_EQ(int(f.streams.runs.size()), before + 1) << c.name;
        EXPECT_EQ(f.streams.last().question, c.prompt) << c.name;
        EXPECT_TRUE(f.panel->questionField()->text().isEmpty()) << c.name;
        EXPECT_EQ(f.selectionClears, c.clearsSelection ? 1 : 0) << c.name;
        const QList<AIConversationSession *> sessions = f.manager().getSessionsForBook(f.book);
        if (c.receiver < 0) {
            ASSERT_EQ(sessions.size(), existing.size() + 1) << c.name;
            AIConversationSession *made = sessions.last();
            EXPECT_EQ(made->promptTemplateName(), c.templateName) << c.name;
            // A session made from a selection keeps its range; a general chat has none. The
            // context text is kept only if there is a selection and context awareness is on.
            EXPECT_EQ(made->start().has_value(), c.selection) << c.name;
            EXPECT_EQ(made->contextText().has_value(), c.selection && c.contextAware) << c.name;
        } else {
            EXPECT_EQ(sessions.size(), existing.size()) << c.name;
            // The session that receives a follow-up is opened too, even when it was collapsed, as
            // in the case that falls back to the newest.
            EXPECT_TRUE(existing[c.receiver]->isExpanded()) << c.name;
            // Two messages come from the earlier question and its answer, two more from the new
            // question and the answer now being streamed.
            EXPECT_EQ(existing[c.receiver]->messages().size(), 4) << c.name;
        }
    }
}

// The first question leaves its stream unfinished, so the session is still generating when the
// second arrives. A refusal must lose nothing: the typed text and the selection both stay.
TEST(ReaderSidePanel, AQuestionRefusedWhileTheAnswerRunsStaysInTheField)
{
    PanelWindow f;
    AIConversationSession *session = f.answered(QStringLiteral("Bold."));
    f.open(f.selected());
    f.ask(QStringLiteral("Why?"));
    ASSERT_TRUE(session->isGenerating());
    EXPECT_EQ(f.selectionClears, 1);
    // The same selection is handed in again, so the second question is aimed at the same range and
    // meets the session that is still busy.
    f.panel->setInputs(f.selected());
    f.ask(QStringLiteral("And then?"));
    // Two messages from the earlier exchange and two from "Why?"; an accepted second question
    // would have brought the count to six.
    EXPECT_EQ(session->messages().size(), 4);
    EXPECT_EQ(f.panel->questionField()->text(), QStringLiteral("And then?"));
    // Still the one clear from the first question, as a refused question must not take the user's
    // selection away.
    EXPECT_EQ(f.selectionClears, 1);
}

// A template on a fresh range makes a session whose stream starts a little later, while a template
// on a range that already has a session just opens that session. Without a selection a template
// does nothing.
TEST(ReaderSidePanel, TemplatesStartDeferredSessionsOrOpenTheOneOnTheRange)
{
    PanelWindow f;
    f.setContextAware(true);
    f.open(f.selected());
    QCoro::waitFor(f.panel->triggerPrompt(promptNamed(QStringLiteral("explain"))));
    // The stream need not have started when triggerPrompt() finishes, so the run is waited for and
    // not checked at once.
    ASSERT_TRUE(waitFor([&] { return f.streams.runs.size() == 1; }));
    AIConversationSession *session = f.newest();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->promptTemplateName(), promptNamed(QStringLiteral("explain")).name);
    EXPECT_EQ(session->languageCode(), std::optional<QString>(QStringLiteral("en")));
    EXPECT_EQ(session->contextText(), std::optional<QString>(QStringLiteral("Hello <target>brave</target> new world")));
    EXPECT_TRUE(f.streams.last().question.contains(QStringLiteral("brave")));
    // The take-over is reported once for each template that is acted on, whether it starts a
    // session or opens an existing one; the count reaches 2 further down.
    EXPECT_EQ(f.handedOver, 1);
    EXPECT_EQ(f.selectionClears, 1);
    // The answer is completed first, so the next template meets a finished session and not one
    // that is still generating.
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Bold.")));

    // Any template on exactly that range opens its session.
    session->setExpanded(false);
    // A different template than the one that made the session is used, to show that the range
    // alone picks it.
    QCoro::waitFor(f.panel->triggerPrompt(promptNamed(QStringLiteral("translate"))));
    EXPECT_EQ(f.manager().getSessionsForBook(f.book).size(), 1);
    EXPECT_TRUE(session->isExpanded());
    EXPECT_EQ(f.handedOver, 2);
    EXPECT_EQ(f.selectionClears, 2);
    // Opening the existing session must not ask the model again, so the number of runs stays at
    // one.
    EXPECT_EQ(f.streams.runs.size(), 1u);

    // Nothing without a selection.
    f.panel->setInputs(f.inputs());
    QCoro::waitFor(f.panel->triggerPrompt(promptNamed(QStringLiteral("explain"))));
    EXPECT_EQ(f.manager().getSessionsForBook(f.book).size(), 1);
}

// Follows a template from the trigger to the language of its session. The language may come from
// the immersive setting, from a remembered target or from the dialog, and a cancelled dialog
// leaves no session at all.
TEST(ReaderSidePanel, ImmersiveAnswersAndTheTranslationTarget)
{
    struct Case
    {
        const char *name;
        QString templateId;
        // The remembered target as it is handed in. It is given in capitals in one case while the
        // session is expected to hold "ja", so the code must be brought to lower case on the way.
        std::optional<QString> remembered;
        // The dialog's answer: none cancels; a code with remember or not.
        std::optional<QString> chosen;
        // Whether the dialog's box is ticked. Only a ticked choice is reported back through
        // onTranslationTargetLanguageChanged.
        bool remember;
        bool dialog;
        std::optional<QString> language; // the session's, none: no session
    };
    const QList<Case> cases = {
        {"immersive: an explanation answers in the immersive language", QStringLiteral("explain"), std::nullopt,
         std::nullopt, false, false, QStringLiteral("ja")},
        {"a remembered target: no dialog", QStringLiteral("translate"), QStringLiteral("JA"), std::nullopt, false,
         false, QStringLiteral("ja")},
        {"English into English: cancelled, nothing", QStringLiteral("translate"), std::nullopt, std::nullopt, false,
         true, std::nullopt},
        {"English into English: another language, remembered", QStringLiteral("translate"), std::nullopt,
         QStringLiteral("fr"), true, true, QStringLiteral("fr")},
        {"English into English: another language, once", QStringLiteral("translate"), std::nullopt,
         QStringLiteral("ja"), false, true, QStringLiteral("ja")},
    };
    for (const Case &c : cases) {
        PanelWindow f;
        ReaderSidePanel::Inputs in = f.selected();
        // An English sentence, with English as the answer language, sets up the translation into
        // the same language that the dialog cases need.
        in.selectedText = QStringLiteral("The brave little tailor went out into the wide world");
        in.isImmersiveMode = true;
        in.immersiveLanguage = QStringLiteral("JA");
        in.translationTargetLanguage = c.remembered;
        f.open(in);
        bool dialogShown = false;
        // The helper is queued before the template is triggered, because waiting for the trigger
        // runs the event loop until the dialog has been answered. Queued afterwards it would never
        // get its turn. Where no dialog is expected the watch is cut from 5000 to 50, so those
        // cases stay short.
        QTimer::singleShot(0, [&] {
            (void)waitFor(
                [&] {
                    for (QWidget *widget : QApplication::topLevelWidgets())
                        if (auto *dialog = qobject_cast<TranslationLanguageDialog *>(widget);
                            dialog && dialog->isVisible()) {
                            dialogShown = true;
                            if (c.remember)
                                saveWidgetSnapshot(dialog, QStringLiteral("reader-side-panel-translation-dialog"));
                            if (!c.chosen) {
                                dialog->reject();
                            } else {
                                auto *languages = dialog->findChild<QComboBox *>(QStringLiteral("languages"));
                                // findData() gives -1 for a code that the list does not offer,
                                // which the check after it reports with the case's name.
                                const int index = languages->findData(*c.chosen);
                                EXPECT_GE(index, 0) << c.name;
                                languages->setCurrentIndex(index);
                                dialog->findChild<QCheckBox *>(QStringLiteral("remember"))->setChecked(c.remember);
                                dialog->accept();
                            }
                            // Ends the polling after one dialog has been answered; the false below
                            // it means look again.
                            return true;
                        }
                    return false;
                },
                c.dialog ? 5000 : 50);
        });
        QCoro::waitFor(f.panel->triggerPrompt(promptNamed(c.templateId)));
        EXPECT_EQ(dialogShown, c.dialog) << c.name;
        AIConversationSession *session = f.newest();
        // A session must exist exactly when the case names a language, so the cancelled dialog is
        // checked here as well.
        EXPECT_EQ(session != nullptr, c.language.has_value()) << c.name;
        if (session && c.language) {
            EXPECT_EQ(session->languageCode(), c.language) << c.name;
        }
        // The chosen code is dereferenced only in cases that remember, and each of those has one.
        EXPECT_EQ(f.remembered, c.remember ? QStringList{*c.chosen} : QStringList()) << c.name;
    }
}

// First the rule itself as a plain function of mode, admin and tool set, then the same rule in a
// live panel, where tool set and admin rights arrive one after the other.
TEST(ReaderSidePanel, ModesNeedTheToolsetAndToolTestAnAdmin)
{
    struct Case
    {
        const char *name;
        QString mode;
        bool admin;
        bool toolset;
        QString shown;
    };
    const QList<Case> cases = {
        {"chat", QStringLiteral("chat"), true, true, QStringLiteral("chat")},
        {"agent with tools", QStringLiteral("agent"), false, true, QStringLiteral("agent")},
        {"agent without tools", QStringLiteral("agent"), true, false, QStringLiteral("chat")},
        {"tool test for an admin", QStringLiteral("tool_test"), true, true, QStringLiteral("tool_test")},
        {"tool test for others", QStringLiteral("tool_test"), false, true, QStringLiteral("chat")},
    };
    // A mode that is not allowed falls back to "chat" and is not refused: "agent" without a tool
    // set gives "chat" even for an admin.
    for (const Case &c : cases)
        EXPECT_EQ(ReaderSidePanel::effectiveModeFor(c.mode, c.admin, c.toolset), c.shown) << c.name;

    PanelWindow f;
    ReaderSidePanel::Inputs in = f.inputs();
    f.open(in);
    EXPECT_FALSE(f.panel->modeSwitcher()->isVisible());
    EXPECT_TRUE(f.panel->offeredModes().isEmpty());
    in.agentToolset = std::make_shared<EpubReaderAgentToolset>(
        static_cast<EpubV2Resolver *>(nullptr), std::function<QString(const QString &)>(), EpubReaderAgentToolset::Book(),
        std::function<int()>(), false);
    f.panel->setInputs(in);
    EXPECT_TRUE(f.panel->modeSwitcher()->isVisible());
    EXPECT_EQ(f.panel->offeredModes(), (QStringList{QStringLiteral("chat"), QStringLiteral("agent")}));
    // The right is changed behind the panel's back, so the inputs are set again before the offered
    // modes are read.
    f.admin = true;
    f.panel->setInputs(in);
    EXPECT_EQ(f.panel->offeredModes(),
              (QStringList{QStringLiteral("chat"), QStringLiteral("agent"), QStringLiteral("tool_test")}));
    f.panel->setMode(QStringLiteral("tool_test"));
    EXPECT_EQ(f.panel->effectiveMode(), QStringLiteral("tool_test"));
    // A session tap brings the chat back.
    in.sessionFocusRequest = 1;
    // These inputs differ from the last ones only in the focus request number, so it is that
    // number which turns the mode from "tool_test" back to "chat".
    f.panel->setInputs(in);
    EXPECT_EQ(f.panel->mode(), QStringLiteral("chat"));
}

// The commonest colour of the window under a widget: the fill behind its
// text, whatever font draws the text.
static QColor fillUnder(QWidget *widget)
{
    // The whole window is grabbed, not the widget alone, so whatever the parents paint behind a
    // see-through segment counts too. The widget's corner is therefore mapped into window
    // coordinates.
    const QImage shot = widget->window()->grab().toImage();
    const QRect area(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
    QHash<QRgb, int> counts;
    // The inset of three pixels keeps borders and rounded corners out of the count.
    // QRect::bottom() is the last row inside, so a widget 30 high at the top of the window is read
    // from row 3 to row 25.
    for (int y = area.top() + 3; y < area.bottom() - 3; ++y)
        for (int x = area.left() + 3; x < area.right() - 3; ++x)
            ++counts[shot.pixel(x, y)];
    QRgb best = 0;
    // Starting below zero lets the first colour counted win over the initial value. For a widget
    // too small to have any pixels inside the inset, the result stays black.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most)
            best = it.key(), most = it.value();
    return QColor::fromRgb(best);
}

// The switch tells which mode is on in both themes: the segment on is filled
// clearly apart from the one off.
TEST(ReaderSidePanel, TheModeSwitchShowsTheModeOnInLightAndDark)
{
    PanelWindow f;
    ReaderSidePanel::Inputs in = f.inputs();
    // Without a tool set the switcher is hidden, and there would be no segments to compare.
    in.agentToolset = sidePanelToolset(f.book);
    f.open(in);
    // Segments are found by object name, so the "sidePanelMode_" prefix and the mode names have to
    // match those the panel sets.
    auto segment = [&](const char *mode) {
        return f.panel->modeSwitcher()->findChild<QToolButton *>(QStringLiteral("sidePanelMode_") + mode);
    };
    // Summed over the three channels: the old look differed by about 8.
    auto distance = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setTheme(f, dark);
        for (const char *on : {"chat", "agent"}) {
            SCOPED_TRACE(on);
            // A real click goes through the panel's own mode change; the pause after it lets the
            // segments repaint before their pixels are read.
            segment(on)->click();
            QTest::qWait(20);
            // Wrapping one side in a QByteArray compares the characters; two plain char pointers
            // would be compared by address.
            const char *off = QByteArray(on) == "chat" ? "agent" : "chat";
            ASSERT_TRUE(segment(on)->isChecked());
            const QColor onFill = fillUnder(segment(on));
            const QColor offFill = fillUnder(segment(off));
            // The sum over the channels has to reach 60, which is for example 20 in each: white
            // (255, 255, 255) against (235, 235, 235) just passes.
            EXPECT_GE(distance(onFill, offFill), 60)
                << onFill.name().toStdString() << " against " << offFill.name().toStdString();
        }
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-mode-switch-dark")
                                                   : QStringLiteral("reader-side-panel-mode-switch-light"));
    }
    setTheme(f, false);
}

// Walks one panel through the modes with clicks on the switcher. A view is created for a tool set
// and survives changes of mode, but not a change of tool set, so the pointers taken here are good
// only until the inputs bring another one.
TEST(ReaderSidePanel, TheAgentAndToolTestModesShowTheirViewsOverTheToolset)
{
    PanelWindow f;
    f.admin = true;
    QStringList jumps;
    int closes = 0;
    ReaderSidePanel::Inputs in = f.inputs();
    in.onJumpToNode = [&](const QString &nodeId, int) { jumps << nodeId; };
    in.onClose = [&] { ++closes; };
    in.agentToolset = sidePanelToolset(f.book);
    f.open(in);
    auto segment = [&](const char *mode) {
        return f.panel->modeSwitcher()->findChild<QToolButton *>(QStringLiteral("sidePanelMode_") + mode);
    };
    // In the chat mode no separate view takes the panel, so there is nothing to return here.
    EXPECT_EQ(f.panel->modeView(), nullptr);
    EXPECT_TRUE(f.panel->questionField()->isVisible());

    // "Agent": the agent's chat over the tool set, without prompt bar or input.
    segment("agent")->click();
    ReaderAgentChatView *agent = f.panel->agentView();
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(f.panel->modeView(), agent);
    EXPECT_TRUE(agent->isVisible());
    EXPECT_FALSE(f.panel->questionField()->isVisible());
    EXPECT_FALSE(f.panel->promptBar()->isVisible());
    EXPECT_TRUE(segment("agent")->isChecked());
    // The panel can still be closed.
    ASSERT_TRUE(f.panel->closeButton()->isVisible());
    static_cast<QAbstractButton *>(f.panel->closeButton())->click();
    EXPECT_EQ(closes, 1);
    agent->submit(QStringLiteral("What is it about?"));
    ASSERT_TRUE(waitFor(
        [&] {
            // An idle agent alone would not prove that the answer is in, so the last entry must
            // also be an answer. The check for an empty list comes before last(), which must not
            // be called on one.
            return !agent->isBusy() && !agent->entries().isEmpty()
                   && agent->entries().last()->kind == ReaderAgentChatView::Entry::Kind::Answer;
        }));
    EXPECT_GE(f.agentCalls, 1);
    // The length is kept to show later that the conversation is still whole after a visit to the
    // tool tester.
    const qsizetype transcript = agent->entries().size();
    EXPECT_EQ(agent->entries().last()->text, QStringLiteral("It is about courage."));
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-agent-dark")
                                                   : QStringLiteral("reader-side-panel-agent-light"));
    }
    setTheme(f, false);
    // A citation scrolls to its paragraph; one without a paragraph does nothing.
    agent->controller().restoreFrom({}, false,
                                    {AgentReference{QStringLiteral("p1"), f.chapter, f.chapter + QStringLiteral("_4"),
                                                    QStringLiteral("One"), QStringLiteral("Brave")},
                                     AgentReference{QStringLiteral("p2"), f.chapter, std::nullopt,
                                                    QStringLiteral("One"), QString()}},
                                    false);
    // The link carries the id of a reference restored above. The first has a node and jumps there;
    // the second has none, so after both taps there is still a single jump.
    agent->tapLink(QUrl(QStringLiteral("citation:p1")));
    agent->tapLink(QUrl(QStringLiteral("citation:p2")));
    EXPECT_EQ(jumps, QStringList{f.chapter + QStringLiteral("_4")});

    // "Tool Test" (an admin): the tool tester; the agent's chat waits hidden.
    segment("tool_test")->click();
    ReaderToolTestView *tools = f.panel->toolTestView();
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(f.panel->modeView(), tools);
    EXPECT_TRUE(tools->isVisible());
    // The agent's view is hidden and not deleted, which is why the same pointer is compared again
    // after switching back.
    EXPECT_FALSE(agent->isVisible());
    EXPECT_FALSE(tools->toolNames().isEmpty());
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-tool-test-dark")
                                                   : QStringLiteral("reader-side-panel-tool-test-light"));
    }
    setTheme(f, false);
    segment("agent")->click();
    // The same object with the same number of entries: the switch back must neither rebuild the
    // view nor lose its conversation.
    EXPECT_EQ(f.panel->agentView(), agent);
    EXPECT_EQ(agent->entries().size(), transcript);

    // Another book's tools: new views.
    QPointer<ReaderAgentChatView> old(agent);
    in.agentToolset = sidePanelToolset(QStringLiteral("another-book"));
    f.panel->setInputs(in);
    // Gives the event loop a turn so that the replaced view is really gone. From here the earlier
    // agent pointer must not be used; the QPointer and agentView() take its place.
    QTest::qWait(10);
    EXPECT_TRUE(old.isNull());
    ASSERT_NE(f.panel->agentView(), nullptr);
    EXPECT_TRUE(f.panel->agentView()->entries().isEmpty());
    // Without tools: the chat, and no switcher.
    in.agentToolset = nullptr;
    // Taking the tool set away while "agent" is on must bring the chat back and drop the agent's
    // view, as that mode cannot be shown without tools.
    f.panel->setInputs(in);
    QTest::qWait(10);
    EXPECT_EQ(f.panel->effectiveMode(), QStringLiteral("chat"));
    EXPECT_EQ(f.panel->agentView(), nullptr);
    EXPECT_FALSE(f.panel->modeSwitcher()->isVisible());
    EXPECT_TRUE(f.panel->questionField()->isVisible());
    ASSERT_TRUE(f.panel->closeButton()->isVisible());
}

// The chat room covers the list, the question field and the switcher. It leaves in three ways
// here: by its close button, by its session being deleted elsewhere, and by saving a note, which
// deletes the session too.
TEST(ReaderSidePanel, AChatRoomTakesThePanelUntilClosedOrItsSessionIsDeleted)
{
    PanelWindow f;
    AIConversationSession *first = f.answered(QStringLiteral("One."));
    AIConversationSession *second = f.answered(QStringLiteral("Two."), false);
    QStringList notes;
    ReaderSidePanel::Inputs in = f.inputs();
    in.agentToolset = sidePanelToolset(f.book);
    // The text is taken by value, so the coroutine's frame holds its own copy. The list of notes
    // is captured by reference and has to outlive the panel's use of this callback.
    in.onSaveAsNote = [&](AIConversationSession *, QString text) -> QCoro::Task<> {
        notes << text;
        co_return;
    };
    f.open(in);
    ASSERT_TRUE(f.panel->modeSwitcher()->isVisible());

    f.panel->openChatSession(second->id());
    AIChatRoom *room = f.panel->chatRoom();
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->session(), second);
    EXPECT_FALSE(room->isFullPage());
    EXPECT_TRUE(room->isVisible());
    EXPECT_FALSE(f.panel->questionField()->isVisible());
    EXPECT_FALSE(f.panel->modeSwitcher()->isVisible());
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-chat-room-dark")
                                                   : QStringLiteral("reader-side-panel-chat-room-light"));
    }
    setTheme(f, false);
    // Its close returns to the list.
    QTest::mouseClick(room->closeButton(), Qt::LeftButton);
    // The room is gone as soon as the click has been handled, without another turn of the event
    // loop.
    EXPECT_EQ(f.panel->chatRoom(), nullptr);
    EXPECT_FALSE(f.panel->openChatSessionId().has_value());
    EXPECT_TRUE(f.panel->questionField()->isVisible());
    EXPECT_TRUE(f.panel->modeSwitcher()->isVisible());

    // The session deleted elsewhere: back to the list after the turn.
    f.panel->openChatSession(second->id());
    ASSERT_NE(f.panel->chatRoom(), nullptr);
    f.manager().deleteSession(second->id());
    // After a deletion the room disappears at once, but the open session's id is cleared a turn
    // later; hence a direct check here and a wait for the id.
    EXPECT_EQ(f.panel->chatRoom(), nullptr);
    EXPECT_TRUE(waitFor([&] { return !f.panel->openChatSessionId().has_value(); }));
    EXPECT_TRUE(f.panel->questionField()->isVisible());

    // Save as Note goes to the host's note, then the room closes with its session.
    f.panel->openChatSession(first->id());
    room = f.panel->chatRoom();
    ASSERT_NE(room, nullptr);
    // Waiting for the task itself means that note and deletion are both done when the checks run.
    // The text saved is the session's answer, "One.".
    QCoro::waitFor(room->_saveAsNote());
    EXPECT_EQ(notes, QStringList{QStringLiteral("One.")});
    // The second session was deleted above and the first went with its note, so the book has none
    // left.
    EXPECT_TRUE(f.manager().getSessionsForBook(f.book).isEmpty());
    EXPECT_TRUE(waitFor([&] { return f.panel->chatRoom() == nullptr; }));
    EXPECT_TRUE(f.panel->questionField()->isVisible());

    // Narrow layouts show the card instead.
    AIConversationSession *third = f.answered(QStringLiteral("Three."));
    ReaderSidePanel::Inputs narrow = f.inputs();
    narrow.isMobile = true;
    // Opening again pushes another page, and from here the window's panel pointer means the narrow
    // one.
    f.open(narrow, 600);
    f.panel->openChatSession(third->id());
    EXPECT_EQ(f.panel->chatRoom(), nullptr);
}

// The narrow layout has room for one session: the expanded one, or the newest when none is
// expanded. Header, prompt bar and question field are left out.
TEST(ReaderSidePanel, TheNarrowLayoutShowsOneCard)
{
    PanelWindow f;
    AIConversationSession *older = f.answered(QStringLiteral("One."), false);
    AIConversationSession *newer = f.answered(QStringLiteral("Two."), false);
    ReaderSidePanel::Inputs in = f.inputs();
    in.isMobile = true;
    f.open(in, 600);
    // Both are collapsed after opening, so the first check sees the fallback to the newest and not
    // an expanded session.
    older->setExpanded(false);
    newer->setExpanded(false);
    QTest::qWait(20);
    ASSERT_EQ(f.panel->visibleCards().size(), 1);
    EXPECT_EQ(f.panel->visibleCards().first()->session(), newer);
    // Expanding through the manager must bring the older session forward even though a newer one
    // exists.
    f.manager().expandSession(older->id());
    QTest::qWait(20);
    ASSERT_EQ(f.panel->visibleCards().size(), 1);
    EXPECT_EQ(f.panel->visibleCards().first()->session(), older);
    EXPECT_FALSE(f.panel->questionField()->isVisible());
    EXPECT_FALSE(f.panel->promptBar()->isVisible());
    EXPECT_FALSE(f.panel->headerLabel()->isVisible());
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-narrow-dark")
                                                   : QStringLiteral("reader-side-panel-narrow-light"));
    }
    setTheme(f, false);
}

// Follows the templates from the store to the chips and back: enabled reading templates become
// chips in stored order, a chip starts a session, and a list saved from the manager changes the
// bar and the store.
TEST(ReaderSidePanel, ThePromptBarAndManagePrompts)
{
    PanelWindow f;
    ReaderAIPromptTemplates &store = f.w.context->readerAIPromptTemplates();
    QList<AIPromptTemplate> stored = QCoro::waitFor(store.loadPrompts());
    ASSERT_GE(stored.size(), 2);
    // The expected chips are worked out from the stored list itself, so the test does not depend
    // on particular ids. The order is kept, since the chip ids are compared as a list.
    QStringList expected;
    for (AIPromptTemplate &t : stored)
        if (t.enabled && t.category == QLatin1String("reading"))
            expected << t.id;
    // One template is about to be turned off, and at least one has to remain as a chip to click.
    ASSERT_GE(expected.size(), 2);
    // One reading template turned off.
    for (AIPromptTemplate &t : stored)
        if (t.id == expected.first())
            t.enabled = false;
    // The save is finished before the panel opens, because the panel is expected to show what the
    // store holds by then.
    QCoro::waitFor(store.savePrompts(stored));
    expected.removeFirst();

    // The width of 220 is chosen so that the chips do not fit; otherwise the scroll bar would have
    // no range, which is asserted before the wheel is tried.
    f.open(f.selected(), 220);
    ASSERT_TRUE(waitFor([&] { return !f.panel->promptChipIds().isEmpty(); }));
    EXPECT_EQ(f.panel->promptChipIds(), expected);

    // The wheel turns the row sideways, within its bounds.
    QScrollBar *bar = f.panel->promptBar()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    auto wheel = [&](int dy) {
        QWidget *viewport = f.panel->promptBar()->viewport();
        // Only the angle delta is set and the pixel delta is left empty, as with an ordinary mouse
        // wheel. The event goes straight to the viewport, so the result does not depend on where
        // the pointer is.
        QWheelEvent event(QPointF(5, 5), viewport->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    wheel(-60);
    // A vertical turn of -60 moves the row 60 to the right, or to its end if that is nearer: with
    // a maximum of 40 the value would be 40.
    EXPECT_EQ(bar->value(), std::min(60, bar->maximum()));
    // Far larger turns in both directions check that the value stops at the ends of the range.
    wheel(-100000);
    EXPECT_EQ(bar->value(), bar->maximum());
    wheel(100000);
    EXPECT_EQ(bar->value(), 0);

    // A chip runs its template.
    f.panel->promptChip(expected.last())->click();
    // The click only sets the template going, so the session is waited for.
    ASSERT_TRUE(waitFor([&] { return f.newest() != nullptr; }));
    setTheme(f, false);
    saveWidgetSnapshot(f.panel->window(), QStringLiteral("reader-side-panel-prompt-bar-streaming-light"));
    setTheme(f, true);
    saveWidgetSnapshot(f.panel->window(), QStringLiteral("reader-side-panel-prompt-bar-streaming-dark"));
    setTheme(f, false);

    // "Manage Prompts": the saved list is the bar's and the store's.
    f.panel->managePromptsButton()->click();
    // Shows that the click really reached managePrompts, as the save function is called further
    // down.
    ASSERT_TRUE(f.saveManaged);
    EXPECT_EQ(f.managed.size(), f.panel->prompts().size());
    QList<AIPromptTemplate> edited = f.managed;
    for (AIPromptTemplate &t : edited)
        if (t.id == expected.last())
            t.enabled = false;
    // Stands for saving in the dialog. The bar has to follow at once, whereas the store is polled,
    // since its write may finish later.
    f.saveManaged(edited);
    expected.removeLast();
    EXPECT_EQ(f.panel->promptChipIds(), expected);
    ASSERT_TRUE(waitFor(
        [&] {
            for (const AIPromptTemplate &t : QCoro::waitFor(store.loadPrompts(true)))
                if (t.category == QLatin1String("reading") && !expected.contains(t.id))
                    return false;
            return true;
        }));
}

// Clearing is bound to the book shown: the count, the confirmation and the deletion must all leave
// another book's session alone. Afterwards the panel is empty, and the rest of the test looks at
// that state.
TEST(ReaderSidePanel, ClearAllClearsOnlyThisBook)
{
    PanelWindow f;
    f.answered(QStringLiteral("One."));
    // The session is started under another book's id but with the same chapter path, so the book
    // id is what has to tell the two apart.
    AIConversationSession *other = f.manager().startNewSession(
        QStringLiteral("another-book"), f.chapter, QStringLiteral("en"), QStringLiteral("General Chat"),
        QStringLiteral("Hi"), QString());
    ASSERT_TRUE(ChatScreenWindow::finish(other, f.streams.last(), QStringLiteral("Hello.")));
    f.open(f.inputs());
    EXPECT_TRUE(f.panel->headerLabel()->isVisible());
    // The manager holds two sessions by now, but only the one of this book is counted.
    EXPECT_EQ(f.panel->headerLabel()->text(), QStringLiteral("AI Conversations (1)"));
    // Refused first: the click must then change nothing. The answer is read when the panel asks,
    // so flipping the flag is enough for the second try.
    f.confirmClear = false;
    f.panel->clearAllButton()->click();
    EXPECT_EQ(f.manager().getSessionsForBook(f.book).size(), 1);
    f.confirmClear = true;
    f.panel->clearAllButton()->click();
    QTest::qWait(20);
    EXPECT_TRUE(f.manager().getSessionsForBook(f.book).isEmpty());
    EXPECT_EQ(f.manager().getSessionsForBook(QStringLiteral("another-book")).size(), 1);
    EXPECT_FALSE(f.panel->headerLabel()->isVisible());
    EXPECT_TRUE(f.panel->emptyLabel()->isVisible());
    EXPECT_EQ(f.settingsOpened, 0);
    f.panel->settingsButton()->click();
    EXPECT_EQ(f.settingsOpened, 1);

    f.panel->setInputs(f.inputs());
    // The hint follows the inputs: without a selection it invites any question, with one it names
    // the selection and the context preview appears.
    EXPECT_EQ(f.panel->questionField()->hintText(), QStringLiteral("Ask AI anything..."));
    f.panel->setInputs(f.selected());
    EXPECT_EQ(f.panel->questionField()->hintText(), QStringLiteral("Ask AI about selection..."));
    EXPECT_TRUE(f.panel->contextPreview()->isVisible());
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-empty-dark")
                                                   : QStringLiteral("reader-side-panel-empty-light"));
        // The model menu, over the picker.
        AIModelPicker *picker = f.panel->modelPicker();
        ASSERT_NE(picker, nullptr);
        // The picker may have no button, and then the menu is left out and only the panel's
        // snapshot is taken.
        if (picker->pickerButton()) {
            // popup() returns at once, unlike exec(), so the open menu can be photographed and
            // then hidden from the same code.
            picker->menu()->popup(picker->mapToGlobal(QPoint(0, 0)));
            QTest::qWait(30);
            saveWidgetSnapshot(picker->menu(), dark ? QStringLiteral("reader-side-panel-model-menu-dark")
                                                    : QStringLiteral("reader-side-panel-model-menu-light"));
            picker->menu()->hide();
        }
    }
    setTheme(f, false);
}

// The header's count shows at every width the panel may have (the readers
// open it 300 and 320 wide, 200 at the narrowest): where the whole title
// does not fit, the title is cut and the count kept.
TEST(ReaderSidePanel, TheHeaderShowsItsCountAtEveryPanelWidth)
{
    PanelWindow f;
    // Twelve sessions give a count of two digits, which needs more room than a single one.
    for (int i = 0; i < 12; ++i)
        f.answered(QStringLiteral("One."));
    f.open(f.inputs());
    QLabel *header = f.panel->headerLabel();
    ASSERT_TRUE(header->isVisible());
    for (bool dark : {false, true}) {
        setTheme(f, dark);
        // The widths go from roomy to narrow, so within a theme the title has to be shortened
        // again at each step and not just when the panel is first shown.
        for (int width : {600, 320, 300, 260, 200}) {
            SCOPED_TRACE(QStringLiteral("%1 px, %2").arg(width).arg(dark ? "dark" : "light").toStdString());
            f.panel->setFixedWidth(width);
            ASSERT_TRUE(waitFor([&] { return f.panel->width() == width; }));
            // The header's own layout follows the panel's.
            for (int pass = 0; pass < 3; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Read after several rounds of layout requests, because one widget's new layout can
            // post a request for another; an earlier reading could still show the text for the
            // previous width.
            const QString shown = header->text();
            EXPECT_TRUE(shown.endsWith(QStringLiteral("(12)"))) << shown.toStdString();
            // Measured with the label's own font, so a text that ends in the count but runs past
            // the label's edge fails too.
            EXPECT_LE(header->fontMetrics().horizontalAdvance(shown), header->width()) << shown.toStdString();
            if (width == 600) {
                EXPECT_EQ(shown, QStringLiteral("AI Conversations (12)"));
            } else if (shown != QStringLiteral("AI Conversations (12)") && shown != QStringLiteral("(12)")) {
                // At the narrower widths three forms are allowed: the whole title, the bare
                // "(12)", or a title cut with an ellipsis directly before the count, such as "AI
                // Conv… (12)".
                EXPECT_TRUE(shown.contains(QStringLiteral("\u2026 (12)"))) << shown.toStdString();
            }
        }
        saveWidgetSnapshot(f.panel->window(), dark ? QStringLiteral("reader-side-panel-narrow-header-dark")
                                                   : QStringLiteral("reader-side-panel-narrow-header-light"));
    }
    setTheme(f, false);
}

// Uses the panel's own message box instead of the window's ready answer. The first run cancels in
// the light theme, the second confirms in the dark one.
TEST(ReaderSidePanel, TheClearAllDialogCancelsOrClears)
{
    for (bool confirm : {false, true}) {
        PanelWindow f;
        // Has to be set before open(), which decides there whether the panel gets a ready answer.
        f.realClearDialog = true;
        f.answered(QStringLiteral("One."));
        f.open(f.inputs());
        // The box is a window of its own: it takes the reader's theme (the
        // confirming run in the dark one).
        setTheme(f, confirm);
        const QPalette expected = AppTheme::paletteFor(AppTheme::of(f.panel));
        // The click further down does not return until the box is closed, so the code that answers
        // it is queued first and runs in the event loop of the open box. The captured locals are
        // still alive then.
        QTimer::singleShot(0, [&] {
            (void)waitFor(
                [&] {
                    for (QWidget *widget : QApplication::topLevelWidgets())
                        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
                            EXPECT_EQ(box->windowTitle(), QStringLiteral("Clear All Conversations?"));
                            EXPECT_EQ(box->palette().color(QPalette::Window), expected.color(QPalette::Window));
                            for (QAbstractButton *button : box->findChildren<QAbstractButton *>())
                                EXPECT_EQ(button->palette().color(QPalette::Button), expected.color(QPalette::Button))
                                    << button->text().toStdString();
                            saveWidgetSnapshot(box, confirm ? QStringLiteral("reader-side-panel-clear-all-dialog-dark")
                                                            : QStringLiteral("reader-side-panel-clear-all-dialog"));
                            // The confirming button is found by its object name. If it is missing,
                            // the box is rejected anyway, so the test fails at its last check
                            // instead of waiting on an open box.
                            QAbstractButton *clear =
                                box->findChild<QAbstractButton *>(QStringLiteral("sidePanelClearAllConfirm"));
                            if (confirm && clear)
                                clear->click();
                            else
                                box->reject();
                            return true;
                        }
                    return false;
                });
        });
        f.panel->clearAllButton()->click();
        // The box is closed by now, so the result can be read directly: the sessions are gone
        // exactly in the confirming run.
        EXPECT_EQ(f.manager().getSessionsForBook(f.book).isEmpty(), confirm);
    }
}

// Opening the panel loads the prompts and may write them back. That must not happen when something
// in the stored value could not be read, because the write would replace data that this program
// does not understand.
TEST(ReaderSidePanel, TheLoadedPromptsAreStoredBackOnlyWhenAllWasReadable)
{
    struct Case
    {
        const char *name;
        // Stores the value under the user's key (or nothing).
        std::function<void(PreferencesStore &, const QString &key)> store;
        bool storedBack;
    };
    // The text breaks off before the object is closed, so it does not parse as JSON, whatever its
    // fields are.
    const QString unreadable = QStringLiteral("{\"id\": 7, from a newer version");
    const QList<Case> cases = {
        {"nothing stored: the built-ins are stored", [](PreferencesStore &, const QString &) {}, true},
        {"an unreadable item: left as it is",
         [&](PreferencesStore &p, const QString &key) {
             // One good item stands beside the unreadable one, so a loader that drops what it
             // cannot read would have a shorter list to store; the value must stay as it is.
             p.setStringList(key, {QString::fromStdString(promptNamed(QStringLiteral("explain")).toJson().dump()),
                                   unreadable});
         },
         false},
        {"an unreadable list: left as it is",
         [&](PreferencesStore &p, const QString &key) { p.setString(key, unreadable); }, false},
    };
    for (const Case &c : cases) {
        PanelWindow f;
        PreferencesStore &preferences = f.w.context->preferences();
        // Built with the same key function and the active user's id, so the test writes where the
        // prompts are read.
        const QString key = SettingsUserKeys::scopedKey(ReaderAIPromptTemplates::preferenceKey,
                                                        f.w.context->aiConfigManager().activeSettingsUserId());
        preferences.remove(key);
        c.store(preferences, key);
        // The value is read both as a list and as a text, because the cases store it in different
        // forms and neither form may change.
        const std::optional<QStringList> listBefore = preferences.getStringList(key);
        const std::optional<QString> textBefore = preferences.getString(key);
        f.open(f.inputs());
        // Chips appear in all the cases, so an unreadable value must not leave the bar empty.
        ASSERT_TRUE(waitFor([&] { return !f.panel->promptChipIds().isEmpty(); })) << c.name;
        // Nothing signals a write that does not happen, so the test leaves some time in which an
        // unwanted one would show up.
        QTest::qWait(50);
        if (c.storedBack) {
            const std::optional<QStringList> after = preferences.getStringList(key);
            ASSERT_TRUE(after.has_value()) << c.name;
            // The stored list must hold as many templates as the panel has, so the built-ins were
            // written in full.
            EXPECT_EQ(after->size(), f.panel->prompts().size()) << c.name;
        } else {
            EXPECT_EQ(preferences.getStringList(key), listBefore) << c.name;
            EXPECT_EQ(preferences.getString(key), textBefore) << c.name;
        }
        // Removes what the case stored, so the value cannot reach a later case should the
        // preferences outlast this window.
        preferences.remove(key);
    }
}
