/*
 * Converts a book's metadata between wire JSON, this struct and the database row. Incoming data
 * goes through fromJson() and then toRecord(); outgoing data goes through fromRecord() and then
 * toJson(). The SyncJson helpers do the type checks and the null handling. The four functions copy
 * field by field, so a new field has to be added to each of them, with the same key in both JSON
 * functions.
 */
#include "core/sync/book_sync_dto.h"

#include "core/sync/sync_json.h"

#include <cmath>

using namespace SyncJson;

// The first required key that is missing or null, or the first value of a wrong type, throws
// SyncRecordError, so no half-filled book is returned. For optional keys, missing and null both
// give an empty value.
BookSyncDto BookSyncDto::fromJson(const nlohmann::ordered_json &json)
{
    BookSyncDto dto;
    dto.uuid = requiredString(json, "uuid");
    dto.title = requiredString(json, "title");
    dto.author = optionalString(json, "author");
    dto.description = optionalString(json, "description");
    dto.publisher = optionalString(json, "publisher");
    dto.publishDate = optionalTime(json, "publishDate");
    dto.language = optionalString(json, "language");
    dto.format = optionalString(json, "format");
    dto.tags = optionalString(json, "tags");
    dto.collection = optionalString(json, "collection");
    dto.createdAt = requiredTime(json, "createdAt");
    dto.lastReadAt = optionalTime(json, "lastReadAt");
    dto.progress = optionalNumber(json, "progress");
    const std::optional<double> rate = optionalNumber(json, "rate");
    // The fraction is cut towards zero: 4.7 gives 4 and -0.5 gives 0. A missing rate gives 0, and
    // the finite check comes first because converting infinity or NaN to an integer is undefined.
    dto.rate = rate && std::isfinite(*rate) ? qint64(std::trunc(*rate)) : 0;
    dto.ttsLocation = optionalString(json, "ttsLocation");
    dto.cloudFileId = optionalString(json, "cloudFileId");
    dto.cloudFilePath = optionalString(json, "cloudFilePath");
    // Must be a JSON integer: 1024 is read, but 1024.0 throws. progress above takes either form of
    // number.
    dto.cloudFileSize = optionalInteger(json, "cloudFileSize");
    dto.cloudFileFormat = optionalString(json, "cloudFileFormat");
    dto.cloudFileStatus = optionalString(json, "cloudFileStatus");
    dto.updateTime = requiredTime(json, "updateTime");
    dto.isDeleted = requiredBool(json, "isDeleted");
    // Unlike isDeleted, this key may be missing or null and then means not pinned; a value that is
    // not a boolean still throws.
    dto.isPinned = optionalBool(json, "isPinned").value_or(false);
    dto.customTocJson = optionalString(json, "customTocJson");
    return dto;
}

// Each key is written even when its value is empty, as null then. ordered_json keeps insertion
// order, so the order of these lines is the order of the keys in the output.
nlohmann::ordered_json BookSyncDto::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["uuid"] = text(uuid);
    json["title"] = text(title);
    json["author"] = text(author);
    json["description"] = text(description);
    json["publisher"] = text(publisher);
    json["publishDate"] = time(publishDate);
    json["language"] = text(language);
    json["format"] = text(format);
    json["tags"] = text(tags);
    json["collection"] = text(collection);
    json["createdAt"] = time(createdAt);
    json["lastReadAt"] = time(lastReadAt);
    // Both branches are wrapped as JSON because the conditional operator needs one common type for
    // the number and the null.
    json["progress"] = progress ? nlohmann::ordered_json(*progress) : nlohmann::ordered_json(nullptr);
    json["rate"] = rate;
    json["ttsLocation"] = text(ttsLocation);
    json["cloudFileId"] = text(cloudFileId);
    json["cloudFilePath"] = text(cloudFilePath);
    json["cloudFileSize"] = cloudFileSize ? nlohmann::ordered_json(*cloudFileSize) : nlohmann::ordered_json(nullptr);
    json["cloudFileFormat"] = text(cloudFileFormat);
    json["cloudFileStatus"] = text(cloudFileStatus);
    // An invalid time is written as null even though the field is not optional, and fromJson()
    // would reject that null as missing.
    json["updateTime"] = time(updateTime);
    json["isDeleted"] = isDeleted;
    json["isPinned"] = isPinned;
    json["customTocJson"] = text(customTocJson);
    return json;
}

// The row's userId and isSynced have no field here, so neither can reach the JSON.
BookSyncDto BookSyncDto::fromRecord(const BookSyncRecord &r)
{
    BookSyncDto dto;
    dto.uuid = r.uuid;
    dto.title = r.title;
    dto.author = r.author;
    dto.description = r.description;
    dto.publisher = r.publisher;
    dto.publishDate = r.publishDate;
    dto.language = r.language;
    dto.format = r.format;
    dto.tags = r.tags;
    dto.collection = r.collection;
    dto.createdAt = r.createdAt;
    dto.lastReadAt = r.lastReadAt;
    dto.progress = r.progress;
    dto.rate = r.rate;
    dto.ttsLocation = r.ttsLocation;
    dto.cloudFileId = r.cloudFileId;
    dto.cloudFilePath = r.cloudFilePath;
    dto.cloudFileSize = r.cloudFileSize;
    dto.cloudFileFormat = r.cloudFileFormat;
    dto.cloudFileStatus = r.cloudFileStatus;
    dto.updateTime = r.updateTime;
    dto.isDeleted = r.isDeleted;
    dto.isPinned = r.isPinned;
    dto.customTocJson = r.customTocJson;
    return dto;
}

// The opposite of fromRecord(), with the owner supplied by the caller.
BookSyncRecord BookSyncDto::toRecord(const QString &userId) const
{
    BookSyncRecord r;
    r.uuid = uuid;
    r.userId = userId;
    r.title = title;
    r.author = author;
    r.description = description;
    r.publisher = publisher;
    r.publishDate = publishDate;
    r.language = language;
    // The default is set here and not in fromJson(), so the struct still tells a missing format
    // from a given one and toJson() on it writes null. Once stored, the row holds "unknown", and
    // fromRecord() passes that on.
    r.format = format.value_or(QStringLiteral("unknown"));
    r.tags = tags;
    r.createdAt = createdAt;
    r.lastReadAt = lastReadAt;
    r.progress = progress.value_or(0.0);
    r.rate = rate;
    r.ttsLocation = ttsLocation;
    r.cloudFileId = cloudFileId;
    r.cloudFilePath = cloudFilePath;
    r.cloudFileSize = cloudFileSize;
    r.cloudFileFormat = cloudFileFormat;
    r.cloudFileStatus = cloudFileStatus;
    r.updateTime = updateTime;
    r.isDeleted = isDeleted;
    r.isSynced = true;
    r.collection = collection;
    r.isPinned = isPinned;
    r.customTocJson = customTocJson;
    return r;
}
