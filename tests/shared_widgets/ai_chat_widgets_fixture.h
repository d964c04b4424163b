#pragma once

#include "platform/preferences_store.h"
#include "services/ai_config_settings_link.h"
#include "services/general_settings_manager.h"
#include "support/temp_documents.h"

#include <qcoro/qcorotask.h>

// The general settings of a guest, on a preferences file in a temporary
// folder, for the chat widgets' switches.
class ChatWidgetsSettingsLink : public AIConfigSettingsLink
{
public:
    QString activeSettingsUserId() const override { return QStringLiteral("guest"); }
    QCoro::Task<> triggerSettingsSync() override { co_return; }
};

struct ChatWidgetsSettings
{
    TempDocuments docs;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    ChatWidgetsSettingsLink link;
    GeneralSettingsManager settings{store, link};
};
