/*
 * Latches a cancel request and emits the signal once, however often cancel() is called.
 */
#include "language/dictionary/dictionary_download.h"

void DictionaryDownload::cancel()
{
    if (_cancelled)
        return;
    _cancelled = true;
    emit cancelRequested();
}
