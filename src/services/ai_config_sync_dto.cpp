/*
 * Converts one provider's settings between AIConfig and the JSON entry of the settings cloud copy.
 * Sending goes through fromConfig and then toJson; receiving goes through toConfig, straight from
 * JSON to an AIConfig. Receiving checks the JSON type of each field, and a missing or mistyped one
 * falls back to a default, so a partial entry still gives a complete configuration.
 */
#include "services/ai_config_sync_dto.h"

#include "core/network/ai_endpoints.h"

namespace {

// A value of another JSON type, such as a number or null, counts as missing, so get() is reached
// for strings only.
QString dtoStringOr(const nlohmann::json &json, const char *key, const QString &fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

AIConfigSyncDto AIConfigSyncDto::fromConfig(const AIConfig &config)
{
    AIConfigSyncDto dto;
    dto.provider = AIProviders::name(config.provider);
    dto.baseUrl = config.baseUrl;
    dto.apiKey = config.apiKey;
    dto.modelName = config.modelName;
    dto.temperature = config.temperature;
    dto.maxTokens = config.maxTokens;
    dto.isConfigured = config.isConfigured;
    return dto;
}

nlohmann::ordered_json AIConfigSyncDto::toJson() const
{
    nlohmann::ordered_json json;
    json["provider"] = provider.toStdString();
    json["baseUrl"] = baseUrl.toStdString();
    json["apiKey"] = apiKey.toStdString();
    json["modelName"] = modelName.toStdString();
    json["temperature"] = temperature;
    json["maxTokens"] = maxTokens;
    json["isConfigured"] = isConfigured;
    return json;
}

AIConfig AIConfigSyncDto::toConfig(const nlohmann::json &json, const AiEndpoints &endpoints)
{
    // Needs a name of its own: the reference below may be bound to it until the end of the method.
    const nlohmann::json empty = nlohmann::json::object();
    const nlohmann::json &object = json.is_object() ? json : empty;
    const AIProvider provider =
        AIProviders::fromName(dtoStringOr(object, "provider", QString())).value_or(AIProvider::quorvelAI);
    AIConfig config = AIConfig::defaults(provider, endpoints);
    config.baseUrl = dtoStringOr(object, "baseUrl", config.baseUrl);
    config.apiKey = dtoStringOr(object, "apiKey", QString());
    config.modelName = dtoStringOr(object, "modelName", QString());
    config.temperature = AIConfig::defaultTemperature;
    if (const auto it = object.find("temperature"); it != object.end() && it->is_number())
        config.temperature = it->get<double>();
    config.maxTokens = AIConfig::defaultMaxTokens;
    // Read as a double first, so 4096.0 is accepted and 4096.7 becomes 4096.
    if (const auto it = object.find("maxTokens"); it != object.end() && it->is_number())
        config.maxTokens = static_cast<int>(it->get<double>());
    config.isConfigured = false;
    if (const auto it = object.find("isConfigured"); it != object.end() && it->is_boolean())
        config.isConfigured = it->get<bool>();
    // toJson writes no such key, so its entries come back with the default here.
    config.maxResponseLength = AIConfig::defaultMaxResponseLength;
    if (const auto it = object.find("maxResponseLength"); it != object.end() && it->is_number())
        config.maxResponseLength = static_cast<int>(it->get<double>());
    return config;
}
