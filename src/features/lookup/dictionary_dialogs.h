#pragma once

#include "language/dictionary/dictionary_types.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class DictionaryManager;

// What a dictionary look-up asks before it runs.
class DictionaryDialogs
{
public:
    DictionaryDialogs() = delete;

    // The language's dictionary for the look-up, already opened: the
    // preferred one when installed, else the one the user installs in the
    // options dialog; none when the language has no dictionary, the context
    // is gone or the user installed none.
    static QCoro::Task<std::optional<AppDictionary>> ensureDictionaryPreferenceAndReady(QPointer<QWidget> context,
                                                                                        DictionaryManager &manager,
                                                                                        DetectedLanguage language);
};
