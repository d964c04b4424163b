// Chapter resources (the books a chapter mentions, computed once per chapter
// version) and the user's mentioned-book records.
//
// A mentioned book is found by (user, title key) among the rows that are not
// deleted. The setters find or create that row, write their own columns and
// mark the row dirty for the push, all in one transaction so that a change is
// never stored without its mark. A deleted row stays as a tombstone until the
// deletion has been pushed; a later setter for the same title makes a new row.

#include "core/database/app_database.h"
#include "core/database/record_queries.h"

#include <QUuid>

using namespace RecordQueries;

namespace {

const QString kBookMentions = QStringLiteral("book_mentions");
const QString kDefaultKey = QStringLiteral("default");

// Matches the rows of every chapter in one book but leaves resource_key untested, so it is wider
// than chapterResourceFilter. Rows of another resource type or another user stay out of its reach,
// which matters because deleteChapterResourcesForBook deletes whatever it matches.
Where chapterResourcesOfBook(const QString &bookUuid, const QString &userId)
{
    return Where::eq(QStringLiteral("book_uuid"), bookUuid) && Where::eq(QStringLiteral("resource_type"), kBookMentions)
           && Where::eq(QStringLiteral("user_id"), userId);
}

// Pins down one chapter's record with all five identity columns. The read and the delete of a
// single chapter share it, so both address the same rows.
Where chapterResourceFilter(const QString &bookUuid, const QString &chapterPath, const QString &userId)
{
    return Where::eq(QStringLiteral("book_uuid"), bookUuid) && Where::eq(QStringLiteral("chapter_path"), chapterPath)
           && Where::eq(QStringLiteral("resource_type"), kBookMentions)
           && Where::eq(QStringLiteral("resource_key"), kDefaultKey) && Where::eq(QStringLiteral("user_id"), userId);
}

// Rows that share one identity answer with the oldest, so a stray duplicate
// never makes the record unreadable.
const QString kMentionsOldestFirst = QStringLiteral("\"created_at\" ASC, rowid ASC");

// Plain 36-character form; Qt's default would add braces and make it 38.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// --- chapter resources -------------------------------------------------------------

void AppDatabase::upsertChapterResource(const ChapterResourcesCompanion &resource)
{
    upsert(_chapterResources, resource);
}

// Returns nullopt when the chapter has no stored record. The limit of 1 works together with the
// ordering: of two duplicates created in the same second with rowids 4 and 9, row 4 is returned
// each time.
std::optional<ChapterResource> AppDatabase::getChapterResource(const QString &bookUuid, const QString &chapterPath,
                                                               const QString &userId)
{
    auto rows =
        select(_chapterResources, chapterResourceFilter(bookUuid, chapterPath, userId), kMentionsOldestFirst, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// No order is requested and duplicates are not folded, so callers must not rely on the sequence or
// on one row per chapter.
std::vector<ChapterResource> AppDatabase::getChapterResources(const QString &bookUuid, const QString &userId)
{
    return select(_chapterResources, chapterResourcesOfBook(bookUuid, userId));
}

// Spans all books of the user, since neither book nor chapter is tested.
std::vector<ChapterResource> AppDatabase::getChapterResourcesByType(const QString &userId)
{
    return select(_chapterResources, Where::eq(QStringLiteral("resource_type"), kBookMentions)
                                         && Where::eq(QStringLiteral("user_id"), userId));
}

// Has no limit, unlike the read: stray duplicates go as well, so an older or newer copy cannot
// surface afterwards.
void AppDatabase::deleteChapterResource(const QString &bookUuid, const QString &chapterPath, const QString &userId)
{
    deleteWhere(_chapterResources, chapterResourceFilter(bookUuid, chapterPath, userId));
}

void AppDatabase::deleteChapterResourcesForBook(const QString &bookUuid, const QString &userId)
{
    deleteWhere(_chapterResources, chapterResourcesOfBook(bookUuid, userId));
}

// --- mentioned books -----------------------------------------------------------------

namespace {

// The is_deleted test keeps a tombstone from being picked up again and revived by a setter.
// Writers call this inside their own transaction, so the row found is still the one they then
// change.
std::optional<MentionedBook> findMentionedBook(AppDatabase &db, const QString &userId, const QString &titleKey)
{
    auto rows = db.select(db.mentionedBooks(),
                          Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("title_key"), titleKey)
                              && Where::eq(QStringLiteral("is_deleted"), false),
                          kMentionsOldestFirst, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

// Find or create the user's row for the title, write the common columns and
// the setter's own ones (already in `own`), and mark the row dirty.
void writeMentionedBook(AppDatabase &db, const QString &userId, const QString &titleKey, const QString &displayTitle,
                        const std::optional<QString> &sideTitle, MentionedBooksCompanion own, const QDateTime &now)
{
    db.transaction([&] {
        const auto existing = findMentionedBook(db, userId, titleKey);
        // Reusing the stored uuid keeps the upsert and the dirty mark on the same record. A fresh
        // uuid for a known title would leave two live rows for it.
        const QString uuid = existing ? existing->uuid : newUuid();
        own.uuid = uuid;
        own.userId = userId;
        own.titleKey = titleKey;
        // The first display title wins: a row created with "Dune" keeps it when a later call
        // passes "DUNE", as both arrive under one title key.
        own.displayTitle = existing ? existing->displayTitle : displayTitle;
        // A stored side title is kept, and a missing one is filled by the first call that brings
        // it. Status changes pass nullopt here, so they cannot erase it.
        own.sideTitle = existing && existing->sideTitle ? existing->sideTitle : sideTitle;
        own.updatedAt = now;
        db.upsert(db.mentionedBooks(), own);
        markDirty(db, kMentionedBookSync, uuid, userId, now);
    });
}

} // namespace

std::vector<MentionedBook> AppDatabase::getMentionedBooks(const QString &userId)
{
    return select(_mentionedBooks,
                  Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_deleted"), false));
}

// The status text is stored as given, without a check against known values. An unknown title gets
// a row.
void AppDatabase::setMentionedBookStatus(const QString &userId, const QString &titleKey, const QString &displayTitle,
                                         const QString &status)
{
    writeMentionedBook(*this, userId, titleKey, displayTitle, std::nullopt, MentionedBooksCompanion{.status = status},
                       QDateTime::currentDateTime());
}

void AppDatabase::setMentionedBookLink(const QString &userId, const QString &titleKey, const QString &displayTitle,
                                       const std::optional<QString> &sideTitle,
                                       const std::optional<QString> &linkedBookUuid)
{
    writeMentionedBook(*this, userId, titleKey, displayTitle, sideTitle,
                       MentionedBooksCompanion{.linkedBookUuid = linkedBookUuid}, QDateTime::currentDateTime());
}

// Two clock readings are taken, so recommendationUpdatedAt and updatedAt may differ slightly;
// don't compare them for equality.
void AppDatabase::saveMentionedBookRecommendation(const QString &userId, const QString &titleKey,
                                                  const QString &displayTitle, const QString &recommendationText,
                                                  const std::optional<QString> &sideTitle)
{
    const QDateTime recommendedAt = QDateTime::currentDateTime();
    writeMentionedBook(*this, userId, titleKey, displayTitle, sideTitle,
                       MentionedBooksCompanion{.recommendationText = recommendationText,
                                               .recommendationUpdatedAt = recommendedAt},
                       QDateTime::currentDateTime());
}

// Unlike the setters, this never creates a row: an unknown or deleted title is left alone and gets
// no dirty mark.
void AppDatabase::clearMentionedBookLink(const QString &userId, const QString &titleKey)
{
    transaction([&] {
        const auto existing = findMentionedBook(*this, userId, titleKey);
        // Leaves only the lambda; the transaction then ends normally with nothing written.
        if (!existing)
            return;
        const QDateTime now = QDateTime::currentDateTime();
        update(_mentionedBooks, MentionedBooksCompanion{.linkedBookUuid = std::nullopt, .updatedAt = now},
               Where::eq(QStringLiteral("uuid"), existing->uuid));
        markDirty(*this, kMentionedBookSync, existing->uuid, userId, now);
    });
}

// Flags the linked rows instead of removing them, because the push still needs them to report the
// deletion. Rows already flagged are skipped, so a repeated call neither moves their updated_at
// nor marks them again.
void AppDatabase::cascadeDeleteMentionedBooksForBook(const QString &bookUuid, const QString &userId)
{
    transaction([&] {
        const Where owner = Where::eq(QStringLiteral("user_id"), userId);
        // The rows are collected before the loop, since each update makes its row stop matching
        // this filter.
        const auto rows = select(_mentionedBooks, Where::eq(QStringLiteral("linked_book_uuid"), bookUuid) && owner
                                                      && Where::eq(QStringLiteral("is_deleted"), false));
        if (rows.empty())
            return;
        // One timestamp serves the whole batch, so all its rows and marks carry the same time.
        const QDateTime now = QDateTime::currentDateTime();
        for (const MentionedBook &row : rows) {
            update(_mentionedBooks, MentionedBooksCompanion{.updatedAt = now, .isDeleted = true},
                   Where::eq(QStringLiteral("uuid"), row.uuid) && owner);
            markDirty(*this, kMentionedBookSync, row.uuid, userId, now);
        }
    });
}
