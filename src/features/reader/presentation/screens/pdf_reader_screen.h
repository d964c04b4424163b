#pragma once

#include "core/database/tables/book.h"
#include "core/utils/timer_source.h"
#include "features/reader/data/services/pdf/pdf_document.h"
#include "features/reader/data/services/pdf/pdf_toc_adapter.h"
#include "features/reader/data/services/resolvers/v2/toc_item.h"
#include "features/reader/presentation/widgets/pdf/pdf_viewer_events.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class BoolNotifier;
class DoubleNotifier;
class EpubReaderAppBar;
struct Highlight;
class ItemScrollController;
class PdfDocument;
class PdfDocumentPageSource;
class PdfDocumentRef;
class PdfHighlightPainter;
class PdfOcrService;
class PdfReflowCache;
class PdfSelectionCoordinator;
class PdfTextCache;
class PdfFloatingToolbar;
class PdfSettingsSheet;
class PdfViewer;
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
    // The strips that reopen a closed panel, and the resize handles (desktop).
    QWidget *leftToggleStrip() const;
    QWidget *rightToggleStrip() const;
    QWidget *leftResizeHandle() const;
    QWidget *rightResizeHandle() const;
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
    void _showSettings();
    // Closes the open layout sheet (Escape does too).
    void _hideSettings();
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

    void _recordProgressBeforeJump();
    void _returnToReadingProgress();
    void _dismissReturnChip();

signals:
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
    void _loadPanelStates();
    QCoro::Task<> _savePanelStates();
    void _loadReflowSettings();
    void _saveReflowMode(bool value);
    void _saveReflowFontSize(double value);
    void _loadToolbarState();
    void _saveToolbarState();
    QString _prefKey(const char *name) const;
    void _updateWindowTitle();
    QCoro::Task<std::optional<QString>> _promptPassword();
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
    void _buildLayout();
    void _rebuildPanels();
    QWidget *_buildNavigationTabs(bool inDrawer);
    QWidget *_buildSidePanel();
    void _buildBar();
    void _buildChrome();
    void _updateChrome();
    void _raiseChrome();
    void _setPanelGeometry();
    void _goToPageAtWidthFit(int page);
    void _hideToast();
    PdfSettingsSheet *_newSettingsSheet(QWidget *parent);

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

    std::optional<Book> _book;
    QPointer<PdfDocument> _document;
    std::unique_ptr<PdfDocumentPageSource> _pageSource;
    std::unique_ptr<PdfOcrService> _ocrService;
    std::unique_ptr<PdfTextCache> _textCache;
    std::unique_ptr<PdfReflowCache> _reflowCache;
    std::unique_ptr<PdfSelectionCoordinator> _selectionCoordinator;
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
    QStringList _startSteps;

    // Layout and chrome.
    bool _compact = false;
    bool _panelsBuilt = false;
    QHBoxLayout *_panelRow = nullptr;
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
};
