#include "core/utils/uuid_utils.h"

#include <QRegularExpression>
#include <QUuid>

namespace UuidUtils {

QString v4()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

bool isUuid(const QString &text)
{
    // Anchored as a whole: "$" alone would also accept a trailing newline.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return pattern.match(text).hasMatch();
}

} // namespace UuidUtils
