/*
 * Compares contents entries, turns them into JSON and back, and merges the user's entries into the
 * book's list. An entry owns its children, so comparing, writing, reading and collecting leaves
 * all recurse down the tree. The list functions build on the single-entry ones: fromJson throws on
 * bad input, and decodeCustomTocItems is where those exceptions end.
 */
#include "epub/toc_item.h"

#include <algorithm>
#include <stdexcept>

using Json = nlohmann::ordered_json;

bool TocItem::operator==(const TocItem &other) const
{
    // The child counts must match here, because the loop below indexes both lists with the same i.
    if (title != other.title || path != other.path || level != other.level || isUserCreated != other.isUserCreated
        || uuid != other.uuid || children.size() != other.children.size())
        return false;
    for (qsizetype i = 0; i < children.size(); ++i) {
        if (!(children[i] == other.children[i]))
            return false;
    }
    return true;
}

Json TocItem::toJson() const
{
    Json json;
    json["title"] = title.toStdString();
    json["path"] = path.toStdString();
    json["level"] = level;
    json["isUserCreated"] = isUserCreated;
    json["uuid"] = uuid ? Json(uuid->toStdString()) : Json(nullptr);
    Json array = Json::array();
    for (const TocItem &child : children)
        array.push_back(child.toJson());
    json["children"] = std::move(array);
    return json;
}

QString TocItem::toString() const
{
    return QString::fromStdString(toJson().dump());
}

TocItem TocItem::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("contents entry is not an object");
    TocItem item;
    item.title = QString::fromStdString(json.at("title").get<std::string>());
    item.path = QString::fromStdString(json.at("path").get<std::string>());
    const Json &level = json.at("level");
    // get<int>() would quietly turn 1.5 into 1, so the JSON type is checked before the conversion.
    if (!level.is_number_integer())
        throw std::invalid_argument("contents entry level is not an integer");
    item.level = level.get<int>();
    // A missing member and an explicit null are treated alike: the field keeps its default.
    if (const auto it = json.find("isUserCreated"); it != json.end() && !it->is_null())
        item.isUserCreated = it->get<bool>();
    if (const auto it = json.find("uuid"); it != json.end() && !it->is_null())
        item.uuid = QString::fromStdString(it->get<std::string>());
    if (const auto it = json.find("children"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::invalid_argument("contents entry children is not an array");
        for (const Json &child : *it)
            item.children.append(fromJson(child));
    }
    return item;
}

QList<TocItem> TocItem::leafDescendants() const
{
    if (children.isEmpty())
        return {*this};
    QList<TocItem> leaves;
    for (const TocItem &child : children)
        leaves += child.leafDescendants();
    return leaves;
}

QString encodeCustomTocItems(const QList<TocItem> &items)
{
    Json array = Json::array();
    for (const TocItem &item : items)
        array.push_back(item.toJson());
    return QString::fromStdString(array.dump());
}

QList<TocItem> decodeCustomTocItems(const std::optional<QString> &json)
{
    if (!json || json->isEmpty())
        return {};
    // One bad entry, at whatever depth, throws out of the loop and gives up the whole list,
    // including entries already decoded.
    try {
        const Json decoded = Json::parse(json->toStdString());
        if (!decoded.is_array())
            return {};
        QList<TocItem> items;
        for (const Json &entry : decoded)
            items.append(TocItem::fromJson(entry));
        return items;
    } catch (const std::exception &) {
        return {};
    }
}

QList<TocItem> mergeCustomTocItems(const QList<TocItem> &bookItems, const QList<TocItem> &customItems,
                                   const std::function<int(const TocItem &)> &positionKey)
{
    if (customItems.isEmpty())
        return bookItems;
    QList<TocItem> custom = customItems;
    // A stable sort keeps user entries with equal keys in the order they were given.
    std::stable_sort(custom.begin(), custom.end(),
                     [&](const TocItem &a, const TocItem &b) { return positionKey(a) < positionKey(b); });
    QList<TocItem> merged = bookItems;
    for (const TocItem &item : std::as_const(custom)) {
        const int key = positionKey(item);
        qsizetype at = merged.size();
        // Looks for the first entry with a strictly greater key. With book keys 10, 20, 30, a user
        // entry with key 20 goes in at index 2, and a second one at index 3, behind the first.
        // When no key is greater, the entry is appended.
        for (qsizetype i = 0; i < merged.size(); ++i) {
            if (positionKey(merged[i]) > key) {
                at = i;
                break;
            }
        }
        merged.insert(at, item);
    }
    return merged;
}
