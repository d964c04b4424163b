/*
 * Translates the Gutenberg filter enumerations into display labels and search values, and stored
 * values back into enumerators or labels. The forward direction is a set of switches, and the
 * reverse lookups try a written-out list of enumerators through those same forward functions, so
 * each string or number is defined in one place. A stored value that matches no enumerator gives
 * nullopt from the lookups, while the label functions hand it back unchanged. The functions keep
 * no state and can be called in any order.
 */
#include "catalogues/gutenberg/gutenberg_filter_values.h"

#include <utility>

namespace {

using Text = std::pair<const char *, const char *>; // label, search value

// The three overloads return the label first and the search value second, an order that label()
// and searchValue() rely on. No switch has a default case, so a compiler that checks enum switches
// can report an enumerator added without its texts.
Text texts(GutenbergLanguageFilter value)
{
    switch (value) {
    case GutenbergLanguageFilter::english: return {"English", "en"};
    case GutenbergLanguageFilter::french: return {"French", "fr"};
    case GutenbergLanguageFilter::german: return {"German", "de"};
    case GutenbergLanguageFilter::spanish: return {"Spanish", "es"};
    case GutenbergLanguageFilter::italian: return {"Italian", "it"};
    case GutenbergLanguageFilter::portuguese: return {"Portuguese", "pt"};
    case GutenbergLanguageFilter::chinese: return {"Chinese", "zh"};
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; both
    // texts are then empty.
    return {"", ""};
}

Text texts(GutenbergCategoryFilter value)
{
    switch (value) {
    case GutenbergCategoryFilter::classics: return {"Classics", "Classics of Literature"};
    case GutenbergCategoryFilter::fiction: return {"Fiction", "Fiction"};
    case GutenbergCategoryFilter::adventure: return {"Adventure", "Adventure"};
    case GutenbergCategoryFilter::romance: return {"Romance", "Romance"};
    // The two texts differ here: the list shows "Sci-Fi & Fantasy", while a search and
    // categoryLabel() work with "Science-Fiction & Fantasy".
    case GutenbergCategoryFilter::scienceFiction: return {"Sci-Fi & Fantasy", "Science-Fiction & Fantasy"};
    case GutenbergCategoryFilter::history: return {"History", "History"};
    case GutenbergCategoryFilter::philosophy: return {"Philosophy", "Philosophy"};
    case GutenbergCategoryFilter::religion: return {"Religion", "Religion"};
    }
    return {"", ""};
}

Text texts(GutenbergFormatFilter value)
{
    switch (value) {
    case GutenbergFormatFilter::epub: return {"EPUB", "epub"};
    case GutenbergFormatFilter::html: return {"HTML", "html"};
    case GutenbergFormatFilter::plainText: return {"Plain text", "text/plain"};
    case GutenbergFormatFilter::kindle: return {"Kindle", "mobipocket"};
    }
    return {"", ""};
}

} // namespace

namespace gutenberg_filter {

QString label(GutenbergLanguageFilter value) { return QString::fromUtf8(texts(value).first); }
QString searchValue(GutenbergLanguageFilter value) { return QString::fromUtf8(texts(value).second); }
QString label(GutenbergCategoryFilter value) { return QString::fromUtf8(texts(value).first); }
QString searchValue(GutenbergCategoryFilter value) { return QString::fromUtf8(texts(value).second); }
QString label(GutenbergFormatFilter value) { return QString::fromUtf8(texts(value).first); }
QString searchValue(GutenbergFormatFilter value) { return QString::fromUtf8(texts(value).second); }

QString label(GutenbergDownloadFilter value)
{
    switch (value) {
    case GutenbergDownloadFilter::any: return QStringLiteral("Any popularity");
    case GutenbergDownloadFilter::popular: return QStringLiteral("1K+ downloads");
    case GutenbergDownloadFilter::veryPopular: return QStringLiteral("10K+ downloads");
    case GutenbergDownloadFilter::mostPopular: return QStringLiteral("50K+ downloads");
    }
    return {};
}

// The four numbers must stay distinct, because downloadsFromThreshold() finds the enumerator by
// comparing them.
int threshold(GutenbergDownloadFilter value)
{
    switch (value) {
    case GutenbergDownloadFilter::any: return 0;
    case GutenbergDownloadFilter::popular: return 1000;
    case GutenbergDownloadFilter::veryPopular: return 10000;
    case GutenbergDownloadFilter::mostPopular: return 50000;
    }
    return 0;
}

// The match is exact and case-sensitive: "en" gives english, "EN" gives nullopt. A new enumerator
// has to be added to this list as well as to texts(), since the compiler does not notice a gap in
// the list.
std::optional<GutenbergLanguageFilter> languageFromCode(const QString &code)
{
    for (auto value : {GutenbergLanguageFilter::english, GutenbergLanguageFilter::french, GutenbergLanguageFilter::german,
                       GutenbergLanguageFilter::spanish, GutenbergLanguageFilter::italian,
                       GutenbergLanguageFilter::portuguese, GutenbergLanguageFilter::chinese}) {
        if (searchValue(value) == code)
            return value;
    }
    return std::nullopt;
}

// Looks for an equal threshold, not the range a number falls in: 1000 gives popular, 1500 gives
// nullopt. Zero is a match too and gives any, so it differs from no result.
std::optional<GutenbergDownloadFilter> downloadsFromThreshold(int value)
{
    for (auto filter : {GutenbergDownloadFilter::any, GutenbergDownloadFilter::popular,
                        GutenbergDownloadFilter::veryPopular, GutenbergDownloadFilter::mostPopular}) {
        if (threshold(filter) == value)
            return filter;
    }
    return std::nullopt;
}

// Compares search values, not labels: "text/plain" gives plainText, "Plain text" gives nullopt.
std::optional<GutenbergFormatFilter> formatFromSearchValue(const QString &value)
{
    for (auto filter : {GutenbergFormatFilter::epub, GutenbergFormatFilter::html, GutenbergFormatFilter::plainText,
                        GutenbergFormatFilter::kindle}) {
        if (searchValue(filter) == value)
            return filter;
    }
    return std::nullopt;
}

// For example "fr" becomes "French", while "nl" has no enumerator and stays "nl".
QString languageLabel(const QString &value)
{
    const auto language = languageFromCode(value);
    return language ? label(*language) : value;
}

// Does its own search, as categories have no lookup returning an enumerator. "Classics of
// Literature" becomes "Classics"; a category outside the list keeps its stored name. A new
// category must be added here too, or its search value is shown instead of its label.
QString categoryLabel(const QString &value)
{
    for (auto category : {GutenbergCategoryFilter::classics, GutenbergCategoryFilter::fiction,
                          GutenbergCategoryFilter::adventure, GutenbergCategoryFilter::romance,
                          GutenbergCategoryFilter::scienceFiction, GutenbergCategoryFilter::history,
                          GutenbergCategoryFilter::philosophy, GutenbergCategoryFilter::religion}) {
        if (searchValue(category) == value)
            return label(category);
    }
    return value;
}

// For example "mobipocket" becomes "Kindle".
QString formatLabel(const QString &value)
{
    const auto format = formatFromSearchValue(value);
    return format ? label(*format) : value;
}

} // namespace gutenberg_filter
