/*
 * Converts a highlight or note between wire JSON, this struct and the database row. Incoming data
 * goes through fromJson() and toRecord(), outgoing data through fromRecord() and toJson(). Type
 * checks and null handling sit in the SyncJson helpers, while the copies to and from the row
 * change no value. A field added to the struct must be added to all four functions.
 */
#include "core/sync/highlight_sync_dto.h"

#include "core/sync/sync_json.h"

using namespace SyncJson;

// Stops with SyncRecordError at the first required key that is missing or null, or at a value of
// the wrong type, so no partly read highlight is returned.
HighlightSyncDto HighlightSyncDto::fromJson(const nlohmann::ordered_json &json)
{
    HighlightSyncDto dto;
    dto.uuid = requiredString(json, "uuid");
    dto.bookUuid = optionalString(json, "bookUuid");
    // Integers only: 12 is read, 12.0 or "12" throws, and a missing or null key leaves the page
    // empty. The two offsets follow the same rule.
    dto.pageNumber = optionalInteger(json, "pageNumber");
    dto.contentId = optionalString(json, "contentId");
    // Any string is accepted; no list of known types is checked here.
    dto.type = requiredString(json, "type");
    dto.color = optionalString(json, "color");
    dto.highlightedText = optionalString(json, "highlightedText");
    dto.noteContent = optionalString(json, "noteContent");
    dto.startNodeId = optionalString(json, "startNodeId");
    dto.startOffset = optionalInteger(json, "startOffset");
    dto.endNodeId = optionalString(json, "endNodeId");
    dto.endOffset = optionalInteger(json, "endOffset");
    dto.locationData = optionalString(json, "locationData");
    dto.createdAt = requiredTime(json, "createdAt");
    dto.updateTime = requiredTime(json, "updateTime");
    dto.isDeleted = requiredBool(json, "isDeleted");
    return dto;
}

// Writes all the keys in the order of these lines, with null for an empty optional, so the
// receiver can tell an emptied field from one left out.
nlohmann::ordered_json HighlightSyncDto::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["uuid"] = text(uuid);
    json["bookUuid"] = text(bookUuid);
    // Tests whether a value is present, not whether it is non-zero, so page 0 is written as 0 and
    // only an empty page as null.
    json["pageNumber"] = pageNumber ? nlohmann::ordered_json(*pageNumber) : nlohmann::ordered_json(nullptr);
    json["contentId"] = text(contentId);
    json["type"] = text(type);
    json["color"] = text(color);
    json["highlightedText"] = text(highlightedText);
    json["noteContent"] = text(noteContent);
    json["startNodeId"] = text(startNodeId);
    json["startOffset"] = startOffset ? nlohmann::ordered_json(*startOffset) : nlohmann::ordered_json(nullptr);
    json["endNodeId"] = text(endNodeId);
    json["endOffset"] = endOffset ? nlohmann::ordered_json(*endOffset) : nlohmann::ordered_json(nullptr);
    json["locationData"] = text(locationData);
    json["createdAt"] = time(createdAt);
    json["updateTime"] = time(updateTime);
    json["isDeleted"] = isDeleted;
    return json;
}

// Copies all but the row's userId, which has no place on the wire.
HighlightSyncDto HighlightSyncDto::fromRecord(const HighlightSyncRecord &record)
{
    HighlightSyncDto dto;
    dto.uuid = record.uuid;
    dto.bookUuid = record.bookUuid;
    dto.pageNumber = record.pageNumber;
    dto.contentId = record.contentId;
    dto.type = record.type;
    dto.color = record.color;
    dto.highlightedText = record.highlightedText;
    dto.noteContent = record.noteContent;
    dto.startNodeId = record.startNodeId;
    dto.startOffset = record.startOffset;
    dto.endNodeId = record.endNodeId;
    dto.endOffset = record.endOffset;
    dto.locationData = record.locationData;
    dto.createdAt = record.createdAt;
    dto.updateTime = record.updateTime;
    dto.isDeleted = record.isDeleted;
    return dto;
}

HighlightSyncRecord HighlightSyncDto::toRecord(const QString &userId) const
{
    HighlightSyncRecord record;
    // The owner comes from the caller, since the incoming JSON carries none.
    record.userId = userId;
    record.uuid = uuid;
    record.bookUuid = bookUuid;
    record.pageNumber = pageNumber;
    record.contentId = contentId;
    record.type = type;
    record.color = color;
    record.highlightedText = highlightedText;
    record.noteContent = noteContent;
    record.startNodeId = startNodeId;
    record.startOffset = startOffset;
    record.endNodeId = endNodeId;
    record.endOffset = endOffset;
    record.locationData = locationData;
    record.createdAt = createdAt;
    record.updateTime = updateTime;
    record.isDeleted = isDeleted;
    return record;
}
