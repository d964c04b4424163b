/*
 * Composes a heading and one line per failed column, once for what() and anew at each call of
 * message().
 */
#include "core/database/invalid_data_error.h"

#include <QStringList>

namespace {

QString composeMessage(const QString &table, const std::vector<InvalidDataError::Failure> &failures)
{
    QStringList lines;
    lines << QStringLiteral("Sorry, the values for %1 are invalid:").arg(table);
    for (const auto &failure : failures)
        lines << QStringLiteral("%1: %2").arg(failure.column, failure.reason);
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The base class is initialised before the members, so the message is composed before failures is
// moved away.
InvalidDataError::InvalidDataError(const QString &table, std::vector<Failure> failures)
    : std::runtime_error(composeMessage(table, failures).toStdString())
    , _table(table)
    , _failures(std::move(failures))
{
}

QString InvalidDataError::message() const
{
    return composeMessage(_table, _failures);
}
