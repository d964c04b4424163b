#include "language/dictionary/dictionary_progress_notifier.h"

void DictionaryProgressNotifier::setValue(const std::optional<DownloadProgressInfo> &value)
{
    if (value == _value)
        return;
    _value = value;
    emit changed();
}
