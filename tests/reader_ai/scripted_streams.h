#pragma once

// Answer streams the test drives by hand: each request of the manager gets a
// ScriptedRun through which the test sends chunks and queue reports and ends
// or fails the stream at the moment it chooses.

#include "services/ai_conversation_manager.h"
#include "services/ai_stream.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <memory>
#include <vector>

struct ScriptedRun
{
    QString question;
    QList<ChatMessage> history;
    AiSink sink;
    bool ended = false;
    std::optional<AiError> failure;

    void chunk(const QString &piece) { sink.chunk(piece); }
    void status(int ahead) { sink.status(ahead); }
    // The stream ends (or fails) in a later turn of the event loop.
    void end() { ended = true; }
    void fail(const QString &text)
    {
        failure = AiError{AiError::Kind::http, text};
        ended = true;
    }
    bool active() const { return sink.active && sink.active(); }
};

struct ScriptedStreams
{
    std::vector<std::shared_ptr<ScriptedRun>> runs;

    ScriptedRun &last() { return *runs.back(); }

    // Waits until the test ends the run or the stream is cancelled.
    static QCoro::Task<> drive(std::shared_ptr<ScriptedRun> run, AiSink sink)
    {
        run->sink = sink;
        QTimer tick;
        tick.setSingleShot(true);
        while (!run->ended && sink.active()) {
            tick.start(1);
            co_await tick;
        }
        if (run->failure)
            throw AiException(*run->failure);
    }

    AIConversationManager::StreamFactory factory()
    {
        return [this](const QString &message, const QList<ChatMessage> &history, const std::optional<QString> &) {
            auto run = std::make_shared<ScriptedRun>();
            run->question = message;
            run->history = history;
            runs.push_back(run);
            return std::make_unique<AiStream>(100000, [run](AiSink sink) { return drive(run, sink); });
        };
    }
};
