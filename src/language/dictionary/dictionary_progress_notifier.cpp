/*
 * Keeps the current download progress and signals its changes, end and failure.
 */
#include "language/dictionary/dictionary_progress_notifier.h"

void DictionaryProgressNotifier::setValue(const std::optional<DownloadProgressInfo> &value)
{
    if (value == _value)
        return;
    // Taken before _value is overwritten; clearing an already empty value returns above.
    const bool ending = _value && !value;
    _value = value;
    emit changed();
    if (ending)
        emit ended();
}

void DictionaryProgressNotifier::reportFailure(const QString &error, const std::optional<WriteFailure> &writeFailure)
{
    emit failed(error, writeFailure);
}
