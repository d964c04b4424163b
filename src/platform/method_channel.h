#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>

struct MethodCall
{
    QString method;
    QVariant arguments;
};

// The answer to a method call: a value, an error (code, message, details) or
// "not implemented" when the other end has no handler or does not know the
// method.
struct MethodResult
{
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::Success;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodResult success(QVariant value = {});
    static MethodResult error(QString code, QString message, QVariant details = {});
    static MethodResult notImplemented();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
    bool operator==(const MethodResult &) const = default;
};

// One end of a named channel between the host program and a window's app
// side. The two ends are linked with link(); invokeMethod() on one end runs
// the handler of the other, always in a later turn of the event loop, as a
// message would arrive. Each end has at most one handler.
class MethodChannel : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<MethodResult>(MethodCall)>;

    explicit MethodChannel(QString name, QObject *parent = nullptr);

    const QString &name() const { return _name; }

    // Replaces the handler; an empty function removes it.
    void setMethodCallHandler(Handler handler);
    bool hasHandler() const { return static_cast<bool>(_handler); }

    static void link(MethodChannel &first, MethodChannel &second);

    QCoro::Task<MethodResult> invokeMethod(QString method, QVariant arguments = {});

private:
    QCoro::Task<MethodResult> _handle(MethodCall call);

    QString _name;
    Handler _handler;
    QPointer<MethodChannel> _peer;
};
