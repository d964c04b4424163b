#include "services/ai_conversation_session.h"

AIConversationSession::AIConversationSession(QString id, QString chapterPath, std::optional<SelectionPosition> start,
                                             std::optional<SelectionPosition> end, QObject *parent)
    : QObject(parent), _id(std::move(id)), _chapterPath(std::move(chapterPath)), _start(std::move(start)),
      _end(std::move(end))
{
}

void AIConversationSession::setGenerating(bool generating)
{
    if (_isGenerating == generating)
        return;
    _isGenerating = generating;
    emit changed();
}

void AIConversationSession::setError(const std::optional<QString> &error)
{
    if (_error == error)
        return;
    _error = error;
    emit changed();
}

void AIConversationSession::setExpanded(bool expanded)
{
    if (_isExpanded == expanded)
        return;
    _isExpanded = expanded;
    emit changed();
}
