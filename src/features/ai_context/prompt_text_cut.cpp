/*
 * Shortens text to a number of UTF-16 units; a limit of zero or less gives an empty string.
 */
#include "features/ai_context/prompt_text_cut.h"

namespace PromptTextCut {

QString left(const QString &text, int limit)
{
    if (limit <= 0)
        return QString();
    if (text.size() <= limit)
        return text;
    int end = limit;
    // With limit 3 and a pair at indexes 2 and 3, end becomes 2.
    if (text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
        --end;
    return text.left(end);
}

} // namespace PromptTextCut
