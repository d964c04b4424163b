/*
 * Recognises failure texts inside stored AI answers and moves them into the answer's error field.
 * Escaped message literals, provider names and a few wildcards are joined into patterns that must
 * cover a whole text. The public tests match against these patterns, and the two converters return
 * either a new ChatMessage or the given one unchanged. The only state is the compiled patterns,
 * each built on first use.
 */
#include "services/ai_stored_failure.h"

#include "services/ai_config.h"
#include "services/ai_error.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

// The group does not capture, so nesting these lists leaves the capture numbers read by
// fromReaderAnswer at 1 and 2. Patterns are joined as they are; plain text has to be escaped
// before it comes here.
QString alternatives(const QStringList &patterns)
{
    return QStringLiteral("(?:") + patterns.join(QLatin1Char('|')) + QLatin1Char(')');
}

QString literal(const char *text)
{
    // Escaping makes the full stops and parentheses of a message match only themselves.
    return QRegularExpression::escape(QString::fromUtf8(text));
}

// The provider names as the messages spelt them: display names in the
// user's texts, stored names in the request's prefixes.
QString providerNames(bool display)
{
    QStringList names;
    for (const AIProvider provider : AIProviders::all())
        names << QRegularExpression::escape(display ? AIProviders::displayName(provider) : AIProviders::name(provider));
    if (display)
        names << QStringLiteral("AI service");
    return alternatives(names);
}

// The user's texts for a failure: a head, and after most of them a blank
// line, "Details: " and the error's own text (anything).
QString userFailurePattern()
{
    // [\s\S] also takes line feeds, which a plain dot would not, so error texts of several lines
    // match to their end. Where this is appended it is required: "out_of_credits" alone is not a
    // match.
    const QString details = QStringLiteral("\\n\\nDetails: [\\s\\S]*");
    const QString name = providerNames(true);
    return alternatives({
        literal("Input size exceeds the maximum limit of 30,000 characters."),
        literal("not_authenticated"),
        literal("AI service is not available"),
        literal("The AI service ended the stream without returning any response."),
        literal("out_of_credits") + details,
        literal("The selected AI model is not available anymore. Open AI settings to fix it or switch LLM.") + details,
        literal("No loaded LM Studio model responded. Load the LLM in LM Studio and try again.") + details,
        literal("LM Studio is not reachable. Make sure LM Studio is running, the local server is started, and the "
                "configured base URL/model are correct.")
            + details,
        literal("LM Studio model failed to respond. Load the LLM in LM Studio and try again.") + details,
        name + literal(" refused the API key. Check the key in AI Settings.") + details,
        name + literal(" is not reachable. Check the service, network, base URL, and model settings.") + details,
        name + literal(" failed while generating this response.") + details,
    });
}

// The request's own error texts: what the request service, the HTTP client
// beneath it and the library chat raised, some behind the request's
// "Failed to get ... response from AI (provider): " prefix.
QString requestErrorPattern()
{
    const QString anything = QStringLiteral("[\\s\\S]*");
    // The number must be followed by a colon and a space: "HTTP 503: busy" matches, a bare "HTTP
    // 503" does not.
    const QString status = QStringLiteral("\\d+: ");
    const QString url = QStringLiteral("\\S+");
    // The closing question mark makes the whole prefix optional, so one list of alternatives
    // serves errors with and without it.
    const QString prefix = QStringLiteral("(?:Failed to get (?:streaming )?response from AI \\(") + providerNames(false)
                           + QStringLiteral("\\): )?");
    return prefix
           + alternatives({
               literal("HTTP ") + status + anything,
               literal("Server returned ") + status + anything,
               literal("Google AI returned ") + status + anything,
               literal("LM Studio returned ") + status + anything,
               literal("Invalid JSON in a streamed event: ") + anything,
               literal("Invalid JSON in the answer"),
               literal("Google AI API key is required."),
               literal("not_authenticated: ") + anything,
               literal("out_of_credits: ") + anything,
               literal("input_too_long: The message has ") + QStringLiteral("\\d+")
                   + literal(" characters; the limit is 30,000."),
               literal("No active AI model is selected. Open AI settings and choose a model."),
               literal("Active model \"") + QStringLiteral("[^\\n]*")
                   + literal("\" is no longer available from OpenAI. Open AI settings to fix it or switch LLM."),
               literal("The connection closed before the answer was complete (the stream ended without its end "
                       "signal)"),
               literal("Request to ") + url + literal(" timed out after ") + QStringLiteral("\\d+") + literal(" ms"),
               literal("Request to ") + url + literal(" failed: ") + anything,
               literal("Connection closed before the full answer of ") + url + literal(" was received"),
               literal("Client is already closed: ") + url,
               literal("AI service is not available"),
               literal("no AI service"),
           });
}

const QRegularExpression &userFailureText()
{
    // \A and \z tie the pattern to both ends of the text; \z, unlike $, does not let a final line
    // feed pass.
    static const QRegularExpression pattern(QStringLiteral("\\A") + userFailurePattern() + QStringLiteral("\\z"));
    return pattern;
}

// The failure as the whole answer, or after the text that arrived (right
// trimmed) and a blank line: the earliest place where the rest is wholly a
// failure text.
const QRegularExpression &answerWithUserFailure()
{
    // Group 1 is the text that arrived, group 2 the failure. Group 1 is lazy and must end in a
    // non-space character, so it grows only until the rest matches: "Paris
    // is\n\nnot_authenticated" splits into "Paris is" and "not_authenticated".
    static const QRegularExpression pattern(QStringLiteral("\\A(?:([\\s\\S]*?\\S)\\n\\n)?(") + userFailurePattern()
                                            + QStringLiteral(")\\z"));
    return pattern;
}

const QRegularExpression &requestErrorText()
{
    static const QRegularExpression pattern(QStringLiteral("\\A") + requestErrorPattern() + QStringLiteral("\\z"));
    return pattern;
}

const QString kLibraryErrorPrefix = QStringLiteral("Error: ");

} // namespace

bool AiStoredFailure::isUserFailureText(const QString &text)
{
    return userFailureText().match(text).hasMatch();
}

bool AiStoredFailure::isRequestErrorText(const QString &text)
{
    return requestErrorText().match(text).hasMatch();
}

ChatMessage AiStoredFailure::fromReaderAnswer(const ChatMessage &answer)
{
    // An answer that already has an error is left alone, so converting a message twice gives the
    // same result as converting it once.
    if (answer.isUser || answer.error)
        return answer;
    const QRegularExpressionMatch match = answerWithUserFailure().match(answer.content);
    if (!match.hasMatch())
        return answer;
    // When the failure is the whole answer, group 1 took no part in the match and the content
    // becomes empty.
    return ChatMessage{false, match.captured(1), match.captured(2)};
}

ChatMessage AiStoredFailure::fromLibraryAnswer(const ChatMessage &answer)
{
    if (answer.isUser || answer.error || !answer.content.startsWith(kLibraryErrorPrefix))
        return answer;
    // "Error: HTTP 500: down" is tested as "HTTP 500: down", because the request patterns do not
    // include the library's prefix.
    const QString error = answer.content.mid(kLibraryErrorPrefix.size());
    if (!isRequestErrorText(error))
        return answer;
    // The failure was the whole answer, so no content remains. The stored row holds only words, so
    // every matched text gets the kind http.
    return ChatMessage{false, QString(), AIService::userMessageForError(AiError{AiError::Kind::http, error}, std::nullopt)};
}
