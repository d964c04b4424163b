/*
 * Finds the target of a reader's question in its tagged context and composes the message that
 * carries target, context and question to the model.
 */
#include "features/reader_ai/reader_ai_question.h"

#include "services/target_tags.h"

QString readerAIQuestionTarget(const QString &contextText, const QString &selectedText)
{
    return TargetTags::first(contextText).value_or(selectedText.trimmed());
}

QString readerCustomQuestionMessage(const QString &question, const QString &target, const QString &context,
                                    bool includeContext)
{
    if (target.isEmpty())
        return question;
    const QString head = QStringLiteral("Target content selected by user: ") + TargetTags::wrap(target);
    // A context of blanks alone counts as none; one with text goes out untrimmed.
    if (includeContext && !context.trimmed().isEmpty())
        return head + QStringLiteral("\nSurrounding context:\n") + context
               + QStringLiteral("\n\nUser question / instruction:\n") + question;
    return head + QStringLiteral("\n\nUser question / instruction:\n") + question;
}
