/*
 * Picks what to quote for text selected in a chat, and strips stored turns down to the text the
 * screen shows.
 */
#include "services/chat_selection_context.h"

#include "services/ai_answer_utils.h"
#include "services/selected_context_message.h"

ChatSelectionContext ChatSelectionContext::find(const std::optional<QString> &selection, const QStringList &visibleTexts)
{
    const QString target = selection.value_or(QString()).trimmed();
    // Every text contains the empty string, so without this exit a blank selection would quote the
    // first message.
    if (target.isEmpty())
        return {};
    for (const QString &text : visibleTexts)
        if (text.contains(target))
            return {SelectedContextMessage::markTarget(target, text), target};
    // A selection that runs across two messages lies in neither text, so it ends here with the
    // target alone.
    return {std::nullopt, target};
}

QString ChatSelectionContext::quotedPart(bool contextAware) const
{
    if (contextAware && context)
        return *context;
    return target.value_or(QString());
}

QString ChatSelectionContext::visibleUserText(const QString &text)
{
    if (const std::optional<SelectedContextMessage> quoted = SelectedContextMessage::parse(text))
        return quoted->question.trimmed();
    return text.trimmed();
}

QString ChatSelectionContext::visibleAnswerText(const QString &text)
{
    return extractThinkingContent(text).first.trimmed();
}
