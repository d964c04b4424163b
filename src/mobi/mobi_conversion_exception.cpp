#include "mobi/mobi_conversion_exception.h"

MobiConversionException::MobiConversionException(const QString &text)
    : message(text)
    , _what(toString().toUtf8())
{
}

QString MobiConversionException::toString() const
{
    return QStringLiteral("MobiConversionException: ") + message;
}

const char *MobiConversionException::what() const noexcept
{
    return _what.constData();
}
