#pragma once

#include "services/selection_position.h"
#include "services/ai_service.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AiStream;

// One AI conversation about a passage of book text (or a chapter, or no
// text at all for a general chat). The reader marks its anchor and shows a
// status icon after it; the side panel shows its turns. changed() is
// emitted whenever any field actually changes, including every streamed
// piece of an answer.
//
// States (the manager performs every transition):
//   pending    generating, no turns      startNewSessionDeferred
//   generating generating, stream runs   startNewSession, executeSession, sendFollowUp,
//                                         regenerateSession (the earlier answer shown
//                                         until the new one's first text)
//   answered   not generating            the stream ended with text, or loaded
//   failed     not generating, error     stream error, empty answer, failSessionImmediately;
//                                         loaded with its last answer's failure
//   stopped    not generating, notified  stopGeneration (the answer ends with the stop text)
// From answered, failed and stopped a follow-up or a regenerate goes back
// to generating.
class AIConversationSession : public QObject
{
    Q_OBJECT
public:
    AIConversationSession(QString id, QString chapterPath, std::optional<SelectionPosition> start,
                          std::optional<SelectionPosition> end, QObject *parent = nullptr);
    ~AIConversationSession() override;

    const QString &id() const { return _id; }
    // The chapter as given, possibly followed by "#" and a fragment (the
    // manager cuts the fragment of the sessions it makes).
    const QString &chapterPath() const { return _chapterPath; }
    const std::optional<SelectionPosition> &start() const { return _start; }
    const std::optional<SelectionPosition> &end() const { return _end; }
    bool isGenerating() const { return _isGenerating; }
    // The text of the last request's failure (the request service's own;
    // the answer keeps the user's text for it beside its text).
    const std::optional<QString> &error() const { return _error; }
    bool isExpanded() const { return _isExpanded; }
    // The user has seen the finished answer (false while generating and
    // until the answered session is opened).
    bool isNotified() const { return _isNotified; }
    // Whose stored sessions this one belongs to: the window's user when it
    // was made, or the row's user when it was loaded. Saves keep it, so an
    // answer that ends after an account switch stays with its asker.
    const QString &ownerUserId() const { return _ownerUserId; }
    void setOwnerUserId(const QString &userId) { _ownerUserId = userId; }

    std::optional<QString> bookUuid() const { return _bookUuid; }
    QString selectedText() const { return _selectedText; }
    std::optional<QString> contextText() const { return _contextText; }
    QString promptTemplateName() const { return _promptTemplateName; }
    QString promptText() const { return _promptText; }
    std::optional<QString> dictionaryLookupTerm() const { return _dictionaryLookupTerm; }
    std::optional<QString> dictionaryLookupModelName() const { return _dictionaryLookupModelName; }
    std::optional<QString> languageCode() const { return _languageCode; }
    bool isMultiTurnChat() const { return _isMultiTurnChat; }
    QList<ChatMessage> messages() const { return _messages; }

    // The last answer turn's text; the stored response text without one.
    QString latestAssistantText() const;
    // The user's text for the failure that ended the last answer turn, kept
    // beside its text (none without a failure or an answer turn).
    std::optional<QString> latestAssistantError() const;
    // The failed state: the request failed in this run, or the stored last
    // answer keeps its failure (error() is not stored, so a reopened book
    // would otherwise mark a failed session as answered).
    bool hasFailed() const;
    // What the marks tell of the failure: error(), else the stored one.
    std::optional<QString> failure() const;
    // The last user turn's text, else the first prompt.
    QString latestUserMessage() const;
    // The non-blank turns before the last user turn, their text only.
    QList<ChatMessage> historyBeforeLatestUser() const;
    // What the user typed in user turn i ("" for a template prompt).
    QString typedInput(int index) const;
    // The question shown above the answers: the typed input of the first
    // user turn, else the template's name.
    QString questionTitle() const;
    // What the panels show: the whole conversation once the user typed
    // something (a follow-up or an own question), else only the answer.
    QString response() const;
    // The answer text kept; with turns it replaces the latest answer's text.
    void setResponse(const QString &value);
    // "User:\n" + typed input and "AI:\n" + answer for each non-blank turn,
    // joined by "\n\n---\n\n" (template prompts the user did not type are left out).
    QString conversationMarkdown() const;
    // Something worth storing: an answer or a shown response.
    bool hasConversationContent() const;

    void setGenerating(bool generating);
    void setError(const std::optional<QString> &error);
    void setExpanded(bool expanded);
    void setNotified(bool notified);

    // --- what the manager fills in ------------------------------------------
    void setBookUuid(const std::optional<QString> &uuid) { _bookUuid = uuid; }
    void setSelectedText(const QString &text) { _selectedText = text; }
    void setContextText(const std::optional<QString> &text) { _contextText = text; }
    void setPromptTemplateName(const QString &name) { _promptTemplateName = name; }
    void setPromptText(const QString &text) { _promptText = text; }
    void setDictionaryLookup(const std::optional<QString> &term, const std::optional<QString> &modelName)
    {
        _dictionaryLookupTerm = term;
        _dictionaryLookupModelName = modelName;
    }
    void setLanguageCode(const std::optional<QString> &code) { _languageCode = code; }
    void markAsMultiTurnChat() { _isMultiTurnChat = true; }
    void setMessages(QList<ChatMessage> messages);
    void addUserMessage(const QString &text);
    // Appends an empty answer turn.
    void startAssistantMessage();
    void appendAssistantChunk(const QString &chunk);
    // The last answer: an empty one becomes text, else text follows a blank line.
    void appendAssistantText(const QString &text);
    void replaceLatestAssistantText(const QString &text);
    // Sets the failure beside the last answer turn's text (none: clears it);
    // nothing without an answer turn.
    void setLatestAssistantError(const std::optional<QString> &error);
    // Empties the last answer turn: its text and its failure.
    void clearLatestAssistantMessage();

    // A regenerate keeps the answer it replaces on screen, and stored, until
    // the new answer's first text: its text stays in the last answer turn
    // and its failure is held aside. holdEarlierAnswer starts that (the
    // turn's failure is taken off), releaseEarlierAnswer ends it once new
    // text or a new failure takes its place, and restoreEarlierAnswer puts
    // the held failure back (a stop before any new text).
    void holdEarlierAnswer();
    bool holdsEarlierAnswer() const { return _holdsEarlierAnswer; }
    void releaseEarlierAnswer();
    void restoreEarlierAnswer();
    // An edited turn; an index outside the list changes nothing.
    void updateMessageContent(int index, const QString &content);

    // The running answer (cancelled when the session goes).
    AiStream *stream() const { return _stream; }
    void setStream(AiStream *stream) { _stream = stream; }

signals:
    void changed();

private:
    int _lastIndex(bool isUser) const;

    QString _id;
    QString _chapterPath;
    std::optional<SelectionPosition> _start;
    std::optional<SelectionPosition> _end;
    bool _isGenerating = false;
    std::optional<QString> _error;
    bool _isExpanded = false;
    bool _isNotified = true;
    QString _ownerUserId = QStringLiteral("guest");

    std::optional<QString> _bookUuid;
    QString _selectedText;
    std::optional<QString> _contextText;
    QString _promptTemplateName;
    QString _promptText;
    std::optional<QString> _dictionaryLookupTerm;
    std::optional<QString> _dictionaryLookupModelName;
    std::optional<QString> _languageCode;
    bool _isMultiTurnChat = false;
    QList<ChatMessage> _messages;
    // The answer of a session without an answer turn (a pending session
    // that failed or was stopped), and the last value given to setResponse.
    QString _response;
    QPointer<AiStream> _stream;
    bool _holdsEarlierAnswer = false;
    std::optional<QString> _heldAnswerError;
};
