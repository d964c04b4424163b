#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// What the per-user settings need of the AI configuration manager: whose
// settings it holds (the UI language is stored for that user) and the cloud
// sync of the settings, started after a change the user made.
class AIConfigSettingsLink
{
public:
    virtual ~AIConfigSettingsLink() = default;

    // The normalised id of the AI configuration's settings user ("guest"
    // when signed out).
    virtual QString activeSettingsUserId() const = 0;
    // Stamps the settings' last-change time and starts an automatic cloud
    // sync of the settings when that is enabled.
    virtual QCoro::Task<> triggerSettingsSync() = 0;
};
