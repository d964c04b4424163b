/*
 * Keeps one AI session in memory: its turns, its state flags and the text views built from them.
 * While the list has no assistant turn, the answer lives in _response, and the methods that read
 * or write the latest answer fall back to it. Chunks go to the last assistant turn, so
 * startAssistantMessage() has to come before the first chunk of a new answer, or the text joins
 * the previous one. Setters change the state first and emit changed() afterwards, so a listener
 * reads the new value.
 */
#include "services/ai_conversation_session.h"

#include "services/ai_stream.h"
#include "services/selected_context_message.h"

#include <QStringList>

namespace {

const QString kInstructionMarker = QStringLiteral("User question / instruction:\n");

} // namespace

AIConversationSession::AIConversationSession(QString id, QString chapterPath, std::optional<SelectionPosition> start,
                                             std::optional<SelectionPosition> end, QObject *parent)
    : QObject(parent), _id(std::move(id)), _chapterPath(std::move(chapterPath)), _start(std::move(start)),
      _end(std::move(end))
{
}

AIConversationSession::~AIConversationSession()
{
    // Ends a request that is still running, so it does not go on for a session that is gone.
    if (_stream)
        _stream->cancel();
}

void AIConversationSession::setGenerating(bool generating)
{
    if (_isGenerating == generating)
        return;
    _isGenerating = generating;
    // A new run makes the session unseen again. When the run ends, an expanded session counts as
    // seen at once, while a collapsed one stays unseen until it is expanded or marked.
    if (generating)
        _isNotified = false;
    else if (_isExpanded)
        _isNotified = true;
    emit changed();
}

void AIConversationSession::setError(const std::optional<QString> &error)
{
    if (_error == error)
        return;
    _error = error;
    emit changed();
}

void AIConversationSession::setNotified(bool notified)
{
    if (_isNotified == notified)
        return;
    _isNotified = notified;
    emit changed();
}

void AIConversationSession::setExpanded(bool expanded)
{
    if (_isExpanded == expanded)
        return;
    _isExpanded = expanded;
    // Expanding during a run does not mark the session seen, because the answer is still to come;
    // setGenerating(false) does that later.
    if (expanded && !_isGenerating)
        _isNotified = true;
    emit changed();
}

// Searches from the end; -1 means there is no turn of that side, which callers must check before
// indexing.
int AIConversationSession::_lastIndex(bool isUser) const
{
    for (int i = int(_messages.size()) - 1; i >= 0; --i)
        if (_messages[i].isUser == isUser)
            return i;
    return -1;
}

QString AIConversationSession::latestAssistantText() const
{
    const int i = _lastIndex(false);
    return i < 0 ? _response : _messages[i].content;
}

std::optional<QString> AIConversationSession::latestAssistantError() const
{
    const int i = _lastIndex(false);
    return i < 0 ? std::nullopt : _messages[i].error;
}

bool AIConversationSession::hasFailed() const
{
    return failure().has_value();
}

std::optional<QString> AIConversationSession::failure() const
{
    // An error left from an earlier run stays hidden while a new one works. Afterwards the
    // session's own error wins over the one on the latest answer.
    if (_isGenerating)
        return std::nullopt;
    return _error ? _error : latestAssistantError();
}

QString AIConversationSession::latestUserMessage() const
{
    const int i = _lastIndex(true);
    return i < 0 ? _promptText : _messages[i].content;
}

QList<ChatMessage> AIConversationSession::historyBeforeLatestUser() const
{
    QList<ChatMessage> out;
    // With the turns Q1, A1, Q2, A2 the last user index is 2, so the history is Q1, A1. Without a
    // user turn it is -1 and the history is empty.
    const int last = _lastIndex(true);
    for (int i = 0; i < last; ++i)
        if (!_messages[i].content.trimmed().isEmpty())
            out << ChatMessage{_messages[i].isUser, _messages[i].content};
    return out;
}

QString AIConversationSession::typedInput(int index) const
{
    if (index < 0 || index >= _messages.size())
        return {};
    const QString t = _messages[index].content.trimmed();
    const bool ownQuestion = _promptTemplateName == QLatin1String("General Chat")
                             || _promptTemplateName == QLatin1String("Custom Select Prompt");
    // The first turn of a template session holds the built prompt rather than the user's words, so
    // it counts as nothing typed unless it carries the marker.
    if (index == 0 && !ownQuestion && !t.contains(kInstructionMarker))
        return {};
    if (const std::optional<SelectedContextMessage> quoted = SelectedContextMessage::parse(t))
        return quoted->question;
    // Cuts at the first marker, so a marker repeated inside the question stays part of it.
    const int marker = t.indexOf(kInstructionMarker);
    if (marker >= 0)
        return t.mid(marker + kInstructionMarker.size()).trimmed();
    return t;
}

QString AIConversationSession::questionTitle() const
{
    const QString typed = typedInput(0);
    if (!typed.isEmpty())
        return typed;
    if (!_promptTemplateName.isEmpty())
        return _promptTemplateName;
    return _selectedText;
}

QString AIConversationSession::response() const
{
    // One typed user turn is enough to show the whole dialogue; a session run purely from a
    // template shows just its latest answer.
    bool typed = _isMultiTurnChat;
    for (int i = 0; i < _messages.size() && !typed; ++i)
        typed = _messages[i].isUser && !typedInput(i).isEmpty();
    return typed ? conversationMarkdown() : latestAssistantText();
}

void AIConversationSession::setResponse(const QString &value)
{
    // This local hides the signal of the same name, hence this->changed() below.
    const bool changed = _response != value;
    _response = value;
    if (!_messages.isEmpty()) {
        const int i = _lastIndex(false);
        if (i >= 0 && _messages[i].content != value) {
            _messages[i].content = value;
            emit this->changed();
        }
        return;
    }
    if (changed)
        emit this->changed();
}

QString AIConversationSession::conversationMarkdown() const
{
    QStringList parts;
    for (int i = 0; i < _messages.size(); ++i) {
        const QString content = _messages[i].content.trimmed();
        if (content.isEmpty())
            continue;
        if (_messages[i].isUser) {
            // A template prompt gives an empty input here and is left out, so the text then starts
            // with the answer.
            const QString input = typedInput(i);
            if (!input.isEmpty())
                parts << QStringLiteral("User:\n") + input;
        } else {
            parts << QStringLiteral("AI:\n") + content;
        }
    }
    return parts.join(QStringLiteral("\n\n---\n\n"));
}

bool AIConversationSession::hasConversationContent() const
{
    return !response().trimmed().isEmpty() || !latestAssistantText().trimmed().isEmpty();
}

void AIConversationSession::setMessages(QList<ChatMessage> messages)
{
    if (_messages == messages)
        return;
    _messages = std::move(messages);
    emit changed();
}

void AIConversationSession::addUserMessage(const QString &text)
{
    _messages.append(ChatMessage{true, text});
    emit changed();
}

void AIConversationSession::startAssistantMessage()
{
    _messages.append(ChatMessage{false, QString()});
    emit changed();
}

void AIConversationSession::appendAssistantChunk(const QString &chunk)
{
    if (chunk.isEmpty())
        return;
    const int i = _lastIndex(false);
    (i < 0 ? _response : _messages[i].content) += chunk;
    emit changed();
}

void AIConversationSession::appendAssistantText(const QString &text)
{
    const int i = _lastIndex(false);
    QString &content = i < 0 ? _response : _messages[i].content;
    if (content.isEmpty()) {
        content = text;
    } else {
        // Trailing space goes first, so "Answer \n" plus "Note" becomes "Answer", one blank line,
        // "Note".
        while (!content.isEmpty() && content.back().isSpace())
            content.chop(1);
        content += QStringLiteral("\n\n") + text;
    }
    emit changed();
}

void AIConversationSession::replaceLatestAssistantText(const QString &text)
{
    const int i = _lastIndex(false);
    QString &content = i < 0 ? _response : _messages[i].content;
    if (content == text)
        return;
    content = text;
    emit changed();
}

void AIConversationSession::setLatestAssistantError(const std::optional<QString> &error)
{
    const int i = _lastIndex(false);
    if (i < 0 || _messages[i].error == error)
        return;
    _messages[i].error = error;
    emit changed();
}

void AIConversationSession::clearLatestAssistantMessage()
{
    const int i = _lastIndex(false);
    QString &content = i < 0 ? _response : _messages[i].content;
    // Has to be worked out before the text and error are cleared.
    const bool changed = !content.isEmpty() || (i >= 0 && _messages[i].error);
    content.clear();
    if (i >= 0)
        _messages[i].error.reset();
    if (changed)
        emit this->changed();
}

void AIConversationSession::holdEarlierAnswer()
{
    // A second hold must not run on: the error has already been moved off the turn, and the held
    // copy would be overwritten with nothing.
    if (_holdsEarlierAnswer)
        return;
    _holdsEarlierAnswer = true;
    _heldAnswerError = latestAssistantError();
    setLatestAssistantError(std::nullopt);
}

void AIConversationSession::releaseEarlierAnswer()
{
    _holdsEarlierAnswer = false;
    _heldAnswerError.reset();
}

void AIConversationSession::restoreEarlierAnswer()
{
    if (!_holdsEarlierAnswer)
        return;
    // Copied first because releaseEarlierAnswer() resets the held error.
    const std::optional<QString> error = _heldAnswerError;
    releaseEarlierAnswer();
    setLatestAssistantError(error);
}

void AIConversationSession::updateMessageContent(int index, const QString &content)
{
    if (index < 0 || index >= _messages.size() || _messages[index].content == content)
        return;
    _messages[index].content = content;
    emit changed();
}
