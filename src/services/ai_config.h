#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

struct AiEndpoints;

// The AI providers, in the order every list of them uses. The name is what
// the preferences store; the display name appears in error texts and orders
// the model pickers.
enum class AIProvider { openai, googleAI, lmStudio, ollama, quorvelAI };

namespace AIProviders {
const QList<AIProvider> &all();
QString name(AIProvider provider);
QString displayName(AIProvider provider);
// The provider stored under that name, none for an unknown name.
std::optional<AIProvider> fromName(const QString &name);
// Local servers whose address the user chooses (and whose lists refresh).
bool isLocal(AIProvider provider);
// Models always offered for a configured provider, before the fetched ones.
QStringList builtInModels(AIProvider provider);
} // namespace AIProviders

// What copyWith() may change; an unset member keeps the old value.
// Temperature and the token limit are never changed by copying.
struct AIConfigChanges
{
    std::optional<AIProvider> provider = std::nullopt;
    std::optional<QString> baseUrl = std::nullopt;
    std::optional<QString> apiKey = std::nullopt;
    std::optional<QString> modelName = std::nullopt;
    std::optional<bool> isConfigured = std::nullopt;
    std::optional<int> maxResponseLength = std::nullopt;
};

// One provider's settings. apiKey lives in memory and in the keyring only.
struct AIConfig
{
    static constexpr double defaultTemperature = 0.7;
    static constexpr int defaultMaxTokens = 1000;
    static constexpr int defaultMaxResponseLength = 8000;

    AIProvider provider = AIProvider::quorvelAI;
    QString baseUrl;
    QString apiKey;
    QString modelName;
    double temperature = defaultTemperature;
    int maxTokens = defaultMaxTokens;
    bool isConfigured = false;
    int maxResponseLength = defaultMaxResponseLength;

    // The configuration used when nothing is stored for the provider.
    static AIConfig defaults(AIProvider provider, const AiEndpoints &endpoints);

    AIConfig copyWith(const AIConfigChanges &changes) const;
    nlohmann::ordered_json toJson() const;

    bool operator==(const AIConfig &) const = default;
};

// One entry of a model picker: a provider's configuration with one model.
struct AIModelOption
{
    AIProvider provider = AIProvider::quorvelAI;
    QString modelName;
    AIConfig config;

    // "<provider name>::<model>", e.g. "googleAI::gemini-3.1-flash-lite".
    QString key() const;

    bool operator==(const AIModelOption &) const = default;
};

// One model reported by an LM Studio server.
struct LmStudioModelInfo
{
    QString id;
    QString displayName;
    bool isLoaded = false;

    bool operator==(const LmStudioModelInfo &) const = default;
};
