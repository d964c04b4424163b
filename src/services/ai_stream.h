#pragma once

#include "services/ai_error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class HttpStreamedResponse;

// What a provider path reports through: text pieces, cloud status values,
// the response being read (so that a cancel can abort it), and whether
// anyone still listens (false once cancelled or cut: stop reading).
struct AiSink
{
    std::function<void(const QString &)> chunk;
    std::function<void(int)> status;
    std::function<void(HttpStreamedResponse *)> attach;
    std::function<bool()> active;
};

// One streamed AI answer. Cold: nothing is sent before start(). It emits
// chunk() for every text piece and status() for the cloud AI's queue
// position (0 once the answer starts), then exactly one of failed() and
// finished(). cancel() aborts the HTTP response and silences the stream:
// nothing is emitted afterwards.
//
// Pieces pass through while their running total (UTF-16 units) stays below
// the answer limit; the piece that reaches it is cut there (never inside a
// surrogate pair), the truncation note follows, the request is aborted and
// the stream finishes.
class AiStream : public QObject
{
    Q_OBJECT
public:
    static const QString truncationNote;

    // runner performs the request; it raises AiException on failure. It
    // must return a coroutine whose state does not live in the runner (a
    // capturing coroutine lambda would): the stream may go first.
    using Runner = std::function<QCoro::Task<>(AiSink)>;

    AiStream(int maxResponseLength, Runner runner, QObject *parent = nullptr);
    ~AiStream() override;

    // The sink of this stream (safe to use after the stream is gone).
    AiSink sink();

    void start();
    void cancel();
    bool isRunning() const { return _state == State::running; }

signals:
    void chunk(const QString &piece);
    void status(int value);
    void failed(const AiError &error);
    void finished();

private:
    enum class State { idle, running, done };

    QCoro::Task<> _run();
    void _deliver(const QString &piece);
    void _abortResponse();

    int _maxResponseLength;
    Runner _runner;
    State _state = State::idle;
    qsizetype _total = 0;
    QPointer<HttpStreamedResponse> _response;
};

// The first `length` UTF-16 units of text, one fewer when the cut would
// split a surrogate pair.
QString cutAtCodePoint(const QString &text, qsizetype length);
