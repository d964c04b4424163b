#pragma once

#include <QString>

#include <stdexcept>

// What a bridge call fails with. The text is what callers log or show.
class NativeBridgeError : public std::runtime_error
{
public:
    enum class Kind {
        state,   // the bridge is not initialised, or init was called twice
        error,   // the library's error value (outcome 1 of functions 3, 5, 8)
        failure, // a failure inside the library (outcome 3), with its message
        general, // library missing or out of step, malformed reply, unexpected outcome
    };

    NativeBridgeError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString())
        , _kind(kind)
    {
    }

    Kind kind() const { return _kind; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Kind _kind;
};
