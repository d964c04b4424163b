#pragma once

#include "services/ai_service.h"

#include <QString>

// Answers stored before a failure had a field of its own (ChatMessage::error)
// carry it inside their text. On reading, the failure moves out of the text
// into that field where the text holds one of the program's own failure
// texts exactly, in the place the program put it; any other text stays as
// it is, so a model's answer that merely starts with "Error:" or mentions a
// code stays an answer.
//
// The texts are kept as the program wrote them then; a later change of its
// wording leaves them here, since stored rows keep the old words.
class AiStoredFailure
{
public:
    // A reader session's answer: the user's text for the failure
    // (AIService::userMessageForError, or the conversation's own texts for
    // a missing service and an empty stream) as the whole answer, or after
    // the text that arrived and a blank line.
    static ChatMessage fromReaderAnswer(const ChatMessage &answer);
    // A library chat answer: "Error: " and the request's own error text as
    // the whole answer. The error becomes the user's text for it, the
    // provider unknown.
    static ChatMessage fromLibraryAnswer(const ChatMessage &answer);

    // Whether the text is wholly one of the user's texts for a failure.
    static bool isUserFailureText(const QString &text);
    // Whether the text is wholly one of the request's own error texts.
    static bool isRequestErrorText(const QString &text);
};
