/*
 * Defines the base addresses that a default-constructed AiEndpoints starts from; none ends in a
 * slash.
 */
#include "core/network/ai_endpoints.h"

const QString AiEndpoints::defaultOpenAiApiBase = QStringLiteral("https://api.openai.com/v1");
const QString AiEndpoints::defaultGoogleApiBase = QStringLiteral("https://generativelanguage.googleapis.com/v1beta");
const QString AiEndpoints::defaultModelHubBase = QStringLiteral("https://huggingface.co");
