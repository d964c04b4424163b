#include "features/ai_context/chapter_talk_request.h"

#include <QStringList>

QString ChapterTalkRequest::plainText() const
{
    QStringList parts;
    for (const auto &paragraph : paragraphs)
        if (!paragraph.second.trimmed().isEmpty())
            parts << paragraph.second.trimmed();
    return parts.join(QStringLiteral("\n\n"));
}
