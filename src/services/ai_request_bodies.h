#pragma once

#include "services/ai_config.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

struct ChatMessage;

// The request bodies of the AI providers, one builder per path.
namespace AiRequestBodies {

// OpenAI chat completions (OpenAI, Ollama). OpenAI's current models refuse
// "max_tokens" and any temperature but their default: OpenAI gets
// "max_completion_tokens", and no temperature for models of its GPT-5 line.
// A one-shot request with thinking disabled carries the three switches
// local servers and reasoning models understand.
nlohmann::ordered_json openAICompatible(const AIConfig &config, const QList<ChatMessage> &history,
                                        const QString &message, bool stream, bool disableThinking);
// Google generateContent / streamGenerateContent; the cloud AI's body is
// this one without thinkingConfig.
nlohmann::ordered_json google(const AIConfig &config, const QList<ChatMessage> &history, const QString &message,
                              bool disableThinking);
nlohmann::ordered_json cloud(const AIConfig &config, const QList<ChatMessage> &history, const QString &message);
// LM Studio "/api/v1/chat": the history as "User: …" / "Assistant: …" blocks.
nlohmann::ordered_json lmStudio(const AIConfig &config, const QList<ChatMessage> &history, const QString &message,
                                bool stream);
QString lmStudioInput(const QList<ChatMessage> &history, const QString &message);

} // namespace AiRequestBodies
