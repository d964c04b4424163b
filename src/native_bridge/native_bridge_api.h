#pragma once

#include "native_bridge/native_bridge_wire.h"
#include "native_bridge/native_token.h"

#include <QHash>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>

// The calls of quorvel_native as tasks of the UI thread. Each call encodes
// its arguments, posts them with a reply port of its own and waits; the
// library's callback (on a worker) hands the reply bytes, queued, to this
// object, which resumes the call that owns the port, whatever the order the
// replies come in. A reply that arrives after this object is gone (its
// window closed) is dropped; calls still waiting then fail in a later turn.
class NativeBridgeApi : public QObject
{
    Q_OBJECT
public:
    explicit NativeBridgeApi(NativeBridgeWire wire, QObject *parent = nullptr);
    ~NativeBridgeApi() override;

    QCoro::Task<> initApp();
    QCoro::Task<std::vector<NativeToken>> analyzeJapanese(QString text);
    QCoro::Task<> initDictionaries(QString dictionaryPath);
    QCoro::Task<std::vector<float>> embedTextLocal(QString modelPath, QString text, bool isQuery);
    QCoro::Task<std::vector<std::vector<float>>> embedTextsLocal(QString modelPath, QStringList texts, bool isQuery);

    // Calls posted and not answered yet.
    int pendingCalls() const { return int(_pending.size()); }

private:
    struct Mailbox;
    struct ReplyPort;
    struct ReplyAwaiter;

    QCoro::Task<QByteArray> _call(int32_t functionId, QByteArray request);
    void _deliver(quint64 callId, const QByteArray &reply);
    static void _onReply(int64_t port, const uint8_t *reply, size_t length);

    NativeBridgeWire _wire;
    std::shared_ptr<Mailbox> _mailbox;
    quint64 _nextCallId = 0;
    QHash<quint64, ReplyAwaiter *> _pending;
};
