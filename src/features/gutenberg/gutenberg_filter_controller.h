#pragma once

#include "catalogues/gutenberg/gutenberg_book_filters.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The Gutenberg page's filters, shared by the page and its sidebar. Every
// effective change emits changed() and counts a new revision, which the page
// watches to load page 1 again; typing in the search field changes only the
// text, and submitSearch() (Enter) counts the revision that searches. Text
// that turns blank counts one too, so an emptied field lists the whole
// catalogue again.
class GutenbergFilterController : public QObject
{
    Q_OBJECT
public:
    explicit GutenbergFilterController(QObject *parent = nullptr);

    QString searchText() const { return _searchText; }
    // The field's text; no search of its own, except when it empties the
    // field.
    void setSearchText(const QString &text);
    void submitSearch();
    int revision() const { return _revision; }

    std::optional<GutenbergLanguageFilter> language() const { return _filters.language; }
    void setLanguage(std::optional<GutenbergLanguageFilter> filter);
    // The language whose code equals `code`, else none.
    void setLanguageCode(const QString &code);
    std::optional<GutenbergCategoryFilter> category() const { return _filters.category; }
    std::optional<QString> categoryTerm() const { return _filters.categoryTerm; }
    // Trimmed, empty is none; the category is the one whose search value
    // equals the term exactly, else none.
    void setCategoryTerm(const QString &text);
    std::optional<QString> bookshelfTerm() const { return _filters.bookshelfTerm; }
    void setBookshelfTerm(const QString &text);
    GutenbergDownloadFilter downloads() const { return _filters.downloads; }
    void setDownloads(GutenbergDownloadFilter filter);
    // Empty gives any; otherwise the filter with that label (unchanged when
    // none has it).
    void setDownloadsLabel(const QString &label);
    std::optional<GutenbergFormatFilter> format() const { return _filters.format; }
    void setFormat(std::optional<GutenbergFormatFilter> filter);
    // The format whose search value or label matches, else none.
    void setFormatTerm(const QString &text);
    // Clears the search text, language, category, both terms and format;
    // downloads back to any.
    void resetFilters();

    GutenbergBookFilters filters() const { return _filters; }
    bool hasActiveFilters() const { return !_filters.isDefault(); }

    QStringList availableCategories() const { return _categories; }
    QStringList availableBookshelves() const { return _bookshelves; }
    void setAvailableOptions(const QStringList &categories, const QStringList &bookshelves);
    bool isLoading() const { return _loading; }
    void setLoading(bool loading);
    // The books the last search found; none while there is no answer of a
    // catalogue (not installed, or its search failed).
    std::optional<int> resultCount() const { return _resultCount; }
    void setResultCount(std::optional<int> count);

    // Joins two option lists: entries trimmed, empty ones and ones equal
    // (ignoring case) to an earlier one dropped, in order.
    static QStringList mergeOptions(const QStringList &base, const QStringList &extra);
    // The eight fixed categories' search values first, then the catalogue's.
    static QStringList categoryOptions(const QStringList &available);

    // Every value of the enumerations, in the sidebar's order.
    static std::vector<GutenbergLanguageFilter> allLanguages();
    static std::vector<GutenbergDownloadFilter> allDownloads();
    static std::vector<GutenbergFormatFilter> allFormats();

signals:
    void changed();
    void revisionChanged(int revision);

private:
    void _setFilters(const GutenbergBookFilters &filters);
    void _bump();

    // Empty: opening the catalogue lists all of it; the samples are chips.
    QString _searchText;
    GutenbergBookFilters _filters;
    int _revision = 0;
    QStringList _categories;
    QStringList _bookshelves;
    bool _loading = false;
    std::optional<int> _resultCount;
};
