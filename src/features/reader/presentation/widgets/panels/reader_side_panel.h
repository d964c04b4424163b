#pragma once

#include "features/reader/presentation/widgets/builder/reader_marks.h"
#include "features/reader/presentation/widgets/panels/chapter_talk_target.h"
#include "services/ai_prompt_template.h"

#include <QHash>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AIConfigManager;
class AIConversationManager;
class AIConversationSession;
class AISessionCard;
class GeneralSettingsManager;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The reader's AI panel (docked on the right, or in the compact layout's
// bottom drawer): the selection it works on, the book's AI sessions as
// cards (question, answer as markdown, failure) and a question field.
//
// What the reader hands it and what the panel does with it:
// - a pending preset prompt (activePrompt with the selection captured with
//   it): the panel starts a session from it once, then calls
//   onPromptTakenOver so the reader clears it;
// - chatFocusRequest / sessionFocusRequest: when a counter grows the panel
//   focuses its question field / scrolls the expanded session into view;
// - a typed question goes to the expanded session as a follow-up when no
//   new selection is made, to the chapter talk when one is open, and
//   otherwise to the reader's own-question action (onAskQuestion);
// - a session's save button hands its answer to onSaveAsNote (or, for a
//   word explanation, onSaveAsDictionaryLookup).
class ReaderSidePanel : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        QString selectedText;
        QString contextText;
        std::optional<SelectionPosition> start;
        std::optional<SelectionPosition> end;
        bool hasSelection = false;
        std::optional<AIPromptTemplate> activePrompt;
        bool isImmersiveMode = false;
        std::optional<QString> immersiveLanguage;
        QString bookUuid;
        QString chapterPath;
        // Lower-case code of the answers' language.
        QString answerLanguage;
        // The Translation prompt translates into the remembered language of
        // this book, else into the interface language (empty: the answer
        // language); when the selection is already in that language the
        // panel asks for another one first (TranslationLanguageDialog).
        std::optional<QString> translationTargetLanguage;
        QString uiLanguage;
        int chatFocusRequest = 0;
        int sessionFocusRequest = 0;
        QVariant keptValue;
        std::optional<ChapterTalkTarget> chapterTalkTarget;
        bool isMobile = false;

        std::function<void()> onToggleImmersiveMode;
        std::function<void(AIConversationSession *, const QString &answer)> onSaveAsNote;
        std::function<void(AIConversationSession *, const QString &answer)> onSaveAsDictionaryLookup;
        std::function<void(const QString &nodeId, int offset)> onJumpToNode;
        std::function<void()> onChapterTalkClosed;
        std::function<void()> onClose;
        std::function<void()> onExpand;
        std::function<void()> onPromptTakenOver;
        // The user chose to keep a translation language for this book.
        std::function<void(const QString &code)> onTranslationTargetLanguageChanged;
        std::function<void(const QVariant &)> onKeptValueChanged;
        // The reader's own-question action over its selection.
        std::function<void(const QString &question)> onAskQuestion;
        std::function<void(const QString &prompt)> onSignInRequested;
        // The reader agent (docked panel only; empty: no button).
        std::function<void()> onOpenAgent;
    };

    struct Services
    {
        AIConversationManager *conversations = nullptr;
        AIConfigManager *config = nullptr;
        GeneralSettingsManager *general = nullptr;
    };

    explicit ReaderSidePanel(Inputs inputs, QWidget *parent = nullptr);
    ReaderSidePanel(Inputs inputs, Services services, QWidget *parent = nullptr);

    // The reader's rebuild with new values.
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return _inputs; }
    // A new selection (the reader calls this on every selection change).
    void setSelection(const QString &selectedText, const QString &contextText, bool hasSelection);
    void setSelection(const QString &selectedText, const QString &contextText,
                      const std::optional<SelectionPosition> &start, const std::optional<SelectionPosition> &end,
                      bool hasSelection);
    // The selection preview's text (the hint while nothing is selected).
    QString shownText() const;
    bool hasSelection() const { return _inputs.hasSelection; }
    QWidget *closeButton() const { return _close; }
    QLineEdit *questionField() const { return _input; }
    QPushButton *sendButton() const { return _send; }
    QLabel *modelLabel() const { return _model; }
    QLabel *chapterTalkLabel() const { return _talkLabel; }
    QList<AISessionCard *> cards() const;
    AISessionCard *cardFor(const QString &sessionId) const;

    // Sends the question field's text (Enter or the send button).
    void submitQuestion();
    // The model label: provider display name and model, or "Configure model".
    static QString modelLabelText(const AIConfigManager *config, const QWidget *context);

protected:
    void showEvent(QShowEvent *event) override;

private:
    // The greys and the selection text take the window's theme; the panel
    // is built before it has a window, so they are set again when shown.
    void _applyThemeColors();
    void _applyInputs(const Inputs &previous, bool first);
    void _syncSessions();
    void _startPendingPrompt();
    void _startPromptSession(const AIPromptTemplate &prompt, const QString &language, const Inputs &snapshot);
    QCoro::Task<> _askTranslationLanguage(AIPromptTemplate prompt, Inputs snapshot, QString sourceCode);
    void _sendChapterTalk(const QString &question);
    void _updateModelLabel();
    void _scrollToExpanded();

    Inputs _inputs;
    Services _services;
    QLabel *_model = nullptr;
    QLabel *_text = nullptr;
    QWidget *_close = nullptr;
    QWidget *_talkBar = nullptr;
    QLabel *_talkLabel = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listLayout = nullptr;
    QLabel *_empty = nullptr;
    QLineEdit *_input = nullptr;
    QPushButton *_send = nullptr;
    QHash<QString, QPointer<AISessionCard>> _cards;
    // The prompt snapshot already started (a rebuild hands it again until
    // the reader cleared it).
    std::optional<AIPromptTemplate> _startedPrompt;
    std::optional<SelectionPosition> _startedPromptStart;
};
