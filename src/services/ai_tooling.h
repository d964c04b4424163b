#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <variant>

// The reader agent's plain-text tool protocol. The agent needs no
// provider-side function calling, so it works with every provider: a model
// reply asks for a tool with one fenced block
//
//   ```tool_call
//   {"tool": "<name>", "args": {...}}
//   ```
//
// and the text around the block is narration shown to the reader. The
// tool's result goes back as a user message "[TOOL_RESULT <name>]" followed
// by the result object as compact JSON. The events below are what one turn
// of the agent reports to its view.

// One tool offered to the model. The parameters text documents the
// arguments for the model only; nothing checks arguments against it. A
// handler answers argument problems it checks with an "error" key and
// raises for anything else (the loop reports that as an error result).
struct AgentTool
{
    using Handler = std::function<QCoro::Task<nlohmann::ordered_json>(const nlohmann::ordered_json &args)>;

    QString name;
    QString description;
    QString parameters;
    Handler handler;
};

struct AgentToolCallRequest
{
    QString name; // trimmed, never empty
    nlohmann::ordered_json args = nlohmann::ordered_json::object();

    bool operator==(const AgentToolCallRequest &) const = default;
};

struct ParsedAgentTurn
{
    std::optional<AgentToolCallRequest> toolCall;
    QString narration;

    bool operator==(const ParsedAgentTurn &) const = default;
};

// The tool call and narration of one model reply. Only the first block
// counts; a block that does not decode, or names no tool, leaves the whole
// reply (block included) as a final answer. Never fails.
ParsedAgentTurn parseAgentTurn(const QString &reply);

// "[TOOL_RESULT name]", a line feed and the result as compact JSON (keys in
// insertion order, non-ASCII text kept).
QString agentToolResultMessage(const QString &toolName, const nlohmann::ordered_json &result);

// Compact JSON text of a value, non-ASCII kept; text that is not valid
// UTF-8 is replaced rather than failing the dump.
QString agentJsonText(const nlohmann::ordered_json &value);

// --- the events of a turn -------------------------------------------------------------------

struct AgentCommentary
{
    QString text;
    bool operator==(const AgentCommentary &) const = default;
};

struct AgentToolCallStarted
{
    QString name;
    nlohmann::ordered_json args;
    bool operator==(const AgentToolCallStarted &) const = default;
};

// isError only for an unknown tool or a handler that raised; result is then
// {"error": text}.
struct AgentToolCallFinished
{
    QString name;
    nlohmann::ordered_json result;
    bool isError = false;
    bool operator==(const AgentToolCallFinished &) const = default;
};

struct AgentPlanUpdate
{
    QStringList steps;
    int completed = 0; // leading steps that are done
    bool operator==(const AgentPlanUpdate &) const = default;
};

// The model asks to read past the reader's position. respond(true) allows,
// respond(false) denies; only the first call counts.
struct AgentPermissionRequest
{
    QString title;
    QString reason;
    QString allowLabel;
    QString denyLabel;
    std::function<void(bool allow)> respond;
};

struct AgentAnswerReady
{
    QString answer; // never empty
    bool operator==(const AgentAnswerReady &) const = default;
};

struct AgentFailed
{
    QString message; // shown to the user
    bool operator==(const AgentFailed &) const = default;
};

using AgentEvent = std::variant<AgentCommentary, AgentToolCallStarted, AgentToolCallFinished, AgentPlanUpdate,
                                AgentPermissionRequest, AgentAnswerReady, AgentFailed>;

// The failure of a turn that ended without an error and without an answer.
inline const QString kAgentNoAnswerMessage = QStringLiteral("The agent stopped without producing an answer.");
