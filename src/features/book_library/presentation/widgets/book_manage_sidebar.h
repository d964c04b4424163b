#pragma once

#include "core/database/tables/book.h"
#include "core/database/watched_query.h"
#include "core/theme/app_theme_data.h"
#include "features/book_library/presentation/widgets/book_facet_counts.h"
#include "features/books/book_filter_state.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class AuthService;
class BookService;
class CachedFileExistence;
class QScrollArea;
class QVBoxLayout;

// The Library tab's filter panel. Lists facets of the user's whole library
// (never of the filtered list) with their counts, in six sections (RATINGS,
// FORMATS, COLLECTIONS, LANGUAGES, TAGS, STORAGE), and cycles the book
// service's filters: one tap includes a value, a second excludes it, a third
// clears it (another value of the same key starts at include). The filters
// live in the book service; the panel only reads, cycles and clears them.
//
// It rebuilds its items from scratch whenever the books stream delivers,
// the book service or the account notifies, or a section is folded. On a
// change of signed-in user it asks the book service for the account's
// storage figures once. Items carry their state as properties ("filterKey",
// "filterValue", "selected", "filterState", "enabledItem", "labelText",
// "countText", "fillColor") for the tests and the accessibility texts.
class BookManageSidebar : public QWidget
{
    Q_OBJECT
public:
    enum Section { ratings, formats, collections, languages, tags, storage };

    BookManageSidebar(AppDatabase *database, BookService &bookService, AuthService *auth,
                      const CachedFileExistence *existence, QWidget *parent = nullptr);
    ~BookManageSidebar() override;

    const BookFacetCounts &counts() const { return _counts; }
    const std::vector<Book> &books() const { return _books; }
    bool isExpanded(Section section) const { return _expanded[section]; }
    void toggleSection(Section section);
    std::optional<QString> lastUserId() const { return _lastUserId; }

    // The item widgets of the current build (null when not shown).
    QWidget *clearFiltersRow() const { return _clearRow; }
    QWidget *item(const QString &key, const QString &value) const;
    QWidget *sectionHeader(Section section) const;
    QWidget *content() const { return _content; }

    static QString _getClearFiltersLabel(const QString &localeName);
    static QString _getLanguageDisplayName(const QString &code);
    QString _getStorageStatusLabel(const QString &status) const;

signals:
    // A navigation row or a rating chip was tapped: a drawer holding the
    // panel closes.
    void choiceMade();
    // The items were built again.
    void rebuilt();

protected:
    void changeEvent(QEvent *event) override;

private:
    void _ensureStream();
    void _scheduleRebuild();
    void _rebuild();
    void _restoreScroll(int value);
    void _requestStorageQuota();
    void _tap(const QString &key, const QString &value, bool closesDrawer);

    AppDatabase *_database;
    QPointer<BookService> _bookService;
    QPointer<AuthService> _auth;
    const CachedFileExistence *_existence;
    std::unique_ptr<WatchedQuery<std::vector<Book>>> _stream;
    std::optional<QString> _streamUserId;
    std::vector<Book> _books;
    BookFacetCounts _counts;
    bool _expanded[6] = {true, true, true, true, true, true};
    std::optional<QString> _lastUserId;
    bool _rebuildQueued = false;
    // What the items were last built from of the book service.
    struct ServiceShown
    {
        QString userId;
        BookFilterStates filterStates;
        BookFilterValues filterValues;
        bool operator==(const ServiceShown &) const = default;
    };
    std::optional<ServiceShown> _serviceShown;
    ServiceShown _serviceState() const;

    // What the items were last built with (they take their colours from the
    // theme, not the palette): texts and theme arrive as change events, often
    // several times with the same values while a window is put together, and
    // each rebuild restyles every item.
    struct Look
    {
        const void *texts = nullptr;
        AppThemeData theme;
        QFont font;
        bool operator==(const Look &) const = default;
    };
    Look _currentLook() const;
    std::optional<Look> _builtLook;

    QScrollArea *_scroll = nullptr;
    QMetaObject::Connection _scrollRestore;
    QWidget *_content = nullptr;
    QWidget *_clearRow = nullptr;
    QWidget *_headers[6] = {};
};
