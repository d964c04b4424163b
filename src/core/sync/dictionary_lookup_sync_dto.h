/*
 * Declares the wire form of a saved look-up, with conversions to and from JSON and the database
 * row. It is a plain value without an owner, which toRecord() takes as an argument.
 */
#pragma once

#include "core/database/tables/dictionary_lookup_sync_record.h"

#include <nlohmann/json.hpp>

#include <optional>

// One saved dictionary look-up on the wire ("dictionaryLookupSyncRecords").
// The definition and context JSON travel as opaque strings.
struct DictionaryLookupSyncDto
{
    // Plain fields must be present in incoming JSON; the std::optional ones may be missing or
    // null.
    QString uuid;
    QString term;
    std::optional<QString> baseForm;
    std::optional<QString> reading;
    std::optional<QString> definitionJson;
    std::optional<QString> sourceLanguage;
    std::optional<QString> targetLanguage;
    std::optional<QString> contextJson;
    QDateTime createdAt;
    QDateTime updateTime;
    bool isDeleted = false;
    std::optional<QString> source;

    // Throws SyncRecordError when a required field is missing or a value has the wrong type.
    static DictionaryLookupSyncDto fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
    static DictionaryLookupSyncDto fromRecord(const DictionaryLookupSyncRecord &record);
    DictionaryLookupSyncRecord toRecord(const QString &userId) const;

    bool operator==(const DictionaryLookupSyncDto &) const = default;
};
