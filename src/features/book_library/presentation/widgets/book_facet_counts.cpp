#include "features/book_library/presentation/widgets/book_facet_counts.h"

#include "core/config/app_language_support.h"
#include "features/book_library/services/book_filters.h"

#include <algorithm>

BookFacetCounts BookFacetCounts::compute(const std::vector<Book> &books, const CachedFileExistence *existence)
{
    BookFacetCounts counts;
    for (const Book &book : books) {
        ++counts.ratings[size_t(std::clamp<qint64>(book.rate, 0, 5))];
        const QString format = book.format.toLower();
        if (format == QLatin1String("epub"))
            ++counts.epub;
        else if (format == QLatin1String("pdf"))
            ++counts.pdf;
        const QString language = book.language.value_or(QString()).trimmed();
        if (!language.isEmpty())
            ++counts.languages[AppLanguageSupport::normalizeFilterCode(language)];
        if (book.collection && !book.collection->isEmpty())
            ++counts.collections[*book.collection];
        if (book.tags) {
            for (const QStringView piece : QStringView(*book.tags).split(QLatin1Char(','))) {
                const QStringView tag = piece.trimmed();
                if (!tag.isEmpty())
                    ++counts.tags[tag.toString()];
            }
        }
        ++counts.storage[bookStorageStatus(book, existence)];
    }
    return counts;
}
