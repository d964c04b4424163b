/*
 * Searches one of two book catalogues and lists the works found; which constructor ran decides
 * which service and controller are set, and the later branches test those pointers. start() has to
 * find the catalogue ready first, because _search() returns at once while _installed is false.
 * After that, controller signals lead to _search(), which awaits a repository and then fills the
 * list, the summary and the controller's result count. Members are touched after a wait only once
 * the page is known to still exist.
 */
#include "features/book_library/presentation/widgets/catalogue_results_page.h"

#include "core/utils/log_categories.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/aozora_bunko/aozora_filter_controller.h"
#include "features/aozora_bunko/aozora_repository.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "features/gutenberg/gutenberg_filter_controller.h"
#include "features/gutenberg/gutenberg_repository.h"
#include "l10n/app_localizations.h"

#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

CatalogueResultsPage::CatalogueResultsPage(AozoraDatabaseService *service, AozoraFilterController *controller,
                                           QWidget *parent)
    : QWidget(parent)
    , _aozora(service)
    , _aozoraFilters(controller)
{
    _build();
    // Single-shot, so a burst of edits ends in one search: changes at 0 ms and 100 ms restart the
    // countdown and search once, at about 280 ms. The Gutenberg constructor makes no timer and
    // connects straight to _search().
    _debounce = new QTimer(this);
    _debounce->setSingleShot(true);
    _debounce->setInterval(kAozoraDebounceMs);
    connect(_debounce, &QTimer::timeout, this, [this] { _search(); });
    if (controller)
        connect(controller, &AozoraFilterController::searchChanged, this, &CatalogueResultsPage::_scheduleSearch);
}

CatalogueResultsPage::CatalogueResultsPage(GutenbergDatabaseService *service, GutenbergFilterController *controller,
                                           QWidget *parent)
    : QWidget(parent)
    , _gutenberg(service)
    , _gutenbergFilters(controller)
{
    _build();
    if (controller)
        connect(controller, &GutenbergFilterController::revisionChanged, this, [this] { _search(); });
}

void CatalogueResultsPage::_build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 96);
    _stack = new QStackedWidget(this);
    _notice = new QLabel(_stack);
    _notice->setObjectName(QStringLiteral("catalogueNotice"));
    _notice->setAlignment(Qt::AlignCenter);
    _notice->setWordWrap(true);
    auto *list = new QWidget(_stack);
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    _summary = new QLabel(list);
    _summary->setObjectName(QStringLiteral("catalogueSummary"));
    listColumn->addWidget(_summary);
    _results = new QListWidget(list);
    _results->setObjectName(QStringLiteral("catalogueResults"));
    _results->setFrameShape(QFrame::NoFrame);
    listColumn->addWidget(_results, 1);
    // The order of adding fixes the page indexes: the notice is 0 and so shows first, the list is
    // 1, which start() selects by number.
    _stack->addWidget(_notice);
    _stack->addWidget(list);
    column->addWidget(_stack);
}

QCoro::Task<> CatalogueResultsPage::start()
{
    // The page can be deleted while the readiness check is awaited; this guarded pointer then
    // turns null and the coroutine leaves without touching members.
    QPointer<CatalogueResultsPage> self(this);
    bool ready = false;
    try {
        if (_aozora)
            ready = co_await _aozora->isDbReady();
        else if (_gutenberg)
            ready = co_await _gutenberg->isDbReady();
    } catch (const std::exception &e) {
        // A failed check is only logged. ready stays false, so the page goes on to show the same
        // notice as for a catalogue that is not installed.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to check the catalogue: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    _installed = ready;
    if (!ready) {
        _notice->setText(_aozora ? QStringLiteral("Aozora Bunko is not installed. Install it from Explore first.")
                                 : QStringLiteral("The catalogue index is not installed."));
        _stack->setCurrentWidget(_notice);
        co_return;
    }
    _stack->setCurrentIndex(1);
    co_await _search();
}

void CatalogueResultsPage::_scheduleSearch()
{
    // Changes made before the catalogue is found ready start no timer; start() runs its own search
    // with the filter values current by then.
    if (_installed)
        _debounce->start();
}

void CatalogueResultsPage::_setLoading(bool loading)
{
    _loading = loading;
    if (_aozoraFilters)
        _aozoraFilters->setLoadingAndDownloading(loading, false);
    if (_gutenbergFilters)
        _gutenbergFilters->setLoading(loading);
}

QCoro::Task<> CatalogueResultsPage::_search()
{
    if (!_installed)
        co_return;
    QPointer<CatalogueResultsPage> self(this);
    // Each search takes its own number, and only the holder of the latest may publish. If search 1
    // is still waiting when search 2 starts, _generation is 2, so the answer to 1 is dropped
    // however late it comes.
    const int generation = ++_generation;
    ++_searches;
    _setLoading(true);
    QStringList lines;
    qint64 total = 0;
    QString failure;
    try {
        if (_aozora && _aozoraFilters) {
            AozoraRepository repository(*_aozora);
            const QList<AozoraBook> books =
                co_await repository.search(_aozoraFilters->searchText(), _aozoraFilters->contentLength());
            for (const AozoraBook &book : books)
                lines << book.title + QStringLiteral(" — ") + book.authorLabel();
            // Here the total is the length of the returned list, while the Gutenberg branch takes
            // the count reported with the result, which need not equal the number of lines shown.
            total = books.size();
        } else if (_gutenberg && _gutenbergFilters) {
            GutenbergRepository repository(*_gutenberg);
            const GutenbergSearchResult result =
                co_await repository.fetchBooks(_gutenbergFilters->filters(), false, 1, _gutenbergFilters->searchText());
            for (const GutenbergBook &book : result.books)
                lines << book.title + QStringLiteral(" — ") + book.authorLabel();
            total = result.totalCount;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // An overtaken search leaves without clearing the loading state, because that now belongs to
    // the newer search, which clears it when it answers.
    if (!self || generation != _generation)
        co_return;
    _setLoading(false);
    _results->clear();
    // failure stays null unless an exception was caught, so a search that finds nothing goes on to
    // the normal summary below.
    if (!failure.isNull()) {
        _summary->setText(failure);
        co_return;
    }
    _results->addItems(lines);
    if (_aozoraFilters)
        _aozoraFilters->setResultCount(int(total));
    if (_gutenbergFilters)
        _gutenbergFilters->setResultCount(int(total));
    const AppLocalizations *texts = AppLocalizations::of(this);
    // Only Aozora has a separate text for no matches; Gutenberg shows a plain 0. Numbers are
    // grouped the English way whatever the system locale, so 1234 reads "1,234".
    _summary->setText(total == 0 && _aozora ? (texts ? texts->noMatchingAozoraWorks() : QStringLiteral("No matching works"))
                      : _aozora         ? QLocale(QLocale::English).toString(total) + QStringLiteral(" readable works")
                                        : QLocale(QLocale::English).toString(total) + QStringLiteral(" matching EPUB books"));
}
