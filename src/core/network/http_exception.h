#pragma once

#include <QString>

#include <stdexcept>

// A request that failed below HTTP: the connection could not be made or was
// lost, the transfer timed out, or the client was closed. An answer with an
// error status is not an HttpException; callers read its status.
class HttpException : public std::runtime_error
{
public:
    enum class Kind { network, timeout, closed };

    HttpException(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString())
        , _kind(kind)
    {
    }

    Kind kind() const { return _kind; }

private:
    Kind _kind;
};
