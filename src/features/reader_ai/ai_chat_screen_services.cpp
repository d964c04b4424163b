/*
 * Collects the managers of one window into the struct the chat screens work with, as plain
 * pointers that this code neither owns nor guards.
 */
#include "features/reader_ai/ai_chat_screen_services.h"

#include "features/lookup/selection_lookup_wiring.h"
#include "services/window_services.h"

#include <QPointer>

AIChatScreenServices AIChatScreenServices::of(WindowServices &window)
{
    AIChatScreenServices services;
    services.conversations = &window.aiConversationManager();
    services.config = &window.aiConfigManager();
    services.general = &window.generalSettingsManager();
    services.auth = window.authService();
    services.highlights = &window.highlightManager();
    services.selection = &window.selectionNotifier();
    services.timers = &window.timerSource();
    // The callback can outlive the window, so it holds a guarded pointer and does nothing once
    // that is null.
    QPointer<WindowServices> guard(&window);
    services.openAISettings = [guard](QWidget *from) {
        if (guard)
            SelectionLookupWiring::openAISettings(*guard, from);
    };
    return services;
}
