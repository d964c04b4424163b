#pragma once

#include "core/database/tables/book.h"
#include "core/utils/timer_source.h"
#include "reader_stores/highlight.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_toc_adapter.h"
#include "epub/toc_item.h"
#include "pdf/pdf_viewer_events.h"
#include "epub/book_search_service.h"
#include "services/ai_prompt_template.h"
#include "services/selection_position.h"
#include "features/reader_chrome/reader_panel_row_layout.h"

#include <QColor>
#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QTransform>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BoolNotifier;
class DoubleNotifier;
class EpubReaderAppBar;
class ItemPositionsListener;
class ItemScrollController;
class PdfDocument;
class PdfDocumentPageSource;
class PdfDocumentRef;
class PdfHighlightPainter;
class PdfOcrService;
class PdfReflowCache;
class PdfReflowSelectionController;
class PdfReflowView;
class PdfSelectionCoordinator;
class PdfTextCache;
class PdfWordCensus;
class PdfFloatingToolbar;
class PdfSettingsSheet;
class PdfViewer;
class PdfTextSearcher;
class ReaderSearchPanel;
class ReaderShortcutFilter;
class QKeyEvent;
class ReaderSidePanel;
class MobileBottomDrawer;
struct PdfCharHit;
struct PdfSelectionSnapshot;
struct PdfSelectionHandle;
struct PdfSelectionHandleAnchor;
class AIConversationSession;
class Clock;
class ReaderLanguageRules;
class ReaderMagnetSwitch;
class TextSelectionCtxMenu;
class QDialog;
class QHBoxLayout;
class QLabel;
class QStackedLayout;
class ReaderDesktopNavigationPanel;
class ReaderDesktopSidePanel;
class ReaderMagnifierOverlay;
class ReaderNavigationDrawer;
class ReaderProgressOverlay;
class ReturnProgressBubble;
struct ProgressDetails;
struct WriteFailure;
class WindowServices;

// The screen a PDF book is read on: opens the document (asking for its
// password), builds the per-document text services once the document is
// open and drops them when it closes, restores and saves the reading
// position, and switches between the page viewer and reflowed text, with
// lock mode (pages fitted to the width) and the per-user preferences.
//
// Pages: "loading" until the document is open, then "reader-content"; a
// document that cannot be opened shows "reader-error" with "Go Back".
//
// Start: the progress notifiers, the document reference (opening starts),
// the toolbar preference and the window title, the highlight and look-up
// listener, the book's AI sessions, then the book row, the panel and reflow
// preferences; after the first turn the reading session.
class PdfReaderScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kProgressSaveMs = 2000;
    static constexpr int kReflowPageMs = 400;
    static constexpr double kDefaultLeftPanelWidth = 300.0;
    static constexpr double kDefaultRightPanelWidth = 320.0;
    static constexpr double kDefaultReflowFontSize = 17.0;
    // The narrowest reading area the side panels leave in a narrow window: a
    // letter or A4 page fitted to 600 px shows its type at about its printed
    // size in points; narrower, body text shrinks below a readable size.
    static constexpr int kMinimumReadingWidth = 600;
    // A pinch beyond this in lock mode unlocks; smaller ones snap back.
    static constexpr double kUnlockScaleDelta = 0.05;
    static constexpr int kReflowJumpAttempts = 10;
    static constexpr int kSnackBarMs = 2000;
    static constexpr int kViewerFadeMs = 150;

    PdfReaderScreen(WindowServices &context, const QString &filePath, const QString &bookUuid, bool isInOwnWindow,
                    QWidget *parent = nullptr);
    ~PdfReaderScreen() override;

    QString filePath() const { return _filePath; }
    QString bookUuid() const { return _bookUuid; }
    bool isInOwnWindow() const { return _isInOwnWindow; }
    // "loading", "reader-error" or "reader-content".
    QString currentPageKey() const { return _pageKey; }
    QString errorMessage() const { return _errorMessage; }
    const std::optional<Book> &book() const { return _book; }
    // The title the window shows: the row's, else the file name.
    QString windowTitleText() const;

    PdfViewer *viewer() const { return _viewer; }
    PdfDocumentRef *documentRef() const { return _documentRef; }
    PdfDocument *document() const { return _document; }

    // Per-document services: null while there is no document.
    PdfTextCache *textCache() const { return _textCache.get(); }
    PdfOcrService *ocrService() const { return _ocrService.get(); }
    PdfReflowCache *reflowCache() const { return _reflowCache.get(); }
    PdfSelectionCoordinator *selectionCoordinator() const { return _selectionCoordinator.get(); }
    PdfReflowSelectionController *reflowSelectionController() const { return _reflowSelectionController.get(); }
    PdfHighlightPainter *highlightPainter() const { return _highlightPainter.get(); }
    const std::optional<PdfTocAdapter> &tocAdapter() const { return _tocAdapter; }
    const std::optional<QString> &currentTocPath() const { return _currentTocPath; }
    // How many times the services were built (once per document).
    int servicesBuildCount() const { return _servicesBuildCount; }
    bool isOutlineLoaded() const { return _outlineLoaded; }

    std::optional<int> currentPage() const { return _currentPage; }
    double chapterProgress() const { return _chapterProgress; }
    double bookProgress() const { return _bookProgress; }
    // "Page 5 of 9"; empty until the page count is known.
    QString pageLabel() const { return _pageLabel; }

    bool isReflowMode() const;
    double reflowFontSize() const;
    bool isLockMode() const;
    BoolNotifier &reflowModeNotifier() const { return *_isReflowModeNotifier; }
    DoubleNotifier &reflowFontSizeNotifier() const { return *_reflowFontSizeNotifier; }
    BoolNotifier &lockModeNotifier() const { return *_isLockModeNotifier; }
    // The reflow list's scroll controller: the reflow view attaches its list.
    ItemScrollController *reflowScrollController() const { return _reflowScrollController; }
    ItemPositionsListener *reflowPositionsListener() const { return _reflowPositionsListener; }
    // The reflow view while reflow mode shows it, else null.
    PdfReflowView *reflowView() const;
    bool showLeftPanel() const { return _showLeftPanel; }
    bool showRightPanel() const { return _showRightPanel; }
    double leftPanelWidth() const { return _leftPanelWidth; }
    double rightPanelWidth() const { return _rightPanelWidth; }
    bool showFloatingToolbar() const { return _showFloatingToolbar; }

    QColor pageAreaColor() const;
    static QColor _pageBackgroundColor(const QString &themeId);
    static PdfColorFilter pageColorFilter(const QString &themeId);

    // The steps of the start as they ran.
    const QStringList &startSteps() const { return _startSteps; }
    // Told each step of the disposal as it runs (tests record the order).
    std::function<void(const QString &step)> onDisposeStep;

    // --- operations ----------------------------------------------------------
    void _toggleReflowMode(bool enabled);
    void _updateReflowFontSize(double size);
    void _toggleLockMode();
    void _saveProgressNow();
    // The reading place, its time and the reading session are written
    // without being asked for: when one cannot be written the reader says
    // so once (a library open read-only says it at the start) and goes on
    // trying silently; a place that is saved again ends that.
    void _onReadingRecordWriteFailed(const WriteFailure &failure);
    bool readingRecordFailureShown() const { return _readingRecordFailureShown; }
    std::optional<int> _calculateInitialPageNumber();
    void _onPageChanged(int page);
    void _onReflowPageNumberChanged(int page);
    void _onMissingJapaneseTokenizer();
    // Once per screen: a snack bar when the page under the position (document
    // coordinates) has no text.
    QCoro::Task<> _maybeWarnNoTextLayer(QPointF documentPosition);
    bool noTextWarningShown() const { return _noTextWarningShown; }
    void _setPanelStates(bool showLeft, bool showRight, double leftWidth, double rightWidth);
    void _setFloatingToolbarShown(bool shown);

    // 0 hides the pages (a contents jump moves them), 1 shows them: a cover in
    // the page-area colour fades over 150 ms.
    void _setViewerOpacity(double opacity);
    double viewerOpacity() const { return _viewerOpacity; }
    QWidget *viewerCover() const { return _viewerCover; }

    // The viewer's gestures (its scale callbacks).
    void _onScaleStart();
    void _onScaleUpdate(double scale);
    void _onScaleEnd();

    // --- layout and chrome ------------------------------------------------------
    static constexpr int kReturnChipMs = 5000;
    static constexpr int kToastMs = 2000;
    static constexpr int kToastBottom = 90;
    static constexpr int kTocJumpFadeMs = 150;

    bool isCompactLayout() const { return _compact; }
    QWidget *readingArea() const { return _readingArea; }
    ReaderDesktopNavigationPanel *leftPanel() const;
    ReaderDesktopSidePanel *rightPanel() const;
    // The strips that reopen a closed panel (or one that yields to a narrow
    // reading area), and the resize handles (desktop).
    QWidget *leftToggleStrip() const;
    QWidget *rightToggleStrip() const;
    QWidget *leftResizeHandle() const;
    QWidget *rightResizeHandle() const;
    ReaderPanelRowLayout *panelRow() const { return _panelRow; }
    ReaderNavigationDrawer *navigationDrawer() const;
    PdfFloatingToolbar *floatingToolbar() const;
    EpubReaderAppBar *appBar() const;
    ReaderProgressOverlay *progressOverlay() const { return _progressOverlay; }
    ReturnProgressBubble *returnBubble() const { return _returnBubble; }
    ReaderMagnifierOverlay *magnifierOverlay() const { return _magnifier; }
    // The open layout sheet (desktop or compact), else null.
    PdfSettingsSheet *settingsSheet() const;
    bool isSearchPanelShown() const { return _showSearchPanel; }
    std::optional<double> sliderPreviewValue() const { return _sliderPreviewValue; }
    // The toast on screen, else null.
    QLabel *toast() const;

    // Return point.
    std::optional<int> returnPage() const { return _returnPage; }
    std::optional<double> returnFraction() const { return _returnFraction; }
    bool isReturnChipVisible() const { return _returnChipVisible; }
    bool isReturning() const { return _isReturning; }

    void _resizeLeftPanel(double deltaX);
    void _resizeRightPanel(double deltaX);
    void _closeLeftPanel();
    void _closeRightPanel(bool save);
    void _openLeftPanel();
    void _openRightPanel();
    void _openNavigationDrawer();
    void _toggleSearch();
    // Ctrl+F (Cmd+F) opens the search with its field focused; Ctrl+C
    // copies the selection, of the pages or of reflow.
    bool _handleGlobalKey(QKeyEvent *event);
    void _handleSearchShortcut();
    QString _selectedText() const;
    void _showSettings();
    // Closes the open layout sheet (Escape does too).
    void _hideSettings();
    // The toolbar's Layout Settings button: opens the sheet, or closes the
    // one it opened.
    void _toggleSettings();
    void _showLayoutSettingsSheet();
    void _openAppSettings();
    void _collapseToolbar();
    void _expandToolbar();
    void _jumpToTocPath(const QString &path);
    void _jumpToHighlightPage(const Highlight &highlight);

    void _handleProgressSliderChanged(double value);
    void _debouncedProgressJump(double value);
    ProgressDetails _getProgressDetails(double value) const;
    QString _findClosestTocTitle(int page) const;
    static std::optional<QString> _findTitleInToc(const QList<TocItem> &items, const QString &path);
    // Answers the dialog (null when none is shown); its answer is applied
    // when it is accepted.
    QDialog *_promptJumpToPage();
    void _applyPageAnswer(const QString &answer);
    void _showTtsComingSoonToast();

    // targetPage: where the jump goes, when known; a jump to the page shown
    // records nothing.
    void _recordProgressBeforeJump(std::optional<int> targetPage = std::nullopt);
    void _returnToReadingProgress();
    void _dismissReturnChip();

    // --- selection, highlights and look-ups -------------------------------------
    static constexpr double kDragSlop = 8.0;
    static constexpr int kDoubleReleaseMs = 350;
    static constexpr int kSnippetUnits = 120;
    static constexpr double kHandleLeg = 30.0;
    static constexpr quint32 kLookupMarkColor = 0xFF9E9E9Eu;
    static constexpr quint32 kAINoteColor = 0xFFFFEB3Bu;

    void _onViewerPointerDown(const PdfPointerEvent &event);
    void _onViewerPointerMove(const PdfPointerEvent &event);
    void _onViewerPointerEnd(const PdfPointerEvent &event);
    QCoro::Task<> _captureMouseDragStart(QPoint globalPosition);
    QCoro::Task<> _updateDragSelection(QPoint globalPosition);
    std::optional<QPointF> _documentPositionForGlobal(QPoint globalPosition) const;
    void _updateMagnifierDirection(const PdfCharHit &hit);
    bool _handleGeneralTap(const PdfTap &tap);
    QCoro::Task<> _handleSingleTap(QPointF documentPosition);
    QCoro::Task<> _smartSelectAt(QPointF documentPosition, bool showMenuImmediately = false);
    void _handleOutsideInteraction(QPoint globalPosition);
    QCoro::Task<> _handleReflowTap(QPointF globalPosition);
    void _onSelectionChanged();
    QCoro::Task<> _dismissSelection();
    QList<Highlight> _bookHighlights() const;
    bool _isSelectionMenuAbove() const;
    QPointF _calcSelectionHandleOffset(const PdfSelectionHandleAnchor &anchor) const;
    std::optional<PdfSelectionHandle> _buildSelectionHandle(const PdfSelectionHandleAnchor &anchor) const;
    // The menu's writes. One that fails is told where the user is and
    // leaves the selection (and a note its editor, with the text) as it
    // was, so that it can be tried again; nothing is drawn that is not
    // stored.
    void _handleMenuHighlight(quint32 color);
    void _handleMenuCopy();
    void _handleMenuNoteSaved(const QString &note, quint32 color);
    void _handleMenuDelete();
    std::optional<QString> _addHighlightFromSnapshot(const PdfSelectionSnapshot &snapshot, quint32 color,
                                                     const std::optional<QString> &note = std::nullopt);
    // The location JSON of a highlight made from a selection.
    static QString _buildLocationData(const PdfSelectionSnapshot &snapshot);
    // The same without a live selection: one empty rectangle on the start page.
    static QString _buildFallbackLocationData(std::optional<int> startPage, std::optional<int> endPage,
                                              const QString &text);
    // At most kSnippetUnits code units, never ending inside a surrogate pair.
    static QString _snippetOf(const QString &text);
    // Keeps an answer as a note (a look-up for a word explanation); raises
    // when it was not kept, so the panel keeps the session.
    QCoro::Task<> _saveAISessionAsNote(AIConversationSession *session, QString answer);
    QCoro::Task<> _saveAISessionAsDictionaryLookup(AIConversationSession *session, QString answer);
    static QString _firstWords(const QString &text);
    // The switch (null when the book's language has no smart selection).
    ReaderMagnetSwitch *_buildMagnetSwitch();
    QCoro::Task<> _onMagnetToggled();
    bool _supportsSmartSelection() const;
    std::optional<QString> _effectiveSmartSelectionLanguage(const std::optional<QString> &preferred = std::nullopt) const;
    std::optional<QString> _effectiveBookLanguage() const;
    bool _isTraditionalChineseLanguage(const std::optional<QString> &language) const;
    bool _isJapaneseLanguage(const std::optional<QString> &language) const;
    bool _requiresJapaneseTokenizerForSmartSelection() const;

    bool isSelectionMenuShown() const { return _showSelectionMenu; }
    TextSelectionCtxMenu *selectionMenu() const;
    const std::optional<Highlight> &activeHighlight() const;
    bool isDragSelecting() const { return _isDragSelecting; }
    bool isMagnifierVertical() const { return _magnifierVertical; }
    // The last snapshot handed to AI (the AI panel sets it).
    void setLastAISnapshot(const std::optional<PdfSelectionSnapshot> &snapshot);

    // --- contents, search, immersive language and the AI panel -------------------
    // (pdf_reader_screen_contents.cpp, _search.cpp, _ai.cpp)
    static constexpr int kHighlightFlashMs = 2000;
    static constexpr int kSearchExcerptContext = 20;
    // The order key of a contents entry whose page is unknown: after all.
    static constexpr int kUnknownTocOrderKey = 1 << 30;
    // Pages a language sample looks at, at most: on a scanned book each one
    // is recognised in turn.
    static constexpr int kLanguageSamplePages = 20;

    QList<TocItem> _displayToc() const;
    int _pdfTocOrderKey(const TocItem &item) const;
    const QList<TocItem> &customTocItems() const { return _customTocItems; }
    QCoro::Task<> _jumpToNode(QString nodeId, int offset = 0);
    QCoro::Task<> _jumpToHighlight(Highlight highlight);
    QDialog *_showAddCustomTocItemDialog();
    void _addCustomTocItem(const QString &title);
    void _deleteCustomTocItem(const TocItem &item);
    // Tests replace the column write (answers whether it was stored).
    std::function<bool(const QString &json)> customTocWriter;

    void _ensureTextSearcher();
    void _onSearchResultsChanged();
    // The result line of match `index` ([start, end) on the page's text, or
    // its pieces in reading order), its line-end hyphens read as the census
    // says.
    static SearchResult _searchResultFor(int page, const QString &pageText, int start, int end, int index,
                                         const PdfWordCensus *census = nullptr,
                                         const QList<std::pair<int, int>> &pieces = {});
    void _updateReflowSearchMarks();
    void _showCurrentMatchInReflow();
    ReaderSearchPanel *_buildSearchPanel();
    void _onSearchQueryChanged(const QString &text);
    void _onSearchResultTap(const QString &id);
    // The panel's previous / next (Shift+Enter / Enter in its field).
    void _goToNeighbourMatch(bool forward);
    void _clearSearch();
    void _closeSearch();
    PdfTextSearcher *textSearcher() const { return _textSearcher.get(); }
    ReaderSearchPanel *searchPanel() const;
    const QList<SearchResult> &searchResults() const { return _searchResults; }
    QString searchQuery() const { return _searchQuery; }

    void _handleMenuChat();
    void _handleMenuPrompt(const AIPromptTemplate &prompt);
    void _handleMenuCustomAI(const QString &question, bool includeContext);
    void _showMobileAiSheet();
    void _closeMobileAiSheet();
    void _closeMobileChatPanel();
    void _animateCloseMobileChatPanel();
    // The AI panels on screen (docked, sheet, chat) with their current inputs.
    void _refreshSidePanels();
    QList<ReaderSidePanel *> sidePanels() const;
    MobileBottomDrawer *mobileChatDrawer() const;
    MobileBottomDrawer *mobileAiSheet() const;
    bool isMobileChatOpen() const { return _mobileChatOpen; }
    const std::optional<AIPromptTemplate> &pendingPrompt() const { return _pendingPrompt; }
    const PdfSelectionSnapshot *aiSnapshot() const { return _lastAISnapshot.get(); }

    QCoro::Task<> _toggleImmersiveMode();
    QCoro::Task<std::optional<QString>> _resolveImmersiveLanguage();
    QCoro::Task<std::optional<QString>> _detectCurrentReadingLanguageCode();
    QCoro::Task<std::optional<QString>> _getCurrentReadingLanguageSample();
    QCoro::Task<std::optional<QString>> _detectBookLanguageCode();
    QCoro::Task<> _saveBookLanguage(QString code);
    bool isImmersiveMode() const { return _isImmersiveMode; }
    std::optional<QString> immersiveLanguage() const { return _immersiveLanguage; }

signals:
    // The user's contents entries changed (and were stored).
    void customTocChanged();
    // The search results were replaced.
    void searchResultsChanged();
    // The selection menu was shown or hidden.
    void selectionMenuChanged(bool shown);
    // The per-document services were built or dropped.
    void documentServicesChanged();
    // The document could not be opened (the error page is shown).
    void loadFailed();
    // The outline step ran: contents, initial page and label are set.
    void outlineLoaded();
    void progressChanged();
    // A progress fraction was written to the book row.
    void progressSaved(double fraction);
    void reflowModeChanged(bool enabled);
    void layoutChanged();
    void searchPanelToggled(bool shown);
    void returnChipChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class PdfReaderScreenTestAccess;
    void _showPage(const QString &key, QWidget *page);
    void _loadBook();
    // Reads the row again after a write to the books table (a title edited in
    // the library window) and retitles the window when its title changed.
    void _followBookRow();
    void _reloadBookRow();
    void _loadPanelStates();
    QCoro::Task<> _savePanelStates();
    void _loadReflowSettings();
    // False (and told over the screen) when the preference could not be
    // saved: the sheet's control then shows the mode in force again.
    bool _saveReflowMode(bool value);
    bool _saveReflowFontSize(double value);
    bool _tellSettingSaved(bool saved);
    void _loadToolbarState();
    void _saveToolbarState();
    QString _prefKey(const char *name) const;
    void _updateWindowTitle();
    QCoro::Task<std::optional<QString>> _promptPassword(bool afterWrongPassword);
    void _onDocumentRefOpened();
    void _onDocumentRefChanged();
    void _onDocumentChanged(PdfDocument *document);
    void _dropDocumentServices();
    void _buildDocumentServices();
    QCoro::Task<> _loadOutline(PdfDocument *document);
    void _applyOutline(const QList<PdfOutlineNode> &outline);
    void _prefetchPageTexts(int page);
    void _setProgressForPage(int page);
    void _ensureReflowPagesLoading();
    void _maybePerformInitialReflowJump();
    void _jumpReflowListWhenAttached(int index, int attempts = kReflowJumpAttempts);
    void _refreshHighlights();
    void _invalidateViewer();
    void _applyTheme();
    void _applyViewerConfiguration();
    void _fitWidthOfPage(int page);
    void _exitReader();
    void _disposeStep(const QString &step);
    // A read-only library is said once, at the start.
    void _tellIfLibraryReadOnly();
    // Logs ("Failed to <doing>: " + error) and answers how it is told.
    WriteFailure _writeFailureOf(const std::exception &error, const char *doing) const;
    void _buildLayout();
    void _rebuildPanels();
    QWidget *_buildNavigationTabs(bool inDrawer);
    QWidget *_buildSidePanel();
    void _buildBar();
    void _buildChrome();
    void _updateChrome();
    void _raiseChrome();
    void _setPanelGeometry();
    // The side stays while the other one yields first.
    void _keepPanel(ReaderPanelRowLayout::Side side);
    // The user asked to see the side's panel: kept, and shown even where
    // the reading area then falls below its minimum.
    void _askForPanel(ReaderPanelRowLayout::Side side);
    void _goToPageAtWidthFit(int page);
    void _hideToast();
    PdfSettingsSheet *_newSettingsSheet(QWidget *parent);
    ReaderLanguageRules _languageRules() const;
    void _setSelectionMenuShown(bool shown);
    void _updateSelectionMenu();
    void _placeSelectionMenu();
    std::optional<QRectF> _selectionBoxInViewer() const;
    // Reflow mode: the view shown when reflow is on and its services exist.
    void _updateReflowView();
    void _onReflowDragSelectingChanged(bool dragging);
    void _onReflowMagnifierMoved();
    // The selection's box in the reading area, from the mode on screen.
    std::optional<QRectF> _selectionMenuBox() const;
    bool _isAfterPendingDoubleRelease() const;

    WindowServices &_context;
    const QString _filePath;
    const QString _bookUuid;
    const bool _isInOwnWindow;

    QStackedLayout *_stack = nullptr;
    QWidget *_loadingPage = nullptr;
    QWidget *_contentPage = nullptr;
    QPointer<QWidget> _errorPage;
    QString _pageKey;
    QString _errorMessage;
    PdfViewer *_viewer = nullptr;
    QWidget *_viewerCover = nullptr;
    QPointer<QObject> _viewerFade;
    double _viewerOpacity = 1.0;
    PdfDocumentRef *_documentRef = nullptr;
    ItemScrollController *_reflowScrollController = nullptr;
    ItemPositionsListener *_reflowPositionsListener = nullptr;
    QPointer<PdfReflowView> _reflowView;

    std::optional<Book> _book;
    bool _bookRowReloadScheduled = false;
    QPointer<PdfDocument> _document;
    std::unique_ptr<PdfDocumentPageSource> _pageSource;
    std::unique_ptr<PdfOcrService> _ocrService;
    std::unique_ptr<PdfTextCache> _textCache;
    std::unique_ptr<PdfReflowCache> _reflowCache;
    std::unique_ptr<PdfSelectionCoordinator> _selectionCoordinator;
    std::unique_ptr<PdfReflowSelectionController> _reflowSelectionController;
    std::unique_ptr<PdfHighlightPainter> _highlightPainter;
    std::optional<PdfTocAdapter> _tocAdapter;
    std::optional<QString> _currentTocPath;
    int _servicesBuildCount = 0;
    QList<TocItem> _customTocItems;

    std::optional<int> _currentPage;
    bool _initialPageApplied = false;
    double _chapterProgress = 0.0;
    double _bookProgress = 0.0;
    QString _pageLabel;

    BoolNotifier *_isReflowModeNotifier = nullptr;
    DoubleNotifier *_reflowFontSizeNotifier = nullptr;
    BoolNotifier *_isLockModeNotifier = nullptr;
    QTransform _gestureStartMatrix;
    bool _zoomedDuringGesture = false;
    bool _isPointerDown = false;
    bool _isMousePointerDown = false;

    bool _showLeftPanel = true;
    bool _showRightPanel = true;
    double _leftPanelWidth = kDefaultLeftPanelWidth;
    double _rightPanelWidth = kDefaultRightPanelWidth;
    bool _panelStatesLoaded = false;
    bool _showFloatingToolbar = true;

    // The window's timers; tests swap them for fake ones.
    TimerSource *_timers = nullptr;
    std::unique_ptr<TimerSource::Handle> _progressSaveTimer;
    std::unique_ptr<TimerSource::Handle> _reflowPageTimer;
    bool _isReflowLoading = false;
    bool _initialReflowJumpPending = false;
    bool _outlineLoaded = false;
    bool _noTextWarningShown = false;
    bool _readingRecordFailureShown = false;
    QStringList _startSteps;

    // Layout and chrome.
    bool _compact = false;
    bool _panelsBuilt = false;
    ReaderPanelRowLayout *_panelRow = nullptr;
    // The panel that yields first in a narrow window: the one not opened last.
    ReaderPanelRowLayout::Side _panelYieldsFirst = ReaderPanelRowLayout::Side::Right;
    QWidget *_readingArea = nullptr;
    QList<QPointer<QWidget>> _panelWidgets;
    QPointer<ReaderDesktopNavigationPanel> _leftPanel;
    QPointer<ReaderDesktopSidePanel> _rightPanel;
    QPointer<QWidget> _leftStrip;
    QPointer<QWidget> _rightStrip;
    QPointer<QWidget> _leftHandle;
    QPointer<QWidget> _rightHandle;
    QPointer<ReaderNavigationDrawer> _navigationDrawer;
    QPointer<PdfFloatingToolbar> _floatingToolbar;
    QPointer<EpubReaderAppBar> _appBar;
    ReaderProgressOverlay *_progressOverlay = nullptr;
    ReturnProgressBubble *_returnBubble = nullptr;
    ReaderMagnifierOverlay *_magnifier = nullptr;
    QPointer<PdfSettingsSheet> _settingsSheet;
    QPointer<QWidget> _layoutSheetScrim;
    bool _showSearchPanel = false;
    std::optional<double> _sliderPreviewValue;
    QPointer<QLabel> _toast;
    std::unique_ptr<TimerSource::Handle> _toastTimer;

    // Where the first of a series of jumps started.
    std::optional<int> _returnPage;
    std::optional<double> _returnFraction;
    bool _returnChipVisible = false;
    bool _isReturning = false;
    std::unique_ptr<TimerSource::Handle> _returnChipTimer;

    // Selection.
    const Clock *_clock = nullptr;
    bool _moved = false;
    bool _secondaryDown = false;
    bool _touchDown = false;
    QPoint _downGlobal;
    quint64 _pressSerial = 0;
    bool _isDragSelecting = false;
    std::unique_ptr<PdfCharHit> _dragAnchor;
    std::unique_ptr<PdfCharHit> _lastDragHit;
    bool _magnifierVertical = false;
    bool _showSelectionMenu = false;
    QPointer<TextSelectionCtxMenu> _selectionMenu;
    std::optional<Highlight> _activeHighlight;
    bool _tappedToDismiss = false;
    std::optional<QDateTime> _lastReleaseTime;
    std::unique_ptr<PdfSelectionSnapshot> _lastAISnapshot;
    QPointer<ReaderMagnetSwitch> _magnetSwitch;

    // Contents, search, immersive language and the AI panel.
    void _refreshContentsPanels();
    bool _persistCustomToc(const QList<TocItem> &previous);
    QWidget *_buildAISidePanel(bool isMobile);
    void _applySidePanelInputs(ReaderSidePanel *panel, bool isMobile);
    void _showRightPanelForAI();
    void _dropTextSearcher();
    std::unique_ptr<TimerSource::Handle> _highlightFlashTimer;
    std::unique_ptr<PdfTextSearcher> _textSearcher;
    QPointer<ReaderSearchPanel> _searchPanel;
    ReaderShortcutFilter *_shortcutFilter = nullptr;
    QString _searchQuery;
    QList<SearchResult> _searchResults;
    std::optional<AIPromptTemplate> _pendingPrompt;
    std::optional<QString> _translationTargetLanguage;
    QVariant _sidePanelKeptValue;
    QList<QPointer<ReaderSidePanel>> _sidePanels;
    bool _mobileChatOpen = false;
    std::optional<QString> _mobileChatText;
    std::optional<QString> _mobileChatContext;
    std::optional<SelectionPosition> _mobileChatStart;
    std::optional<SelectionPosition> _mobileChatEnd;
    QPointer<MobileBottomDrawer> _mobileChatDrawer;
    QPointer<MobileBottomDrawer> _mobileAiSheet;
    bool _isImmersiveMode = false;
    std::optional<QString> _immersiveLanguage;
};
