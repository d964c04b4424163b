/*
 * Builds the JSON bodies for the AI requests from a config, the earlier turns and the new message.
 * The chat formats turn the history into a list of role and text entries and add the message as
 * the last user entry, while the LM Studio format joins everything into one input string. The
 * builders do no checks of their own and send nothing, so the config and the message must have
 * been checked by the caller.
 */
#include "services/ai_request_bodies.h"

#include "services/ai_config_manager.h"
#include "services/ai_service.h"

namespace {

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The text is wrapped in a list with one typed item, the form of content that could also hold
// several parts.
nlohmann::ordered_json chatMessage(const char *role, const QString &text)
{
    nlohmann::ordered_json item;
    item["type"] = "text";
    item["text"] = utf8(text);
    nlohmann::ordered_json message;
    message["role"] = role;
    message["content"] = nlohmann::ordered_json::array({item});
    return message;
}

nlohmann::ordered_json googleContent(const char *role, const QString &text)
{
    nlohmann::ordered_json part;
    part["text"] = utf8(text);
    nlohmann::ordered_json content;
    content["role"] = role;
    content["parts"] = nlohmann::ordered_json::array({part});
    return content;
}

} // namespace

namespace AiRequestBodies {

nlohmann::ordered_json openAICompatible(const AIConfig &config, const QList<ChatMessage> &history,
                                        const QString &message, bool stream, bool disableThinking)
{
    nlohmann::ordered_json body;
    body["model"] = utf8(config.modelName);
    nlohmann::ordered_json messages = nlohmann::ordered_json::array();
    for (const ChatMessage &turn : history)
        messages.push_back(chatMessage(turn.isUser ? "user" : "assistant", turn.content));
    messages.push_back(chatMessage("user", message));
    body["messages"] = messages;
    // The provider, not the URL, decides on the OpenAI rules, so Ollama gets "max_tokens" and a
    // temperature whatever its model is called.
    const bool openai = config.provider == AIProvider::openai;
    if (!openai || !AIConfigManager::isOpenAIModelSupported(config.modelName))
        body["temperature"] = config.temperature;
    body[openai ? "max_completion_tokens" : "max_tokens"] = config.maxTokens;
    body["stream"] = stream;
    if (!stream && disableThinking) {
        body["reasoning_effort"] = "none";
        body["enable_thinking"] = false;
        // A list of pairs that start with a string becomes an object here: {"enable_thinking":
        // false}.
        body["chat_template_kwargs"] = {{"enable_thinking", false}};
    }
    return body;
}

nlohmann::ordered_json google(const AIConfig &config, const QList<ChatMessage> &history, const QString &message,
                              bool disableThinking)
{
    nlohmann::ordered_json contents = nlohmann::ordered_json::array();
    for (const ChatMessage &turn : history)
        contents.push_back(googleContent(turn.isUser ? "user" : "model", turn.content));
    contents.push_back(googleContent("user", message));
    nlohmann::ordered_json generation;
    generation["temperature"] = config.temperature;
    generation["maxOutputTokens"] = config.maxTokens;
    // A budget of 0 turns thinking off; without this member the model's own default applies.
    if (disableThinking)
        generation["thinkingConfig"] = {{"thinkingBudget", 0}};
    nlohmann::ordered_json body;
    body["contents"] = contents;
    body["generationConfig"] = generation;
    return body;
}

nlohmann::ordered_json cloud(const AIConfig &config, const QList<ChatMessage> &history, const QString &message)
{
    return google(config, history, message, false);
}

// A user turn "Hi" and an answer "Hello" followed by "Why?" give "User: Hi", "Assistant: Hello"
// and "Why?" with a blank line between them. The new message carries no "User: " label.
QString lmStudioInput(const QList<ChatMessage> &history, const QString &message)
{
    QString input;
    for (const ChatMessage &turn : history)
        input += (turn.isUser ? QStringLiteral("User: ") : QStringLiteral("Assistant: ")) + turn.content
                 + QStringLiteral("\n\n");
    return input + message;
}

nlohmann::ordered_json lmStudio(const AIConfig &config, const QList<ChatMessage> &history, const QString &message,
                                bool stream)
{
    nlohmann::ordered_json body;
    body["model"] = utf8(config.modelName);
    body["input"] = utf8(lmStudioInput(history, message));
    body["temperature"] = config.temperature;
    body["stream"] = stream;
    // Asks the server not to keep the chat, as the history is sent along each time.
    body["store"] = false;
    return body;
}

} // namespace AiRequestBodies
