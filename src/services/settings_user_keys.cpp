/*
 * Builds the preference key for a setting and its owner, treating a blank user id as the guest.
 */
#include "services/settings_user_keys.h"

const QString SettingsUserKeys::guest = QStringLiteral("guest");

QString SettingsUserKeys::normalizeUserId(const QString &userId)
{
    const QString trimmed = userId.trimmed();
    return trimmed.isEmpty() ? guest : trimmed;
}

QString SettingsUserKeys::scopedKey(const QString &key, const QString &userId)
{
    return key + QStringLiteral("__owner__") + normalizeUserId(userId);
}
