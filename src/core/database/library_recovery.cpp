/*
 * Writes a recovery report as JSON and reads it back. The key strings and the names from
 * partName() are what the two directions share, so a change on one side needs the same change on
 * the other. Reading is lenient: an entry that is missing or has the wrong type is passed over
 * without an error, and its field stays at zero, empty or as a new object has it.
 */
#include "core/database/library_recovery.h"

#include <array>

namespace {

using Part = LibraryRecovery::Part;

// The parts fromJson() can recognise. One that partName() names but this list lacks would be
// written and then dropped on reading.
constexpr std::array kParts{Part::books,           Part::highlights,   Part::readingHistory,
                            Part::savedLookups,    Part::aiConversations, Part::bookMentions,
                            Part::settings,        Part::searchIndex,  Part::pendingSync,
                            Part::other};

nlohmann::ordered_json countsJson(const QHash<QString, qint64> &counts)
{
    QStringList names = counts.keys();
    // QHash has no dependable order; sorting the names, together with ordered_json, keeps the
    // output the same from run to run.
    names.sort();
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const QString &name : names)
        json[name.toStdString()] = counts.value(name);
    return json;
}

QHash<QString, qint64> countsOf(const nlohmann::json &json)
{
    QHash<QString, qint64> counts;
    if (!json.is_object())
        return counts;
    for (auto it = json.begin(); it != json.end(); ++it) {
        // Holds for signed and unsigned integers but not for fractions, and bad entries are
        // skipped singly: {"a": 3, "b": "x"} gives only a = 3.
        if (it->is_number_integer())
            counts.insert(QString::fromStdString(it.key()), it->get<qint64>());
    }
    return counts;
}

qint64 integerOf(const nlohmann::json &json, const char *key)
{
    // find() is used because operator[] on a const JSON object must not be given a key that is
    // absent.
    const auto it = json.find(key);
    // A missing key, 3.0 and "3" all give 0, so a caller cannot tell them from a stored zero.
    return it != json.end() && it->is_number_integer() ? it->get<qint64>() : 0;
}

} // namespace

QString LibraryRecovery::partName(Part part)
{
    // Without a default label, compilers can warn about a Part that has no case here; such a part
    // would be written as "other".
    switch (part) {
    case Part::books:
        return QStringLiteral("books");
    case Part::highlights:
        return QStringLiteral("highlights");
    case Part::readingHistory:
        return QStringLiteral("readingHistory");
    case Part::savedLookups:
        return QStringLiteral("savedLookups");
    case Part::aiConversations:
        return QStringLiteral("aiConversations");
    case Part::bookMentions:
        return QStringLiteral("bookMentions");
    case Part::settings:
        return QStringLiteral("settings");
    case Part::searchIndex:
        return QStringLiteral("searchIndex");
    case Part::pendingSync:
        return QStringLiteral("pendingSync");
    case Part::other:
        break;
    }
    return QStringLiteral("other");
}

nlohmann::ordered_json LibraryRecovery::toJson() const
{
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["books"] = books;
    json["highlights"] = highlights;
    json["notes"] = notes;
    json["collections"] = collections;
    json["unattachedNotes"] = unattachedNotes;
    // Started as an array so that an empty list is written as [] and not as null; the tables below
    // are handled the same way.
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const Part part : lost)
        parts.push_back(partName(part).toStdString());
    json["notRecoveredInFull"] = parts;
    json["columnsNotRecovered"] = countsJson(columnsNotRecovered);
    json["sourceMd5FilesDisagreeing"] = sourceMd5FilesDisagreeing;
    json["deletedMayBeBack"] = deletedMayBeBack;
    // toStdString() gives UTF-8, which the JSON library expects, and fromStdString() turns it
    // back.
    json["kept"] = keptPath.toStdString();
    nlohmann::ordered_json tables = nlohmann::ordered_json::array();
    for (const QString &table : incompleteTables)
        tables.push_back(table.toStdString());
    json["incompleteTables"] = tables;
    json["rows"] = countsJson(rows);
    json["rebuilt"] = countsJson(rebuilt);
    return json;
}

LibraryRecovery LibraryRecovery::fromJson(const nlohmann::json &json)
{
    LibraryRecovery recovery;
    if (!json.is_object())
        return recovery;
    // toJson() does not write this flag, so any JSON object sets it, even an empty one.
    recovery.schemaRead = true;
    recovery.books = integerOf(json, "books");
    recovery.highlights = integerOf(json, "highlights");
    recovery.notes = integerOf(json, "notes");
    recovery.collections = integerOf(json, "collections");
    recovery.unattachedNotes = integerOf(json, "unattachedNotes");
    if (const auto it = json.find("notRecoveredInFull"); it != json.end() && it->is_array()) {
        for (const auto &name : *it) {
            // get<std::string>() throws on another type, so such an element is skipped and the
            // rest of the list is still read.
            if (!name.is_string())
                continue;
            for (const Part part : kParts) {
                // A name that matches no known part is left out silently, so reading a report and
                // writing it again can lose it.
                if (partName(part).toStdString() == name.get<std::string>())
                    recovery.lost << part;
            }
        }
    }
    // No type check is needed here, since countsOf() answers an empty hash for anything but an
    // object.
    if (const auto it = json.find("columnsNotRecovered"); it != json.end())
        recovery.columnsNotRecovered = countsOf(*it);
    recovery.sourceMd5FilesDisagreeing = integerOf(json, "sourceMd5FilesDisagreeing");
    // Only a JSON true or false is taken; 1 or "true" leaves the field as it was.
    if (const auto it = json.find("deletedMayBeBack"); it != json.end() && it->is_boolean())
        recovery.deletedMayBeBack = it->get<bool>();
    if (const auto it = json.find("kept"); it != json.end() && it->is_string())
        recovery.keptPath = QString::fromStdString(it->get<std::string>());
    // Table names are taken as they come, without the comparison with a fixed list that the parts
    // go through.
    if (const auto it = json.find("incompleteTables"); it != json.end() && it->is_array()) {
        for (const auto &name : *it) {
            if (name.is_string())
                recovery.incompleteTables << QString::fromStdString(name.get<std::string>());
        }
    }
    if (const auto it = json.find("rows"); it != json.end())
        recovery.rows = countsOf(*it);
    if (const auto it = json.find("rebuilt"); it != json.end())
        recovery.rebuilt = countsOf(*it);
    return recovery;
}
