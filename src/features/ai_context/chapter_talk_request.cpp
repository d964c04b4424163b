/*
 * Brings a chapter's paragraphs, listed in whatever order, into ascending index order and joins
 * their trimmed texts into one string from that same order.
 */
#include "features/ai_context/chapter_talk_request.h"

#include <QStringList>

QMap<int, QString> ChapterTalkRequest::orderedParagraphs() const
{
    QMap<int, QString> ordered;
    for (const auto &[index, text] : paragraphs)
        ordered.insert(index, text);
    return ordered;
}

QString ChapterTalkRequest::contentText() const
{
    QStringList lines;
    const QMap<int, QString> ordered = orderedParagraphs();
    for (const QString &text : ordered)
        lines << text.trimmed();
    return lines.join(QLatin1Char('\n'));
}
