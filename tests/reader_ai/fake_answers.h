#pragma once

// Scripted AI answers for the conversation manager: every request is
// recorded and answered with one chunk (or fails) in a later turn.

#include "services/ai_conversation_manager.h"
#include "services/ai_stream.h"

#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <memory>

// A position in a paragraph, without a character rectangle.
inline SelectionPosition at(const QString &node, int offset)
{
    return SelectionPosition{node, offset, std::nullopt, std::nullopt};
}

struct FakeAnswers
{
    QString answer = QStringLiteral("A fake answer.");
    std::optional<QString> error;
    QStringList prompts;
    QList<QList<ChatMessage>> histories;

    static QCoro::Task<> run(QString answer, std::optional<QString> error, AiSink sink)
    {
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(1);
        co_await turn;
        if (error)
            throw AiException(AiError{AiError::Kind::http, *error});
        if (sink.active && !sink.active())
            co_return;
        sink.chunk(answer);
    }

    AIConversationManager::StreamFactory factory()
    {
        return [this](const QString &message, const QList<ChatMessage> &history, const std::optional<QString> &) {
            prompts << message;
            histories << history;
            const QString text = answer;
            const std::optional<QString> failure = error;
            return std::make_unique<AiStream>(100000, [text, failure](AiSink sink) { return run(text, failure, sink); });
        };
    }
};
