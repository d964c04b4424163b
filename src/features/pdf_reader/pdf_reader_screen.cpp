/*
 * Runs one open PDF book as a widget: opens the document, builds the services that read it,
 * restores the reading place and writes progress back to the book row. The row and the document
 * arrive separately, and _onDocumentChanged drops and rebuilds the services when the document
 * differs from the held one. Page moves in the viewer or the reflow view set _currentPage, which a
 * timer later saves as a fraction of the page count. The services refer to one another, so they
 * are dropped users first. Failed writes of the reading record are told once, until a progress
 * save succeeds again.
 */
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/books/reading_tracker_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/highlight_manager.h"
#include "language/local_text_analyser_impl.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_document_page_source.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine_binding.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_reflow_cache.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/reader_shortcut_filter.h"
#include "features/reader_chrome/signal_or_timeout.h"
#include "features/pdf_reader/pdf_password_dialog.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_text_searcher.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "services/ai_conversation_manager.h"
#include "services/theme_manager.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "shared/widgets/setting_save_failure.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <limits>

namespace {

// Enough to show that the screen is busy; the pages replace it.
QWidget *pdfLoadingPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("pdfLoadingPage"));
    auto *layout = new QVBoxLayout(page);
    auto *label = new QLabel(QStringLiteral("…"), page);
    label->setAlignment(Qt::AlignCenter);
    // Large enough that the dots are solid, not a faint smear.
    QFont font = label->font();
    font.setPixelSize(24);
    label->setFont(font);
    layout->addWidget(label);
    return page;
}

} // namespace

// --- creation and disposal -------------------------------------------------------

PdfReaderScreen::PdfReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid,
                                 bool isInOwnWindow, QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _filePath(filePath)
    , _bookUuid(bookUuid)
    , _isInOwnWindow(isInOwnWindow)
    , _timers(&context.timerSource())
    , _clock(&context.clock())
{
    // The numbered blocks below run in order and note their names in _startSteps. The session step
    // is put off by a turn, so its name lands after "book" and "preferences".
    setObjectName(QStringLiteral("PdfReaderScreen"));
    _shortcutFilter = new ReaderShortcutFilter(this, [this](QKeyEvent *event) { return _handleGlobalKey(event); });
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _loadingPage = pdfLoadingPage(this);
    _loadingPage->setAutoFillBackground(true);
    _stack->addWidget(_loadingPage);
    _contentPage = new QWidget(this);
    _contentPage->setObjectName(QStringLiteral("pdfPageArea"));
    _contentPage->setAutoFillBackground(true);
    // The row of the panels and the reading area; the pages fill the area
    // and the chrome floats over them.
    _panelRow = new ReaderPanelRowLayout(_contentPage);
    _panelRow->setMinimumReadingWidth(kMinimumReadingWidth);
    _readingArea = new QWidget(_contentPage);
    _readingArea->setObjectName(QStringLiteral("pdfReadingArea"));
    auto *areaLayout = new QVBoxLayout(_readingArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    _panelRow->addWidget(_readingArea, 1);
    _viewer = new PdfViewer(_context.timerSource(), _readingArea);
    _viewer->setObjectName(QStringLiteral("pdfViewer"));
    areaLayout->addWidget(_viewer);
    _viewer->installEventFilter(this);
    _stack->addWidget(_contentPage);
    _reflowScrollController = new ItemScrollController(this);
    _reflowPositionsListener = new ItemPositionsListener(this);
    // The loading page is current before open() runs below, so whatever _onDocumentRefOpened shows
    // replaces it.
    _showPage(QStringLiteral("loading"), _loadingPage);

    // 1. The progress values (0 and an empty label) and the view notifiers.
    _isReflowModeNotifier = new BoolNotifier(false, this);
    _reflowFontSizeNotifier = new DoubleNotifier(kDefaultReflowFontSize, this);
    _isLockModeNotifier = new BoolNotifier(true, this);
    // Connected before _loadReflowSettings runs, so a saved mode of true reaches _updateReflowView
    // as a change from the initial false.
    connect(_isReflowModeNotifier, &BoolNotifier::changed, this, &PdfReaderScreen::_updateReflowView);
    _startSteps << QStringLiteral("notifiers");

    // 2. The document reference; opening starts.
    // The reference is a child of the screen: it never asks after the screen went.
    _documentRef = _context.pdfEngine().createDocumentRef(
        _filePath, [this](bool afterWrongPassword) { return _promptPassword(afterWrongPassword); },
        this);
    // Connected before open(), so no result of the opening can be missed.
    connect(_documentRef, &PdfDocumentRef::documentChanged, this, &PdfReaderScreen::_onDocumentRefOpened);
    _documentRef->open();
    _startSteps << QStringLiteral("document");

    // 3. The toolbar preference and the window title.
    _loadToolbarState();
    // No row is loaded yet, so this shows the file name; _loadBook sets the title again once it
    // has the row.
    _updateWindowTitle();
    _startSteps << QStringLiteral("toolbar+title");

    // 4. Highlights and saved look-ups repaint the pages.
    connect(&_context.highlightManager(), &HighlightManager::changed, this, &PdfReaderScreen::_refreshHighlights);
    connect(&_context.dictionaryLookupManager(), &DictionaryLookupManager::changed, this,
            &PdfReaderScreen::_refreshHighlights);
    _startSteps << QStringLiteral("listeners");

    // 5. The book's AI sessions (not awaited); the manager reads the window's
    // current user itself.
    _context.aiConversationManager().loadSessionsForBook(_bookUuid);
    _startSteps << QStringLiteral("aiSessions");

    // 6. After the first turn: the reading session, from the row's progress.
    // A library that can only be read is said first; it covers the place.
    _tellIfLibraryReadOnly();
    connect(&_context.readingTracker(), &ReadingTrackerService::writeFailed, this,
            [this](const QString &bookUuid, const WriteFailure &failure) {
                // The signal names the book it is about; failures of other books are not this
                // screen's to tell.
                if (bookUuid == _bookUuid)
                    _onReadingRecordWriteFailed(failure);
            });
    // Deferred because _book is still empty at this point: by the next turn _loadBook has run and
    // the session starts from the stored progress instead of 0.0. With this as context the call is
    // dropped if the screen goes first.
    QTimer::singleShot(0, this, [this] {
        if (BookService *books = _context.bookService())
            books->setActiveReaderBookUuid(_bookUuid);
        startReaderSession(_context, _bookUuid, _book ? _book->progress : 0.0);
        _startSteps << QStringLiteral("session");
    });

    // 7. The book row; the panel and reflow preferences once.
    _loadBook();
    _followBookRow();
    _startSteps << QStringLiteral("book");
    _loadPanelStates();
    _loadReflowSettings();
    _startSteps << QStringLiteral("preferences");

    connect(&_context.themeManager(), &ThemeManager::themeIdChanged, this, &PdfReaderScreen::_applyTheme);
    _applyTheme();
    _applyViewerConfiguration();
    _buildLayout();
}

// Takes the screen apart by hand while its members still exist. Signals and viewer callbacks are
// cut first so nothing calls into a half-gone screen, then the page is saved while _document and
// _book are still set, and only then do the services go. The document reference is a child and is
// deleted later, by the QObject base.
PdfReaderScreen::~PdfReaderScreen()
{
    delete _shortcutFilter;
    _shortcutFilter = nullptr;
    // 1. Stores and the viewer controller.
    disconnect(&_context.highlightManager(), nullptr, this, nullptr);
    disconnect(&_context.dictionaryLookupManager(), nullptr, this, nullptr);
    _disposeStep(QStringLiteral("storeListeners"));
    disconnect(&_viewer->controller(), nullptr, this, nullptr);
    _viewer->onPageChanged = nullptr;
    _viewer->onScaleStart = nullptr;
    _viewer->onScaleUpdate = nullptr;
    _viewer->onScaleEnd = nullptr;
    _viewer->onPointer = nullptr;
    // Deleted now rather than with the other children, which go only after this destructor, when
    // the caches it reads are gone. The pointer may be null, and deleting null does nothing.
    delete _reflowView.data();
    _disposeStep(QStringLiteral("viewerListener"));
    // 2. The selection coordinator.
    if (_selectionCoordinator)
        disconnect(_selectionCoordinator.get(), nullptr, this, nullptr);
    _disposeStep(QStringLiteral("selectionCoordinator"));
    // 3. The final save of the page on screen, without waiting for the timer.
    _progressSaveTimer.reset();
    // Needs the page count of _document, so it must stay ahead of the dropping of the document
    // services. It writes nothing when the held row already has this fraction.
    _saveProgressNow();
    _disposeStep(QStringLiteral("saveProgress"));
    // 4. The reading session.
    endReaderSession(_context, _bookUuid);
    // Cleared only while it still names this book: another reader may have registered itself
    // since, and its entry must stay.
    if (BookService *books = _context.bookService(); books && books->activeReaderBookUuid() == _bookUuid)
        books->setActiveReaderBookUuid(std::nullopt);
    _disposeStep(QStringLiteral("endSession"));
    // 5. The notifiers and the reflow timer.
    disconnect(_isReflowModeNotifier, nullptr, nullptr, nullptr);
    disconnect(_reflowFontSizeNotifier, nullptr, nullptr, nullptr);
    disconnect(_isLockModeNotifier, nullptr, nullptr, nullptr);
    _disposeStep(QStringLiteral("notifiers"));
    _reflowPageTimer.reset();
    _disposeStep(QStringLiteral("reflowTimer"));
    // 6. The document reference; the services read the document: they go
    // before it.
    disconnect(_documentRef, nullptr, this, nullptr);
    _disposeStep(QStringLiteral("documentRef"));
    // The paint callbacks hold a raw pointer to the highlight painter, so they go before
    // _dropDocumentServices deletes it.
    _viewer->pagePaints.clear();
    _viewer->setDocument(nullptr);
    _dropDocumentServices();
}

// Tells an observer, if one is set, which part of the disposal has just been done, so the order
// can be followed from outside.
void PdfReaderScreen::_disposeStep(const QString &step)
{
    if (onDisposeStep)
        onDisposeStep(step);
}

void PdfReaderScreen::_showPage(const QString &key, QWidget *page)
{
    // The key names the page on show. Pages not yet in the stack, such as a freshly built error
    // page, are added on first use; the loading and content pages were added by the constructor.
    _pageKey = key;
    if (_stack->indexOf(page) < 0)
        _stack->addWidget(page);
    _stack->setCurrentWidget(page);
}

void PdfReaderScreen::_exitReader()
{
    exitReaderScreen(this, _context.channels().windowControl, _isInOwnWindow);
}

// --- the book row ----------------------------------------------------------------

void PdfReaderScreen::_loadBook()
{
    // Reads the row for the current user, or for "guest" when there is no book service. On every
    // early return _book stays empty, and the other methods treat that as "no row": the title
    // falls back to the file name.
    AppDatabase *db = _context.database();
    if (!db)
        return;
    const BookService *books = _context.bookService();
    const QString userId = books ? books->currentUserId() : QStringLiteral("guest");
    std::optional<Book> row;
    try {
        row = db->getBookByUuid(_bookUuid, userId);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load book: ") + QString::fromUtf8(e.what());
        return;
    }
    if (!row)
        return; // the pages still show; progress is never saved
    // Only the column: the held row may be older than what another window or
    // a sync wrote.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    try {
        // A companion with one field set updates that column alone. The held row takes the new
        // time only when the store reports the update as done, so the two do not drift apart.
        BooksCompanion fields;
        fields.lastReadAt = now;
        if (db->updateBookFields(row->uuid, row->userId, fields))
            row->lastReadAt = now;
    } catch (const std::exception &e) {
        // A failed time stamp does not stop the loading: the row was read and is still put to use
        // below.
        _onReadingRecordWriteFailed(_writeFailureOf(e, "update last read time"));
    }
    // Set before the calls below, which read it: the title comes from the row, and
    // _onDocumentRefChanged returns at once while _book is empty.
    _book = row;
    _customTocItems = decodeCustomTocItems(_book->customTocJson);
    _updateWindowTitle();
    _onDocumentRefChanged();
}

void PdfReaderScreen::_followBookRow()
{
    AppDatabase *db = _context.database();
    if (!db)
        return;
    // Heard for this window's writes and, relayed, for the other windows'.
    // One read for a burst of writes, a turn later.
    const QString table = db->books().actualTableName();
    // The first matching write raises the flag and later ones in the same turn return here;
    // _reloadBookRow lowers it again. Ten writes in a row thus cost one read.
    connect(db, &AppDatabase::tablesUpdated, this, [this, table](const QSet<QString> &tables) {
        if (!tables.contains(table) || _bookRowReloadScheduled)
            return;
        _bookRowReloadScheduled = true;
        QTimer::singleShot(0, this, &PdfReaderScreen::_reloadBookRow);
    });
}

void PdfReaderScreen::_reloadBookRow()
{
    // Lowered ahead of the early returns, otherwise one failed read would block every later
    // reload.
    _bookRowReloadScheduled = false;
    AppDatabase *db = _context.database();
    // A book whose row was not found at the start is not picked up here, since there is no held
    // row to refresh.
    if (!db || !_book)
        return;
    std::optional<Book> row;
    try {
        row = db->getBookByUuid(_book->uuid, _book->userId);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load book: ") + QString::fromUtf8(e.what());
        return;
    }
    // A row gone (deleted in the library) leaves the open book as it is.
    if (!row || *row == *_book)
        return;
    // Taken before the swap, because windowTitleText() reads _book; afterwards there would be
    // nothing to compare with.
    const QString shownTitle = windowTitleText();
    // The whole row is replaced, so the next progress save compares with what the store holds now.
    // _currentPage is left alone: progress written elsewhere does not move the reader here.
    _book = row;
    if (windowTitleText() == shownTitle)
        return;
    _updateWindowTitle();
    if (_appBar)
        _appBar->setTitle(windowTitleText());
}

QString PdfReaderScreen::windowTitleText() const
{
    // An empty title counts as none: "/books/a/book.pdf" then shows as "book.pdf".
    if (_book && !_book->title.isEmpty())
        return _book->title;
    return QFileInfo(_filePath).fileName();
}

void PdfReaderScreen::_updateWindowTitle()
{
    // A screen embedded in another window must not rename that window.
    if (!_isInOwnWindow)
        return;
    updateReaderWindowTitle(this, _context.channels().windowControl, true, windowTitleText());
}

// --- preferences ---------------------------------------------------------------------

QString PdfReaderScreen::_prefKey(const char *name) const
{
    // The owner is asked for at each call, so a load and a save use the same key only while the
    // owner stays the same.
    return readerPanelPreferenceKey(name, readerPreferenceOwner(_context));
}

void PdfReaderScreen::_loadPanelStates()
{
    // Runs once: a second load would overwrite panel changes made since with the stored ones.
    if (_panelStatesLoaded)
        return;
    _panelStatesLoaded = true;
    const ReaderPanelStates states =
        loadReaderPanelStates(_context.preferences(), readerPreferenceOwner(_context), checkIsMobile(this),
                              kDefaultLeftPanelWidth, kDefaultRightPanelWidth);
    _showLeftPanel = states.showLeftPanel;
    _showRightPanel = states.showRightPanel;
    _leftPanelWidth = states.leftPanelWidth;
    _rightPanelWidth = states.rightPanelWidth;
}

QCoro::Task<> PdfReaderScreen::_savePanelStates()
{
    // Nothing is awaited here and a QCoro task starts running at once, so the save is finished
    // when the call returns and callers may ignore the task.
    saveReaderPanelStates(_context.preferences(), readerPreferenceOwner(_context),
                          {_showLeftPanel, _showRightPanel, _leftPanelWidth, _rightPanelWidth});
    co_return;
}

void PdfReaderScreen::_setPanelStates(bool showLeft, bool showRight, double leftWidth, double rightWidth)
{
    // The members are set first because _savePanelStates takes its values from them, not from
    // arguments.
    _showLeftPanel = showLeft;
    _showRightPanel = showRight;
    _leftPanelWidth = leftWidth;
    _rightPanelWidth = rightWidth;
    _savePanelStates();
    _rebuildPanels();
}

void PdfReaderScreen::_loadReflowSettings()
{
    PreferencesStore &prefs = _context.preferences();
    const bool reflow = prefs.getBool(_prefKey("pdf_reflow_mode")).value_or(false);
    const double size = prefs.getDouble(_prefKey("pdf_reflow_font_size")).value_or(kDefaultReflowFontSize);
    _isReflowModeNotifier->setValue(reflow);
    _reflowFontSizeNotifier->setValue(size);
    // Only a mode restored from the preferences asks for the first jump. It is tried when the
    // outline has been applied, in _loadOutline.
    if (reflow)
        _initialReflowJumpPending = true;
}

bool PdfReaderScreen::_saveReflowMode(bool value)
{
    return _tellSettingSaved(_context.preferences().setBool(_prefKey("pdf_reflow_mode"), value));
}

bool PdfReaderScreen::_saveReflowFontSize(double value)
{
    return _tellSettingSaved(_context.preferences().setDouble(_prefKey("pdf_reflow_font_size"), value));
}

bool PdfReaderScreen::_tellSettingSaved(bool saved)
{
    // A failed save with no recorded reason is still told, with an empty WriteFailure. The result
    // is passed through so that callers can act on it.
    if (!saved)
        SettingSaveFailure::tell(this, _context.preferences().lastWriteFailure().value_or(WriteFailure{}));
    return saved;
}

void PdfReaderScreen::_loadToolbarState()
{
    // Shown by default: a preference that was never stored reads as true.
    _showFloatingToolbar = _context.preferences().getBool(_prefKey("show_floating_toolbar")).value_or(true);
}

void PdfReaderScreen::_saveToolbarState()
{
    _context.preferences().setBool(_prefKey("show_floating_toolbar"), _showFloatingToolbar);
}

void PdfReaderScreen::_setFloatingToolbarShown(bool shown)
{
    _showFloatingToolbar = shown;
    _saveToolbarState();
}

// --- the document ---------------------------------------------------------------------

QCoro::Task<std::optional<QString>> PdfReaderScreen::_promptPassword(bool afterWrongPassword)
{
    // The coroutine is suspended while the user types, and the screen can be destroyed meanwhile,
    // taking the dialog with it as its child. Both are held by QPointer and checked before
    // anything is used again.
    QPointer<PdfReaderScreen> self(this);
    // The stored file is always "book.pdf": the row's title names the book.
    QPointer<PdfPasswordDialog> dialog = new PdfPasswordDialog(windowTitleText(), afterWrongPassword, this);
    // The dialog has to outlive its closing, as answer() reads the result and the field
    // afterwards; deleteLater below removes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    PdfPasswordDialog *waitedOn = dialog.data();
    // open() does not block, so this is where the wait happens. The largest int as timeout leaves
    // it to the finished signal in practice; if it did run out, the unfinished dialog would answer
    // nothing.
    co_await SignalOrTimeout<QDialog, int>{waitedOn, &QDialog::finished, std::numeric_limits<int>::max()};
    if (!self || !dialog)
        co_return std::nullopt;
    const std::optional<QString> answer = dialog->answer();
    // Not deleted directly: the coroutine may have been resumed from inside the dialog's own
    // finished signal.
    dialog->deleteLater();
    co_return answer;
}

void PdfReaderScreen::_onDocumentRefOpened()
{
    // Three outcomes: a document is shown, a failure builds the error page, and with neither of
    // them the current page stays.
    if (PdfDocument *document = _documentRef->document()) {
        _viewer->setDocument(document);
        _showPage(QStringLiteral("reader-content"), _contentPage);
        // The viewer reports its document, then the reference does: the
        // services are built by whichever comes first.
        _onDocumentChanged(document);
        _onDocumentRefChanged();
        // Where the reading stopped, at the width fit.
        if (!_initialPageApplied) {
            // Applied for the first document only, so a later documentChanged does not throw the
            // reader back to the stored place.
            _initialPageApplied = true;
            // Needs _document, which the calls above have set, for its page count. Without stored
            // progress it is page 1, which needs no jump after the fit.
            const int page = _calculateInitialPageNumber().value_or(1);
            _fitWidthOfPage(1);
            if (page > 1)
                _viewer->controller().goToPage(page, false);
        }
        return;
    }
    if (_documentRef->hasFailed()) {
        _errorMessage = _documentRef->errorString();
        qCWarning(lcReader).noquote() << QStringLiteral("PDF load error: ") + _errorMessage;
        QString details;
        if (_documentRef->isUnreadable() && _book) {
            // The library's copy was a readable PDF when it was imported:
            // the file was damaged since. Said as such, with the way on.
            details = _errorMessage;
            // The engine's own text was copied to details first, because this replaces it in
            // _errorMessage.
            _errorMessage = damagedLibraryBookText(this, _book->title, _filePath);
        }
        // A repeated failure gets a new page with the new text, so the former one has to go.
        if (_errorPage)
            _errorPage->deleteLater();
        _errorPage = buildReaderErrorPage(this, _isInOwnWindow, _errorMessage, [this] { _exitReader(); }, details);
        _showPage(QStringLiteral("reader-error"), _errorPage);
        emit loadFailed();
    }
}

void PdfReaderScreen::_onDocumentRefChanged()
{
    // Called from both sides, by _loadBook and by _onDocumentRefOpened, since either the row or
    // the document may come last. It goes on only when both are there and the document is not the
    // held one.
    if (!_book)
        return;
    PdfDocument *document = _documentRef->document();
    if (!document || document == _document)
        return;
    _onDocumentChanged(document);
}

void PdfReaderScreen::_onDocumentChanged(PdfDocument *document)
{
    // The same document again keeps its services, and with them the caches, the search and the
    // selection. Null passes this check and leads to the dropping below.
    if (document && document == _document)
        return;
    _document = document;
    if (!document) {
        _dropDocumentServices();
        emit documentServicesChanged();
        return;
    }
    // Dropped as a group before building: assigning the new objects one by one would destroy the
    // old page source while the old caches still refer to it.
    _dropDocumentServices();
    _buildDocumentServices();
    emit documentServicesChanged();
    _ensureTextSearcher();
    _loadOutline(document);
    if (isReflowMode())
        _ensureReflowPagesLoading();
}

void PdfReaderScreen::_buildDocumentServices()
{
    PdfDocument *document = _document;
    ++_servicesBuildCount;
    // Built first, because the recognition service and the text cache keep reading pages through
    // it.
    _pageSource = std::make_unique<PdfDocumentPageSource>(*document);
    // Recognition of pages without text, kept beside the file, in the book's
    // language.
    QPointer<PdfReaderScreen> self(this);
    _ocrService = std::make_unique<PdfOcrService>(
        *_pageSource, PdfOcrService::cacheFolderFor(_filePath),
        [self]() -> std::optional<QString> {
            if (!self || !self->_book)
                return std::nullopt;
            return self->_book->language;
        },
        _context.channels().visionOcr);
    // The raw pointer captured below holds because _dropDocumentServices deletes the text cache,
    // which owns the callback, before the recognition service.
    PdfOcrService *ocr = _ocrService.get();
    PdfTextCache::OcrPageText recognise = [ocr](int page, std::function<bool()> stillWanted) {
        return ocr->pageTextFor(page, std::move(stillWanted));
    };
    TextAnalysisHooks analysis;
    DictionaryManager *dictionaries = &_context.dictionaryManager();
    LocalTextAnalyserImpl *analyser = &_context.localTextAnalyser();
    analysis.isJapaneseTokenizerInstalled = [dictionaries] { return dictionaries->isJapaneseTokenizerInstalled(); };
    analysis.analyzeSegments = [analyser](QList<LanguageSegment> segments) {
        return analyser->analyzeSegments(segments);
    };
    _textCache = std::make_unique<PdfTextCache>(*_pageSource, recognise, analysis, *_timers);
    _textCache->onMissingJapaneseTokenizer = [self] {
        if (self)
            self->_onMissingJapaneseTokenizer();
    };
    // Excerpts read line-end hyphens as the whole document writes the
    // words: once it is known, the result lines are made again.
    connect(_textCache.get(), &PdfTextCache::wordCensusCompleted, this, [this] {
        if (_searchResults.isEmpty())
            return;
        _searchResults.clear();
        _onSearchResultsChanged();
    });
    PdfTextCache *cache = _textCache.get();
    // Captures the cache by raw pointer, so this source must be emptied before the cache is
    // deleted, as _dropDocumentServices does.
    _viewer->controller().setPageTextSource([cache](int page) { return cache->pageText(page); });
    _reflowCache = std::make_unique<PdfReflowCache>(*_textCache);
    _selectionCoordinator = std::make_unique<PdfSelectionCoordinator>(
        _viewer->controller(), *_textCache, _context.readerSettingsManager(), _context.selectionNotifier());
    // A drag is a pointer held down on the viewer.
    _selectionCoordinator->isDragging = [self] { return self && self->_isPointerDown; };
    connect(_selectionCoordinator.get(), &PdfSelectionCoordinator::changed, this,
            &PdfReaderScreen::_onSelectionChanged);
    _reflowSelectionController =
        std::make_unique<PdfReflowSelectionController>(*_selectionCoordinator, *_textCache, document);
    _highlightPainter = std::make_unique<PdfHighlightPainter>(
        [self] {
            if (self)
                self->_invalidateViewer();
        },
        *_textCache, _context.themeManager(), document->pageCount());
    // Raw as well: pagePaints has to be cleared before the painter goes, or the next repaint would
    // call into a deleted object.
    PdfHighlightPainter *painter = _highlightPainter.get();
    _viewer->pagePaints = {[painter](QPainter &p, const QRectF &rect, const PdfPage &page) {
        painter->paint(p, rect, page);
    }};
    // The painter is new, so the highlights are refreshed now instead of at the next store change.
    // The reflow view comes last, when the cache and the controller it reads exist.
    _refreshHighlights();
    _updateReflowView();
}

void PdfReaderScreen::_dropDocumentServices()
{
    // Also runs before the first build, when there is nothing to drop: resetting an empty pointer
    // does nothing.
    _dropTextSearcher();
    _activeHighlight.reset();
    _dragAnchor.reset();
    _lastDragHit.reset();
    _setSelectionMenuShown(false);
    // The reflow view reads the reflow cache and the controller: it goes first.
    _reflowSelectionController.reset();
    _updateReflowView();
    _viewer->pagePaints.clear();
    _viewer->controller().setPageTextSource({});
    // Cut before the coordinator is deleted, so that a last changed signal cannot reach
    // _onSelectionChanged in the middle of the dropping.
    if (_selectionCoordinator)
        disconnect(_selectionCoordinator.get(), nullptr, this, nullptr);
    // Users go before what they use: the painter, the coordinator and the reflow cache refer to
    // the text cache, the text cache calls the recognition service, and that one reads the page
    // source.
    _highlightPainter.reset();
    _selectionCoordinator.reset();
    _reflowCache.reset();
    _textCache.reset();
    _ocrService.reset();
    _pageSource.reset();
    _tocAdapter.reset();
    _currentTocPath.reset();
}

QCoro::Task<> PdfReaderScreen::_loadOutline(PdfDocument *document)
{
    // Screen and document can both go while the outline loads, so neither is touched after the
    // wait until the guards have been checked.
    QPointer<PdfReaderScreen> self(this);
    QPointer<PdfDocument> loading(document);
    QList<PdfOutlineNode> outline;
    QFuture<QList<PdfOutlineNode>> future = document->outlineFuture();
    try {
        // A failure leaves the list empty and the method goes on, so the reader's own contents
        // entries and the progress label are still set up.
        outline = co_await future;
    } catch (...) {
        // No outline: the contents stay empty.
    }
    // An outline that arrives late is thrown away: if document A was replaced by B during the
    // wait, A's entries must not end up in B's contents.
    if (!self || !loading || _document != loading)
        co_return;
    _applyOutline(outline);
    _maybePerformInitialReflowJump();
    // The flag turns true a turn after outlineLoaded is emitted below, so slots called directly by
    // the signal still see its former value. The document is compared again, as it may change
    // within that turn.
    QTimer::singleShot(0, this, [this, loading] {
        if (_document == loading)
            _outlineLoaded = true;
    });
    emit outlineLoaded();
}

void PdfReaderScreen::_applyOutline(const QList<PdfOutlineNode> &outline)
{
    _tocAdapter = PdfTocAdapter::fromOutline(outline);
    // The page number is taken from the path itself: "custom_page_12_x" belongs to page 12, while
    // "chapter_12" does not match and is not registered.
    static const QRegularExpression customPage(QStringLiteral("^custom_page_(\\d+)_"));
    // A std::function, because the lambda has to call itself for the children; it captures itself
    // by reference and is not used beyond this method.
    std::function<void(const QList<TocItem> &)> registerAll = [&](const QList<TocItem> &items) {
        for (const TocItem &item : items) {
            const QRegularExpressionMatch match = customPage.match(item.path);
            bool ok = false;
            // ok stays false without a match and also when the digits do not fit an int. Such an
            // item is skipped, but its children are still visited.
            const int page = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
            if (ok)
                _tocAdapter->registerCustom(item.path, page);
            registerAll(item.children);
        }
    };
    registerAll(_customTocItems);
    // The argument of value_or is evaluated in either case, so _calculateInitialPageNumber runs
    // even when _currentPage is set; it leaves a set page as it is.
    const int page = _currentPage.value_or(_calculateInitialPageNumber().value_or(1));
    _prefetchPageTexts(page);
    _currentTocPath = _tocAdapter->findClosestTocPath(page);
    _setProgressForPage(page);
}

std::optional<int> PdfReaderScreen::_calculateInitialPageNumber()
{
    // Turns stored progress back into a page, or nothing when reading has not begun or the page
    // count is unknown.
    const double progress = _book ? _book->progress : 0.0;
    if (progress <= 0)
        return std::nullopt;
    const int count = _document ? _document->pageCount() : 0;
    if (count <= 0)
        return std::nullopt;
    // Rounding undoes the division made when saving: page 7 of 30 is stored as about 0.2333, and
    // times 30 it gives 7 again. Very small progress is lifted to page 1: 0.001 of 200 pages
    // rounds to 0.
    const int page = std::clamp(int(std::round(progress * count)), 1, count);
    // A side effect callers rely on: the restored page becomes the current one, but a page already
    // reported is not overwritten.
    if (!_currentPage)
        _currentPage = page;
    return page;
}

void PdfReaderScreen::_prefetchPageTexts(int page)
{
    if (!_textCache || !_document || !_ocrService)
        return;
    const int count = _document->pageCount();
    // The page on show is asked for first, then the two ahead, then the one behind. Numbers
    // outside the book are left out, so page 1 of 2 asks for 1 and 2 only.
    for (const int p : {page, page + 1, page + 2, page - 1}) {
        if (p >= 1 && p <= count)
            _textCache->pageText(p); // a pending or finished load is reused
    }
}

void PdfReaderScreen::_setProgressForPage(int page)
{
    const int count = _document ? _document->pageCount() : 0;
    if (count <= 0)
        return;
    // Page 3 of 12 gives 0.25 and the last page gives 1.0. The first page is above 0 too, so any
    // saved page counts as begun.
    const double fraction = std::clamp(double(page) / count, 0.0, 1.0);
    // Both values get the same fraction: the chapter's progress is not measured separately here.
    _chapterProgress = fraction;
    _bookProgress = fraction;
    _pageLabel = QStringLiteral("Page ") + QString::number(page) + QStringLiteral(" of ") + QString::number(count);
    emit progressChanged();
}

// --- the reading position --------------------------------------------------------------

void PdfReaderScreen::_onPageChanged(int page)
{
    // The hidden viewer's own moves are not where the reader is.
    if (page <= 0 || _reflowView)
        return;
    _currentPage = page;
    _prefetchPageTexts(page);
    QPointer<PdfReaderScreen> self(this);
    // The new timer takes the place of the pending one, so leafing quickly through pages ends in
    // one save. That save reads _currentPage when it fires, not the page of this call.
    _progressSaveTimer = _timers->startSingleShot(std::chrono::milliseconds(kProgressSaveMs), [self] {
        if (self)
            self->_saveProgressNow();
    });
    if (_tocAdapter) {
        const std::optional<QString> path = _tocAdapter->findClosestTocPath(page);
        if (path != _currentTocPath)
            _currentTocPath = path;
    }
    _setProgressForPage(page);
}

void PdfReaderScreen::_onReflowPageNumberChanged(int page)
{
    // Set at once, so the final save on closing has the right page even if the timer has not
    // fired. The contents path, the label and the save wait for it, unlike in _onPageChanged,
    // where only the save waits.
    _currentPage = page;
    QPointer<PdfReaderScreen> self(this);
    _reflowPageTimer = _timers->startSingleShot(std::chrono::milliseconds(kReflowPageMs), [self, page] {
        // The document may have been dropped during the wait; there is then no page count to work
        // with.
        if (!self || !self->_document)
            return;
        if (self->_tocAdapter)
            self->_currentTocPath = self->_tocAdapter->findClosestTocPath(page);
        self->_setProgressForPage(page);
        self->_saveProgressNow();
    });
}

void PdfReaderScreen::_saveProgressNow()
{
    AppDatabase *db = _context.database();
    const int count = _document ? _document->pageCount() : 0;
    // Without a row, a known page or a page count there is no fraction to write, so nothing is
    // saved.
    if (!db || !_book || !_currentPage || count <= 0)
        return;
    const double fraction = std::clamp(double(*_currentPage) / count, 0.0, 1.0);
    // Compared with the held row: page 50 of 200 with 0.25 stored writes nothing. The small
    // tolerance absorbs floating-point noise.
    if (std::abs(_book->progress - fraction) < 1e-9)
        return;
    // Only the progress column: a whole-row write of the held copy would
    // revert what the library, a sync or another window changed meanwhile.
    try {
        BooksCompanion fields;
        fields.progress = fraction;
        // When no update is reported, the held row and the tracker keep the old value, as they do
        // after an exception, so the next save tries again.
        if (!db->updateBookFields(_book->uuid, _book->userId, fields))
            return;
    } catch (const std::exception &e) {
        _onReadingRecordWriteFailed(_writeFailureOf(e, "save reading progress"));
        return;
    }
    // Saved again: a later failure is worth saying again.
    _readingRecordFailureShown = false;
    // Changed only after the store has the value, because the comparison above relies on it being
    // what was last written.
    _book->progress = fraction;
    _context.readingTracker().onProgressChanged(fraction);
    emit progressSaved(fraction);
}

// --- writes that fail --------------------------------------------------------------------

WriteFailure PdfReaderScreen::_writeFailureOf(const std::exception &error, const char *doing) const
{
    // Logs and converts in one step. The text completes the sentence: "save reading progress" logs
    // "Failed to save reading progress: " and the error.
    qCWarning(lcReader).noquote() << QStringLiteral("Failed to %1: ").arg(QLatin1String(doing))
                                         + QString::fromUtf8(error.what());
    AppDatabase *db = _context.database();
    return DatabaseError::writeFailureOf(error, db ? db->executor().path() : QString());
}

void PdfReaderScreen::_tellIfLibraryReadOnly()
{
    std::optional<WriteFailure> reason;
    bool hidesLatest = false;
    try {
        // The check can throw, and it runs in the constructor, so the exception must be caught
        // here for the screen to be built at all.
        if (AppDatabase *db = _context.database(); db && db->isReadOnly()) {
            reason = db->readOnlyReason();
            hidesLatest = db->hidesLatestChanges();
        }
    } catch (const std::exception &e) {
        // Opening failed outright: the book row's read says so.
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to open the library: ") + QString::fromUtf8(e.what());
    }
    if (!reason)
        return;
    // Raised before _loadBook writes the last read time, so that this write, failing for the same
    // reason, does not bring a second notice.
    _readingRecordFailureShown = true;
    // A turn later: the screen is in its window by then.
    QTimer::singleShot(0, this, [this, failure = *reason, hidesLatest] {
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
        QString what = l10n.libraryReadOnly();
        // Added only when newer changes are not visible. It names SQLite's write-ahead log beside
        // the database: "/lib/app.db" gives "/lib/app.db-wal".
        if (hidesLatest)
            what += QLatin1Char(' ')
                    + l10n.libraryLatestChangesNotShown(QDir::toNativeSeparators(failure.path + QStringLiteral("-wal")));
        WriteFailureNotice::show(this, what, failure);
    });
}

void PdfReaderScreen::_onReadingRecordWriteFailed(const WriteFailure &failure)
{
    // One notice stands for a run of failures. The flag is lowered by the next successful save in
    // _saveProgressNow.
    if (_readingRecordFailureShown)
        return;
    _readingRecordFailureShown = true;
    // _loadBook can get here from within the constructor, before the screen is in a window, so the
    // notice waits a turn. The failure is captured by value because the caller's object is gone by
    // then.
    QTimer::singleShot(0, this, [this, failure] {
        WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).saveFailedReadingPlace(), failure);
    });
}
