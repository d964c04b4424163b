/*
 * Loads, changes and hands over the interface language kept in the preferences store. load() and
 * updateLanguage() work on the key of the currently active settings user and end in _apply(),
 * which holds the language in force and announces a new locale. After a switch of that user,
 * load() has to run again to pick up the other user's choice.
 */
#include "services/ui_settings_manager.h"

#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"
#include "services/ai_config_settings_link.h"
#include "services/settings_user_keys.h"
#include "services/ui_language.h"

namespace {
const QString kUiLanguage = QStringLiteral("ui_language");
}

UISettingsManager::UISettingsManager(PreferencesStore &store, AIConfigSettingsLink &aiConfig, QObject *parent)
    : QObject(parent)
    , _store(store)
    , _aiConfig(aiConfig)
{
    // Another window of the process wrote the store: take its values.
    connect(&_store, &PreferencesStore::changedElsewhere, this, [this] { load(); });
}

void UISettingsManager::_apply(const std::optional<QString> &code)
{
    const UILanguage language = UILanguage::byCode(code);
    _languageCode = language.code;
    // The code is already updated here, so listeners to localeChanged see both values agree.
    // Choosing the same language again emits nothing and spares the window a rebuild.
    if (_locale == language.locale)
        return;
    _locale = language.locale;
    emit localeChanged(_locale);
}

QCoro::Task<> UISettingsManager::load()
{
    const QString user = SettingsUserKeys::normalizeUserId(_aiConfig.activeSettingsUserId());
    const QString scopedKey = SettingsUserKeys::scopedKey(kUiLanguage, user);
    std::optional<QString> code = _store.getString(scopedKey);
    // The bare key counts only when the guest has no scoped entry at all. A scoped entry that
    // cannot be read as a string still blocks it, and the language becomes "system".
    if (!code && user == SettingsUserKeys::guest && !_store.contains(scopedKey))
        code = _store.getString(kUiLanguage);
    _apply(code);
    co_return;
}

QCoro::Task<std::optional<WriteFailure>> UISettingsManager::updateLanguage(const QString &code, bool triggerSync)
{
    // Stored first: a window rebuilds all its texts for a new language, and
    // a choice that cannot be kept must not flash through them and back.
    const QString chosen = UILanguage::byCode(code).code;
    // An empty optional means success to the caller, so a failed write without details still
    // answers with a default WriteFailure.
    if (!_store.setString(SettingsUserKeys::scopedKey(kUiLanguage, _aiConfig.activeSettingsUserId()), chosen))
        co_return _store.lastWriteFailure().value_or(WriteFailure{});
    _apply(chosen);
    if (triggerSync)
        co_await _aiConfig.triggerSettingsSync();
    co_return std::nullopt;
}

QCoro::Task<> UISettingsManager::transferGuestSettingsToUser(const QString &userId)
{
    const QString user = SettingsUserKeys::normalizeUserId(userId);
    // Without this check the guest's value would be written onto itself and then removed below.
    if (user == SettingsUserKeys::guest)
        co_return;
    const QString guestKey = SettingsUserKeys::scopedKey(kUiLanguage, SettingsUserKeys::guest);
    if (_store.contains(guestKey)) {
        const std::optional<QString> value = _store.getString(guestKey);
        if (!value) {
            qCWarning(lcConfig).noquote() << "Failed to transfer guest settings to user:"
                                          << QStringLiteral("value of \"%1\" is not a string").arg(guestKey);
            co_return;
        }
        if (!_store.setString(SettingsUserKeys::scopedKey(kUiLanguage, user), *value)) {
            qCWarning(lcConfig).noquote() << "Failed to transfer guest settings to user: the guest's language stays";
            co_return;
        }
    }
    // Reached only when the copy succeeded or there was nothing to copy, so a failed write never
    // loses the guest's choice. The legacy bare key is neither copied nor removed, and the
    // language in force is not reloaded.
    _store.remove(guestKey);
}
