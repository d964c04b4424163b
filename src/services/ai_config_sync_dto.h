#pragma once

#include "services/ai_config.h"

#include <QString>

#include <nlohmann/json.hpp>

struct AiEndpoints;

// One provider's settings as the settings cloud copy carries them. The
// response length limit stays on this device.
struct AIConfigSyncDto
{
    QString provider;
    QString baseUrl;
    QString apiKey;
    QString modelName;
    double temperature = AIConfig::defaultTemperature;
    int maxTokens = AIConfig::defaultMaxTokens;
    bool isConfigured = false;

    static AIConfigSyncDto fromConfig(const AIConfig &config);
    nlohmann::ordered_json toJson() const;
    // A received entry: missing fields take the provider's defaults ("" for
    // the key); an unknown provider is `quorvelAI`. "maxResponseLength" is
    // read when present. Never throws for a JSON object.
    static AIConfig toConfig(const nlohmann::json &json, const AiEndpoints &endpoints);
};
