// Highlights, the annotation collection's queries, saved dictionary look-ups
// and the book-wide soft delete.
//
// A highlight lives in two tables: highlight_sync_records (what is
// synchronised and what the highlight store loads) and annotations (what the
// library's annotation views query), with annotations.id = uuid. Both rows
// are always written together in one transaction, and a user's deletion only
// flags them (is_deleted) and marks the highlight dirty so that the push can
// carry the deletion; the rows go away after the push was accepted.

#include "core/database/app_database.h"
#include "core/database/record_queries.h"

#include <nlohmann/json.hpp>

using namespace RecordQueries;

namespace {

// A raw condition without placeholders, so it adds no arguments to a filter. Rows of any other
// type stay out of the lists, counts and searches, but the book-wide soft delete does not use it
// and flags them too.
const QString kAnnotationTypes = QStringLiteral("\"type\" IN ('highlight', 'note')");
// Fits the annotations table only; the highlight and look-up tables name their time column
// update_time.
const QString kNewestUpdateFirst = QStringLiteral("\"updated_at\" DESC");
// The search has no paging, so matches beyond the 100 most recently changed ones are not returned.
constexpr int kSearchLimit = 100;
constexpr int kLookupPageSize = 20;

// The filters every collection query shares: owner, not deleted, the two
// annotation types, colours (empty = all) and the inclusive date range.
Where annotationFilters(const QString &userId, const QStringList &colors, const std::optional<QDateTime> &startDate,
                        const std::optional<QDateTime> &endDate)
{
    // Each condition carries its own bound values, so sql() and args() of the combined filter have
    // to be used together.
    Where where = Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_deleted"), false)
                  && Where(kAnnotationTypes);
    if (!colors.isEmpty())
        where = where && inTexts(QStringLiteral("color"), colors);
    // The bound is converted to the stored form of created_at before it is compared. Both limits
    // are exact instants: an end date at midnight leaves out whatever was created later that day,
    // so a caller who wants the whole day must pass its end.
    if (startDate)
        where = where && Where(QStringLiteral("\"created_at\" >= ?"), {RowSupport::toSql(*startDate)});
    if (endDate)
        where = where && Where(QStringLiteral("\"created_at\" <= ?"), {RowSupport::toSql(*endDate)});
    return where;
}

// The user's books, narrowed to one book and to one author when given.
Where visibleBooksFilter(const QString &userId, const std::optional<QString> &bookUuid,
                         const std::optional<QString> &author)
{
    // The conditions add up: a book uuid together with an author who did not write that book
    // leaves no visible book, and the collection queries then return nothing.
    Where where = Where::eq(QStringLiteral("user_id"), userId);
    if (bookUuid)
        where = where && Where::eq(QStringLiteral("uuid"), *bookUuid);
    // An empty author counts as no author filter, whereas a given book uuid is compared as it is,
    // even when empty.
    if (author && !author->isEmpty())
        where = where && Where::eq(QStringLiteral("author"), *author);
    return where;
}

// Annotations of visible books only. The visible books stay a sub-select so
// that a large library never runs into the limit of bound variables.
Where inVisibleBooks(const Where &visible)
{
    // Inside the sub-select the unqualified user_id and uuid mean the columns of books, not those
    // of annotations. The placeholders of the inner condition stay in the text, so its arguments
    // must be handed on with it.
    return Where(QStringLiteral("\"book_uuid\" IS NOT NULL AND \"book_uuid\" IN (SELECT \"uuid\" FROM \"books\" WHERE ")
                     + visible.sql() + QLatin1Char(')'),
                 visible.args());
}

// A look-up belongs to a book when its context is a JSON object whose
// "bookUuid" is that book's uuid. Anything else, malformed JSON included,
// does not belong.
bool dictionaryLookupBelongsToBook(const DictionaryLookupSyncRecord &record, const QString &bookUuid)
{
    if (!record.contextJson || record.contextJson->isEmpty())
        return false;
    // The last argument turns exceptions off, so malformed text gives a discarded value instead of
    // a throw. Without it, one damaged look-up would abort the whole book-wide delete that calls
    // this function.
    const auto json = nlohmann::json::parse(record.contextJson->toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return false;
    // The type is checked before the value is read because get<std::string> throws on anything
    // else; {"bookUuid": 7} is therefore simply no match.
    const auto it = json.find("bookUuid");
    if (it == json.end() || !it->is_string())
        return false;
    return QString::fromStdString(it->get<std::string>()) == bookUuid;
}

} // namespace

// --- highlights ------------------------------------------------------------------

void AppDatabase::upsertHighlightSyncRecord(const HighlightSyncRecord &record, bool markDirty)
{
    // The highlight, its annotation row and the dirty mark are committed together, so the views
    // cannot show a highlight that the push does not know about, nor the reverse.
    transaction([&] {
        upsert(_highlightSyncRecords, record.toColumns());
        // serverTimestamp is left out so that it keeps its stored value.
        const AnnotationsCompanion mirror{
            .id = record.uuid,
            .bookUuid = record.bookUuid,
            .pageNumber = record.pageNumber,
            .contentId = record.contentId,
            .type = record.type,
            .color = record.color,
            .highlightedText = record.highlightedText,
            .noteContent = record.noteContent,
            .startNodeId = record.startNodeId,
            .startOffset = record.startOffset,
            .endNodeId = record.endNodeId,
            .endOffset = record.endOffset,
            .locationData = record.locationData,
            .createdAt = record.createdAt,
            .updatedAt = record.updateTime,
            .isDeleted = record.isDeleted,
            .userId = record.userId,
        };
        // The record's uuid serves as the annotation's id, so saving the same highlight again
        // replaces its mirror instead of adding a second one. The record's updateTime becomes
        // updatedAt, which the collection sorts by.
        upsert(_annotations, mirror);
        // With false, both rows are stored but the highlight is not queued for the push. The
        // function needs its namespace here because the parameter of the same name hides it.
        if (markDirty)
            RecordQueries::markDirty(*this, kHighlightSync, record.uuid, record.userId, QDateTime::currentDateTime());
    });
}

void AppDatabase::softDeleteHighlightSyncRecord(const QString &uuid, const QString &userId)
{
    // One instant is shared by both rows and the dirty mark, so that their times agree.
    const QDateTime now = QDateTime::currentDateTime();
    transaction([&] {
        // Only the two named columns are written; text, note and position stay in the row.
        // Matching the user as well as the uuid keeps rows of another account untouched.
        update(_highlightSyncRecords, HighlightSyncRecordsCompanion{.updateTime = now, .isDeleted = true},
               Where::eq(QStringLiteral("uuid"), uuid) && Where::eq(QStringLiteral("user_id"), userId));
        update(_annotations, AnnotationsCompanion{.updatedAt = now, .isDeleted = true},
               Where::eq(QStringLiteral("id"), uuid) && Where::eq(QStringLiteral("user_id"), userId));
        RecordQueries::markDirty(*this, kHighlightSync, uuid, userId, now);
    });
}

// --- the annotation collection ------------------------------------------------------

std::vector<Annotation> AppDatabase::getAnnotationsForBookFiltered(const QString &bookUuid, const QString &userId,
                                                                   const QStringList &colors,
                                                                   const std::optional<QDateTime> &startDate,
                                                                   const std::optional<QDateTime> &endDate)
{
    // Reads the annotations table alone: unlike the search and the recent-books queries, it does
    // not ask whether the book still exists in books. There is no limit on the number of rows.
    const Where where =
        Where::eq(QStringLiteral("book_uuid"), bookUuid) && annotationFilters(userId, colors, startDate, endDate);
    return select(_annotations, where, kNewestUpdateFirst);
}

// Uses the same filter and order as getAnnotationsForBookFiltered, so a limit of 20 with an offset
// of 40 gives rows 41 to 60 of that list. Since the order follows the last change, editing an
// annotation between two calls moves it to the front and shifts the later pages.
std::vector<Annotation> AppDatabase::getAnnotationsForBookPaginated(const QString &bookUuid, const QString &userId,
                                                                    const QStringList &colors,
                                                                    const std::optional<QDateTime> &startDate,
                                                                    const std::optional<QDateTime> &endDate,
                                                                    int limit, int offset)
{
    const Where where =
        Where::eq(QStringLiteral("book_uuid"), bookUuid) && annotationFilters(userId, colors, startDate, endDate);
    std::vector<Annotation> result;
    for (const QueryRow &row : selectPage(*this, _annotations, where, kNewestUpdateFirst, limit, offset))
        result.push_back(_annotations.map(row));
    return result;
}

// The conditions must stay identical to those of getAnnotationsForBookPaginated, otherwise the
// total no longer fits the pages.
qint64 AppDatabase::getAnnotationsCountForBook(const QString &bookUuid, const QString &userId,
                                               const QStringList &colors, const std::optional<QDateTime> &startDate,
                                               const std::optional<QDateTime> &endDate)
{
    const Where where =
        Where::eq(QStringLiteral("book_uuid"), bookUuid) && annotationFilters(userId, colors, startDate, endDate);
    return count(*this, _annotations, QStringLiteral("\"id\""), where);
}

// Ranks each book by its newest matching annotation: if book A has changes at 10 and 50 and book B
// has one at 40, A comes first. The filters apply before the grouping, so a change to an
// annotation of an excluded colour does not lift its book.
QStringList AppDatabase::getRecentAnnotationBookUuids(const QString &userId, const std::optional<QString> &bookUuid,
                                                      const std::optional<QString> &author, const QStringList &colors,
                                                      const std::optional<QDateTime> &startDate,
                                                      const std::optional<QDateTime> &endDate, int limit)
{
    const Where visible = visibleBooksFilter(userId, bookUuid, author);
    // When no book passes the filter, no annotation can match, and the larger query is skipped.
    if (count(*this, _books, QStringLiteral("*"), visible) == 0)
        return {};
    Where where = annotationFilters(userId, colors, startDate, endDate) && inVisibleBooks(visible);
    // The sub-select already restricts the rows to this book, so this does not change the result;
    // it adds a direct condition on the annotation's own column.
    if (bookUuid)
        where = where && Where::eq(QStringLiteral("book_uuid"), *bookUuid);
    // Arguments are bound by position. LIMIT holds the last placeholder of the statement, so its
    // value has to follow all the filter's values.
    std::vector<SqlValue> args = where.args();
    args.emplace_back(qint64(limit));
    // Ties on the newest change are broken by uuid, so that a longer limit
    // starts with the same books (the annotations view pages that way).
    const auto rows = customSelect(QStringLiteral("SELECT \"book_uuid\" FROM \"annotations\" WHERE ") + where.sql()
                                       + QStringLiteral(" GROUP BY \"book_uuid\" ORDER BY MAX(\"updated_at\") DESC,"
                                                        " \"book_uuid\" LIMIT ?"),
                                   args);
    QStringList uuids;
    for (const QueryRow &row : rows) {
        // The column can hold NULL and is read accordingly, although the IS NOT NULL condition in
        // the filter already keeps such rows out.
        if (auto uuid = row.readNullableString(QStringLiteral("book_uuid")))
            uuids << *uuid;
    }
    return uuids;
}

// Counts books, not annotations: three matching annotations in one book and one in another give 2.
// The filter is built exactly as in getRecentAnnotationBookUuids, so the total tells how many
// uuids that method can deliver without its limit; a change to one belongs in both.
qint64 AppDatabase::getRecentAnnotationBooksCount(const QString &userId, const std::optional<QString> &bookUuid,
                                                  const std::optional<QString> &author, const QStringList &colors,
                                                  const std::optional<QDateTime> &startDate,
                                                  const std::optional<QDateTime> &endDate)
{
    const Where visible = visibleBooksFilter(userId, bookUuid, author);
    if (count(*this, _books, QStringLiteral("*"), visible) == 0)
        return 0;
    Where where = annotationFilters(userId, colors, startDate, endDate) && inVisibleBooks(visible);
    if (bookUuid)
        where = where && Where::eq(QStringLiteral("book_uuid"), *bookUuid);
    return count(*this, _annotations, QStringLiteral("DISTINCT \"book_uuid\""), where);
}

std::vector<Annotation> AppDatabase::searchAnnotations(const QString &query, const QString &userId,
                                                       const std::optional<QString> &bookUuid,
                                                       const std::optional<QString> &author, const QStringList &colors,
                                                       const std::optional<QDateTime> &startDate,
                                                       const std::optional<QDateTime> &endDate)
{
    const Where visible = visibleBooksFilter(userId, bookUuid, author);
    if (count(*this, _books, QStringLiteral("*"), visible) == 0)
        return {};
    // The user's text is a literal: its "%", "_" and "\" are escaped.
    const QString pattern = likeContainsPattern(query);
    // A hit in either the note or the highlighted text is enough, and the same pattern is bound
    // once for each placeholder. The ESCAPE clause is needed for the escaped pattern to work: a
    // search for 50% then finds a literal "50%" and not everything containing 50. The doubled
    // backslash in the source is a single one in the SQL.
    Where where = annotationFilters(userId, colors, startDate, endDate) && inVisibleBooks(visible)
                  && Where(QStringLiteral("\"note_content\" LIKE ? ESCAPE '\\' OR \"highlighted_text\" LIKE ? ESCAPE '\\'"),
                           {pattern, pattern});
    if (bookUuid)
        where = where && Where::eq(QStringLiteral("book_uuid"), *bookUuid);
    return select(_annotations, where, kNewestUpdateFirst, kSearchLimit);
}

// Works on the annotations table alone and by id only. Deleting a synchronised highlight goes
// through softDeleteHighlightSyncRecord, which also covers the highlight row and the dirty mark.
void AppDatabase::deleteAnnotation(const QString &id)
{
    update(_annotations, AnnotationsCompanion{.updatedAt = QDateTime::currentDateTime(), .isDeleted = true},
           Where::eq(QStringLiteral("id"), id));
}

// --- saved look-ups ---------------------------------------------------------------------

void AppDatabase::upsertDictionaryLookupSyncRecord(const DictionaryLookupSyncRecord &record)
{
    // Look-ups have no mirror table, so one row and its mark are enough. Unlike the highlight
    // version there is no switch: each call queues the record for the push.
    transaction([&] {
        upsert(_dictionaryLookupSyncRecords, record.toColumns());
        RecordQueries::markDirty(*this, kDictionaryLookupSync, record.uuid, record.userId, QDateTime::currentDateTime());
    });
}

void AppDatabase::softDeleteDictionaryLookupSyncRecord(const QString &uuid, const QString &userId)
{
    const QDateTime now = QDateTime::currentDateTime();
    // The flag and the mark belong together: a flagged row without a mark would vanish from the
    // lists here while the push never learned of the deletion.
    transaction([&] {
        update(_dictionaryLookupSyncRecords, DictionaryLookupSyncRecordsCompanion{.updateTime = now, .isDeleted = true},
               Where::eq(QStringLiteral("uuid"), uuid) && Where::eq(QStringLiteral("user_id"), userId));
        RecordQueries::markDirty(*this, kDictionaryLookupSync, uuid, userId, now);
    });
}

namespace {
// Shared by the page, the count and the headwords, so that all three describe the same set of
// look-ups. No language means all languages, while a given one is compared exactly, even if it is
// empty.
Where lookupFilters(const QString &userId, const std::optional<QString> &sourceLanguage)
{
    Where where = Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_deleted"), false);
    if (sourceLanguage)
        where = where && Where::eq(QStringLiteral("source_language"), *sourceLanguage);
    return where;
}
} // namespace

// The offset counts rows, not pages: with the fixed page size of 20, the third page starts at
// offset 40. The most recently updated look-ups come first.
std::vector<DictionaryLookupSyncRecord> AppDatabase::getDictionaryLookupSyncRecordsPage(
    const QString &userId, int offset, const std::optional<QString> &sourceLanguage)
{
    std::vector<DictionaryLookupSyncRecord> result;
    for (const QueryRow &row : selectPage(*this, _dictionaryLookupSyncRecords, lookupFilters(userId, sourceLanguage),
                                          QStringLiteral("\"update_time\" DESC"), kLookupPageSize, offset))
        result.push_back(_dictionaryLookupSyncRecords.map(row));
    return result;
}

// Gives the total for paging: 45 look-ups make two full pages and a last one of 5.
qint64 AppDatabase::getDictionaryLookupSyncRecordsCount(const QString &userId,
                                                        const std::optional<QString> &sourceLanguage)
{
    // COUNT(*) equals COUNT of the NOT NULL key and is answered from the index.
    return count(*this, _dictionaryLookupSyncRecords, QStringLiteral("*"), lookupFilters(userId, sourceLanguage));
}

// Prefers the base form and falls back to the term as looked up: "ran" with the base form "run"
// gives "run", and "ran" when no base form is stored. Only NULL triggers the fallback. Repeated
// look-ups of a word appear repeatedly, and no order is promised, so a caller who needs a set must
// build it.
QStringList AppDatabase::getDictionaryLookupHeadwords(const QString &userId,
                                                      const std::optional<QString> &sourceLanguage)
{
    const Where where = lookupFilters(userId, sourceLanguage);
    QStringList headwords;
    for (const QueryRow &row :
         customSelect(QStringLiteral("SELECT COALESCE(\"base_form\", \"term\") AS \"headword\" FROM "
                                     "\"dictionary_lookup_sync_records\" WHERE ")
                          + where.sql(),
                      where.args()))
        headwords << row.readString(QStringLiteral("headword"));
    return headwords;
}

// --- book-wide soft delete ------------------------------------------------------------------

void AppDatabase::softDeleteBookRelatedSyncRecords(const QString &bookUuid, const QString &userId, bool markDirty)
{
    // Taken once, so that all rows flagged directly here and their marks carry the same time.
    const QDateTime now = QDateTime::currentDateTime();
    const Where owner = Where::eq(QStringLiteral("user_id"), userId);
    // Leaves out rows that were deleted earlier, so selecting them again does not renew their
    // deletion time or queue them a second time.
    const Where live = Where::eq(QStringLiteral("is_deleted"), false);
    // All four steps share one transaction; a failure in a later step must not leave a book with
    // only part of its records deleted.
    transaction([&] {
        // 1. Highlights with their annotation rows; marked for the push.
        const Where ofBook = Where::eq(QStringLiteral("book_uuid"), bookUuid) && owner && live;
        // The uuids are collected before anything is written, because the flagged rows no longer
        // match the live condition afterwards. The same list then drives both updates, the marks
        // and the orphan check below.
        QStringList highlightUuids;
        for (const auto &row : customSelect(QStringLiteral("SELECT \"uuid\" FROM \"highlight_sync_records\" WHERE ")
                                                + ofBook.sql(),
                                            ofBook.args()))
            highlightUuids << row.readString(QStringLiteral("uuid"));
        if (!highlightUuids.isEmpty()) {
            update(_highlightSyncRecords, HighlightSyncRecordsCompanion{.updateTime = now, .isDeleted = true},
                   inTexts(QStringLiteral("uuid"), highlightUuids) && owner);
            update(_annotations, AnnotationsCompanion{.updatedAt = now, .isDeleted = true},
                   inTexts(QStringLiteral("id"), highlightUuids) && owner);
            // With false, highlights and look-ups are flagged locally only; the flag does not
            // reach the step for mentioned books.
            if (markDirty) {
                for (const QString &uuid : highlightUuids)
                    RecordQueries::markDirty(*this, kHighlightSync, uuid, userId, now);
            }
        }

        // 2. Annotation rows without a highlight row: flagged, never pushed.
        QStringList orphanIds;
        // The annotations paired with a highlight were flagged just above and no longer match the
        // live condition; the check against highlightUuids excludes them once more. What remains
        // also includes a live annotation whose highlight row had already been flagged earlier.
        for (const auto &row : customSelect(QStringLiteral("SELECT \"id\" FROM \"annotations\" WHERE ") + ofBook.sql(),
                                            ofBook.args())) {
            const QString id = row.readString(QStringLiteral("id"));
            if (!highlightUuids.contains(id))
                orphanIds << id;
        }
        if (!orphanIds.isEmpty()) {
            update(_annotations, AnnotationsCompanion{.updatedAt = now, .isDeleted = true},
                   inTexts(QStringLiteral("id"), orphanIds) && owner);
        }

        // 3. The book's saved look-ups.
        QStringList lookupUuids;
        // The book is recorded only inside the JSON context, so SQL cannot filter by it here: each
        // live look-up of the user is loaded and its context parsed. The cost grows with the
        // user's whole look-up history, not with that of the book.
        for (const auto &record : select(_dictionaryLookupSyncRecords, owner && live)) {
            if (dictionaryLookupBelongsToBook(record, bookUuid))
                lookupUuids << record.uuid;
        }
        if (!lookupUuids.isEmpty()) {
            // The owner condition is repeated on the update although the uuids came from the
            // owner's rows, so the write stays within the account by itself.
            update(_dictionaryLookupSyncRecords,
                   DictionaryLookupSyncRecordsCompanion{.updateTime = now, .isDeleted = true},
                   inTexts(QStringLiteral("uuid"), lookupUuids) && owner);
            if (markDirty) {
                for (const QString &uuid : lookupUuids)
                    RecordQueries::markDirty(*this, kDictionaryLookupSync, uuid, userId, now);
            }
        }

        // 4. Mentioned books linked to the book (always marked).
        cascadeDeleteMentionedBooksForBook(bookUuid, userId);
    });
}
