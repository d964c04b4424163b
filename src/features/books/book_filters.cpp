/*
 * Decides whether a book passes the library's filters by reducing each active filter to yes, no or
 * "does not apply". bookMatchesActiveFilters() walks the chosen keys and stops at the first one
 * that fails the book; matches() answers for a single key and hands "storageStatus" on to
 * bookStorageStatus(), which relies on the existence cache. No state is kept between calls.
 */
#include "features/books/book_filters.h"

#include "core/config/app_language_support.h"
#include "features/books/cached_file_existence.h"

#include <algorithm>
#include <optional>

namespace {

// Whether the book matches one filter; none when the filter does not apply
// (an unknown key, a rating that is not a number).
std::optional<bool> matches(const Book &book, const QString &key, const QString &value,
                            const CachedFileExistence *existence)
{
    if (key == QLatin1String("format"))
        return book.format.compare(value, Qt::CaseInsensitive) == 0;
    if (key == QLatin1String("rating")) {
        bool ok = false;
        // A value of " 5 " reads as 5 and then also matches a stored rate of 7, since that is
        // clamped to 5.
        const int rating = value.trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
        // The library counts ratings clamped to 0..5; so does the filter.
        return std::clamp<qint64>(book.rate, 0, 5) == rating;
    }
    if (key == QLatin1String("tag")) {
        // A book without tags answers no rather than none, so an included tag filter drops it and
        // an excluded one keeps it. Parts are trimmed but compared with case: "sci-fi, History"
        // matches "History", not "history".
        if (!book.tags)
            return false;
        const QStringList parts = book.tags->split(QLatin1Char(','));
        return std::any_of(parts.begin(), parts.end(), [&](const QString &part) { return part.trimmed() == value; });
    }
    if (key == QLatin1String("language")) {
        const QString language = book.language.value_or(QString()).trimmed();
        const QString code = language.isEmpty() ? QString() : AppLanguageSupport::normalizeFilterCode(language);
        return code == value.toLower();
    }
    if (key == QLatin1String("collection")) {
        if (!book.collection || book.collection->isEmpty())
            return false;
        return book.collection->toLower() == value.toLower();
    }
    if (key == QLatin1String("storageStatus"))
        return bookStorageStatus(book, existence) == value;
    return std::nullopt;
}

} // namespace

QString bookStorageStatus(const Book &book, const CachedFileExistence *existence)
{
    if (!book.isSynced && book.cloudId.value_or(QString()).isEmpty())
        return QStringLiteral("local_only");
    const std::optional<bool> exists = existence ? existence->cachedExists(book.filePath) : std::nullopt;
    // A path the cache has no answer for counts as absent, so a synced book shows as "cloud_only"
    // until the cache can confirm its file.
    return exists.value_or(false) ? QStringLiteral("synced") : QStringLiteral("cloud_only");
}

bool bookMatchesActiveFilters(const Book &book, const BookFilterStates &filterStates,
                              const BookFilterValues &filterValues, const CachedFileExistence *existence)
{
    for (const auto &[key, state] : filterStates) {
        if (state == BookFilterState::none)
            continue;
        const auto value = filterValues.constFind(key);
        if (value == filterValues.constEnd())
            continue;
        const std::optional<bool> matched = matches(book, key, *value, existence);
        // This comes before the state is looked at: taken as a mismatch, an included rating of
        // "abc" would hide the whole library.
        if (!matched)
            continue;
        if (state == BookFilterState::include && !*matched)
            return false;
        if (state == BookFilterState::exclude && *matched)
            return false;
    }
    return true;
}

bool isFailedImport(const Book &book)
{
    return book.importStatus && *book.importStatus == QLatin1String("failed");
}
