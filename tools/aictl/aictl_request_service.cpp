/*
 * Assembles an AIService from the open context, with the settings managers and token source it
 * depends on. A provider choice is applied to the shared manager first, so the settings objects
 * and the service are built over the configuration already in force. The service receives plain
 * pointers to members declared before it, which therefore outlive it; the context must outlive
 * them all.
 */
#include "aictl/aictl_request_service.h"

#include "aictl/aictl_context.h"
#include "core/config/app_config.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/general_settings_manager.h"
#include "services/think_controller.h"
#include "services/ui_settings_manager.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

namespace {

class TokenFromEnvironment final : public AuthAccess
{
public:
    explicit TokenFromEnvironment(QString token)
        : _token(std::move(token))
    {
    }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> token = _token.isEmpty() ? std::nullopt : std::optional<QString>(_token);
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}

private:
    QString _token;
};

// Takes the configuration by value, so the coroutine frame owns its copy while the update is
// pending.
QCoro::Task<> activateConfig(AIConfigManager *manager, AIConfig config)
{
    co_await manager->updateConfig(config);
}

} // namespace

AictlRequestService::AictlRequestService(AictlContext &context, const std::optional<ProviderChoice> &choice)
{
    AIConfigManager &manager = context.manager();
    if (choice) {
        // Starts from the provider's existing configuration and replaces only what was given: an
        // absent base URL, response limit or environment key leaves the existing value in place.
        // Marking it configured lets a provider be used that the user never set up.
        AIConfig config = waitForTask(manager.configForProvider(choice->provider));
        config.modelName = choice->model;
        config.isConfigured = true;
        if (choice->maxResponseLength)
            config.maxResponseLength = *choice->maxResponseLength;
        if (choice->baseUrl)
            config.baseUrl = *choice->baseUrl;
        if (!context.aiKey().isEmpty())
            config.apiKey = context.aiKey();
        waitForTask(activateConfig(&manager, config));
    }
    _general = std::make_unique<GeneralSettingsManager>(context.preferences(), manager);
    _ui = std::make_unique<UISettingsManager>(context.preferences(), manager);
    _think = std::make_unique<ThinkController>(context.preferences());
    waitForTask(_general->load());
    waitForTask(_ui->load());
    waitForTask(_think->load());
    _headers = std::make_unique<ClientHeaders>();
    _auth = std::make_unique<TokenFromEnvironment>(context.idToken());
    AIService::Dependencies deps;
    deps.config = &manager;
    deps.general = _general.get();
    deps.ui = _ui.get();
    deps.http = context.http();
    deps.clientHeaders = _headers.get();
    deps.auth = _auth.get();
    // An empty base means that --api-base was not given, so the application's default applies.
    deps.apiBaseUrl = context.apiBase().isEmpty() ? AppConfig::defaultApiBaseUrl : context.apiBase();
    _service = std::make_unique<AIService>(deps);
}

AictlRequestService::~AictlRequestService() = default;
