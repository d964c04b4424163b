#pragma once

#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class AIConversationSession;
class AppStreamdown;
class CollapsibleThinkingSection;
class GuidanceService;
class GuidanceTarget;
class LinkableText;
class ProgressSpinner;
class QAbstractButton;
class QLabel;
class QScrollArea;
class QTextEdit;
class SidePanelCardState;
class _ExpandableDetailsWidget;

// One AI session in the reader's AI panel.
//
// Wide form (the docked panel): a rounded card whose header (sparkle,
// title, the quoted passage or the prompt's first line, stop or chat room
// and edit) toggles it; expanded, the prompt details, the thinking section,
// "AI is thinking" or the answer (after a failure: the text that arrived,
// then the error's text or notice), the error actions and the action row
// (delete, regenerate, copy, save as note). Narrow form (the bottom
// drawer): the same without the frame, prompt details or thinking, and an
// "Edit AI Response" header while the answer is corrected in place.
//
// The card only draws: its session, the panel's per-session card state and
// the texts the panel derives (source, current and rendered answer). It
// follows the session's changed() and the state's changed(id) in place,
// updating only what differs, so a streamed answer grows without
// rebuilding. Every action goes back to the panel through Actions.
class AISessionCard : public QWidget
{
    Q_OBJECT
public:
    enum class AuthErrorKind { notAuthenticated, outOfCredits };

    struct Actions
    {
        std::function<void()> onHeaderTap;
        std::function<void()> onStop;
        std::function<void()> onOpenChatRoom;
        std::function<void()> onToggleEdit;
        std::function<void()> onCancelEdit;
        std::function<void()> onFinishEdit;
        std::function<void()> onDelete;
        std::function<void()> onRegenerate;
        std::function<void()> onCopy;
        std::function<void()> onSaveAsNote;
        // The host keeps notes: Save as Note shows on anchored sessions.
        bool savesNotes = false;
        std::function<void()> onSignIn;
        std::function<void()> onOpenAISettings;
        // The user's text for a session's error (AIService::userMessageForError).
        std::function<QString(const QString &error)> userMessageForError;
        // The window's first-use guidance (asked once the card shows, as a
        // card is made before it is in a window); no tip without one.
        std::function<GuidanceService *()> guidance;
        // The panel's per-session state; a card without one keeps its own.
        SidePanelCardState *state = nullptr;
        bool narrow = false;
    };

    static constexpr int kWideBodyMaxHeight = 280;
    static constexpr int kWidePromptMaxHeight = 120;
    static constexpr int kThinkingMaxHeight = 150;
    static const QColor kGeneratingColor;

    AISessionCard(AIConversationSession *session, Actions actions, QWidget *parent = nullptr);

    AIConversationSession *session() const { return _session; }
    bool isNarrow() const { return _actions.narrow; }
    void setNarrow(bool narrow);
    void setSavesNotes(bool savesNotes);

    // The text the answer area shows: the markdown, then the error's text or
    // the notice's text after a failure (a blank line between); the
    // editor's text while editing.
    QString answerText() const;
    QString titleText() const;
    QString subtitleText() const;

    // The localised title of a stored template name; other names as stored.
    static QString _localizeSessionTitle(const QString &name, const QWidget *context);
    // A coded error of the service's own AI, from the user's text for it.
    static std::optional<AuthErrorKind> _specialAuthErrorKind(const QString &userMessage);
    // The user message without its "\n\nDetails:" part.
    static QString withoutDetails(const QString &userMessage);

    // --- parts, for the panel and tests --------------------------------------
    QWidget *header() const { return _header; }
    GuidanceTarget *guidanceTarget() const { return _guidance; }
    QAbstractButton *stopButton() const { return _stop; }
    QAbstractButton *chatRoomButton() const { return _chatRoom; }
    QAbstractButton *editButton() const { return _edit; }
    QAbstractButton *settingsButton() const { return _settings; }
    QWidget *promptDetails() const { return _promptDetails; }
    QAbstractButton *promptDetailsToggle() const { return _promptToggle; }
    QScrollArea *promptBox() const { return _promptScroll; }
    QLabel *promptLabel() const { return _promptText; }
    CollapsibleThinkingSection *thinkingSection() const { return _thinking; }
    QLabel *thinkingPlaceholder() const { return _thinkingPlaceholder; }
    QScrollArea *bodyScroll() const { return _bodyScroll; }
    AppStreamdown *answerView() const { return _answer; }
    LinkableText *errorText() const { return _errorText; }
    QWidget *signInNotice() const { return _signInNotice; }
    QWidget *creditsNotice() const { return _creditsNotice; }
    QAbstractButton *signInButton() const { return _signIn; }
    QTextEdit *editor() const { return _editor; }
    QWidget *editHeader() const { return _editHeader; }
    QWidget *errorActions() const { return _errorActions; }
    _ExpandableDetailsWidget *technicalDetails() const { return _details; }
    QAbstractButton *errorSettingsButton() const { return _errorSettings; }
    QWidget *actionRow() const { return _actionRow; }
    QAbstractButton *deleteButton() const { return _delete; }
    QAbstractButton *regenerateButton() const { return _regenerate; }
    QAbstractButton *copyButton() const { return _copy; }
    QAbstractButton *saveButton() const { return _save; }
    ProgressSpinner *savingIndicator() const { return _saving; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _build();
    void _sync();
    void _syncHeader();
    void _syncBody();
    void _syncActionRow();
    void _setStyleRules();
    void _applyStyle();
    void _bindGuidance();
    void _fitBody();
    void _fitPrompt();
    QString _userMessage() const;
    QString _sourceText() const;

    QPointer<AIConversationSession> _session;
    Actions _actions;
    QPointer<SidePanelCardState> _state;
    QPointer<GuidanceService> _guidanceService;
    QString _detailsShown;
    std::optional<QString> _noticeKind;
    bool _fitting = false;

    QWidget *_header = nullptr;
    GuidanceTarget *_guidance = nullptr;
    QLabel *_sparkle = nullptr;
    QLabel *_title = nullptr;
    QLabel *_subtitle = nullptr;
    QToolButton *_stop = nullptr;
    QToolButton *_chatRoom = nullptr;
    QToolButton *_edit = nullptr;
    QToolButton *_settings = nullptr;
    QWidget *_editHeader = nullptr;
    QLabel *_editTitle = nullptr;
    QPushButton *_editCancel = nullptr;
    QPushButton *_editSave = nullptr;

    QWidget *_expanded = nullptr;
    QWidget *_promptDetails = nullptr;
    QToolButton *_promptToggle = nullptr;
    QScrollArea *_promptScroll = nullptr;
    QLabel *_promptText = nullptr;
    CollapsibleThinkingSection *_thinking = nullptr;
    QLabel *_thinkingPlaceholder = nullptr;
    QScrollArea *_bodyScroll = nullptr;
    QWidget *_body = nullptr;
    AppStreamdown *_answer = nullptr;
    LinkableText *_errorText = nullptr;
    QWidget *_signInNotice = nullptr;
    LinkableText *_signInText = nullptr;
    QPushButton *_signIn = nullptr;
    QPushButton *_signInSettings = nullptr;
    QWidget *_creditsNotice = nullptr;
    LinkableText *_creditsText = nullptr;
    QPushButton *_creditsSettings = nullptr;
    QTextEdit *_editor = nullptr;
    QWidget *_errorActions = nullptr;
    _ExpandableDetailsWidget *_details = nullptr;
    QPushButton *_errorSettings = nullptr;
    QWidget *_actionRow = nullptr;
    QToolButton *_delete = nullptr;
    QToolButton *_regenerate = nullptr;
    QToolButton *_copy = nullptr;
    QToolButton *_save = nullptr;
    ProgressSpinner *_saving = nullptr;
    QWidget *_divider = nullptr;
};
