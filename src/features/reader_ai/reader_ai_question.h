#pragma once

#include <QString>

// The reader's own question over a selection, as both reader screens send it.

// The target of the question: the first (shortest) "<target>…</target>" span
// of the context, line breaks allowed; else the selected text trimmed.
QString readerAIQuestionTarget(const QString &contextText, const QString &selectedText);

// The message sent: the question alone without a target; else the target
// between "<target>" and "</target>", the surrounding context when asked for
// (and there is one), and the question.
QString readerCustomQuestionMessage(const QString &question, const QString &target, const QString &context,
                                    bool includeContext);
