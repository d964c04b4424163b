/*
 * Builds a ResourceEntry from one JSON object. fromJson reads each key through a typed helper, and
 * the helpers share one rule: present() decides whether there is a value, an absent one gives the
 * type's default, and a wrong type ends in wrongType(), which raises with the key's name.
 */
#include "core/utils/resource_entry.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace {

// null counts as absent.
const nlohmann::json *present(const nlohmann::json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return nullptr;
    // Points into the caller's JSON, so it is valid only while that object lives unchanged.
    return &*it;
}

[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw std::runtime_error(std::string("resource entry \"") + key + "\" is not " + expected);
}

QString text(const nlohmann::json &json, const char *key)
{
    const nlohmann::json *value = present(json, key);
    if (!value)
        return QString();
    if (!value->is_string())
        wrongType(key, "a string");
    return QString::fromStdString(value->get<std::string>());
}

// Strict about the type: 0, 1 or "true" raises instead of being converted.
bool flag(const nlohmann::json &json, const char *key)
{
    const nlohmann::json *value = present(json, key);
    if (!value)
        return false;
    if (!value->is_boolean())
        wrongType(key, "a bool");
    return value->get<bool>();
}

qint64 integer(const nlohmann::json &json, const char *key)
{
    const nlohmann::json *value = present(json, key);
    if (!value)
        return 0;
    // Signed and unsigned integers pass, but a number written as 12.0 is parsed as floating point
    // and raises.
    if (!value->is_number_integer())
        wrongType(key, "an integer");
    return value->get<qint64>();
}

} // namespace

ResourceEntry ResourceEntry::fromJson(const nlohmann::json &json)
{
    // Needed because find() on a non-object simply finds nothing, so an array or a string would
    // otherwise yield an entry of defaults.
    if (!json.is_object())
        throw std::runtime_error("resource entry is not a JSON object");
    ResourceEntry entry;
    entry.type = text(json, "type");
    entry.id = text(json, "id");
    entry.name = text(json, "name");
    entry.relativePath = text(json, "relative_path");
    entry.needUnzip = flag(json, "need_unzip");
    entry.sourceLanguage = text(json, "source_language");
    entry.targetLanguage = text(json, "target_language");
    entry.dbName = text(json, "db_name");
    entry.secondaryDbName = text(json, "secondary_db_name");
    entry.dictDirName = text(json, "dict_dir_name");
    entry.downloadSizeBytes = integer(json, "download_size_bytes");
    entry.extractedSizeBytes = integer(json, "extracted_size_bytes");
    return entry;
}
