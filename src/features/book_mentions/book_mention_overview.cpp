/*
 * Joins three reads for one user, the decisions on mentioned titles, the library's books and the
 * stored chapter mentions, into one entry per book with its distinct titles. Chapters of the same
 * book add to the same entry, and unusable rows or records are passed over rather than failing the
 * load. uncheckedCount() works on the loaded result alone, without the database.
 */
#include "features/book_mentions/book_mention_overview.h"

#include "core/database/app_database.h"
#include "features/book_library/services/book_service.h"
#include "features/book_mentions/book_mention_record.h"
#include "features/reader/presentation/widgets/builder/book_mention_marker.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

BookMentionOverview BookMentionOverview::load(AppDatabase &database, const BookService &books)
{
    const QString userId = books.currentUserId();
    QHash<QString, QString> statuses;
    for (const MentionedBook &row : database.getMentionedBooks(userId)) {
        // A deleted decision is left out, so its title falls back to "active" below.
        if (!row.isDeleted)
            statuses.insert(row.titleKey, row.status);
    }
    QHash<QString, QString> titles;
    for (const Book &book : database.getAllBooks(userId))
        titles.insert(book.uuid, book.title);

    // Holds positions, not pointers, because push_back may move the entries; the reference taken
    // below is used only until the next row.
    QHash<QString, int> entryOf;
    BookMentionOverview overview;
    const auto rows = database.select(database.chapterResources(),
                                      Where::eq(QStringLiteral("user_id"), userId)
                                          && Where::eq(QStringLiteral("resource_type"), QStringLiteral("book_mentions")),
                                      QStringLiteral("book_uuid, chapter_path"));
    for (const ChapterResource &row : rows) {
        if (!titles.contains(row.bookUuid) || !row.resourceValue)
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(row.resourceValue->toUtf8());
        if (!document.isArray())
            continue;
        auto found = entryOf.find(row.bookUuid);
        if (found == entryOf.end()) {
            found = entryOf.insert(row.bookUuid, int(overview.books.size()));
            overview.books.push_back(Entry{row.bookUuid, titles.value(row.bookUuid), {}});
        }
        Entry &entry = overview.books[size_t(*found)];
        for (const QJsonValue &value : document.array()) {
            const std::optional<BookMentionRecord> record = BookMentionRecord::fromJson(value.toObject());
            if (!record)
                continue;
            // The key decides what counts as the same title within a book. The first record with a
            // key supplies the displayed spelling; later ones are dropped.
            const QString key = BookMentionMarker::_bookMentionTitleKey(record->title);
            if (key.isEmpty()
                || std::any_of(entry.titles.begin(), entry.titles.end(), [&key](const Title &t) { return t.key == key; }))
                continue;
            entry.titles.append(Title{key, BookMentionMarker::_stripBookMentionMarks(record->title).trimmed(),
                                      statuses.value(key, QStringLiteral("active"))});
        }
    }
    return overview;
}

int BookMentionOverview::uncheckedCount() const
{
    // A set, so a title mentioned by two books counts once: keys a and b in one book and b in
    // another give 2 if neither is favored or dismissed.
    QSet<QString> unchecked;
    for (const Entry &entry : books) {
        for (const Title &title : entry.titles) {
            if (title.status != QLatin1String("favored") && title.status != QLatin1String("dismissed"))
                unchecked.insert(title.key);
        }
    }
    return int(unchecked.size());
}
