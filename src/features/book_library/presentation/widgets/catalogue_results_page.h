#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class AozoraDatabaseService;
class AozoraFilterController;
class GutenbergDatabaseService;
class GutenbergFilterController;
class QLabel;
class QListWidget;
class QStackedWidget;
class QTimer;

// An open catalogue page of the Explore tab under its header: whether the
// catalogue is installed, and the works its filter controller finds. The
// Aozora page searches 180 ms after the last change of its text or length
// filter, the Gutenberg page on every new revision (Enter, a filter); an
// answer that arrives after a newer search started is dropped. The page
// mirrors loading and the number found into its controller for the
// sidebar.
class CatalogueResultsPage : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kAozoraDebounceMs = 180;

    CatalogueResultsPage(AozoraDatabaseService *service, AozoraFilterController *controller, QWidget *parent = nullptr);
    CatalogueResultsPage(GutenbergDatabaseService *service, GutenbergFilterController *controller,
                         QWidget *parent = nullptr);

    // Checks the catalogue again and searches (the page was opened).
    QCoro::Task<> start();
    bool isInstalled() const { return _installed; }
    bool isLoading() const { return _loading; }
    QLabel *notice() const { return _notice; }
    QListWidget *results() const { return _results; }
    int searchCount() const { return _searches; }

private:
    void _build();
    void _scheduleSearch();
    QCoro::Task<> _search();
    void _setLoading(bool loading);

    QPointer<AozoraDatabaseService> _aozora;
    QPointer<AozoraFilterController> _aozoraFilters;
    QPointer<GutenbergDatabaseService> _gutenberg;
    QPointer<GutenbergFilterController> _gutenbergFilters;
    QStackedWidget *_stack = nullptr;
    QLabel *_notice = nullptr;
    QLabel *_summary = nullptr;
    QListWidget *_results = nullptr;
    QTimer *_debounce = nullptr;
    bool _installed = false;
    bool _loading = false;
    int _generation = 0;
    int _searches = 0;
};
