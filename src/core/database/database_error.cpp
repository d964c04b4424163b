#include "core/database/database_error.h"

DatabaseError::DatabaseError(const QString &message, int extendedCode)
    : std::runtime_error(message.toStdString())
    , _message(message)
    , _extendedCode(extendedCode)
{
}
