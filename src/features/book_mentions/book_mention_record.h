#pragma once

#include "features/book_mentions/book_mention_detector.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One detected mention of a book title in a paragraph, as stored with the
// chapter: keys "p" (paragraph node id), "s", "e" (paragraph offsets, end
// exclusive), "t" (title), "src" (source name), "imp" (detection time, ISO
// 8601) and "st" (optional side text).
struct BookMentionRecord
{
    QString paragraphNodeId;
    int start = 0;
    int end = 0;
    QString title;
    BookMentionSource source = BookMentionSource::titleBracket;
    QDateTime detectedAt;
    std::optional<QString> text;

    bool operator==(const BookMentionRecord &) const = default;

    QJsonObject toJson() const;
    // None for an object without a usable "p", "s", "e", "t" or "src".
    static std::optional<BookMentionRecord> fromJson(const QJsonObject &object);
};
