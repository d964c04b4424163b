#pragma once

#include <QString>

// The key scheme of per-user preferences: the setting's key, "__owner__" and
// the settings user id. Older versions stored the same settings under the
// bare key (legacy keys); those are only ever read, and only for the guest.
class SettingsUserKeys
{
public:
    static const QString guest;

    // The trimmed user id; "guest" when that is empty.
    static QString normalizeUserId(const QString &userId);
    // key + "__owner__" + the normalised user id.
    static QString scopedKey(const QString &key, const QString &userId);
};
