#pragma once

#include <QString>

#include <stdexcept>

// A failure of an AI request. The text is what the Part's callers match on
// (codes such as "not_authenticated" or "out_of_credits" lead it); the kind
// says where it came from, which the text of Qt's transport errors does not.
struct AiError
{
    enum class Kind { config, input, auth, credits, http, network, timeout, protocol };

    Kind kind = Kind::http;
    QString text;

    bool operator==(const AiError &) const = default;
};

// AiError raised by the one-shot calls.
class AiException : public std::runtime_error
{
public:
    explicit AiException(AiError error)
        : std::runtime_error(error.text.toStdString())
        , _error(std::move(error))
    {
    }

    const AiError &error() const { return _error; }

private:
    AiError _error;
};
