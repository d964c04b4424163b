/*
 * Detects the bracketed titles in a chapter and keeps the result in a memory cache and a database
 * row. Both are checked against a hash of the chapter's paragraphs: peekCached answers from
 * memory, getPersisted reads the row and fills the cache, and persist writes both. A changed text
 * changes the hash, so older results are simply no longer found. clear and clearForBook drop both
 * copies. With a null database the cache still works.
 */
#include "reader_stores/book_mention_resource_service.h"

#include "core/database/app_database.h"
#include "core/database/tables/chapter_resource.h"
#include "core/utils/hash_utils.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace {

const QString kResourceType = QStringLiteral("book_mentions");

// Takes the list by value because it trims the texts in place. White space around a paragraph
// therefore does not change the hash.
QString hashOfTrimmed(QStringList texts)
{
    for (QString &text : texts)
        text = text.trimmed();
    return HashUtils::sha256Hex(texts.join(u'\n'));
}

} // namespace

// The index numbers are not hashed, just the order they give: "a" at 0 and "b" at 5 hash like "a"
// at 1 and "b" at 2.
QString BookMentionResourceService::contentHashForParagraphs(const QMap<int, QString> &paragraphs)
{
    // QMap iterates in ascending key order.
    return hashOfTrimmed(paragraphs.values());
}

QString BookMentionResourceService::contentHashForParagraphs(const QList<QPair<int, QString>> &paragraphs)
{
    // The map sorts by index, so the list may come in any order; of two texts with one index the
    // later wins.
    QMap<int, QString> byIndex;
    for (const auto &[index, text] : paragraphs)
        byIndex.insert(index, text);
    return contentHashForParagraphs(byIndex);
}

// The hash comes last so that chapterCachePrefix matches a chapter's entries whatever their
// content was.
QString BookMentionResourceService::cacheKey(const QString &bookUuid, const QString &chapterPath,
                                             const QString &contentHash)
{
    return bookUuid + QStringLiteral("::") + chapterPath + QStringLiteral("::") + contentHash;
}

// Built from the same parts each time, so storing a chapter again addresses the same row. A change
// to this form would give chapters already stored a second id.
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
    // nullopt means not known yet, while an empty map means the chapter is known to have no
    // mentions.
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
    // A row without a hash, or with that of another text, counts as no result and is left in
    // place.
    if (!row || row->contentHash != std::optional<QString>(contentHash))
        co_return std::nullopt;
    // Malformed stored text throws from here, out of the task and before the cache is touched.
    const QList<BookMentionRecord> records =
        BookMentionRecord::listFromJsonText(row->resourceValue.value_or(QString()));
    _cache.insert(cacheKey(bookUuid, chapterPath, contentHash), groupByParagraph(records));
    co_return records;
}

QCoro::Task<> BookMentionResourceService::persist(QString bookUuid, QString chapterPath, QString contentHash,
                                                  AppDatabase *database, QList<BookMentionRecord> records,
                                                  QString userId)
{
    // Cached before the database check, so peekCached finds the records even where nothing can be
    // stored.
    _cache.insert(cacheKey(bookUuid, chapterPath, contentHash), groupByParagraph(records));
    if (!database)
        co_return;
    const QDateTime now = QDateTime::currentDateTime();
    ChapterResourcesCompanion others;
    others.userId = userId;
    others.resourceValue = std::optional<QString>(BookMentionRecord::listToJsonText(records));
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
    const QString selfKey = titleKeyFor(bookTitle.value_or(QString()));
    // Decided once for the chapter, so a paragraph without kana in a
    // Japanese chapter still takes 『』.
    const bool doubleCorner = usesDoubleCornerBrackets(paragraphs);
    // One time for the whole chapter, so its records share the same detectedAt.
    const QDateTime now = QDateTime::currentDateTime();
    QList<BookMentionRecord> records;
    for (auto it = paragraphs.cbegin(); it != paragraphs.cend(); ++it) {
        if (it.value().trimmed().isEmpty())
            continue;
        QList<BookMentionRange> ranges;
        BookMentionDetector::detectBrackets(it.value(), doubleCorner, ranges);
        std::stable_sort(ranges.begin(), ranges.end(),
                         [](const BookMentionRange &a, const BookMentionRange &b) { return a.start < b.start; });
        // Path "c1" and index 12 give "c1_12", the id that groupByParagraph later uses as its key.
        const QString nodeId = chapterPath + QLatin1Char('_') + QString::number(it.key());
        for (const BookMentionRange &range : std::as_const(ranges)) {
            // Leaves out the book's own title. The whole span is compared, side title included, so
            // 《Dune：II》 is kept in a book called "Dune".
            if (titleKeyFor(range.text) == selfKey)
                continue;
            BookMentionRecord record;
            record.paragraphNodeId = nodeId;
            record.start = range.start;
            record.end = range.end;
            record.title = range.text;
            record.source = range.source;
            record.sideTitle = range.sideTitle;
            record.detectedAt = now;
            records << record;
        }
    }
    return records;
}

bool BookMentionResourceService::usesDoubleCornerBrackets(const QMap<int, QString> &paragraphs)
{
    int looked = 0;
    // Looks at the first 50 paragraphs at most, blank ones counted; kana that first appears later
    // does not change the answer.
    for (auto it = paragraphs.cbegin(); it != paragraphs.cend() && looked < 50; ++it, ++looked) {
        if (it.value().contains(BookMentionDetector::japaneseKanaRegex()))
            return true;
    }
    return false;
}

QString BookMentionResourceService::titleKeyFor(const QString &text)
{
    // Runs of mixed marks are taken together: 《"Dune"》 ends as "dune", the same key as the plain
    // title.
    static const QRegularExpression lead(
        QStringLiteral("^[\\x{300A}\\x{300E}\\x{3008}\\x{300C}\\x{201C}\\x{201D}\"]+"));
    static const QRegularExpression trail(
        QStringLiteral("[\\x{300B}\\x{300F}\\x{3009}\\x{300D}\\x{201C}\\x{201D}\"]+$"));
    QString stripped = text;
    stripped.remove(lead);
    stripped.remove(trail);
    stripped = stripped.trimmed();
    // A text made of marks alone keeps them instead of becoming an empty key.
    if (stripped.isEmpty())
        stripped = text;
    return stripped.trimmed().toLower();
}

void BookMentionResourceService::clear(const QString &bookUuid, const QString &chapterPath, AppDatabase *database,
                                       const QString &userId)
{
    removeCachedWithPrefix(chapterCachePrefix(bookUuid, chapterPath));
    if (database)
        database->deleteChapterResource(bookUuid, chapterPath, userId);
}

void BookMentionResourceService::clearForBook(const QString &bookUuid, AppDatabase *database, const QString &userId)
{
    // The separator belongs to the prefix: without it, clearing "b1" would also drop the entries
    // of "b12".
    removeCachedWithPrefix(bookUuid + QStringLiteral("::"));
    if (database)
        database->deleteChapterResourcesForBook(bookUuid, userId);
}

QString BookMentionResourceService::chapterCachePrefix(const QString &bookUuid, const QString &chapterPath)
{
    return bookUuid + QStringLiteral("::") + chapterPath + QStringLiteral("::");
}

int BookMentionResourceService::removeCachedWithPrefix(const QString &prefix)
{
    int removed = 0;
    for (auto it = _cache.begin(); it != _cache.end();) {
        if (it.key().startsWith(prefix)) {
            // erase invalidates the iterator and returns the next one, so this branch must not
            // advance again.
            it = _cache.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}
