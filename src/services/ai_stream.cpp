/*
 * Runs one AI request as a stream that can be cancelled and that limits the answer's length.
 * start() launches the runner in a coroutine, which reports back through a sink that delivers only
 * while the state is running. The state only moves forward, and each ending sets it to done before
 * aborting the response or emitting the final signal.
 */
#include "services/ai_stream.h"

#include "core/network/http_streamed_response.h"

#include <qcoro/qcorotask.h>

#include <exception>

const QString AiStream::truncationNote = QStringLiteral("\n\nAI response being truncated due to max response limitation");

QString cutAtCodePoint(const QString &text, qsizetype length)
{
    if (length >= text.size())
        return text;
    if (length <= 0)
        return {};
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

AiSink AiStream::sink()
{
    QPointer<AiStream> self(this);
    AiSink sink;
    sink.active = [self] { return self && self->_state == State::running; };
    sink.chunk = [self](const QString &piece) {
        if (self && self->_state == State::running)
            self->_deliver(piece);
    };
    sink.status = [self](int value) {
        if (self && self->_state == State::running)
            emit self->status(value);
    };
    // A response that arrives after a cancel, or after the stream is gone, is aborted at once
    // instead of being kept.
    sink.attach = [self](HttpStreamedResponse *response) {
        if (self && self->_state == State::running)
            self->_response = response;
        else if (response)
            response->abort();
    };
    return sink;
}

AiStream::AiStream(int maxResponseLength, Runner runner, QObject *parent)
    : QObject(parent)
    , _maxResponseLength(maxResponseLength)
    , _runner(std::move(runner))
{
}

AiStream::~AiStream()
{
    // QPointers to this object still hold during the destructor body, so the state has to be done
    // before the abort to silence the sink.
    _state = State::done;
    _abortResponse();
}

void AiStream::start()
{
    if (_state != State::idle)
        return;
    _state = State::running;
    _run();
}

void AiStream::cancel()
{
    if (_state == State::done)
        return;
    _state = State::done;
    _abortResponse();
}

void AiStream::_abortResponse()
{
    if (_response)
        _response->abort();
    _response = nullptr;
}

void AiStream::_deliver(const QString &piece)
{
    if (piece.isEmpty())
        return;
    // With a limit of 10 and 7 units delivered, 3 remain: a piece of 2 passes whole, while a piece
    // of 3 already takes the cutting path and brings the note.
    const qsizetype remaining = _maxResponseLength - _total;
    if (piece.size() < remaining) {
        _total += piece.size();
        emit chunk(piece);
        return;
    }
    const QString cut = cutAtCodePoint(piece, remaining);
    _total += cut.size();
    if (!cut.isEmpty())
        emit chunk(cut);
    emit chunk(truncationNote);
    _state = State::done;
    _abortResponse();
    emit finished();
}

QCoro::Task<> AiStream::_run()
{
    QPointer<AiStream> self(this);
    std::optional<AiError> failure;
    // The runner starts a coroutine of its own whose arguments are copies:
    // it may outlive this stream.
    const AiSink events = sink();
    // This copy lives in the coroutine's frame, so the callable stays valid if the stream and its
    // _runner are destroyed during the await.
    const Runner runner = _runner;
    try {
        co_await runner(events);
    } catch (const AiException &error) {
        failure = error.error();
    } catch (const std::exception &error) {
        failure = AiError{AiError::Kind::protocol, QString::fromUtf8(error.what())};
    }
    // self is tested first because the members may be gone. A cancelled or cut stream is already
    // done and must not emit a second ending.
    if (!self || _state != State::running)
        co_return;
    _state = State::done;
    _response = nullptr;
    if (failure)
        emit failed(*failure);
    else
        emit finished();
}
