/*
 * Keeps a chapter's book mentions tied to a hash of its paragraph texts, in a memory cache and in
 * a database row, so that a changed text no longer finds the old mentions. The same hash has to go
 * into peekCached(), getPersisted() and persist(). The last two fill the cache that the first one
 * reads, and detectFromParagraphs() produces records in the form persist() takes.
 */
#include "features/book_mentions/book_mention_resource_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/chapter_resource.h"
#include "core/utils/hash_utils.h"
#include "features/reader/presentation/widgets/builder/book_mention_marker.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kResourceType = QStringLiteral("book_mentions");

// Trims each text before joining, so spaces around a paragraph do not change the hash while an
// edit inside it does.
QString hashOfTrimmed(QStringList texts)
{
    for (QString &text : texts)
        text = text.trimmed();
    return HashUtils::sha256Hex(texts.join(u'\n'));
}

} // namespace

QString BookMentionResourceService::contentHashForParagraphs(const QMap<int, QString> &paragraphs)
{
    // QMap iterates in ascending key order.
    return hashOfTrimmed(paragraphs.values());
}

QString BookMentionResourceService::contentHashForParagraphs(const QList<QPair<int, QString>> &paragraphs)
{
    // The map sorts the pairs, so their order in the list does not matter; when an index comes
    // twice, the later text wins.
    QMap<int, QString> byIndex;
    for (const auto &[index, text] : paragraphs)
        byIndex.insert(index, text);
    return contentHashForParagraphs(byIndex);
}

// The hash stands last so that all versions of a chapter share the prefix built by
// chapterCachePrefix().
QString BookMentionResourceService::cacheKey(const QString &bookUuid, const QString &chapterPath,
                                             const QString &contentHash)
{
    return bookUuid + QStringLiteral("::") + chapterPath + QStringLiteral("::") + contentHash;
}

// Has no content hash in it, unlike the cache key: each version of a chapter gets the same id for
// a user, and the row's own hash tells which version it holds.
QString BookMentionResourceService::rowId(const QString &bookUuid, const QString &chapterPath, const QString &userId)
{
    return bookUuid + QStringLiteral("::") + chapterPath + QStringLiteral("::") + userId
           + QStringLiteral("::book_mentions::default");
}

BookMentionsByParagraph BookMentionResourceService::groupByParagraph(const QList<BookMentionRecord> &records)
{
    BookMentionsByParagraph grouped;
    for (const BookMentionRecord &record : records)
        grouped[record.paragraphNodeId].push_back(record);
    return grouped;
}

std::optional<BookMentionsByParagraph> BookMentionResourceService::peekCached(const QString &bookUuid,
                                                                              const QString &chapterPath,
                                                                              const QString &contentHash) const
{
    const auto it = _cache.constFind(cacheKey(bookUuid, chapterPath, contentHash));
    // None means not in memory. A chapter known to have no mentions is cached as an empty group
    // and comes back as that.
    if (it == _cache.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QList<BookMentionRecord>>>
BookMentionResourceService::getPersisted(QString bookUuid, QString chapterPath, QString contentHash,
                                         AppDatabase *database, QString userId)
{
    if (!database)
        co_return std::nullopt;
    const std::optional<ChapterResource> row = database->getChapterResource(bookUuid, chapterPath, userId);
    // The row is looked up without the hash, so the version is compared here. A row that has no
    // hash matches nothing.
    if (!row || row->contentHash != std::optional<QString>(contentHash))
        co_return std::nullopt;
    QList<BookMentionRecord> records;
    const QString value = row->resourceValue.value_or(QString());
    // A blank value counts as a chapter without mentions and gives an empty list, not none.
    if (!value.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(value.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            throw std::runtime_error("stored book mentions are not a JSON list");
        for (const QJsonValue &item : document.array()) {
            const std::optional<BookMentionRecord> record =
                item.isObject() ? BookMentionRecord::fromJson(item.toObject()) : std::nullopt;
            // One unreadable record fails the whole list. The exception leaves before the cache is
            // filled, so a partial list is never kept.
            if (!record)
                throw std::runtime_error("stored book mention without its required keys");
            records.push_back(*record);
        }
    }
    _cache.insert(cacheKey(bookUuid, chapterPath, contentHash), groupByParagraph(records));
    co_return records;
}

QCoro::Task<> BookMentionResourceService::persist(QString bookUuid, QString chapterPath, QString contentHash,
                                                  AppDatabase *database, QList<BookMentionRecord> records,
                                                  QString userId)
{
    // Cached ahead of the database check, so the mentions remain available in memory when there is
    // no database.
    _cache.insert(cacheKey(bookUuid, chapterPath, contentHash), groupByParagraph(records));
    if (!database)
        co_return;
    QJsonArray list;
    for (const BookMentionRecord &record : records)
        list.append(record.toJson());
    const QDateTime now = QDateTime::currentDateTime();
    ChapterResourcesCompanion others;
    others.userId = userId;
    others.resourceValue = std::optional<QString>(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
    others.contentHash = std::optional<QString>(contentHash);
    others.createdAt = now;
    others.updatedAt = now;
    database->upsertChapterResource(ChapterResourcesCompanion::insert(rowId(bookUuid, chapterPath, userId), bookUuid,
                                                                      chapterPath, kResourceType, others));
    co_return;
}

QList<BookMentionRecord> BookMentionResourceService::detectFromParagraphs(const QString &chapterPath,
                                                                         const QMap<int, QString> &paragraphs,
                                                                         const std::optional<QString> &bookTitle)
{
    // The views' marker does the detection (brackets, the book's own title,
    // one record per range), so stored and on-the-spot mentions agree.
    BookMentionMarker::Inputs inputs;
    inputs.bookTitle = bookTitle;
    BookMentionMarker marker(inputs);
    for (auto it = paragraphs.cbegin(); it != paragraphs.cend(); ++it) {
        // Joins path and index in the form that BookMentionOccurrence splits at the last
        // underscore: "c4.html" and 12 give "c4.html_12".
        const QString nodeId = chapterPath + QLatin1Char('_') + QString::number(it.key());
        marker._detectBookMentions(it.value(), 0, nodeId, false, std::nullopt, it.value());
    }
    return marker.collectedRecords();
}

// The closing "::" matters: without it the prefix for chapter "c1" would also match "c10".
QString BookMentionResourceService::chapterCachePrefix(const QString &bookUuid, const QString &chapterPath)
{
    return bookUuid + QStringLiteral("::") + chapterPath + QStringLiteral("::");
}

int BookMentionResourceService::removeCachedWithPrefix(const QString &prefix)
{
    int removed = 0;
    // erase() already returns the next entry, so the iterator is advanced only when nothing was
    // removed. An empty prefix matches each key and so empties the cache; stored rows are not
    // touched.
    for (auto it = _cache.begin(); it != _cache.end();) {
        if (it.key().startsWith(prefix)) {
            it = _cache.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}
