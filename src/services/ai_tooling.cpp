/*
 * Turns a model's reply into a tool call plus narration, and a tool's result into the message sent
 * back. Parsing falls back at every failed check to treating the whole trimmed reply as the final
 * answer, so malformed JSON never raises.
 */
#include "services/ai_tooling.h"

#include <QRegularExpression>

namespace {

// One block: three backticks, the optional word tool_call, a JSON object up
// to the nearest closing brace that is followed by the closing fence.
const QRegularExpression &agentToolCallFence()
{
    // The lazy body still takes nested objects whole, since a closing brace ends it only when the
    // fence follows: in {"tool": "x", "args": {}} the inner brace is passed over.
    static const QRegularExpression fence(QStringLiteral("```(?:tool_call)?\\s*(\\{[\\s\\S]*?\\})\\s*```"));
    return fence;
}

ParsedAgentTurn agentFinalReply(const QString &reply)
{
    return ParsedAgentTurn{std::nullopt, reply.trimmed()};
}

} // namespace

ParsedAgentTurn parseAgentTurn(const QString &reply)
{
    const QRegularExpressionMatch match = agentToolCallFence().match(reply);
    if (!match.hasMatch())
        return agentFinalReply(reply);
    const nlohmann::ordered_json block =
        nlohmann::ordered_json::parse(match.captured(1).toStdString(), nullptr, false);
    if (block.is_discarded() || !block.is_object())
        return agentFinalReply(reply);
    const auto tool = block.find("tool");
    if (tool == block.end() || !tool->is_string())
        return agentFinalReply(reply);
    const QString name = QString::fromStdString(tool->get<std::string>()).trimmed();
    if (name.isEmpty())
        return agentFinalReply(reply);
    AgentToolCallRequest call;
    call.name = name;
    const auto args = block.find("args");
    // Missing args, or args that are not an object, leave the default empty object, so handlers
    // receive an object either way.
    if (args != block.end() && args->is_object())
        call.args = *args;
    // The text before and after the block is joined with nothing added; only the outer ends are
    // trimmed.
    const QString narration =
        (reply.left(match.capturedStart(0)) + reply.mid(match.capturedEnd(0))).trimmed();
    return ParsedAgentTurn{call, narration};
}

QString agentJsonText(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

QString agentToolResultMessage(const QString &toolName, const nlohmann::ordered_json &result)
{
    return QStringLiteral("[TOOL_RESULT ") + toolName + QStringLiteral("]\n") + agentJsonText(result);
}
