#pragma once

#include "catalogues/aozora/aozora_book.h"
#include "catalogues/aozora/aozora_content_length_filter.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AozoraBookListItem;
class AozoraFilterController;
class AozoraFilterPanel;
class AozoraHeader;
class AozoraRepository;
class PageControllerBar;
class PublicBookOpener;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

// Browses and searches the installed Aozora Bunko catalogue and opens its
// works. Searches wait 180 ms after the last change of the controller's text
// or length filter; an answer for a text or filter that has changed since is
// dropped. The results are paged here, 20 works a page. Compact windows show
// the filters above the list; wide ones leave them to the sidebar.
class AozoraBunkoScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSearchDebounceMs = 180;
    static constexpr int kPageSize = 20;
    enum class State { starting, notInstalled, loading, error, results };

    // opener: may be null (then "Read" does nothing).
    AozoraBunkoScreen(std::unique_ptr<AozoraRepository> repository, AozoraFilterController *controller,
                      PublicBookOpener *opener, QWidget *parent = nullptr);
    ~AozoraBunkoScreen() override;

    // The opener of "Read" (null: none).
    void setOpener(PublicBookOpener *opener);
    // Checks the catalogue, then counts and searches. Reload repeats it.
    QCoro::Task<> start();

    // The works of page `page` of `results` (none past the end).
    static QList<AozoraBook> pageOf(const QList<AozoraBook> &results, int page);
    static int pageCountOf(qsizetype resultCount);

    State state() const { return _state; }
    bool isLoading() const { return _loading; }
    QString errorText() const { return _error; }
    QList<AozoraBook> results() const { return _results; }
    int catalogCount() const { return _catalogCount; }
    int currentPage() const { return _page; }
    int pageCount() const { return pageCountOf(_results.size()); }
    void setPage(int page);
    QList<AozoraBookListItem *> items() const { return _items; }

    bool isCompact() const { return _compact; }
    // Null-safe views of the parts, for tests and screenshots.
    AozoraHeader *header() const { return _header; }
    AozoraFilterPanel *filterPanel() const { return _panel; }
    PageControllerBar *pager() const { return _pager; }
    QLabel *messageLabel() const { return _message; }
    QTimer *searchTimer() const { return _searchTimer; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _scheduleSearch();
    QCoro::Task<> _search();
    void _setLoading(bool loading);
    void _showResults(QList<AozoraBook> books);
    void _showMessage(State state, const QString &text);
    void _rebuildPage();
    void _syncImporting();
    void _openWork(const AozoraBook &book);
    void _applyCompact();

    std::unique_ptr<AozoraRepository> _repository;
    QPointer<AozoraFilterController> _controller;
    QPointer<PublicBookOpener> _opener;
    State _state = State::starting;
    QList<AozoraBook> _results;
    int _catalogCount = 0;
    int _page = 0;
    bool _loading = false;
    bool _installed = false;
    bool _compact = false;
    QString _error;
    int _startGeneration = 0;

    AozoraHeader *_header;
    AozoraFilterPanel *_panel;
    QStackedWidget *_stack;
    QLabel *_message;
    QWidget *_spinner;
    QScrollArea *_scroll;
    QWidget *_listHost;
    QVBoxLayout *_listColumn;
    PageControllerBar *_pager;
    QList<AozoraBookListItem *> _items;
    QTimer *_searchTimer;
};
