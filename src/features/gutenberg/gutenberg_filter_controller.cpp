/*
 * Holds the search text and one set of catalogue filters, and tells listeners when they change.
 * Filter setters copy the current set, change the copy and pass it to _setFilters, which ignores
 * an equal set and otherwise counts a revision through _bump. Options, loading state and result
 * count emit changed() alone, so reporting the outcome of a search does not ask for another one.
 */
#include "features/gutenberg/gutenberg_filter_controller.h"

#include <array>

namespace {

// These arrays give both the order and the extent of the lists: a value left out is not offered,
// and the loops below that match a text against categories, downloads or formats do not find it.
constexpr std::array kLanguages = {GutenbergLanguageFilter::english, GutenbergLanguageFilter::french,
                                   GutenbergLanguageFilter::german,  GutenbergLanguageFilter::spanish,
                                   GutenbergLanguageFilter::italian, GutenbergLanguageFilter::portuguese,
                                   GutenbergLanguageFilter::chinese};
constexpr std::array kCategories = {GutenbergCategoryFilter::classics,  GutenbergCategoryFilter::fiction,
                                    GutenbergCategoryFilter::adventure, GutenbergCategoryFilter::romance,
                                    GutenbergCategoryFilter::scienceFiction, GutenbergCategoryFilter::history,
                                    GutenbergCategoryFilter::philosophy, GutenbergCategoryFilter::religion};
constexpr std::array kDownloads = {GutenbergDownloadFilter::any, GutenbergDownloadFilter::popular,
                                   GutenbergDownloadFilter::veryPopular, GutenbergDownloadFilter::mostPopular};
constexpr std::array kFormats = {GutenbergFormatFilter::epub, GutenbergFormatFilter::html,
                                 GutenbergFormatFilter::plainText, GutenbergFormatFilter::kindle};

// Gives "no term" a single form: "  poetry " becomes "poetry" and "   " becomes nullopt, so
// comparing two terms or two filter sets is not misled by blanks.
std::optional<QString> term(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

GutenbergFilterController::GutenbergFilterController(QObject *parent)
    : QObject(parent)
{
}

void GutenbergFilterController::setSearchText(const QString &text)
{
    if (text == _searchText)
        return;
    // Emptying the field (its clear button, deleting the text) asks for the
    // whole catalogue, as Reset does: the list must not keep the results of
    // a text that is gone. Blank text searches as no text at all.
    const bool emptied = text.trimmed().isEmpty() && !_searchText.trimmed().isEmpty();
    // The old text is needed to work out `emptied`, so it is replaced only now, and before the
    // signals, whose listeners read the new one. "moby" to "mob" emits changed() only; "moby" to
    // "" also counts a revision; "  " to "" does not.
    _searchText = text;
    if (emptied)
        _bump();
    else
        emit changed();
}

// Counts a revision even when the text is the same as before, so Enter repeats a search.
void GutenbergFilterController::submitSearch()
{
    _bump();
}

// The number is raised before either signal, so a listener of changed() already reads the new
// revision. Views that follow changed() by direct connection are up to date when revisionChanged
// goes out.
void GutenbergFilterController::_bump()
{
    ++_revision;
    emit changed();
    emit revisionChanged(_revision);
}

// The comparison keeps a choice already in force, such as the same row picked again, from loading
// the page anew.
void GutenbergFilterController::_setFilters(const GutenbergBookFilters &filters)
{
    if (filters == _filters)
        return;
    _filters = filters;
    _bump();
}

void GutenbergFilterController::setLanguage(std::optional<GutenbergLanguageFilter> filter)
{
    GutenbergBookFilters next = _filters;
    next.language = filter;
    _setFilters(next);
}

void GutenbergFilterController::setLanguageCode(const QString &code)
{
    setLanguage(gutenberg_filter::languageFromCode(code));
}

void GutenbergFilterController::setCategoryTerm(const QString &text)
{
    const std::optional<QString> value = term(text);
    if (value == _filters.categoryTerm)
        return;
    GutenbergBookFilters next = _filters;
    next.categoryTerm = value;
    // The copy still carries the category of the previous term. It is cleared first, so a term
    // that is no fixed category leaves none behind, while the term itself is kept as a filter.
    next.category.reset();
    for (GutenbergCategoryFilter category : kCategories) {
        if (value && gutenberg_filter::searchValue(category) == *value)
            next.category = category;
    }
    _setFilters(next);
}

void GutenbergFilterController::setBookshelfTerm(const QString &text)
{
    GutenbergBookFilters next = _filters;
    next.bookshelfTerm = term(text);
    _setFilters(next);
}

void GutenbergFilterController::setDownloads(GutenbergDownloadFilter filter)
{
    GutenbergBookFilters next = _filters;
    next.downloads = filter;
    _setFilters(next);
}

void GutenbergFilterController::setDownloadsLabel(const QString &label)
{
    if (label.isEmpty()) {
        setDownloads(GutenbergDownloadFilter::any);
        return;
    }
    for (GutenbergDownloadFilter filter : kDownloads) {
        if (gutenberg_filter::label(filter) == label)
            setDownloads(filter);
    }
}

void GutenbergFilterController::setFormat(std::optional<GutenbergFormatFilter> filter)
{
    GutenbergBookFilters next = _filters;
    next.format = filter;
    _setFilters(next);
}

// Unlike a category term, a text that names no format is not kept: it sets no format and so
// removes one chosen earlier. Blank text does the same.
void GutenbergFilterController::setFormatTerm(const QString &text)
{
    const QString value = text.trimmed();
    std::optional<GutenbergFormatFilter> match;
    for (GutenbergFormatFilter format : kFormats) {
        if (!value.isEmpty()
            && (gutenberg_filter::searchValue(format).compare(value, Qt::CaseInsensitive) == 0
                || gutenberg_filter::label(format).compare(value, Qt::CaseInsensitive) == 0))
            match = format;
    }
    setFormat(match);
}

// Counts at most one revision, even when both text and filters are reset. The text is cleared
// first because _setFilters emits, and its listeners must not read the old text.
void GutenbergFilterController::resetFilters()
{
    const bool textChanged = !_searchText.isEmpty();
    _searchText.clear();
    // Both terms are tested beside isDefault(), so a term alone is enough to take this branch.
    if (!_filters.isDefault() || _filters.categoryTerm || _filters.bookshelfTerm) {
        _setFilters(GutenbergBookFilters());
        return;
    }
    if (textChanged)
        _bump();
}

void GutenbergFilterController::setAvailableOptions(const QStringList &categories, const QStringList &bookshelves)
{
    if (categories == _categories && bookshelves == _bookshelves)
        return;
    _categories = categories;
    _bookshelves = bookshelves;
    emit changed();
}

void GutenbergFilterController::setLoading(bool loading)
{
    if (loading == _loading)
        return;
    _loading = loading;
    emit changed();
}

// Zero and nullopt are different values here: 0 is a search that found nothing, nullopt is no
// answer at all.
void GutenbergFilterController::setResultCount(std::optional<int> count)
{
    if (count == _resultCount)
        return;
    _resultCount = count;
    emit changed();
}

// The first spelling wins: {"Fiction"} with {" fiction ", "", "Poetry"} gives {"Fiction",
// "Poetry"}.
QStringList GutenbergFilterController::mergeOptions(const QStringList &base, const QStringList &extra)
{
    QStringList merged;
    for (const QStringList *list : {&base, &extra}) {
        for (const QString &entry : *list) {
            const QString value = entry.trimmed();
            if (value.isEmpty() || merged.contains(value, Qt::CaseInsensitive))
                continue;
            merged << value;
        }
    }
    return merged;
}

// With the fixed values first, a catalogue entry that differs from one only in case is dropped in
// favour of the fixed spelling. setCategoryTerm needs that spelling, as it recognises a category
// by exact comparison.
QStringList GutenbergFilterController::categoryOptions(const QStringList &available)
{
    QStringList fixed;
    for (GutenbergCategoryFilter category : kCategories)
        fixed << gutenberg_filter::searchValue(category);
    return mergeOptions(fixed, available);
}


std::vector<GutenbergLanguageFilter> GutenbergFilterController::allLanguages()
{
    // The braces pick the vector's iterator-range constructor, since iterators cannot be taken as
    // elements of an enumeration type.
    return {kLanguages.begin(), kLanguages.end()};
}

std::vector<GutenbergDownloadFilter> GutenbergFilterController::allDownloads()
{
    return {kDownloads.begin(), kDownloads.end()};
}

std::vector<GutenbergFormatFilter> GutenbergFilterController::allFormats()
{
    return {kFormats.begin(), kFormats.end()};
}
