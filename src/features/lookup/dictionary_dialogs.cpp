/*
 * Finds a dictionary ready for a look-up, asking the user only when the preferred one is missing
 * or not installed. The dialog's answer alone is not enough: preference and installation are read
 * from the manager again before the dictionary is opened. The manager must outlive the whole wait.
 */
#include "features/lookup/dictionary_dialogs.h"

#include "language/dictionary/dictionary_manager.h"
#include "features/lookup/dictionary_options_dialog.h"

QCoro::Task<std::optional<AppDictionary>>
DictionaryDialogs::ensureDictionaryPreferenceAndReady(QPointer<QWidget> context, DictionaryManager &manager,
                                                      DetectedLanguage language)
{
    DictionaryManager *dictionaries = &manager;
    if (!dictionaries->hasSupportedDictionaries(language))
        co_return std::nullopt;
    const bool hasPreference = co_await dictionaries->hasPreferredDictionary(language);
    if (hasPreference) {
        const std::optional<AppDictionary> preferred = co_await dictionaries->getPreferredDictionary(language);
        if (preferred) {
            const AppDictionary dictionary = *preferred;
            const bool installed = co_await dictionaries->isDictionaryDownloaded(dictionary);
            if (installed) {
                co_await dictionaries->ensureInitialized(dictionary);
                co_return dictionary;
            }
        }
    }
    // The widget may have been destroyed during the waits above, and the dialog needs it as its
    // parent.
    if (!context)
        co_return std::nullopt;
    QCoro::Task<std::optional<bool>> showing = DictionaryOptionsDialog::show(context.data(), manager, language, true);
    const std::optional<bool> result = co_await showing;
    // Both a refusal and a dialog closed without an answer differ from true and end here.
    if (result != true)
        co_return std::nullopt;
    const std::optional<AppDictionary> chosen = co_await dictionaries->getPreferredDictionary(language);
    if (!chosen)
        co_return std::nullopt;
    const AppDictionary dictionary = *chosen;
    const bool installed = co_await dictionaries->isDictionaryDownloaded(dictionary);
    if (!installed)
        co_return std::nullopt;
    co_await dictionaries->ensureInitialized(dictionary);
    co_return dictionary;
}
