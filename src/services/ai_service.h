#pragma once

#include "services/ai_config.h"
#include "services/ai_error.h"
#include "services/ai_stream.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AIConfigManager;
class AuthAccess;
class ClientHeaders;
class GeneralSettingsManager;
class HttpClient;
class UISettingsManager;

// One earlier turn of a conversation, oldest first; isUser false is an
// answer of the AI.
struct ChatMessage
{
    bool isUser = false;
    // The text only: what is shown, copied, kept as a note and sent again
    // as history.
    QString content;
    // An answer that ended in a failure: the user's text for it (what
    // userMessageForError gave then). It is shown after the text that
    // arrived and never becomes part of it, nor of a request.
    std::optional<QString> error = std::nullopt;
    bool operator==(const ChatMessage &) const = default;
};

// Sends chat requests to the active AI provider: OpenAI and Ollama through
// the OpenAI-compatible chat completions, the Google generative language
// API, an LM Studio server and the service's own cloud AI. Answers come as
// an AiStream of text pieces (reasoning inside "<think>" sections) or as one
// string; failures as AiError, shown to the user through
// userMessageForError(). One per window context; every request re-reads the
// configuration manager's current configuration.
//
// Requests go through the window's plain client; the cloud path adds the
// client headers and the ID token itself. A request that receives no byte
// for the idle limit fails with a timeout (120 s for the cloud providers,
// 300 s for LM Studio and Ollama, whose prompt processing on a CPU is slow).
class AIService : public QObject
{
    Q_OBJECT
public:
    static constexpr int inputLimit = 30000;
    static constexpr std::chrono::milliseconds defaultCloudIdleTimeout{std::chrono::seconds(120)};
    static constexpr std::chrono::milliseconds defaultLocalIdleTimeout{std::chrono::seconds(300)};
    // The OpenAI-compatible client's key when the configuration has none
    // (local servers accept any key).
    static const QString placeholderApiKey;

    struct Dependencies
    {
        AIConfigManager *config = nullptr;
        GeneralSettingsManager *general = nullptr; // brief answers; may be null
        UISettingsManager *ui = nullptr;           // the brief instruction's language; may be null
        std::shared_ptr<HttpClient> http;
        ClientHeaders *clientHeaders = nullptr; // cloud path
        AuthAccess *auth = nullptr;             // cloud path: the ID token
        QString apiBaseUrl;                     // cloud path: the back end
        // The account's remaining AI credits (daily, weekly) from the cloud AI.
        std::function<void(qint64, std::optional<qint64>)> updateAiCredits;
    };

    explicit AIService(Dependencies dependencies, QObject *parent = nullptr);
    ~AIService() override;

    // A cold stream of the answer to message; the caller connects, then
    // start()s it. The brief-answer instruction is appended when that
    // setting is on (languageCode, else the interface language).
    std::unique_ptr<AiStream> sendMessageStream(const QString &message,
                                                const QList<ChatMessage> &conversationHistory = {},
                                                bool disableThinking = false,
                                                const std::optional<QString> &languageCode = std::nullopt);
    // The whole answer; config overrides the active configuration. Raises
    // AiException.
    QCoro::Task<QString> sendMessage(const QString &message, const std::optional<AIConfig> &config = std::nullopt,
                                     const QList<ChatMessage> &conversationHistory = {},
                                     bool disableThinking = false);

    // The text to show the user for a failure of the two calls above.
    QString userMessageForError(const AiError &error) const;
    QString userMessageForError(const std::exception &error) const;
    static QString userMessageForError(const AiError &error, std::optional<AIProvider> provider);

    // The no-byte limits of cloud (OpenAI, Google, cloud AI) and local
    // (LM Studio, Ollama) requests.
    void setIdleTimeouts(std::chrono::milliseconds cloud, std::chrono::milliseconds local);

    // The OpenAI-compatible client's base URL: a trailing "/v1" or "/v1/" removed.
    static QString openAICompatibleBaseUrl(const QString &baseUrl);

private:
    QString _briefMessage(const QString &message, const std::optional<QString> &languageCode) const;
    std::chrono::milliseconds _idleTimeoutFor(AIProvider provider) const;

    Dependencies _deps;
    std::optional<AIConfig> _config; // the last request preparation's
    std::chrono::milliseconds _cloudIdleTimeout = defaultCloudIdleTimeout;
    std::chrono::milliseconds _localIdleTimeout = defaultLocalIdleTimeout;
};
