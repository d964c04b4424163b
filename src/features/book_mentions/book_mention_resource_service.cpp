#include "features/book_mentions/book_mention_resource_service.h"

#include "core/database/app_database.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace {
const QString kResourceType = QStringLiteral("book_mentions");
}

QString BookMentionResourceService::contentHashForParagraphs(const QList<QPair<int, QString>> &paragraphTexts)
{
    QList<QPair<int, QString>> sorted = paragraphTexts;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const auto &[index, text] : sorted) {
        hash.addData(QString::number(index).toUtf8());
        hash.addData(QByteArrayView("\x1f", 1));
        hash.addData(text.toUtf8());
        hash.addData(QByteArrayView("\x1e", 1));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QString BookMentionResourceService::_cacheKey(const QString &bookUuid, const QString &chapterPath,
                                              const QString &contentHash)
{
    return bookUuid + QChar(0x1f) + chapterPath + QChar(0x1f) + contentHash;
}

std::optional<QList<BookMentionRecord>> BookMentionResourceService::peekCached(const QString &bookUuid,
                                                                              const QString &chapterPath,
                                                                              const QString &contentHash) const
{
    const auto it = _cache.constFind(_cacheKey(bookUuid, chapterPath, contentHash));
    if (it == _cache.constEnd())
        return std::nullopt;
    return *it;
}

QString BookMentionResourceService::encode(const QList<BookMentionRecord> &mentions)
{
    QJsonArray array;
    for (const BookMentionRecord &record : mentions)
        array.append(record.toJson());
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QList<BookMentionRecord> BookMentionResourceService::decode(const QString &json)
{
    QList<BookMentionRecord> out;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8());
    if (!doc.isArray())
        return out;
    for (const QJsonValue &value : doc.array()) {
        if (!value.isObject())
            continue;
        if (auto record = BookMentionRecord::fromJson(value.toObject()))
            out << *record;
    }
    return out;
}

QCoro::Task<std::optional<QList<BookMentionRecord>>> BookMentionResourceService::getPersisted(
    QString bookUuid, QString chapterPath, QString contentHash, AppDatabase *database, QString userId)
{
    std::optional<QList<BookMentionRecord>> result;
    if (!database)
        co_return result;
    const std::optional<ChapterResource> row = database->getChapterResource(bookUuid, chapterPath, userId);
    if (!row || !row->resourceValue || row->contentHash != contentHash)
        co_return result;
    result = decode(*row->resourceValue);
    _cache.insert(_cacheKey(bookUuid, chapterPath, contentHash), *result);
    co_return result;
}

QCoro::Task<> BookMentionResourceService::persist(QString bookUuid, QString chapterPath, QString contentHash,
                                                  AppDatabase *database, QList<BookMentionRecord> mentions,
                                                  QString userId)
{
    _cache.insert(_cacheKey(bookUuid, chapterPath, contentHash), mentions);
    if (!database)
        co_return;
    const std::optional<ChapterResource> existing = database->getChapterResource(bookUuid, chapterPath, userId);
    const QString id = existing ? existing->id : QUuid::createUuid().toString(QUuid::WithoutBraces);
    ChapterResourcesCompanion others;
    others.userId = userId;
    others.resourceKey = QStringLiteral("default");
    others.resourceValue = encode(mentions);
    others.contentHash = contentHash;
    others.updatedAt = QDateTime::currentDateTimeUtc();
    database->upsertChapterResource(ChapterResourcesCompanion::insert(id, bookUuid, chapterPath, kResourceType, others));
    co_return;
}
