/*
 * Answers the fixed questions about each AI provider (stored name, shown name, whether it is
 * local, built-in models) and builds, copies and serialises one provider's settings. The stored
 * name links the pieces: preference names, JSON and picker keys are formed with name(), and
 * fromName() turns such a name back into a provider by searching all().
 */
#include "services/ai_config.h"

#include "core/network/ai_endpoints.h"

namespace AIProviders {

// Built on the first call and kept for the whole run, so the reference stays valid. A provider
// left out here is unknown to fromName() and skipped by loops over the list.
const QList<AIProvider> &all()
{
    static const QList<AIProvider> providers{AIProvider::openai, AIProvider::googleAI, AIProvider::lmStudio,
                                             AIProvider::ollama, AIProvider::quorvelAI};
    return providers;
}

// These strings become part of stored preference names, so changing one cuts a provider off from
// what was saved under it.
QString name(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openai:
        return QStringLiteral("openai");
    case AIProvider::googleAI:
        return QStringLiteral("googleAI");
    case AIProvider::lmStudio:
        return QStringLiteral("lmStudio");
    case AIProvider::ollama:
        return QStringLiteral("ollama");
    case AIProvider::quorvelAI:
        return QStringLiteral("quorvelAI");
    }
    return {};
}

QString displayName(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openai:
        return QStringLiteral("OpenAI(Beta)");
    case AIProvider::googleAI:
        return QStringLiteral("Google AI");
    case AIProvider::lmStudio:
        return QStringLiteral("LM Studio");
    case AIProvider::ollama:
        return QStringLiteral("Ollama(Beta)");
    case AIProvider::quorvelAI:
        return QStringLiteral("Default(Free)");
    }
    return {};
}

// The comparison is exact and case-sensitive: "openai" is found, "OpenAI" gives none.
std::optional<AIProvider> fromName(const QString &text)
{
    for (AIProvider provider : all()) {
        if (name(provider) == text)
            return provider;
    }
    return std::nullopt;
}

bool isLocal(AIProvider provider)
{
    return provider == AIProvider::lmStudio || provider == AIProvider::ollama;
}

QStringList builtInModels(AIProvider provider)
{
    switch (provider) {
    case AIProvider::openai:
        return {QStringLiteral("gpt-4o"), QStringLiteral("gpt-4o-mini"), QStringLiteral("gpt-4"),
                QStringLiteral("gpt-3.5-turbo")};
    case AIProvider::quorvelAI:
        return {QStringLiteral("gemini-3.1-flash-lite")};
    default:
        return {};
    }
}

} // namespace AIProviders

// Only quorvelAI starts out configured and with a model. The local servers start with an empty
// address, since the user supplies it.
AIConfig AIConfig::defaults(AIProvider provider, const AiEndpoints &endpoints)
{
    AIConfig config;
    config.provider = provider;
    switch (provider) {
    case AIProvider::openai:
        config.baseUrl = endpoints.openAiApiBase;
        break;
    case AIProvider::googleAI:
        config.baseUrl = endpoints.googleApiBase;
        break;
    case AIProvider::quorvelAI:
        config.modelName = QStringLiteral("gemini-3.1-flash-lite");
        config.isConfigured = true;
        break;
    default:
        break;
    }
    return config;
}

// A set but empty value is a change: an empty modelName clears the model, while an unset one keeps
// it.
AIConfig AIConfig::copyWith(const AIConfigChanges &changes) const
{
    AIConfig copy = *this;
    if (changes.provider)
        copy.provider = *changes.provider;
    if (changes.baseUrl)
        copy.baseUrl = *changes.baseUrl;
    if (changes.apiKey)
        copy.apiKey = *changes.apiKey;
    if (changes.modelName)
        copy.modelName = *changes.modelName;
    if (changes.isConfigured)
        copy.isConfigured = *changes.isConfigured;
    if (changes.maxResponseLength)
        copy.maxResponseLength = *changes.maxResponseLength;
    return copy;
}

// The result holds the API key in the clear, so where it goes matters. The ordered type keeps the
// fields in the sequence written here.
nlohmann::ordered_json AIConfig::toJson() const
{
    nlohmann::ordered_json json;
    json["provider"] = AIProviders::name(provider).toStdString();
    json["baseUrl"] = baseUrl.toStdString();
    json["apiKey"] = apiKey.toStdString();
    json["modelName"] = modelName.toStdString();
    json["temperature"] = temperature;
    json["maxTokens"] = maxTokens;
    json["isConfigured"] = isConfigured;
    json["maxResponseLength"] = maxResponseLength;
    return json;
}

// The provider is part of the key, so the same model name offered by two providers makes two
// distinct entries.
QString AIModelOption::key() const
{
    return AIProviders::name(provider) + QStringLiteral("::") + modelName;
}
