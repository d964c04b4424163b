/*
 * Sorts the start arguments into a window role and its data by looking at the first one; anything
 * but the two reader keywords is taken as a file path.
 */
#include "app/start_arguments.h"

StartArguments StartArguments::parse(const QStringList &arguments)
{
    StartArguments result;
    result.raw = arguments;
    if (arguments.isEmpty())
        return result;
    const QString &first = arguments.first();
    if (first == QStringLiteral("multi_window")) {
        result.role = WindowRole::multiWindowReader;
        if (arguments.size() > 1) {
            bool ok = false;
            const qint64 id = arguments.at(1).toLongLong(&ok);
            if (ok)
                result.windowId = id;
        }
        // QStringList::value gives an empty string when the argument is absent, so a short list
        // needs no check.
        result.argumentJson = arguments.value(2);
    } else if (first == QStringLiteral("standalone_reader")) {
        result.role = WindowRole::standaloneReader;
        result.argumentJson = arguments.value(1);
    } else {
        result.initialFilePath = first;
    }
    return result;
}
