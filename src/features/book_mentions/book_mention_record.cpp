/*
 * Writes a mention as the short-keyed JSON object kept with its chapter and reads it back,
 * refusing an object whose position or title is unusable but tolerating gaps in the rest.
 */
#include "features/book_mentions/book_mention_record.h"

QJsonObject BookMentionRecord::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("p"), paragraphNodeId);
    object.insert(QStringLiteral("s"), start);
    object.insert(QStringLiteral("e"), end);
    object.insert(QStringLiteral("t"), title);
    object.insert(QStringLiteral("src"), bookMentionSourceName(source));
    object.insert(QStringLiteral("imp"), detectedAt.toString(Qt::ISODateWithMs));
    // Left out when there is no text, so that none and an empty string stay different when read
    // back.
    if (text)
        object.insert(QStringLiteral("st"), *text);
    return object;
}

std::optional<BookMentionRecord> BookMentionRecord::fromJson(const QJsonObject &object)
{
    const QJsonValue p = object.value(QStringLiteral("p"));
    const QJsonValue s = object.value(QStringLiteral("s"));
    const QJsonValue e = object.value(QStringLiteral("e"));
    const QJsonValue t = object.value(QStringLiteral("t"));
    if (!p.isString() || !s.isDouble() || !e.isDouble() || !t.isString())
        return std::nullopt;
    BookMentionRecord record;
    record.paragraphNodeId = p.toString();
    record.start = s.toInt();
    record.end = e.toInt();
    // An empty range passes and a reversed one does not: 5 to 5 is kept, 5 to 4 is refused.
    if (record.start < 0 || record.end < record.start)
        return std::nullopt;
    record.title = t.toString();
    // Sources this version does not know (or none) read as bracket mentions.
    record.source = bookMentionSourceFromName(object.value(QStringLiteral("src")).toString())
                        .value_or(BookMentionSource::titleBracket);
    // A missing or unreadable time gives an invalid QDateTime; the record is still returned, so
    // callers have to check the time before relying on it.
    record.detectedAt = QDateTime::fromString(object.value(QStringLiteral("imp")).toString(), Qt::ISODateWithMs);
    const QJsonValue st = object.value(QStringLiteral("st"));
    if (st.isString())
        record.text = st.toString();
    return record;
}
