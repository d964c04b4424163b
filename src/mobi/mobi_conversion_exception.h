#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Why a MOBI or AZW file cannot be converted. `message` is a fixed English
// sentence that the import shows to the user as it stands.
class MobiConversionException : public std::exception
{
public:
    explicit MobiConversionException(const QString &message);

    QString message;

    // "MobiConversionException: " followed by the message.
    QString toString() const;
    const char *what() const noexcept override;

private:
    QByteArray _what;
};
