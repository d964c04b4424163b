/*
 * Gathers into one plain struct what the chat panel needs from its window, so the panel can work
 * without knowing the window itself. Pointers are borrowed, and the two callbacks hold guarded
 * pointers because they may run later.
 */
#include "features/book_library/presentation/widgets/ai_chat_panel_services.h"

#include "features/ai_context/embedding_provider_loader.h"
#include "features/auth/auth_service.h"
#include "features/settings/settings_dependencies.h"
#include "features/settings/settings_screen.h"
#include "services/window_services.h"

#include <QPointer>

AIChatPanelServices AIChatPanelServices::of(WindowServices &window)
{
    AIChatPanelServices services;
    services.sessions = window.aiChatService();
    services.ai = window.aiService();
    services.general = &window.generalSettingsManager();
    services.config = &window.aiConfigManager();
    AuthService *auth = window.authService();
    services.auth = auth;
    // QPointer turns null when the service is destroyed, so a late call answers false instead of
    // touching a dead object.
    QPointer<AuthService> authGuard(auth);
    services.loginPopupPending = [authGuard] { return authGuard && authGuard->showLoginPopup(); };
    services.waitingRoom = window.aiContextWaitingRoom();
    services.database = window.database();
    services.embeddingResolver = window.embeddingProviderResolver();
    services.embeddingProviders = EmbeddingProviderLoader::sourceOf(window.embeddingProviderResolver());
    services.embeddingConfig = &window.embeddingConfigManager();
    services.localModel = &window.localEmbeddingModelManager();
    services.timers = &window.timerSource();
    QPointer<WindowServices> guard(&window);
    // Settings dependencies are read at the moment of the click, not stored here; without the
    // window or the widget, nothing opens.
    services.openAISettings = [guard](QWidget *from) {
        if (!guard || !from)
            return;
        const SettingsDependencies deps = guard->settingsDependencies();
        SettingsScreen::show(from, deps, SettingsScreen::ai);
    };
    return services;
}
