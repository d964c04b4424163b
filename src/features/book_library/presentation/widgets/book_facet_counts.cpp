/*
 * Counts a user's books for each filter value in a single pass. Languages, collections and tags
 * are gathered in hashes under their raw text and moved into the sorted maps afterwards, so the
 * cost of normalising and ordering depends on the number of distinct values and not on the number
 * of books.
 */
#include "features/book_library/presentation/widgets/book_facet_counts.h"

#include "core/config/app_language_support.h"
#include "features/books/book_filters.h"

#include <QHash>

#include <algorithm>

BookFacetCounts BookFacetCounts::compute(const std::vector<Book> &books, const CachedFileExistence *existence)
{
    BookFacetCounts counts;
    // Few distinct values repeat over many books: count per raw text first,
    // normalise and sort once at the end.
    QHash<QString, int> rawLanguages;
    QHash<QString, int> collections;
    QHash<QString, int> tags;
    int storage[3] = {0, 0, 0}; // local_only, cloud_only, synced
    for (const Book &book : books) {
        // An import placeholder (running or failed) is no book yet.
        if (book.importStatus)
            continue;
        // Clamped before the cast, since a negative rate would turn into a huge index.
        ++counts.ratings[size_t(std::clamp<qint64>(book.rate, 0, 5))];
        const QString format = book.format.toLower();
        if (format == QLatin1String("epub"))
            ++counts.epub;
        else if (format == QLatin1String("pdf"))
            ++counts.pdf;
        if (book.language && !book.language->isEmpty())
            ++rawLanguages[*book.language];
        if (book.collection && !book.collection->isEmpty())
            ++collections[*book.collection];
        if (book.tags) {
            // "a, b,,a" adds two to "a" and one to "b".
            for (const QStringView piece : QStringView(*book.tags).split(QLatin1Char(','))) {
                const QStringView tag = piece.trimmed();
                if (!tag.isEmpty())
                    ++tags[tag.toString()];
            }
        }
        const QString status = bookStorageStatus(book, existence);
        // Whatever is neither "local_only" nor "synced" lands in the cloud_only slot.
        ++storage[status == QLatin1String("local_only") ? 0 : status == QLatin1String("synced") ? 2 : 1];
    }
    for (auto it = rawLanguages.cbegin(); it != rawLanguages.cend(); ++it) {
        const QString language = it.key().trimmed();
        // Adds instead of assigning because several raw texts can share one code: " en" and "en"
        // are separate hash keys but one language here.
        if (!language.isEmpty())
            counts.languages[AppLanguageSupport::normalizeFilterCode(language)] += it.value();
    }
    for (auto it = collections.cbegin(); it != collections.cend(); ++it)
        counts.collections.insert(it.key(), it.value());
    for (auto it = tags.cbegin(); it != tags.cend(); ++it)
        counts.tags.insert(it.key(), it.value());
    // The three storage keys are present even at zero, whereas the other maps hold only values
    // that occur.
    counts.storage.insert(QStringLiteral("local_only"), storage[0]);
    counts.storage.insert(QStringLiteral("cloud_only"), storage[1]);
    counts.storage.insert(QStringLiteral("synced"), storage[2]);
    return counts;
}
