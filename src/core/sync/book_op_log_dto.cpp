/*
 * Copies a stored op log row into its wire form and writes that as a JSON object.
 */
#include "core/sync/book_op_log_dto.h"

#include "core/sync/sync_json.h"

nlohmann::ordered_json BookOpLogDto::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = SyncJson::text(id);
    json["bookUuid"] = SyncJson::text(bookUuid);
    json["fieldName"] = SyncJson::text(fieldName);
    json["fieldValue"] = SyncJson::text(fieldValue);
    json["updateTime"] = SyncJson::time(updateTime);
    return json;
}

BookOpLogDto BookOpLogDto::fromRecord(const BookOpLog &record)
{
    // Aggregate initialisation goes by position: keep the struct's field order, or the strings
    // swap without a compile error.
    return BookOpLogDto{record.id, record.bookUuid, record.fieldName, record.fieldValue, record.updateTime};
}
