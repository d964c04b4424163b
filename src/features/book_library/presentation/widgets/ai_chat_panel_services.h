#pragma once

#include "features/ai_context/resolved_embedding_provider.h"

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AIChatService;
class AIConfigManager;
class AIContextWaitingRoom;
class AIService;
class AppDatabase;
class AuthAccess;
class EmbeddingConfigManager;
class EmbeddingProviderResolver;
class GeneralSettingsManager;
class LocalEmbeddingModelManager;
class QWidget;
class TimerSource;
class WindowServices;

// What the library's AI chat panel uses of its window. The sessions, the
// request service and the general settings are required; without the
// others the panel has no waiting room, model picker, download banner or
// sign-in pop-up.
struct AIChatPanelServices
{
    AIChatService *sessions = nullptr;
    AIService *ai = nullptr;
    GeneralSettingsManager *general = nullptr;
    AIConfigManager *config = nullptr;
    // The sign-in pop-up, and whether one is already pending.
    AuthAccess *auth = nullptr;
    std::function<bool()> loginPopupPending;
    AIContextWaitingRoom *waitingRoom = nullptr;
    AppDatabase *database = nullptr;
    EmbeddingProviderResolver *embeddingResolver = nullptr;
    // The provider the waiting room's annotations are embedded with in the
    // background (the resolver's choice); none: no background embedding.
    std::function<QCoro::Task<std::optional<ResolvedEmbeddingProvider>>()> embeddingProviders;
    EmbeddingConfigManager *embeddingConfig = nullptr;
    LocalEmbeddingModelManager *localModel = nullptr;
    // The embedding controller's pause between batches; the event loop's when null.
    TimerSource *timers = nullptr;
    // Opens the settings screen on its AI tab over the window of the widget.
    std::function<void(QWidget *from)> openAISettings;

    static AIChatPanelServices of(WindowServices &window);
};
