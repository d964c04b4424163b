/*
 * Sends a message to the provider named in the config and delivers the answer as streamed pieces
 * or as one text. Both public calls copy what they need into a Request; runPath or runOneShot then
 * picks the provider's path, which builds the HTTP request, opens the response and extracts the
 * text. A stream checks its config and input once its runner is called, a one-shot call before it
 * sends. Failures travel as AiException, and userMessageForError classifies them largely by their
 * text, so the wording raised here and matched there belongs together.
 */
#include "services/ai_service.h"

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "core/network/http_client.h"
#include "core/network/http_exception.h"
#include "services/ai_base_url.h"
#include "services/ai_config_manager.h"
#include "services/ai_request_bodies.h"
#include "services/general_settings_manager.h"
#include "services/sse_decoder.h"
#include "services/ui_settings_manager.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <exception>

// openAIRequest sends this as the bearer token when the config's key is blank, so that the
// Authorization header still has a value.
const QString AIService::placeholderApiKey = QStringLiteral("zq-bolte-nav");

namespace {

using Json = nlohmann::json;

// An ordinary return value of the one-shot paths for an answer without usable text, not a failure.
// The streams do not use it.
const QString kNoResponse = QStringLiteral("No response");

// Being noreturn, it can end a failed check without a return statement after it.
[[noreturn]] void raise(AiError::Kind kind, const QString &text)
{
    throw AiException(AiError{kind, text});
}

// Everything a provider path needs, copied: the path may outlive the
// service and the stream that started it.
struct Request
{
    // Shared ownership keeps the HTTP client alive for as long as a path runs.
    std::shared_ptr<HttpClient> http;
    AIConfig config;
    QString message;
    QList<ChatMessage> history;
    bool disableThinking = false;
    // Set from _idleTimeoutFor and handed on to the HTTP request by jsonPost.
    std::chrono::milliseconds timeout{0};
    // Cloud path.
    ClientHeaders *clientHeaders = nullptr;
    // Like clientHeaders a plain pointer, which the copy does not keep alive. A null auth ends the
    // cloud path as not signed in; a null clientHeaders just leaves those headers out.
    AuthAccess *auth = nullptr;
    QString apiBaseUrl;
    // May be empty; cloudEvent tests it before the call.
    std::function<void(qint64, std::optional<qint64>)> updateAiCredits;
};

QString trimmedBase(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// A local provider's base URL as requests need it ("localhost:1234" of this
// machine gets http://); one no request could reach is refused before
// sending, with the reason instead of Qt's "Protocol … is unknown".
QString providerBaseUrl(const AIConfig &config)
{
    if (!AIProviders::isLocal(config.provider))
        return config.baseUrl;
    const AiBaseUrl checked = AiBaseUrl::check(config.baseUrl);
    if (!checked.isUsable())
        raise(AiError::Kind::config, AIProviders::displayName(config.provider) + QStringLiteral(" base URL: ")
                                         + AiBaseUrl::problemText(checked.problem));
    // A usable address for which the check gives no url of its own is taken as the user wrote it.
    return checked.url.isEmpty() ? config.baseUrl : checked.url;
}

HttpRequest jsonPost(const QUrl &url, const nlohmann::ordered_json &body, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Content-Type", "application/json");
    // With its default handler dump throws on invalid UTF-8; replace writes the replacement
    // character instead. The -1 asks for compact output without line breaks.
    request.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    request.timeout = timeout;
    return request;
}

// Whatever is not a timeout counts as a network failure. The exception's own text is kept, as it
// becomes the details shown to the user.
AiError transportError(const HttpException &error)
{
    const AiError::Kind kind =
        error.kind() == HttpException::Kind::timeout ? AiError::Kind::timeout : AiError::Kind::network;
    return AiError{kind, QString::fromUtf8(error.what())};
}

// Both parameters are taken by value, so they live in the coroutine's frame while the request is
// under way. An HTTP error status is not judged here: the callers test it with isSuccess, because
// each provider words that failure differently.
QCoro::Task<std::unique_ptr<HttpStreamedResponse>> openResponse(std::shared_ptr<HttpClient> http,
                                                                HttpRequest request)
{
    std::optional<AiError> failure;
    std::unique_ptr<HttpStreamedResponse> response;
    try {
        response = co_await http->send(request);
    } catch (const HttpException &error) {
        failure = transportError(error);
    }
    if (failure)
        throw AiException(*failure);
    co_return response;
}

// The response is borrowed: the caller has to keep it alive until the task ends, which the paths
// do by holding it in their own frames.
QCoro::Task<QByteArray> readBody(HttpStreamedResponse *response)
{
    std::optional<AiError> failure;
    QByteArray body;
    try {
        body = co_await response->readAll();
    } catch (const HttpException &error) {
        failure = transportError(error);
    }
    if (failure)
        throw AiException(*failure);
    co_return body;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Parsing without exceptions gives a discarded value for bad JSON, which is reported as an AiError
// like the other failures. The text quotes at most 200 characters of the payload, so a huge event
// does not fill the message.
Json parseEvent(const QString &payload)
{
    const std::string text = payload.toStdString();
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        raise(AiError::Kind::protocol, QStringLiteral("Invalid JSON in a streamed event: ") + payload.left(200));
    return json;
}

// A string gives its bare content, another value its JSON: "busy" becomes busy, 429 becomes 429
// and an object its compact text. This lets a server's fields be shown whatever their type.
QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Said when a body ends before the provider's end signal: the answer so far
// stays with the caller, but it is not a whole answer.
const QString kStreamCutOff =
    QStringLiteral("The connection closed before the answer was complete (the stream ended without its end signal)");

// Reads server-sent events until "[DONE]", the body's end or the sink stops
// listening; each payload's JSON goes to onEvent, which answers whether the
// event is the provider's own end signal (a finish reason). A body that ends
// before either end signal fails: a connection closed mid-answer, with no
// chunked framing to notice it, looks just like a body that ended.
QCoro::Task<> readEvents(HttpStreamedResponse *response, AiSink sink, std::function<bool(const Json &)> onEvent)
{
    SseDecoder decoder;
    std::optional<AiError> failure;
    bool ended = false;
    // The listener can stop during a wait or from inside onEvent, so active() is asked again after
    // both before going on.
    while (sink.active() && !decoder.isDone()) {
        std::optional<QByteArray> bytes;
        try {
            bytes = co_await response->readChunk();
        } catch (const HttpException &error) {
            failure = transportError(error);
        }
        // A read error after the listener has stopped is dropped, since there is nobody left to
        // tell.
        if (failure) {
            if (!sink.active())
                co_return;
            throw AiException(*failure);
        }
        if (!bytes)
            break;
        for (const QString &payload : decoder.feed(*bytes)) {
            // onEvent has to stand on the left of ||: the other way round it would be skipped once
            // ended is true, and the events after a finish reason would be lost. A finish reason
            // does not stop the reading; that goes on to "[DONE]" or the body's end.
            ended = onEvent(parseEvent(payload)) || ended;
            if (!sink.active())
                co_return;
        }
    }
    if (!sink.active())
        co_return;
    // A last event may still be held in the decoder when the body ends, so it is handled like the
    // others before the end is judged.
    for (const QString &payload : decoder.finish()) {
        ended = onEvent(parseEvent(payload)) || ended;
        if (!sink.active())
            co_return;
    }
    // One of the two signals is enough: a finish reason without "[DONE]" passes, and so does
    // "[DONE]" without a finish reason.
    if (!ended && !decoder.isDone())
        raise(AiError::Kind::network, kStreamCutOff);
}

// Whether an OpenAI chunk carries a finish reason in one of its choices.
bool openAIFinished(const Json &event)
{
    if (!event.is_object())
        return false;
    const auto choices = event.find("choices");
    if (choices == event.end() || !choices->is_array())
        return false;
    for (const Json &choice : *choices) {
        if (!choice.is_object())
            continue;
        // Chunks in the middle of an answer carry a null finish_reason, which the string test
        // passes over.
        const auto reason = choice.find("finish_reason");
        if (reason != choice.end() && reason->is_string() && !reason->get<std::string>().empty())
            return true;
    }
    return false;
}

// Whether a Google (or cloud) event, an object or a list of them, carries a
// candidate's finish reason.
bool googleFinished(const Json &event)
{
    // A list counts as finished as soon as one of its elements does.
    if (event.is_array()) {
        for (const Json &element : event) {
            if (googleFinished(element))
                return true;
        }
        return false;
    }
    if (!event.is_object())
        return false;
    const auto candidates = event.find("candidates");
    if (candidates == event.end() || !candidates->is_array())
        return false;
    for (const Json &candidate : *candidates) {
        if (!candidate.is_object())
            continue;
        const auto reason = candidate.find("finishReason");
        // A missing, null or empty reason means that the answer goes on.
        if (reason != candidate.end() && reason->is_string() && !reason->get<std::string>().empty())
            return true;
    }
    return false;
}

// The text of a Google response object: thought parts in a "<think>"
// section, then the answer parts; empty when there is none.
QString googleText(const Json &object)
{
    // Each level's type is tested before it is entered, because find and iteration on an
    // unexpected shape would not give a usable result. An event with another shape thus counts as
    // one without text.
    if (!object.is_object())
        return {};
    const auto candidates = object.find("candidates");
    if (candidates == object.end() || !candidates->is_array() || candidates->empty())
        return {};
    // Text comes from the first candidate alone, while googleFinished looks at all of them.
    const Json &first = candidates->front();
    if (!first.is_object())
        return {};
    const auto content = first.find("content");
    if (content == first.end() || !content->is_object())
        return {};
    const auto parts = content->find("parts");
    if (parts == content->end() || !parts->is_array())
        return {};
    // The two kinds are gathered apart, so mixed parts come out grouped: thought "a", answer "b",
    // thought "c" give "<think>ac</think>b".
    QString thought;
    QString answer;
    for (const Json &part : *parts) {
        if (!part.is_object())
            continue;
        const auto text = part.find("text");
        if (text == part.end() || !text->is_string())
            continue;
        const auto isThought = part.find("thought");
        const bool thoughtPart = isThought != part.end() && isThought->is_boolean() && isThought->get<bool>();
        (thoughtPart ? thought : answer) += QString::fromStdString(text->get<std::string>());
    }
    // The section is closed within the same object. Two streamed events with the thoughts "a" and
    // "b" therefore give "<think>a</think><think>b</think>", two sections and not one.
    if (!thought.isEmpty())
        return QStringLiteral("<think>") + thought + QStringLiteral("</think>") + answer;
    return answer;
}

// An event of the Google and cloud streams: an object or a list of them.
QString googleEventText(const Json &event)
{
    if (event.is_array()) {
        QString joined;
        for (const Json &element : event)
            joined += googleText(element);
        return joined;
    }
    return googleText(event);
}

// The text of an OpenAI message or delta's content: a string or a list of
// content items whose first one holds the text.
std::optional<QString> openAIContent(const Json &holder)
{
    // No value means that there is no text member to read, which differs from an empty string: a
    // one-shot answer with "" stays "", whereas no value becomes kNoResponse.
    if (!holder.is_object())
        return std::nullopt;
    const auto content = holder.find("content");
    if (content == holder.end())
        return std::nullopt;
    if (content->is_string())
        return QString::fromStdString(content->get<std::string>());
    if (content->is_array() && !content->empty() && content->front().is_object()) {
        const auto text = content->front().find("text");
        if (text != content->front().end() && text->is_string())
            return QString::fromStdString(text->get<std::string>());
    }
    return std::nullopt;
}

// The member is "delta" for a streamed chunk and "message" for a whole answer; the rest of the
// shape is the same. Choices after the first are ignored.
std::optional<QString> firstChoiceContent(const Json &object, const char *member)
{
    if (!object.is_object())
        return std::nullopt;
    const auto choices = object.find("choices");
    if (choices == object.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return std::nullopt;
    const auto holder = choices->front().find(member);
    if (holder == choices->front().end())
        return std::nullopt;
    return openAIContent(*holder);
}

// --- OpenAI-compatible --------------------------------------------------------

HttpRequest openAIRequest(const Request &request, bool stream)
{
    // The "/v1" a user may have typed is taken off first, because the path added below brings its
    // own. An unusable local address raises here, before anything is sent.
    const QString base = AIService::openAICompatibleBaseUrl(providerBaseUrl(request.config));
    const nlohmann::ordered_json body = AiRequestBodies::openAICompatible(request.config, request.history,
                                                                          request.message, stream,
                                                                          request.disableThinking);
    HttpRequest http = jsonPost(QUrl(base + QStringLiteral("/v1/chat/completions")), body, request.timeout);
    const QString key = request.config.apiKey.trimmed();
    http.setHeader("Authorization", "Bearer " + (key.isEmpty() ? AIService::placeholderApiKey : key).toUtf8());
    if (stream)
        http.setHeader("Accept", "text/event-stream");
    return http;
}

// Keeps the kind, so the classification survives the added words. The prefixes end in ": ", which
// the refused-key pattern in userMessageForError relies on to find "HTTP 401: " behind them.
AiError prefixed(const AiError &error, const QString &prefix)
{
    return AiError{error.kind, prefix + error.text};
}

QCoro::Task<> openAIStreamBody(Request request, AiSink sink)
{
    std::unique_ptr<HttpStreamedResponse> response = co_await openResponse(request.http, openAIRequest(request, true));
    // The sink gets a plain pointer. The response belongs to this frame and goes when the
    // coroutine ends.
    sink.attach(response.get());
    if (!isSuccess(response->statusCode())) {
        const QByteArray body = co_await readBody(response.get());
        // The body is filled in last, so a "%1" or "%2" inside it is not taken for a placeholder.
        // "HTTP 401: " and "HTTP 403: " are recognised by userMessageForError, so the wording must
        // change in both places.
        raise(AiError::Kind::http, QStringLiteral("HTTP %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    }
    // The lambda refers to the local sink, which is fine as the reading is awaited to its end
    // within this frame. A chunk without text, such as one with just a role or a finish reason,
    // sends no piece but can still end the answer.
    co_await readEvents(response.get(), sink, [&sink](const Json &event) {
        const std::optional<QString> text = firstChoiceContent(event, "delta");
        if (text && !text->isEmpty())
            sink.chunk(*text);
        return openAIFinished(event);
    });
}

// Runs the body in a try block so that each failure, from the address check to a cut-off stream,
// gets the same prefix with the provider's name.
QCoro::Task<> openAIStream(Request request, AiSink sink)
{
    const QString prefix = QStringLiteral("Failed to get streaming response from AI (%1): ")
                               .arg(AIProviders::name(request.config.provider));
    std::optional<AiError> failure;
    try {
        co_await openAIStreamBody(request, sink);
    } catch (const AiException &error) {
        failure = prefixed(error.error(), prefix);
    }
    if (failure)
        throw AiException(*failure);
}

QCoro::Task<QString> openAIOneShotBody(Request request)
{
    std::unique_ptr<HttpStreamedResponse> response = co_await openResponse(request.http, openAIRequest(request, false));
    // Read before the status is tested, since the body is needed either way: as the answer or as
    // the text of the failure.
    const QByteArray body = co_await readBody(response.get());
    if (!isSuccess(response->statusCode()))
        raise(AiError::Kind::http, QStringLiteral("HTTP %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded())
        raise(AiError::Kind::protocol, QStringLiteral("Invalid JSON in the answer"));
    // An answer of valid JSON but with no readable content gives kNoResponse; invalid JSON was
    // raised above.
    co_return firstChoiceContent(json, "message").value_or(kNoResponse);
}

// Adds the prefix to failures in the same way as openAIStream, with its own wording.
QCoro::Task<QString> openAIOneShot(Request request)
{
    const QString prefix =
        QStringLiteral("Failed to get response from AI (%1): ").arg(AIProviders::name(request.config.provider));
    std::optional<AiError> failure;
    QString answer;
    try {
        answer = co_await openAIOneShotBody(request);
    } catch (const AiException &error) {
        failure = prefixed(error.error(), prefix);
    }
    if (failure)
        throw AiException(*failure);
    co_return answer;
}

// --- Google -------------------------------------------------------------------

HttpRequest googleRequest(const Request &request, bool stream)
{
    // Without a key nothing is sent. Pasted spaces and line breaks around the key are cut, as they
    // would spoil the header.
    const QString key = request.config.apiKey.trimmed();
    if (key.isEmpty())
        raise(AiError::Kind::config, QStringLiteral("Google AI API key is required."));
    // Just "/models/…" is added to this, so the configured base URL must already contain the API's
    // version path.
    QString base = request.config.baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The API lists its models as "models/name". The seven characters of "models/" are cut, so
    // both spellings lead to the same path instead of "/models/models/name".
    QString model = request.config.modelName.trimmed();
    if (model.startsWith(QStringLiteral("models/")))
        model = model.mid(7);
    QUrl url(base + QStringLiteral("/models/") + model + QLatin1Char(':')
             + (stream ? QStringLiteral("streamGenerateContent") : QStringLiteral("generateContent")));
    QUrlQuery query;
    // Without alt=sse Google streams one long JSON array, which the event decoder could not split
    // into events.
    if (stream)
        query.addQueryItem(QStringLiteral("alt"), QStringLiteral("sse"));
    url.setQuery(query);
    const nlohmann::ordered_json body =
        AiRequestBodies::google(request.config, request.history, request.message, request.disableThinking);
    HttpRequest http = jsonPost(url, body, request.timeout);
    // In a header, not the URL: URLs reach error texts and logs.
    http.setHeader("x-goog-api-key", key.toUtf8());
    return http;
}

QCoro::Task<> googleStream(Request request, AiSink sink)
{
    std::unique_ptr<HttpStreamedResponse> response = co_await openResponse(request.http, googleRequest(request, true));
    sink.attach(response.get());
    if (!isSuccess(response->statusCode())) {
        const QByteArray body = co_await readBody(response.get());
        // userMessageForError looks for "Google AI returned 401", 403 and, with API_KEY_INVALID,
        // 400, so this wording is tied to its patterns.
        raise(AiError::Kind::http,
              QStringLiteral("Google AI returned %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    }
    co_await readEvents(response.get(), sink, [&sink](const Json &event) {
        const QString text = googleEventText(event);
        // An event may hold just a finish reason or usage figures; no empty piece is sent for it,
        // but it is still tested for the end.
        if (!text.isEmpty())
            sink.chunk(text);
        return googleFinished(event);
    });
}

QCoro::Task<QString> googleOneShot(Request request)
{
    std::unique_ptr<HttpStreamedResponse> response = co_await openResponse(request.http, googleRequest(request, false));
    const QByteArray body = co_await readBody(response.get());
    if (!isSuccess(response->statusCode()))
        raise(AiError::Kind::http,
              QStringLiteral("Google AI returned %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // Unlike the OpenAI path, invalid JSON is no failure here: it counts as an answer without text
    // and gives kNoResponse.
    const QString text = json.is_discarded() ? QString() : googleText(json);
    co_return text.isEmpty() ? kNoResponse : text;
}

// --- LM Studio ------------------------------------------------------------------

HttpRequest lmStudioRequest(const Request &request, bool stream)
{
    const nlohmann::ordered_json body =
        AiRequestBodies::lmStudio(request.config, request.history, request.message, stream);
    HttpRequest http =
        jsonPost(QUrl(trimmedBase(providerBaseUrl(request.config)) + QStringLiteral("/api/v1/chat")), body, request.timeout);
    // With a blank key the header is left out altogether, where openAIRequest would send the
    // placeholder.
    const QString key = request.config.apiKey.trimmed();
    if (!key.isEmpty())
        http.setHeader("Authorization", "Bearer " + key.toUtf8());
    return http;
}

QCoro::Task<> lmStudioStream(Request request, AiSink sink)
{
    std::unique_ptr<HttpStreamedResponse> response =
        co_await openResponse(request.http, lmStudioRequest(request, true));
    sink.attach(response.get());
    if (!isSuccess(response->statusCode())) {
        const QByteArray body = co_await readBody(response.get());
        // "LM Studio returned 401: " and 403 are matched by userMessageForError as a refused key.
        raise(AiError::Kind::http,
              QStringLiteral("LM Studio returned %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    }
    // Remembers between events whether a section is open. The reasoning pieces "a" and "b"
    // followed by the message piece "c" give "<think>", "a", "b", "</think>", "c", one section for
    // the whole run.
    bool thinking = false;
    // The task starts running at once and keeps an exception until it is awaited, so the co_await
    // in the try block below is where a failure appears. The lambda refers to sink and thinking,
    // which outlive the reading in this frame.
    QCoro::Task<> reading = readEvents(response.get(), sink, [&sink, &thinking](const Json &event) {
        if (!event.is_object())
            return false;
        const auto type = event.find("type");
        const std::string kind = type != event.end() && type->is_string() ? type->get<std::string>() : std::string();
        // This event is the provider's end signal for readEvents; a stream that closes without it
        // or "[DONE]" is reported as cut off.
        if (kind == "chat.end")
            return true;
        // Events without text are passed over, so an empty reasoning piece does not open a
        // section.
        const auto content = event.find("content");
        if (content == event.end() || !content->is_string() || content->get<std::string>().empty())
            return false;
        const QString text = QString::fromStdString(content->get<std::string>());
        if (kind == "reasoning.delta") {
            if (!thinking) {
                thinking = true;
                sink.chunk(QStringLiteral("<think>"));
            }
            sink.chunk(text);
        } else if (kind == "message.delta") {
            if (thinking) {
                thinking = false;
                sink.chunk(QStringLiteral("</think>"));
            }
            sink.chunk(text);
        }
        return false;
    });
    // A thinking section left open is closed, also before a cut-off fails.
    std::optional<AiError> failure;
    try {
        co_await reading;
    } catch (const AiException &error) {
        failure = error.error();
    }
    if (thinking)
        sink.chunk(QStringLiteral("</think>"));
    if (failure)
        throw AiException(*failure);
}

QCoro::Task<QString> lmStudioOneShot(Request request)
{
    std::unique_ptr<HttpStreamedResponse> response =
        co_await openResponse(request.http, lmStudioRequest(request, false));
    const QByteArray body = co_await readBody(response.get());
    if (!isSuccess(response->statusCode()))
        raise(AiError::Kind::http,
              QStringLiteral("LM Studio returned %1: %2").arg(response->statusCode()).arg(QString::fromUtf8(body)));
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    // Invalid JSON gives a discarded value, which is no object either, so both cases end here.
    if (!json.is_object())
        co_return kNoResponse;
    const auto output = json.find("output");
    if (output == json.end() || !output->is_array() || output->empty())
        co_return kNoResponse;
    // The first item of type "message" is the answer, as a reasoning item may come before it.
    // Without one the first item is used, whatever its type.
    const Json *chosen = &output->front();
    for (const Json &item : *output) {
        if (item.is_object() && item.value("type", Json()) == "message") {
            chosen = &item;
            break;
        }
    }
    if (!chosen->is_object() || !chosen->contains("content"))
        co_return kNoResponse;
    // Content that is not a string is returned as its JSON text.
    co_return jsonText(chosen->at("content"));
}

// --- Cloud AI -------------------------------------------------------------------

const QString kNotSignedIn = QStringLiteral(
    "not_authenticated: Sign in to use the free AI (Default), or configure your own AI in Settings to use AI "
    "features without an account.");
// The leading code is what userMessageForError looks for; it then returns the bare code, so the
// sentence after it is seen just by readers of the AiError itself.
const QString kSignInAgain = QStringLiteral("not_authenticated: Please sign in to use AI features.");

// Goes from the most certain sign to the least: the 401 status without a look at the body, then a
// known error code, then the server's message, and last the status with the raw body. A 429 with
// {"error":"out_of_credits"} becomes a credits failure reading "out_of_credits: Daily AI credit
// limit reached.", while an unknown code with a message gives the message alone.
AiError cloudStatusError(int status, const QByteArray &body)
{
    if (status == 401)
        return {AiError::Kind::auth, kSignInAgain};
    const Json json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_object()) {
        const QString error = json.contains("error") ? jsonText(json.at("error")) : QString();
        const std::optional<QString> message =
            json.contains("message") ? std::optional<QString>(jsonText(json.at("message"))) : std::nullopt;
        if (error == QLatin1String("not_authenticated") || error == QLatin1String("unauthorized"))
            return {AiError::Kind::auth,
                    QStringLiteral("not_authenticated: ") + message.value_or(QStringLiteral("Please sign in to use AI features."))};
        if (error == QLatin1String("out_of_credits"))
            return {AiError::Kind::credits,
                    QStringLiteral("out_of_credits: ") + message.value_or(QStringLiteral("Daily AI credit limit reached."))};
        if (message)
            return {AiError::Kind::http, *message};
    }
    return {AiError::Kind::http, QStringLiteral("Server returned %1: %2").arg(status).arg(QString::fromUtf8(body))};
}

// Answers whether the event ends the answer (a finish reason).
bool cloudEvent(const Json &event, const AiSink &sink, const Request &request)
{
    if (event.is_object()) {
        // An error can arrive inside a stream that began with a success status, so it is looked
        // for before the other members. An "error" of null counts as none.
        if (const auto error = event.find("error"); error != event.end() && !error->is_null()) {
            const QString code = jsonText(*error);
            if (code == QLatin1String("out_of_credits")) {
                const QString message = event.contains("message") ? jsonText(event.at("message"))
                                                                  : QStringLiteral("Daily AI credit limit reached.");
                raise(AiError::Kind::credits, QStringLiteral("out_of_credits: ") + message);
            }
            // A code not known here becomes the failure's whole text; a message beside it is not
            // used.
            raise(AiError::Kind::http, code);
        }
        const std::string type = event.value("type", Json()).is_string() ? event.at("type").get<std::string>() : "";
        if (type == "queue") {
            const auto ahead = event.find("ahead");
            // {"type":"queue","ahead":3} calls status(3). Without a whole number the event is
            // passed over.
            if (ahead != event.end() && ahead->is_number_integer())
                sink.status(static_cast<int>(ahead->get<qint64>()));
            return false;
        }
        if (type == "status") {
            const auto remaining = event.find("credits_remaining");
            // The weekly figure is optional, but it is reported just together with
            // credits_remaining; alone it is ignored.
            if (remaining != event.end() && remaining->is_number_integer()) {
                const auto week = event.find("credits_remaining_week");
                const std::optional<qint64> weekly = week != event.end() && week->is_number_integer()
                                                         ? std::optional<qint64>(week->get<qint64>())
                                                         : std::nullopt;
                if (request.updateAiCredits)
                    request.updateAiCredits(remaining->get<qint64>(), weekly);
            }
            // Goes out with or without credit figures, with the same value as a queue event whose
            // "ahead" is 0.
            sink.status(0);
            return false;
        }
    }
    // What is neither an error nor a queue or status event is read in Google's format, including a
    // list of objects.
    const QString text = googleEventText(event);
    if (!text.isEmpty())
        sink.chunk(text);
    return googleFinished(event);
}

QCoro::Task<> cloudStream(Request request, AiSink sink)
{
    std::optional<QString> token;
    if (request.auth)
        token = co_await request.auth->getIdToken();
    // No sign-in service, no token and an empty token end the same way, before a request is built.
    if (!token || token->isEmpty())
        raise(AiError::Kind::auth, kNotSignedIn);
    const nlohmann::ordered_json body = AiRequestBodies::cloud(request.config, request.history, request.message);
    HttpRequest http = jsonPost(QUrl(trimmedBase(request.apiBaseUrl) + QStringLiteral("/v1/ai/chat")), body,
                                request.timeout);
    // A stream nobody listens to any more may have outlived its window.
    if (!sink.active())
        co_return;
    if (request.clientHeaders) {
        // Building the headers is another wait, which is why active() is asked once more before
        // the request goes out.
        const QList<QPair<QByteArray, QByteArray>> headers = co_await request.clientHeaders->buildClientHeaders();
        for (const auto &[name, value] : headers)
            http.setHeader(name, value);
    }
    http.setHeader("Authorization", "Bearer " + token->toUtf8());
    if (!sink.active())
        co_return;
    std::unique_ptr<HttpStreamedResponse> response = co_await openResponse(request.http, http);
    sink.attach(response.get());
    if (!isSuccess(response->statusCode())) {
        const QByteArray errorBody = co_await readBody(response.get());
        // The kind depends on the status and the body, so the finished error is thrown as it is
        // instead of through raise.
        throw AiException(cloudStatusError(response->statusCode(), errorBody));
    }
    co_await readEvents(response.get(), sink,
                        [&sink, &request](const Json &event) { return cloudEvent(event, sink, request); });
}

// There is no default case, so a compiler that checks switches can point out a provider added to
// the enum but not handled here. runOneShot needs the same new case.
QCoro::Task<> runPath(Request request, AiSink sink)
{
    switch (request.config.provider) {
    case AIProvider::quorvelAI:
        co_await cloudStream(request, sink);
        break;
    case AIProvider::googleAI:
        co_await googleStream(request, sink);
        break;
    case AIProvider::lmStudio:
        co_await lmStudioStream(request, sink);
        break;
    case AIProvider::openai:
    case AIProvider::ollama:
        co_await openAIStream(request, sink);
        break;
    }
}

QCoro::Task<QString> runOneShot(Request request)
{
    switch (request.config.provider) {
    // The cloud path exists as a stream only, so a sink that collects the pieces stands in for a
    // listener. An answer without text comes back as "" here, not as kNoResponse.
    case AIProvider::quorvelAI: {
        // The sink is copied on its way through the coroutines; the shared string lets the copies
        // add to the same text.
        auto text = std::make_shared<QString>();
        AiSink sink;
        // There is no listener that could stop, so the stream runs to its end or fails.
        sink.active = [] { return true; };
        sink.chunk = [text](const QString &piece) { *text += piece; };
        sink.status = [](int) {};
        sink.attach = [](HttpStreamedResponse *) {};
        co_await cloudStream(request, sink);
        const QString answer = *text;
        co_return answer;
    }
    case AIProvider::googleAI: {
        const QString answer = co_await googleOneShot(request);
        co_return answer;
    }
    case AIProvider::lmStudio: {
        const QString answer = co_await lmStudioOneShot(request);
        co_return answer;
    }
    case AIProvider::openai:
    case AIProvider::ollama: {
        const QString answer = co_await openAIOneShot(request);
        co_return answer;
    }
    }
    // Reached just when the provider holds a value outside the cases above.
    co_return kNoResponse;
}

// Turns whatever standard exception the check throws into a config failure, so that callers have
// one type to handle. The request has to use the returned config, not the one passed in.
AIConfig checkedConfig(const AIConfig &config)
{
    std::optional<AiError> failure;
    AIConfig resolved;
    try {
        resolved = AIConfigManager::checkConfigForRequest(config);
    } catch (const std::exception &error) {
        failure = AiError{AiError::Kind::config, QString::fromUtf8(error.what())};
    }
    if (failure)
        throw AiException(*failure);
    return resolved;
}

// The size counts UTF-16 units, so an emoji outside the basic plane counts as two; a message of
// exactly inputLimit passes. The history is not counted. The 30,000 is written out here and in
// userMessageForError, apart from the constant.
void checkInputLimit(const QString &message)
{
    if (message.size() > AIService::inputLimit)
        raise(AiError::Kind::input,
              QStringLiteral("input_too_long: The message has %1 characters; the limit is 30,000.").arg(message.size()));
}

// A stream's request: checked when the stream starts, so that its failures
// reach the listener.
QCoro::Task<> streamRequest(Request request, AiSink sink)
{
    request.config = checkedConfig(request.config);
    // By now sendMessageStream may have added the brief-answer instruction, so it counts towards
    // the limit here. sendMessage adds none and measures the plain message.
    checkInputLimit(request.message);
    co_await runPath(request, sink);
}

} // namespace

AIService::AIService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
{
}

AIService::~AIService() = default;

QString AIService::openAICompatibleBaseUrl(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.endsWith(QStringLiteral("/v1/")))
        base.chop(4);
    else if (base.endsWith(QStringLiteral("/v1")))
        base.chop(3);
    return base;
}

// Applies to requests made from now on; a running one keeps the timeout it was copied with.
void AIService::setIdleTimeouts(std::chrono::milliseconds cloud, std::chrono::milliseconds local)
{
    _cloudIdleTimeout = cloud;
    _localIdleTimeout = local;
}

std::chrono::milliseconds AIService::_idleTimeoutFor(AIProvider provider) const
{
    return AIProviders::isLocal(provider) ? _localIdleTimeout : _cloudIdleTimeout;
}

// With brief answers off, or without general settings, the message stays as it is. Otherwise the
// language is the given code, else the interface's, else "system"; a "system" from whichever
// source is replaced by the system's language before the instruction is chosen.
QString AIService::_briefMessage(const QString &message, const std::optional<QString> &languageCode) const
{
    if (!_deps.general || !_deps.general->briefAiResponses())
        return message;
    QString language = languageCode.value_or(_deps.ui ? _deps.ui->languageCode() : QStringLiteral("system"));
    if (language == QLatin1String("system"))
        language = GeneralSettingsManager::systemLanguageCode();
    return GeneralSettingsManager::appendBriefAiInstruction(message, language);
}

std::unique_ptr<AiStream> AIService::sendMessageStream(const QString &message,
                                                       const QList<ChatMessage> &conversationHistory,
                                                       bool disableThinking,
                                                       const std::optional<QString> &languageCode)
{
    // Read anew for each message, so changed settings apply to the next one. The copy in _config
    // lets userMessageForError name the provider later.
    _config = _deps.config->currentConfig();
    Request request;
    request.http = _deps.http;
    request.config = *_config;
    request.message = _briefMessage(message, languageCode);
    request.history = conversationHistory;
    request.disableThinking = disableThinking;
    request.timeout = _idleTimeoutFor(_config->provider);
    request.clientHeaders = _deps.clientHeaders;
    request.auth = _deps.auth;
    request.apiBaseUrl = _deps.apiBaseUrl;
    request.updateAiCredits = _deps.updateAiCredits;
    // The runner owns its own copy of the request and does not capture the service, so the stream
    // can outlive it. Checks are left to streamRequest, which means that this call returns a
    // stream even for a config that will be refused.
    auto runner = [request](AiSink sink) { return streamRequest(request, sink); };
    return std::make_unique<AiStream>(_config->maxResponseLength, runner);
}

// A coroutine with reference parameters: they are copied into the request before the first
// co_await, because the caller's objects may be gone after it. Past that point no member is
// touched either. A failed check reaches the caller when the task is awaited, not from the call
// itself.
QCoro::Task<QString> AIService::sendMessage(const QString &message, const std::optional<AIConfig> &config,
                                            const QList<ChatMessage> &conversationHistory, bool disableThinking)
{
    _config = _deps.config->currentConfig();
    Request request;
    request.http = _deps.http;
    request.config = checkedConfig(config.value_or(*_config));
    checkInputLimit(message);
    request.message = message;
    request.history = conversationHistory;
    request.disableThinking = disableThinking;
    request.timeout = _idleTimeoutFor(request.config.provider);
    request.clientHeaders = _deps.clientHeaders;
    request.auth = _deps.auth;
    request.apiBaseUrl = _deps.apiBaseUrl;
    request.updateAiCredits = _deps.updateAiCredits;
    const int limit = request.config.maxResponseLength;
    const QString answer = co_await runOneShot(request);
    // The note is added after the cut, so with a limit of 1000 an answer of 1200 units is cut for
    // 1000 and the result can be longer than that.
    if (answer.size() > limit)
        co_return cutAtCodePoint(answer, limit) + AiStream::truncationNote;
    co_return answer;
}

QString AIService::userMessageForError(const AiError &error) const
{
    // Before the first message there is no config to name, and the text then speaks of "AI
    // service".
    return userMessageForError(error, _config ? std::optional<AIProvider>(_config->provider) : std::nullopt);
}

QString AIService::userMessageForError(const std::exception &error) const
{
    // AiException comes first because it carries a kind. An HttpException is given one by
    // transportError, and another exception counts as http, so that its text alone decides.
    if (const auto *ai = dynamic_cast<const AiException *>(&error))
        return userMessageForError(ai->error());
    if (const auto *http = dynamic_cast<const HttpException *>(&error))
        return userMessageForError(transportError(*http));
    return userMessageForError(AiError{AiError::Kind::http, QString::fromUtf8(error.what())});
}

// The tests run from specific to general and the first match wins, so their order matters. Codes
// for input, sign-in and credits come first, then model, address and key problems, and the
// reachability texts last.
QString AIService::userMessageForError(const AiError &error, std::optional<AIProvider> provider)
{
    const QString text = error.text;
    const QString lower = text.toLower();
    const QString name = provider ? AIProviders::displayName(*provider) : QStringLiteral("AI service");
    // Long texts, such as an HTML error page in a body, are cut at about 500 units and marked with
    // "...".
    const QString details = QStringLiteral("\n\nDetails: ")
                            + (text.size() > 500 ? cutAtCodePoint(text, 500) + QStringLiteral("...") : text);
    // Searches the lower-case text, so the words passed in must be lower case themselves.
    auto containsAny = [&lower](std::initializer_list<const char *> words) {
        for (const char *word : words) {
            if (lower.contains(QLatin1String(word)))
                return true;
        }
        return false;
    };
    // The words are sought besides the kind because an HTTP failure with status 502 or 503 has the
    // kind http but is to be told as a service that cannot be reached.
    const bool networkError =
        error.kind == AiError::Kind::network || error.kind == AiError::Kind::timeout
        || containsAny({"socketexception", "connection refused", "connection failed", "failed host lookup",
                        "connection closed", "network is unreachable", "ended the stream without returning",
                        "empty response", "no response returned", "502", "503", "bad gateway",
                        "service unavailable", "xmlhttprequest error", "clientexception"});

    if (lower.contains(QLatin1String("input_too_long")))
        return QStringLiteral("Input size exceeds the maximum limit of 30,000 characters.");
    // Returned as the bare code without details, whereas out_of_credits below carries them after
    // the code.
    if (containsAny({"not_authenticated", "signedoutexception", "no user is currently signed in"}))
        return QStringLiteral("not_authenticated");
    if (lower.contains(QLatin1String("out_of_credits")))
        return QStringLiteral("out_of_credits") + details;
    if (containsAny({"is no longer available", "no active ai model is selected"}))
        return QStringLiteral("The selected AI model is not available anymore. Open AI settings to fix it or switch "
                              "LLM.")
               + details;
    // The provider's own 401 or 403, or Google's 400 for a bad key (the
    // cloud's answers are sign-in matters, told above): a key the user typed
    // in AI Settings.
    static const QRegularExpression refusedStatus(
        QStringLiteral("(?:^|: )(?:HTTP|Google AI returned|LM Studio returned) (?:401|403): "));
    // The dot has to match line breaks too, since Google's error body is JSON spread over several
    // lines.
    static const QRegularExpression googleBadKey(QStringLiteral("(?:^|: )Google AI returned 400: .*API_KEY_INVALID"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    // Meets the text raised by providerBaseUrl, the provider's name and " base URL: " before the
    // problem, so the wording there and here has to stay in step.
    if (lower.contains(QLatin1String(" base url: the url")))
        return name + QStringLiteral(" base URL cannot be used: it needs http:// or https:// and a host (for example "
                                     "http://127.0.0.1:1234). Fix it in AI Settings.")
               + details;
    // Matched against the original text, as the patterns are case-sensitive. "…: HTTP 401: …"
    // matches behind a prefix; the cloud's "Server returned 403: …" does not.
    if (refusedStatus.match(text).hasMatch() || googleBadKey.match(text).hasMatch())
        return name + QStringLiteral(" refused the API key. Check the key in AI Settings.") + details;
    // Comes after the key test, so that a 401 from LM Studio is told as a refused key and not as a
    // model that failed to respond.
    if (provider == AIProvider::lmStudio || lower.contains(QLatin1String("lmstudio"))) {
        if (containsAny({"no lm studio llm is loaded", "model not found", "not loaded"}))
            return QStringLiteral("No loaded LM Studio model responded. Load the LLM in LM Studio and try again.")
                   + details;
        if (networkError)
            return QStringLiteral("LM Studio is not reachable. Make sure LM Studio is running, the local server is "
                                  "started, and the configured base URL/model are correct.")
                   + details;
        return QStringLiteral("LM Studio model failed to respond. Load the LLM in LM Studio and try again.") + details;
    }
    if (networkError)
        return name + QStringLiteral(" is not reachable. Check the service, network, base URL, and model settings.")
               + details;
    return name + QStringLiteral(" failed while generating this response.") + details;
}
