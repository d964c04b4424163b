// The compact chat about the reader's selection: the selection it asks
// about, the first question as a deferred multi-turn session, follow-ups,
// the hints, the answer being generated, and the note it keeps.
#include "reader_ai/ai_chat_room_support.h"

#include "core/theme/app_theme.h"
#include "services/theme_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader_ai/ai_chat_message_bubble.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "services/selected_context_message.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/widget_snapshot.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Opens the selection chat over the root of a test window and checks what a question does to its
// session, widgets and saved note. Each case builds its own window, so sessions, the reader's
// selection and the close count start fresh. The usual path is to build the inputs, open the view,
// send a question, then finish the newest scripted stream with an answer. The view creates its
// session only on the first question, so tests fetch the session after asking. Saving comes last,
// as it needs a finished answer.
struct SelectionChatWindow : ChatScreenWindow
{
    // Raised by the view's close callback, so a test can tell one close from none or from several.
    int closed = 0;

    // An empty chapterPath falls back to the window's chapter. The start and end positions stay in
    // that chapter even when another path is given, so only the path itself changes.
    MobileViewTextSelectionChat::Inputs inputs(const QString &selectedText, const QString &contextText,
                                               const QString &chapterPath = QString())
    {
        MobileViewTextSelectionChat::Inputs in;
        in.bookUuid = book;
        in.chapterPath = chapterPath.isEmpty() ? chapter : chapterPath;
        in.selectedText = selectedText;
        in.contextText = contextText;
        // Offsets 6 and 11 bracket "brave" in the "Hello brave world" the tests pass as context: b
        // is at index 6, e at 10, and the end is one past it.
        in.start = at(chapter + QStringLiteral("_0"), 6);
        in.end = at(chapter + QStringLiteral("_0"), 11);
        // Given in upper case on purpose to be compared later: the session is expected to hold
        // "en".
        in.answerLanguage = QStringLiteral("EN");
        // Captures this window, so it has to outlive the view and must not be moved or copied once
        // inputs are made.
        in.onClose = [this] { ++closed; };
        return in;
    }

    // The root widget is the view's parent and owns it. The QPointer result turns null once the
    // view is deleted, which the saving test relies on to see it go.
    QPointer<MobileViewTextSelectionChat> open(MobileViewTextSelectionChat::Inputs in)
    {
        QWidget *over = w.context->root();
        auto *view = new MobileViewTextSelectionChat(std::move(in), *w.context, over);
        view->setGeometry(over->rect());
        view->fadeIn();
        // Runs the event loop for a while so that the fade and pending layout can proceed before
        // widgets are checked.
        QTest::qWait(200);
        return view;
    }

    // Sends through the view's own method rather than a button click. The text replaces whatever
    // was in the box, and a refused question stays there for the test to read.
    void ask(MobileViewTextSelectionChat *view, const QString &question)
    {
        view->inputBox()->setText(question);
        view->_send();
    }

    // Selects the same range that the inputs carry. The view gets its range through the inputs, so
    // this is needed only where a test watches what becomes of the reader's own selection.
    void selectInReader()
    {
        w.context->selectionNotifier().updateSelection(at(chapter + QStringLiteral("_0"), 6),
                                                       at(chapter + QStringLiteral("_0"), 11));
    }
};

} // namespace

TEST(SelectionChatView, TheSelectionComesFromTheTargetTagsOrTheSelectedText)
{
    struct Case
    {
        const char *name;
        QString selectedText;
        QString contextText;
        QString selection;
        QString hint;
    };
    // In the first case the selected text is empty, so the part between the tags is used: "
    // brave\nsoul " loses its outer spaces but keeps the inner line break. With neither source,
    // nothing is attached, the preview is hidden and the hint turns general.
    const QList<Case> cases = {
        {"only inside the tags", QString(), QStringLiteral("Hello <target> brave\nsoul </target> world"),
         QStringLiteral("brave\nsoul"), QStringLiteral("Ask about the selected text...")},
        {"the selected text", QStringLiteral("  brave "), QStringLiteral("Hello brave world"), QStringLiteral("brave"),
         QStringLiteral("Ask about the selected text...")},
        {"nothing", QString(), QString(), QString(), QStringLiteral("Type a message...")},
    };
    for (const Case &c : cases) {
        SelectionChatWindow f;
        QPointer<MobileViewTextSelectionChat> view = f.open(f.inputs(c.selectedText, c.contextText));
        EXPECT_EQ(view->selectionText(), c.selection) << c.name;
        EXPECT_EQ(view->_attachSelection(), !c.selection.isEmpty()) << c.name;
        EXPECT_EQ(view->selectionPreview()->isVisible(), !c.selection.isEmpty()) << c.name;
        EXPECT_EQ(view->inputBox()->hintText(), c.hint) << c.name;
        EXPECT_FALSE(view->saveAsNoteButton()->isEnabled()) << c.name;
    }
}

TEST(SelectionChatView, TheFirstQuestionStartsAMultiTurnSessionAboutTheSelection)
{
    struct Case
    {
        const char *name;
        bool contextAware;
        QString quoted;
        // No value means that the session stores no context at all, which is different from an
        // empty one.
        std::optional<QString> storedContext;
    };
    // With context, the message quotes the whole passage with the selected word tagged, while the
    // session keeps the passage without tags. Without context, only the word is quoted and the
    // passage is dropped.
    const QList<Case> cases = {
        {"with context", true, QStringLiteral("Hello <target>brave</target> world"),
         QStringLiteral("Hello brave world")},
        {"without context", false, QStringLiteral("brave"), std::nullopt},
    };
    for (const Case &c : cases) {
        SelectionChatWindow f;
        f.setContextAware(c.contextAware);
        f.selectInReader();
        // Without a selection here, the later check that the first question clears it would pass
        // for nothing.
        ASSERT_TRUE(f.w.context->selectionNotifier().state().hasBothEnds());
        QPointer<MobileViewTextSelectionChat> view =
            f.open(f.inputs(QStringLiteral("brave"), QStringLiteral("Hello brave world")));
        if (c.contextAware)
            saveWidgetSnapshot(f.w.context->root(), QStringLiteral("selection-chat-before-first-question"));
        // The spaces around the question must be gone from the composed message checked below.
        f.ask(view, QStringLiteral(" What does it mean? "));
        AIConversationSession *session = view->session();
        ASSERT_NE(session, nullptr) << c.name;
        EXPECT_TRUE(session->isMultiTurnChat()) << c.name;
        EXPECT_EQ(session->promptTemplateName(), QStringLiteral("Custom Select Prompt")) << c.name;
        EXPECT_EQ(session->chapterPath(), f.chapter) << c.name;
        EXPECT_TRUE(session->start() && session->end()) << c.name;
        EXPECT_EQ(session->selectedText(), QStringLiteral("brave")) << c.name;
        EXPECT_EQ(session->contextText(), c.storedContext) << c.name;
        EXPECT_EQ(session->languageCode(), std::optional<QString>(QStringLiteral("en"))) << c.name;
        EXPECT_EQ(session->messages().first().content,
                  SelectedContextMessage::compose(c.quoted, QStringLiteral("What does it mean?")))
            << c.name;
        // The first question uses up the selection: the reader's is cleared and the view stops
        // attaching its own.
        EXPECT_FALSE(f.w.context->selectionNotifier().state().hasBothEnds()) << c.name;
        EXPECT_FALSE(view->_attachSelection()) << c.name;
        EXPECT_TRUE(view->inputBox()->text().isEmpty()) << c.name;

        // Before the first chunk: "AI is thinking…", and no copy or edit on it.
        ASSERT_TRUE(session->isGenerating());
        EXPECT_EQ(view->inputBox()->hintText(), QStringLiteral("AI is replying...")) << c.name;
        // Index 0 is the question and 1 its answer. The pointer is used again after the stream
        // finishes, so the same bubble must live on from placeholder to final answer.
        AIChatMessageBubble *answer = view->messageList()->bubble(1);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->answerKind(), QStringLiteral("placeholder")) << c.name;
        EXPECT_TRUE(answer->placeholderLabel()->isVisible()) << c.name;
        EXPECT_EQ(answer->placeholderLabel()->text(), QStringLiteral("AI is thinking…"));
        EXPECT_FALSE(answer->copyButton()->isVisible()) << c.name;
        EXPECT_FALSE(answer->editButton()->isVisible()) << c.name;
        EXPECT_FALSE(view->saveAsNoteButton()->isEnabled()) << c.name;
        // The user bubble shows only the question.
        EXPECT_EQ(view->messageList()->bubble(0)->questionView()->toPlainText(), QStringLiteral("What does it mean?"));

        // A question while generating is refused and kept.
        f.ask(view, QStringLiteral("Too soon"));
        EXPECT_EQ(view->inputBox()->text(), QStringLiteral("Too soon")) << c.name;
        view->inputBox()->clear();
        ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(),
                                             QStringLiteral("<think>Short word.</think>It means **bold**.")));
        EXPECT_TRUE(answer->copyButton()->isVisible()) << c.name;
        EXPECT_TRUE(answer->editButton()->isVisible()) << c.name;
        // The hint still speaks of the selected text although attaching is already off, so it
        // doesn't follow that flag alone.
        EXPECT_EQ(view->inputBox()->hintText(), QStringLiteral("Ask about the selected text...")) << c.name;

        // Later questions never carry the reader's selection again.
        f.selectInReader();
        f.ask(view, QStringLiteral("Give an example."));
        // Messages 0 and 1 are the first question and its answer, so the follow-up is message 2,
        // stored as typed with no quote around it.
        EXPECT_EQ(session->messages()[2].content, QStringLiteral("Give an example.")) << c.name;
        // A follow-up carries no selection, so it must leave a new one in the reader alone.
        EXPECT_TRUE(f.w.context->selectionNotifier().state().hasBothEnds()) << c.name;
        ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("A brave knight.")));
        EXPECT_TRUE(view->saveAsNoteButton()->isEnabled()) << c.name;
        if (c.contextAware) {
            QTest::qWait(30);
            saveWidgetSnapshot(f.w.context->root(), QStringLiteral("selection-chat-after-two-questions-light"));
            QCoro::waitFor(f.w.context->themeManager().setThemeId(QStringLiteral("dark")));
            QTest::qWait(50);
            saveWidgetSnapshot(f.w.context->root(), QStringLiteral("selection-chat-after-two-questions-dark"));
            QCoro::waitFor(f.w.context->themeManager().setThemeId(QStringLiteral("light")));
        }
    }
}

TEST(SelectionChatView, TheHeaderTakesANewThemeOfItsWindowAtOnce)
{
    SelectionChatWindow f;
    QPointer<MobileViewTextSelectionChat> view =
        f.open(f.inputs(QStringLiteral("brave"), QStringLiteral("Hello brave world")));
    QPushButton *save = view->saveAsNoteButton();
    // Reads the palette anew at each call, so the same lambda gives the colours before and after
    // the theme change. A group can be read whatever state the button is in, which is why the
    // active colour can be checked while it is disabled.
    const auto saveText = [save](QPalette::ColorGroup group) { return save->palette().color(group, QPalette::ButtonText); };
    const ColorScheme light = AppTheme::forThemeId(QStringLiteral("light")).colorScheme;
    ASSERT_EQ(saveText(QPalette::Active), light.primary);

    QCoro::waitFor(f.w.context->themeManager().setThemeId(QStringLiteral("dark")));
    const ColorScheme dark = AppTheme::forThemeId(QStringLiteral("dark")).colorScheme;
    EXPECT_EQ(saveText(QPalette::Active), dark.primary);
    // Disabled until an answer can be saved: the dark text, faded.
    const QColor disabled = saveText(QPalette::Disabled);
    // rgb() leaves out the alpha, so the base colour is compared here and the fading separately
    // below.
    EXPECT_EQ(disabled.rgb(), dark.onSurface.rgb());
    EXPECT_NEAR(disabled.alphaF(), 0.38, 0.01);
}

TEST(SelectionChatView, ClosingThePreviewFirstStartsAGeneralChat)
{
    SelectionChatWindow f;
    QPointer<MobileViewTextSelectionChat> view =
        f.open(f.inputs(QStringLiteral("brave"), QStringLiteral("Hello brave world")));
    ASSERT_TRUE(view->selectionPreview()->isVisible());
    // Takes the first tool button found inside the preview, which has to be its close button.
    QToolButton *close = view->selectionPreview()->findChild<QToolButton *>();
    ASSERT_NE(close, nullptr);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_FALSE(view->selectionPreview()->isVisible());
    EXPECT_FALSE(view->_attachSelection());
    f.ask(view, QStringLiteral("Tell me a joke."));
    AIConversationSession *session = view->session();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->promptTemplateName(), QStringLiteral("General Chat"));
    EXPECT_TRUE(session->chapterPath().isEmpty());
    EXPECT_FALSE(session->start());
    EXPECT_FALSE(session->end());
    EXPECT_TRUE(session->selectedText().isEmpty());
    EXPECT_FALSE(session->contextText());
    // With the preview closed, the question is stored bare instead of being composed with a quote.
    EXPECT_EQ(session->messages().first().content, QStringLiteral("Tell me a joke."));
    EXPECT_TRUE(session->isMultiTurnChat());
}

TEST(SelectionChatView, WithoutACallbackTheNoteGoesToTheHighlightStore)
{
    SelectionChatWindow f;
    // The path "pdf" replaces the chapter, and the highlight is looked up under that same path
    // below.
    QPointer<MobileViewTextSelectionChat> view =
        f.open(f.inputs(QStringLiteral("brave"), QStringLiteral("Hello brave world"), QStringLiteral("pdf")));
    f.ask(view, QStringLiteral("Meaning?"));
    AIConversationSession *session = view->session();
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Bold.")));
    // Copied before saving, because the session is removed from the manager by then and its
    // pointer must not be used.
    const QString sessionId = session->id();
    QTest::mouseClick(view->saveAsNoteButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return f.closed == 1; }));
    const QList<Highlight> stored = f.highlights().getHighlights(QStringLiteral("pdf"), f.book);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().color, 0xFFFFEB3Bu);
    EXPECT_EQ(stored.first().note, std::optional<QString>(QStringLiteral("User:\nMeaning?\n\n---\n\nAI:\nBold.")));
    EXPECT_EQ(f.manager().sessionById(sessionId), nullptr);
    CopyableSnackBar *bar = CopyableSnackBar::current(f.w.context->root());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->message(), QStringLiteral("AI response saved as highlight note!"));
    // The close callback comes first and the deletion of the view may follow later, hence a second
    // wait.
    EXPECT_TRUE(waitFor([&] { return view.isNull(); }));
}

TEST(SelectionChatView, AFailedSaveKeepsTheViewAndTheSession)
{
    SelectionChatWindow f;
    MobileViewTextSelectionChat::Inputs in = f.inputs(QStringLiteral("brave"), QStringLiteral("Hello brave world"));
    int calls = 0;
    in.onSaveAsNote = [&calls](AIConversationSession *, QString) -> QCoro::Task<> {
        ++calls;
        throw std::runtime_error("no room left");
        // Never reached, but it makes the lambda a coroutine, so the exception travels inside the
        // returned task instead of leaving the call itself.
        co_return;
    };
    QPointer<MobileViewTextSelectionChat> view = f.open(std::move(in));
    f.ask(view, QStringLiteral("Meaning?"));
    AIConversationSession *session = view->session();
    ASSERT_TRUE(ChatScreenWindow::finish(session, f.streams.last(), QStringLiteral("Bold.")));
    // Waiting on the task directly means the checks below run after the failed attempt has ended,
    // with no polling.
    QCoro::waitFor(view->_saveAsNote());
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(view);
    EXPECT_FALSE(view->isSaving());
    EXPECT_TRUE(view->saveAsNoteButton()->isEnabled());
    EXPECT_EQ(f.manager().sessionById(session->id()), session);
    EXPECT_EQ(f.closed, 0);
    // A failing callback must not fall back to the highlight store.
    EXPECT_TRUE(f.highlights().getHighlights(f.chapter, f.book).isEmpty());
}
