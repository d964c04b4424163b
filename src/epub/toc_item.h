#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

// One contents entry: the book's own (from the NCX or headings), a PDF
// outline entry, or one the user made (stored as JSON in the book row).
struct TocItem
{
    QString title;
    QString path; // archive path, optionally "#anchor"; other readers keep their own location text
    int level = 1; // 1 for top-level entries
    bool isUserCreated = false;
    std::optional<QString> uuid;
    QList<TocItem> children;

    bool operator==(const TocItem &other) const;

    // Keys in this order: title, path, level, isUserCreated, uuid (null when
    // none), children.
    nlohmann::ordered_json toJson() const;
    QString toString() const;
    // Throws nlohmann::json exceptions or std::invalid_argument for a
    // missing or mistyped member.
    static TocItem fromJson(const nlohmann::ordered_json &json);

    // The entry itself when it has no children, else its leaves depth first.
    QList<TocItem> leafDescendants() const;
};

// JSON text of the entries' array.
QString encodeCustomTocItems(const QList<TocItem> &items);
// Empty list for null, empty, malformed or wrongly typed text.
QList<TocItem> decodeCustomTocItems(const std::optional<QString> &json);
// Inserts the user's entries among the book's top-level entries by a
// position key; equal keys keep the book's entry first.
QList<TocItem> mergeCustomTocItems(const QList<TocItem> &bookItems, const QList<TocItem> &customItems,
                                   const std::function<int(const TocItem &)> &positionKey);
