/*
 * Converts book mentions between the struct and the compact JSON text kept with a chapter. Writing
 * goes through listToJsonText and toOrderedJson, reading through listFromJsonText and fromJson.
 * Reading is strict about paragraph id, offsets and title, where one bad record fails the whole
 * list, and lenient about source, time and side title, which fall back to a default.
 */
#include "reader_stores/book_mention_record.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <stdexcept>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz");

std::string mentionUtf8(const QString &text)
{
    return text.toStdString();
}

// Text without a zone is taken as local time, which is how toOrderedJson writes it; text with an
// offset is converted to local time. Anything unreadable gives an invalid QDateTime, which
// toOrderedJson leaves out.
QDateTime parseTime(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    const QString text = value.toString().trimmed();
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    return time.isValid() ? time.toLocalTime() : QDateTime();
}

} // namespace

nlohmann::ordered_json BookMentionRecord::toOrderedJson() const
{
    nlohmann::ordered_json json;
    // ordered_json keeps insertion order, so the order of these assignments is the stored key
    // order.
    json["p"] = mentionUtf8(paragraphNodeId);
    json["s"] = start;
    json["e"] = end;
    json["t"] = mentionUtf8(title);
    json["src"] = mentionUtf8(bookMentionSourceName(source));
    if (detectedAt.isValid())
        json["imp"] = mentionUtf8(detectedAt.toLocalTime().toString(kTimeFormat));
    if (sideTitle)
        json["st"] = mentionUtf8(*sideTitle);
    return json;
}

QJsonObject BookMentionRecord::toJson() const
{
    // QJsonObject sorts its keys, so the stored order is lost here; listToJsonText keeps it.
    return QJsonDocument::fromJson(QByteArray::fromStdString(toOrderedJson().dump())).object();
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
    // toInt gives 0 for a number that is not whole: with "s" 3 and "e" 7.5 the end becomes 0 and
    // the range test refuses the record.
    record.start = s.toInt();
    record.end = e.toInt();
    // An empty range, with both offsets equal, is accepted.
    if (record.start < 0 || record.end < record.start)
        return std::nullopt;
    record.title = t.toString();
    // Sources this version does not know (or none) read as bracket mentions.
    record.source = bookMentionSourceFromName(object.value(QStringLiteral("src")).toString())
                        .value_or(BookMentionSource::titleBracket);
    record.detectedAt = parseTime(object.value(QStringLiteral("imp")));
    const QJsonValue st = object.value(QStringLiteral("st"));
    if (st.isString())
        record.sideTitle = st.toString();
    return record;
}

QString BookMentionRecord::listToJsonText(const QList<BookMentionRecord> &records)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const BookMentionRecord &record : records)
        list.push_back(record.toOrderedJson());
    return QString::fromStdString(list.dump());
}

QList<BookMentionRecord> BookMentionRecord::listFromJsonText(const QString &text)
{
    QList<BookMentionRecord> records;
    if (text.trimmed().isEmpty())
        return records;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw std::runtime_error("stored book mentions are not a JSON list");
    for (const QJsonValue &item : document.array()) {
        const std::optional<BookMentionRecord> record = item.isObject() ? fromJson(item.toObject()) : std::nullopt;
        if (!record)
            throw std::runtime_error("stored book mention without its required keys");
        records.push_back(*record);
    }
    return records;
}
