#pragma once

#include "reader_stores/book_mention_detector.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

// One detected mention of a book title in a paragraph, as stored with the
// chapter: keys "p" (paragraph node id), "s", "e" (paragraph offsets, end
// exclusive), "t" (the mention as detected, brackets included), "src"
// (source name), "imp" (local detection time, ISO 8601 without zone, when
// known) and "st" (side title, when present).
struct BookMentionRecord
{
    QString paragraphNodeId;
    int start = 0;
    int end = 0;
    QString title;
    BookMentionSource source = BookMentionSource::titleBracket;
    QDateTime detectedAt;
    std::optional<QString> sideTitle;

    bool operator==(const BookMentionRecord &) const = default;

    // Keys in the stored order: "p", "s", "e", "t", "src", "imp", "st".
    nlohmann::ordered_json toOrderedJson() const;
    QJsonObject toJson() const;
    // None for an object without a usable "p", "s", "e" or "t"; an unknown
    // or missing "src" reads as a bracket mention, an unreadable "imp" as
    // no time.
    static std::optional<BookMentionRecord> fromJson(const QJsonObject &object);

    // The stored text of a chapter's records: a compact JSON list.
    static QString listToJsonText(const QList<BookMentionRecord> &records);
    // Reads a stored list; blank text is an empty list. Throws
    // std::runtime_error on malformed JSON or a record without its keys.
    static QList<BookMentionRecord> listFromJsonText(const QString &text);
};
