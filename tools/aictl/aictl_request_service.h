#pragma once
// quorvel-aictl: the request service as a window builds it, over the run's
// preferences copy, with the signed-in token from the environment.

#include "services/ai_config.h"

#include <QString>

#include <memory>
#include <optional>

class AictlContext;
class AIService;
class ClientHeaders;
class GeneralSettingsManager;
class ThinkController;
class UISettingsManager;
class AuthAccess;

class AictlRequestService
{
public:
    // The provider chosen on the command line, for this run only.
    struct ProviderChoice
    {
        AIProvider provider;
        QString model;
        std::optional<QString> baseUrl;
        std::optional<int> maxResponseLength;
    };

    explicit AictlRequestService(AictlContext &context, const std::optional<ProviderChoice> &choice = std::nullopt);
    ~AictlRequestService();

    AIService &service() const { return *_service; }
    GeneralSettingsManager &general() const { return *_general; }
    ThinkController &think() const { return *_think; }

private:
    std::unique_ptr<GeneralSettingsManager> _general;
    std::unique_ptr<UISettingsManager> _ui;
    std::unique_ptr<ThinkController> _think;
    std::unique_ptr<ClientHeaders> _headers;
    std::unique_ptr<AuthAccess> _auth;
    std::unique_ptr<AIService> _service;
};
