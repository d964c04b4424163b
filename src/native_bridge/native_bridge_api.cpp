#include "native_bridge/native_bridge_api.h"

#include "native_bridge/native_bridge_error.h"

#include <QCoreApplication>
#include <QPointer>

#include <mutex>
#include <optional>

// Shared by this object and every port it handed out: the callback posts to
// the receiver under the lock, and the destructor clears it under the lock,
// so a reply never reaches a deleted object.
struct NativeBridgeApi::Mailbox
{
    std::mutex mutex;
    NativeBridgeApi *receiver = nullptr;
};

// What the library carries as the reply port: made for one post and freed by
// the one callback that answers it.
struct NativeBridgeApi::ReplyPort
{
    std::shared_ptr<Mailbox> mailbox;
    quint64 callId;
};

// Suspends a call until its reply is delivered (or this object goes away).
struct NativeBridgeApi::ReplyAwaiter
{
    NativeBridgeApi *api;
    quint64 callId;
    std::coroutine_handle<> handle;
    std::optional<QByteArray> reply;
    QString error;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        handle = awaiting;
        api->_pending.insert(callId, this);
    }
    QByteArray await_resume()
    {
        if (!reply)
            throw NativeBridgeError(NativeBridgeError::Kind::general, error);
        return *reply;
    }
};

NativeBridgeApi::NativeBridgeApi(NativeBridgeWire wire, QObject *parent)
    : QObject(parent)
    , _wire(wire)
    , _mailbox(std::make_shared<Mailbox>())
{
    _mailbox->receiver = this;
}

NativeBridgeApi::~NativeBridgeApi()
{
    {
        std::lock_guard lock(_mailbox->mutex);
        _mailbox->receiver = nullptr;
    }
    // Calls still waiting end with an error in a later turn, not inside this
    // destructor, so their callers never run while their window is torn down.
    QCoreApplication *app = QCoreApplication::instance();
    for (ReplyAwaiter *waiting : std::as_const(_pending)) {
        waiting->error = QStringLiteral("Native call abandoned: its window closed");
        if (app) {
            const std::coroutine_handle<> handle = waiting->handle;
            QMetaObject::invokeMethod(app, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }
}

void NativeBridgeApi::_onReply(int64_t port, const uint8_t *reply, size_t length)
{
    std::unique_ptr<ReplyPort> replyPort(reinterpret_cast<ReplyPort *>(static_cast<intptr_t>(port)));
    if (!replyPort)
        return;
    const QByteArray bytes(reinterpret_cast<const char *>(reply), reply ? qsizetype(length) : 0);
    std::lock_guard lock(replyPort->mailbox->mutex);
    NativeBridgeApi *receiver = replyPort->mailbox->receiver;
    if (!receiver)
        return; // the window is gone
    const quint64 callId = replyPort->callId;
    QMetaObject::invokeMethod(
        receiver, [receiver, callId, bytes] { receiver->_deliver(callId, bytes); }, Qt::QueuedConnection);
}

void NativeBridgeApi::_deliver(quint64 callId, const QByteArray &reply)
{
    ReplyAwaiter *waiting = _pending.take(callId);
    if (!waiting)
        return;
    waiting->reply = reply;
    // The resumed call may end with this object deleted: nothing after this.
    waiting->handle.resume();
}

QCoro::Task<QByteArray> NativeBridgeApi::_call(int32_t functionId, QByteArray request)
{
    const quint64 callId = ++_nextCallId;
    auto *port = new ReplyPort{_mailbox, callId};
    if (!_wire.post(functionId, request, &NativeBridgeApi::_onReply,
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(port)))) {
        delete port;
        throw NativeBridgeError(NativeBridgeError::Kind::general,
                                QStringLiteral("quorvel_native refused the call %1")
                                    .arg(NativeBridgeWire::functionName(functionId)));
    }
    const QByteArray reply = co_await ReplyAwaiter{this, callId, {}, std::nullopt, {}};
    co_return reply;
}

QCoro::Task<> NativeBridgeApi::initApp()
{
    const QByteArray request = NativeBridgeWire::encodeInitApp();
    const QByteArray reply = co_await _call(QUORVEL_NATIVE_INIT_APP, request);
    NativeBridgeWire::decodeInitApp(reply);
}

QCoro::Task<std::vector<NativeToken>> NativeBridgeApi::analyzeJapanese(QString text)
{
    const QByteArray request = NativeBridgeWire::encodeAnalyzeJapanese(text);
    const QByteArray reply = co_await _call(QUORVEL_NATIVE_ANALYZE_JAPANESE, request);
    co_return NativeBridgeWire::decodeAnalyzeJapanese(reply);
}

QCoro::Task<> NativeBridgeApi::initDictionaries(QString dictionaryPath)
{
    const QByteArray request = NativeBridgeWire::encodeInitDictionaries(dictionaryPath);
    const QByteArray reply = co_await _call(QUORVEL_NATIVE_INIT_DICTIONARIES, request);
    NativeBridgeWire::decodeInitDictionaries(reply);
}

QCoro::Task<std::vector<float>> NativeBridgeApi::embedTextLocal(QString modelPath, QString text, bool isQuery)
{
    const QByteArray request = NativeBridgeWire::encodeEmbedTextLocal(modelPath, text, isQuery);
    const QByteArray reply = co_await _call(QUORVEL_NATIVE_EMBED_TEXT_LOCAL, request);
    co_return NativeBridgeWire::decodeEmbedTextLocal(reply);
}

QCoro::Task<std::vector<std::vector<float>>> NativeBridgeApi::embedTextsLocal(QString modelPath, QStringList texts,
                                                                              bool isQuery)
{
    const QByteArray request = NativeBridgeWire::encodeEmbedTextsLocal(modelPath, texts, isQuery);
    const QByteArray reply = co_await _call(QUORVEL_NATIVE_EMBED_TEXTS_LOCAL, request);
    co_return NativeBridgeWire::decodeEmbedTextsLocal(reply);
}
