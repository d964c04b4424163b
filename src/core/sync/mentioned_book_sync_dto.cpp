/*
 * Converts a mentioned book between wire JSON, this struct and the database row. Incoming data
 * goes through fromJson() and toRecord(), outgoing data through fromRecord() and toJson(). The
 * change time has a different name in the row than on the wire, and the two record functions do
 * that renaming.
 */
#include "core/sync/mentioned_book_sync_dto.h"

#include "core/sync/sync_json.h"

using namespace SyncJson;

// Throws SyncRecordError at the first required key that is missing or null, or at a value of the
// wrong type.
MentionedBookSyncDto MentionedBookSyncDto::fromJson(const nlohmann::ordered_json &json)
{
    MentionedBookSyncDto dto;
    dto.uuid = requiredString(json, "uuid");
    dto.titleKey = requiredString(json, "titleKey");
    dto.displayTitle = requiredString(json, "displayTitle");
    dto.sideTitle = optionalString(json, "sideTitle");
    dto.status = requiredString(json, "status");
    dto.recommendationText = optionalString(json, "recommendationText");
    // May be missing or null, but a string that is not a time still throws.
    dto.recommendationUpdatedAt = optionalTime(json, "recommendationUpdatedAt");
    dto.linkedBookUuid = optionalString(json, "linkedBookUuid");
    dto.createdAt = requiredTime(json, "createdAt");
    dto.updateTime = requiredTime(json, "updateTime");
    dto.isDeleted = requiredBool(json, "isDeleted");
    return dto;
}

// Empty optionals are written as null, and the keys keep the order of these lines.
nlohmann::ordered_json MentionedBookSyncDto::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["uuid"] = text(uuid);
    json["titleKey"] = text(titleKey);
    json["displayTitle"] = text(displayTitle);
    json["sideTitle"] = text(sideTitle);
    json["status"] = text(status);
    json["recommendationText"] = text(recommendationText);
    // Null when the time is empty or invalid; fromJson() reads that back as empty.
    json["recommendationUpdatedAt"] = time(recommendationUpdatedAt);
    json["linkedBookUuid"] = text(linkedBookUuid);
    json["createdAt"] = time(createdAt);
    json["updateTime"] = time(updateTime);
    json["isDeleted"] = isDeleted;
    return json;
}

// The row's userId is not copied, as the struct has no field for it.
MentionedBookSyncDto MentionedBookSyncDto::fromRecord(const MentionedBook &record)
{
    MentionedBookSyncDto dto;
    dto.uuid = record.uuid;
    dto.titleKey = record.titleKey;
    dto.displayTitle = record.displayTitle;
    dto.sideTitle = record.sideTitle;
    dto.status = record.status;
    dto.recommendationText = record.recommendationText;
    dto.recommendationUpdatedAt = record.recommendationUpdatedAt;
    dto.linkedBookUuid = record.linkedBookUuid;
    dto.createdAt = record.createdAt;
    // The names differ here: the row's updatedAt fills updateTime, and toRecord() must do the
    // reverse.
    dto.updateTime = record.updatedAt;
    dto.isDeleted = record.isDeleted;
    return dto;
}

MentionedBook MentionedBookSyncDto::toRecord(const QString &userId) const
{
    MentionedBook record;
    // Taken from the caller, because the wire form names no owner.
    record.userId = userId;
    record.uuid = uuid;
    record.titleKey = titleKey;
    record.displayTitle = displayTitle;
    record.sideTitle = sideTitle;
    record.status = status;
    record.recommendationText = recommendationText;
    record.recommendationUpdatedAt = recommendationUpdatedAt;
    record.linkedBookUuid = linkedBookUuid;
    record.createdAt = createdAt;
    record.updatedAt = updateTime;
    record.isDeleted = isDeleted;
    return record;
}
