#include "features/reader_ai/reader_ai_question.h"

#include <QRegularExpression>

QString readerAIQuestionTarget(const QString &contextText, const QString &selectedText)
{
    static const QRegularExpression tagged(QStringLiteral("<target>(.*?)</target>"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = tagged.match(contextText);
    return match.hasMatch() ? match.captured(1) : selectedText.trimmed();
}

QString readerCustomQuestionMessage(const QString &question, const QString &target, const QString &context,
                                    bool includeContext)
{
    if (target.isEmpty())
        return question;
    const QString head = QStringLiteral("Target content selected by user: <target>") + target
                         + QStringLiteral("</target>");
    if (includeContext && !context.trimmed().isEmpty())
        return head + QStringLiteral("\nSurrounding context:\n") + context
               + QStringLiteral("\n\nUser question / instruction:\n") + question;
    return head + QStringLiteral("\n\nUser question / instruction:\n") + question;
}
