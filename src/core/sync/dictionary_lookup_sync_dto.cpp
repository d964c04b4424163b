/*
 * Converts a saved look-up between wire JSON, this struct and the database row. Incoming data goes
 * through fromJson() and toRecord(), outgoing data through fromRecord() and toJson(). The
 * functions share no state, only the list of fields, which must stay the same in all four.
 */
#include "core/sync/dictionary_lookup_sync_dto.h"

#include "core/sync/sync_json.h"

using namespace SyncJson;

// Throws SyncRecordError at the first bad field, so the caller gets a complete look-up or none.
DictionaryLookupSyncDto DictionaryLookupSyncDto::fromJson(const nlohmann::ordered_json &json)
{
    DictionaryLookupSyncDto dto;
    dto.uuid = requiredString(json, "uuid");
    dto.term = requiredString(json, "term");
    dto.baseForm = optionalString(json, "baseForm");
    dto.reading = optionalString(json, "reading");
    // Only checked to be a string; the JSON inside it is not parsed, so malformed content passes
    // through here, as it does for contextJson.
    dto.definitionJson = optionalString(json, "definitionJson");
    dto.sourceLanguage = optionalString(json, "sourceLanguage");
    dto.targetLanguage = optionalString(json, "targetLanguage");
    dto.contextJson = optionalString(json, "contextJson");
    dto.createdAt = requiredTime(json, "createdAt");
    dto.updateTime = requiredTime(json, "updateTime");
    dto.isDeleted = requiredBool(json, "isDeleted");
    dto.source = optionalString(json, "source");
    return dto;
}

// Empty optionals are written as null and not left out, and fromJson() reads null back as empty.
nlohmann::ordered_json DictionaryLookupSyncDto::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["uuid"] = text(uuid);
    json["term"] = text(term);
    json["baseForm"] = text(baseForm);
    json["reading"] = text(reading);
    json["definitionJson"] = text(definitionJson);
    json["sourceLanguage"] = text(sourceLanguage);
    json["targetLanguage"] = text(targetLanguage);
    json["contextJson"] = text(contextJson);
    // An invalid time becomes null, which fromJson() does not accept for this key.
    json["createdAt"] = time(createdAt);
    json["updateTime"] = time(updateTime);
    json["isDeleted"] = isDeleted;
    json["source"] = text(source);
    return json;
}

// Leaves out the row's userId, so the owner cannot reach the JSON.
DictionaryLookupSyncDto DictionaryLookupSyncDto::fromRecord(const DictionaryLookupSyncRecord &record)
{
    DictionaryLookupSyncDto dto;
    dto.uuid = record.uuid;
    dto.term = record.term;
    dto.baseForm = record.baseForm;
    dto.reading = record.reading;
    dto.definitionJson = record.definitionJson;
    dto.sourceLanguage = record.sourceLanguage;
    dto.targetLanguage = record.targetLanguage;
    dto.contextJson = record.contextJson;
    dto.createdAt = record.createdAt;
    dto.updateTime = record.updateTime;
    dto.isDeleted = record.isDeleted;
    dto.source = record.source;
    return dto;
}

DictionaryLookupSyncRecord DictionaryLookupSyncDto::toRecord(const QString &userId) const
{
    DictionaryLookupSyncRecord record;
    // The struct holds no owner, so the caller must name the account the row belongs to.
    record.userId = userId;
    record.uuid = uuid;
    record.term = term;
    record.baseForm = baseForm;
    record.reading = reading;
    record.definitionJson = definitionJson;
    record.sourceLanguage = sourceLanguage;
    record.targetLanguage = targetLanguage;
    record.contextJson = contextJson;
    record.createdAt = createdAt;
    record.updateTime = updateTime;
    record.isDeleted = isDeleted;
    record.source = source;
    return record;
}
