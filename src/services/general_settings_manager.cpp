/*
 * Keeps a user's settings in step between properties in memory and the preferences store. Keys are
 * scoped by the active user's id, so a change of user is followed by a full reload, as is a write
 * from another window. A setter changes the property, writes the store and hands the result to
 * _written(), which reloads the stored values on failure; a settings sync starts only after a
 * successful write. Beside that, the guest's values can be moved to a user, and static functions
 * choose the brief-answer instruction and form language codes.
 */
#include "services/general_settings_manager.h"

#include "core/utils/log_categories.h"
#include "platform/preferences_store.h"
#include "services/ai_config_settings_link.h"
#include "services/settings_user_keys.h"

#include <QPointer>

#include <array>

namespace {

// These are the unscoped names; _key() adds the user. load() also reads the four switches under
// their bare names as legacy values, so renaming a key orphans what is already stored.
const QString kAutoCloudSync = QStringLiteral("auto_cloud_sync");
const QString kIsAskedAutoCloudSync = QStringLiteral("is_asked_auto_cloud_sync");
const QString kBriefAiResponses = QStringLiteral("brief_ai_responses");
const QString kContextAware = QStringLiteral("context_aware");
const QString kMobiConversionChoice = QStringLiteral("mobi_conversion_choice");
const QString kAuxLanguage = QStringLiteral("aux_language");

struct BriefInstruction
{
    const char16_t *code;
    const char16_t *text;
};

// Codes use underscores, as the lookup does after replacing hyphens. The texts also serve to
// recognise a prompt that already carries an instruction, so a changed text is no longer found in
// prompts that hold the old one.
const std::array<BriefInstruction, 5> kBriefInstructions{{
    {u"en", u"Respond briefly without bullshit."},
    {u"ja", u"無駄話なしで簡潔に回答してください。"},
    {u"zh", u"简洁回答，不要废话。"},
    {u"zh_Hans", u"简洁回答，不要废话。"},
    {u"zh_Hant", u"簡潔回答，不要廢話。"},
}};

QString instructionFor(QStringView code)
{
    for (const BriefInstruction &entry : kBriefInstructions) {
        if (code == QStringView(entry.code))
            return QString::fromUtf16(entry.text);
    }
    return {};
}

enum class PrefType { boolean, string, real, stringList };

struct TransferKey
{
    QString key;
    PrefType type;
};

// The guest's preferences a signing-in user takes over, in transfer order.
const QList<TransferKey> &transferKeys()
{
    static const QList<TransferKey> keys{
        {kAutoCloudSync, PrefType::boolean},
        {kIsAskedAutoCloudSync, PrefType::boolean},
        {kBriefAiResponses, PrefType::boolean},
        {kContextAware, PrefType::boolean},
        {kMobiConversionChoice, PrefType::string},
        {kAuxLanguage, PrefType::string},
        {QStringLiteral("ui_language"), PrefType::string},
        {QStringLiteral("show_floating_toolbar"), PrefType::boolean},
        {QStringLiteral("show_left_panel"), PrefType::boolean},
        {QStringLiteral("show_right_panel"), PrefType::boolean},
        {QStringLiteral("left_panel_width"), PrefType::real},
        {QStringLiteral("right_panel_width"), PrefType::real},
        {QStringLiteral("reader_ai_prompt_templates"), PrefType::stringList},
    };
    return keys;
}

// Copies one key; false (with the reason) when the stored value has another
// type or the copy could not be written.
bool copyValue(PreferencesStore &store, const QString &from, const QString &to, PrefType type,
               QString *error)
{
    auto mismatch = [&](const char *typeName) {
        *error = QStringLiteral("value of \"%1\" is not a %2").arg(from, QLatin1String(typeName));
        return false;
    };
    auto written = [&](bool stored) {
        if (!stored)
            *error = store.lastWriteFailure().value_or(WriteFailure{}).detail;
        return stored;
    };
    switch (type) {
    case PrefType::boolean:
        // The caller has checked that the key exists, so no value here means a value of another
        // type, not a missing one.
        if (const auto value = store.getBool(from))
            return written(store.setBool(to, *value));
        return mismatch("bool");
    case PrefType::string:
        if (const auto value = store.getString(from))
            return written(store.setString(to, *value));
        return mismatch("string");
    case PrefType::real:
        if (const auto value = store.getDouble(from))
            return written(store.setDouble(to, *value));
        return mismatch("double");
    case PrefType::stringList:
        if (const auto value = store.getStringList(from))
            return written(store.setStringList(to, *value));
        return mismatch("list of strings");
    }
    return false;
}

} // namespace

GeneralSettingsManager::GeneralSettingsManager(PreferencesStore &store, AIConfigSettingsLink &aiConfig,
                                               QObject *parent)
    : QObject(parent)
    , _store(store)
    , _aiConfig(aiConfig)
{
    // Another window of the process wrote the store: take its values.
    connect(&_store, &PreferencesStore::changedElsewhere, this, [this] { load(); });
}

QString GeneralSettingsManager::_key(const QString &key) const
{
    return SettingsUserKeys::scopedKey(key, _activeSettingsUserId);
}

// Emits only on a real change, so load() can run through it and stay silent for a value that is
// the same. The field is set before the signal, so a listener that reads the property gets the new
// value.
void GeneralSettingsManager::_setBriefAiResponses(bool value)
{
    if (_briefAiResponses == value)
        return;
    _briefAiResponses = value;
    emit briefAiResponsesChanged(value);
}

void GeneralSettingsManager::_setContextAware(bool value)
{
    if (_contextAware == value)
        return;
    _contextAware = value;
    emit contextAwareChanged(value);
}

void GeneralSettingsManager::_setAuxLanguage(const QString &value)
{
    if (_auxLanguage == value)
        return;
    _auxLanguage = value;
    emit auxLanguageChanged(value);
}

// Has no suspension point, and a QCoro task starts running when called, so the values are in place
// on return even when the task is dropped, as the constructor's slot does.
QCoro::Task<> GeneralSettingsManager::load()
{
    // Legacy (unscoped) values count only for a guest who has no scoped
    // value yet: once any exists, the guest has been migrated.
    bool legacyAllowed = _activeSettingsUserId == SettingsUserKeys::guest;
    // A single scoped value switches the fallback off for the whole load: a guest with a scoped
    // context_aware and an unscoped brief_ai_responses of true reads false for the latter.
    for (const QString &key : {kAutoCloudSync, kIsAskedAutoCloudSync, kBriefAiResponses, kContextAware,
                               kAuxLanguage}) {
        if (legacyAllowed && _store.contains(_key(key)))
            legacyAllowed = false;
    }

    auto readBool = [&](const QString &key, bool fallback) {
        if (const auto scoped = _store.getBool(_key(key)))
            return *scoped;
        if (legacyAllowed) {
            if (const auto legacy = _store.getBool(key))
                return *legacy;
        }
        return fallback;
    };

    _autoCloudSync = readBool(kAutoCloudSync, false);
    _isAskedAutoCloudSync = readBool(kIsAskedAutoCloudSync, false);
    _setBriefAiResponses(readBool(kBriefAiResponses, false));
    _setContextAware(readBool(kContextAware, true));
    // This choice and _auxLanguage are read from the scoped key only; the legacy fallback covers
    // just the four switches.
    _mobiConversionChoice = mobiConversionChoiceFromName(_store.getString(_key(kMobiConversionChoice)));
    _setAuxLanguage(_store.getString(_key(kAuxLanguage)).value_or(QStringLiteral("system")));
    co_return;
}

QCoro::Task<> GeneralSettingsManager::setActiveSettingsUserId(const QString &userId)
{
    // Must precede load(), which builds its keys from this id.
    _activeSettingsUserId = SettingsUserKeys::normalizeUserId(userId);
    co_await load();
}

std::optional<WriteFailure> GeneralSettingsManager::_written(bool stored)
{
    if (stored)
        return std::nullopt;
    const std::optional<WriteFailure> failure = _store.lastWriteFailure();
    // load() reads synchronously: the values are back when this returns.
    auto reloaded = load();
    // A failure without details still answers a blank WriteFailure, since nullopt would tell the
    // setter's caller that the value was saved.
    return failure.value_or(WriteFailure{});
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setAutoCloudSync(bool value, bool triggerSync)
{
    _autoCloudSync = value;
    // The key is built and written before the first co_await, so a change of user during the sync
    // cannot divert the value.
    const std::optional<WriteFailure> failure = _written(_store.setBool(_key(kAutoCloudSync), value));
    if (!failure && triggerSync)
        co_await _aiConfig.triggerSettingsSync();
    co_return failure;
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setIsAskedAutoCloudSync(bool value)
{
    _isAskedAutoCloudSync = value;
    co_return _written(_store.setBool(_key(kIsAskedAutoCloudSync), value));
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setBriefAiResponses(bool value, bool triggerSync)
{
    _setBriefAiResponses(value);
    const std::optional<WriteFailure> failure = _written(_store.setBool(_key(kBriefAiResponses), value));
    if (!failure && triggerSync)
        co_await _aiConfig.triggerSettingsSync();
    co_return failure;
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setContextAware(bool value)
{
    _setContextAware(value);
    const std::optional<WriteFailure> failure = _written(_store.setBool(_key(kContextAware), value));
    // There is no triggerSync switch here: a saved value starts a sync even when it equals the old
    // one.
    if (!failure)
        co_await _aiConfig.triggerSettingsSync();
    co_return failure;
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setMobiConversionChoice(MobiConversionChoice choice)
{
    _mobiConversionChoice = choice;
    // The stored text is the choice's name, which load() turns back with
    // mobiConversionChoiceFromName, so the two functions must agree.
    co_return _written(_store.setString(_key(kMobiConversionChoice), mobiConversionChoiceName(choice)));
}

QCoro::Task<std::optional<WriteFailure>> GeneralSettingsManager::setAuxLanguage(const QString &languageCode,
                                                                               bool triggerSync)
{
    _setAuxLanguage(languageCode);
    const std::optional<WriteFailure> failure = _written(_store.setString(_key(kAuxLanguage), languageCode));
    if (!failure && triggerSync)
        co_await _aiConfig.triggerSettingsSync();
    co_return failure;
}

// Writes the store alone and leaves this object's properties to the next load(). A second run
// after an error does not copy the moved keys again, because they no longer exist under the guest.
QCoro::Task<> GeneralSettingsManager::transferGuestSettingsToUser(const QString &userId)
{
    const QString user = SettingsUserKeys::normalizeUserId(userId);
    // For the guest both keys would be the same, and the remove after the copy would delete the
    // value itself.
    if (user == SettingsUserKeys::guest)
        co_return;
    for (const TransferKey &entry : transferKeys()) {
        const QString guestKey = SettingsUserKeys::scopedKey(entry.key, SettingsUserKeys::guest);
        if (_store.contains(guestKey)) {
            QString error;
            if (!copyValue(_store, guestKey, SettingsUserKeys::scopedKey(entry.key, user), entry.type,
                           &error)) {
                qCWarning(lcConfig).noquote() << "Failed to transfer guest settings to user:" << error;
                co_return;
            }
        }
        if (!_store.remove(guestKey)) {
            qCWarning(lcConfig).noquote() << "Failed to transfer guest settings to user: the guest's values stay";
            co_return;
        }
    }
}

// Tries the whole code, then the language prefix, then English. "zh-Hant" becomes "zh_Hant" and
// matches at once, "ja-JP" becomes "ja_JP" and falls to "ja", and "fr" or no code ends at English.
QString GeneralSettingsManager::briefAiInstructionForLanguage(const std::optional<QString> &languageCode)
{
    QString code = languageCode.value_or(QString());
    code.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString exact = instructionFor(code);
    if (!exact.isEmpty())
        return exact;
    if (code.startsWith(u"zh"))
        return instructionFor(u"zh");
    if (code.startsWith(u"ja"))
        return instructionFor(u"ja");
    return instructionFor(u"en");
}

QString GeneralSettingsManager::appendBriefAiInstruction(const QString &prompt,
                                                         const std::optional<QString> &languageCode)
{
    const QString instruction = briefAiInstructionForLanguage(languageCode);
    qsizetype end = prompt.size();
    // Cuts white space at the end only; QString::trimmed would also take the prompt's leading
    // indentation.
    while (end > 0 && prompt.at(end - 1).isSpace())
        --end;
    const QString trimmed = prompt.left(end);
    // A blank prompt gets the bare instruction, without a separator above it.
    if (trimmed.isEmpty())
        return instruction;
    // Checks the texts of all languages, so after a change of language a prompt is not given a
    // second instruction in the new one.
    for (const BriefInstruction &entry : kBriefInstructions) {
        if (trimmed.contains(QStringView(entry.text)))
            return trimmed;
    }
    return trimmed + QStringLiteral("\n\n---\n\n") + instruction;
}

QString GeneralSettingsManager::systemLanguageCode()
{
    return languageCodeForLocale(QLocale::system());
}

QString GeneralSettingsManager::languageCodeForLocale(const QLocale &locale)
{
    const QString language = QLocale::languageToCode(locale.language());
    // QLocale always fills in a script. Name it only where the language is
    // written in more than one script: always for Chinese (simplified or
    // traditional matters to the reader), otherwise when the locale's script
    // is not the one the language is usually written in.
    const QLocale usual(locale.language());
    // For example, en_US is in Latin, the usual script, and gives "en"; Serbian in Latin differs
    // from its usual Cyrillic and gives "sr_Latn"; Chinese for Taiwan gives "zh_Hant".
    const bool scriptMatters = locale.language() == QLocale::Chinese || locale.script() != usual.script();
    if (!scriptMatters || locale.script() == QLocale::AnyScript)
        return language;
    return language + QLatin1Char('_') + QLocale::scriptToCode(locale.script());
}
