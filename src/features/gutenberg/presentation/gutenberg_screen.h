#pragma once

#include "catalogues/gutenberg/gutenberg_book.h"
#include "catalogues/gutenberg/gutenberg_book_filters.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class GutenbergBookTile;
class GutenbergFilterController;
class GutenbergFilterPanel;
class GutenbergHeader;
class GutenbergScreenCatalog;
class PageControllerBar;
class PublicBookOpener;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class WindowServices;

// The installed Project Gutenberg catalogue, 32 books a page, filtered by
// the controller it shares with the library's sidebar; compact windows get
// the filters as a panel above the list. "Read" brings a book into the
// library through the screen's PublicBookOpener.
//
// A page load asks for the page, then for the number of books the user may
// see, then for the field options. Loads are numbered: Enter pressed twice
// or a quick page change starts a new load while the older one still runs
// on the catalogue's worker, and only the newest load's answers (or its
// failure) are stored.
//
// The list shows one search: the field's text and the filters as they were
// when the screen started or the controller counted its last revision
// (Enter, a filter, an emptied field). Paging and Reload keep that search,
// so text typed without Enter changes nothing until Enter.
class GutenbergScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int pageSize = 32;

    // The window's catalogue, book service and opener.
    GutenbergScreen(WindowServices &services, GutenbergFilterController *controller, QWidget *parent = nullptr);
    // Any catalogue; isAdmin answers the user's level at each load; opener
    // may be null (then "Read" opens nothing).
    GutenbergScreen(std::unique_ptr<GutenbergScreenCatalog> catalog, std::function<bool()> isAdmin,
                    std::unique_ptr<PublicBookOpener> opener, GutenbergFilterController *controller,
                    QWidget *parent = nullptr);
    ~GutenbergScreen() override;

    // Loads page 1 (the screen was opened).
    QCoro::Task<> start();
    QCoro::Task<> loadPage(int page);
    static int pageCount(qint64 total);
    // Made after the window's theme took effect, widget takes its parent's
    // palette (and hands it on to its children).
    static void adoptParentPalette(QWidget *widget);

    bool isLoading() const { return _loading; }
    int page() const { return _page; }
    qint64 total() const { return _total; }
    qint64 availableCount() const { return _available; }
    std::optional<QString> error() const { return _error; }
    // The last load failed for want of the catalogue file: the screen says
    // how to install it, without Reload or filters.
    bool isCatalogueMissing() const { return _catalogueMissing; }
    QList<GutenbergBook> books() const { return _books; }
    int loadCount() const { return _loadNumber; }

    GutenbergHeader *header() const { return _header; }
    GutenbergFilterPanel *filterPanel() const { return _panel; }
    PageControllerBar *pager() const { return _pager; }
    QLabel *errorLabel() const { return _errorLabel; }
    QList<GutenbergBookTile *> tiles() const { return _tiles; }
    PublicBookOpener *opener() const { return _opener.get(); }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _build();
    // Takes the controller's text and filters as the search the list shows.
    void _takeSearch();
    void _applyLayout();
    void _setLoading(bool loading);
    void _showPage();
    void _updateTiles();
    void _read(const GutenbergBook &book);

    std::unique_ptr<GutenbergScreenCatalog> _catalog;
    std::function<bool()> _isAdmin;
    std::unique_ptr<PublicBookOpener> _opener;
    QPointer<GutenbergFilterController> _controller;

    GutenbergFilterPanel *_panel = nullptr;
    GutenbergHeader *_header = nullptr;
    QStackedWidget *_stack = nullptr;
    QLabel *_errorLabel = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_list = nullptr;
    QVBoxLayout *_listColumn = nullptr;
    PageControllerBar *_pager = nullptr;
    QList<GutenbergBookTile *> _tiles;

    bool _loading = false;
    QString _query;
    GutenbergBookFilters _filters;
    int _page = 1;
    int _loadNumber = 0;
    QList<GutenbergBook> _books;
    qint64 _total = 0;
    qint64 _available = 0;
    std::optional<QString> _error;
    bool _catalogueMissing = false;
};
