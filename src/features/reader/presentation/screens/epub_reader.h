#pragma once

#include "core/database/tables/book.h"
#include "epub/book_search_service.h"
#include "core/database/tables/book_local_record.h"
#include "reader_stores/highlight.h"
#include "features/lookup/menu_anchor_info.h"
#include "features/lookup/menu_state.h"
#include "epub/spine_page_measure.h"
#include "epub/toc_item.h"
#include "reader_stores/reader_marks.h"
#include "features/reader_chrome/progress_details.h"
#include "features/reader_chrome/reader_panel_row_layout.h"
#include "core/utils/timer_source.h"
#include "core/utils/write_failure.h"
#include "features/reader_ai/chapter_talk_target.h"
#include "services/ai_prompt_template.h"

#include <QHash>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QUrl>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QHBoxLayout;

class EpubSelectionController;
class EpubTtsController;
class EpubV2Resolver;
struct PreparedAozoraHtml;
class HorizontalReaderSegmenter;
class HorizontalReaderView;
class ItemPositionsListener;
class ItemScrollController;
class PaginatedHorizontalReaderView;
class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QVariantAnimation;
class QTimer;
class QVBoxLayout;
class ReaderSettingsSheet;
class ReadingSurfaceGestures;
class ReadingView;
class EpubReaderAppBar;
class EpubReaderFloatingToolbar;
class ReaderProgressOverlay;
class ReturnProgressBubble;
class ReaderMagnetSwitch;
class ReaderNavigationDrawer;
class ReaderMagnifierOverlay;
class FootnoteOverlay;
class FullScreenImageViewer;
class QDialog;
class QKeyEvent;
class ReaderSearchPanel;
class ReaderShortcutFilter;
class ReaderTocPanel;
class ReaderHighlightsPanel;
class ReaderDesktopNavigationPanel;
class ReaderDesktopSidePanel;
class ScrollOffsetController;
class VerticalReaderSources;
class VerticalReaderView;
class WindowServices;
class TextSelectionCtxMenu;
class FuriganaHintOverlay;
class MobileNoteDialog;
class AIConversationSession;
class MobileBottomDrawer;
class ReaderSidePanel;
class EpubReaderAgentToolset;
class AISessionFloatingBubbles;
struct EpubNode;

// The screen that shows one EPUB book (or a single-HTML book the engine turned
// into its EPUB form) for reading.
//
// Life of a screen:
//   created   (isLoading, the "loading" page)   constructor: the read-aloud
//             controller, the settings listener, the active-book and reading
//             session step after the first turn, the AI sessions, _loadEpub
//   loaded    (the reading layout, content hidden while the initial position
//             is applied and revealed after the jump settled)
//   failed    (the error page with "Go Back")
//
// Writes that fail (a full disk, a folder that cannot be written, a damaged
// library file) never stop reading: the open goes on without them, a library
// that opened read-only is said once, a reading place that cannot be saved
// is said once until a save works again, and a highlight or note that could
// not be stored is said where the user is, its selection and typed text kept.
//   disposed  destructor, in a fixed order (active book, read-aloud, settings
//             store, timers, listeners)
//
// Jumps (_jumpToNode, _jumpToChapter) hide the content, move the view, show
// it again and keep the views' own position reports out for a settle time
// (_suppressScrollUpdates); the view answers every jumpToNode with one
// jumpToNodeFinished, which the screen awaits (5 s at most).
//
// Everything runs on the window's UI thread; each continuation after a wait
// checks a QPointer to the screen first.
class EPUBReader : public QWidget
{
    Q_OBJECT
public:
    enum class ViewKind { None, Vertical, Paginated, Continuous };

    static constexpr int kCrossFadeInMs = 260;
    static constexpr int kCrossFadeOutMs = 180;
    static constexpr int kContentFadeMs = 150;
    static constexpr int kJumpFadeWaitMs = 150;
    static constexpr int kNodeJumpSettleMs = 400;
    static constexpr int kChapterJumpSettleMs = 450;
    static constexpr int kSettingsSettleMs = 600;
    static constexpr int kViewJumpWaitMs = 5000;
    static constexpr double kDefaultLeftPanelWidth = 250.0;
    static constexpr double kDefaultRightPanelWidth = 300.0;

    EPUBReader(WindowServices &context, const QString &filePath, const QString &bookUuid, bool isSubWindow,
               QWidget *parent = nullptr);
    ~EPUBReader() override;

    // --- what the screen holds -------------------------------------------------
    QString filePath() const { return _filePath; }
    QString bookUuid() const { return _bookUuid; }
    bool isSubWindow() const { return _isSubWindow; }
    bool isLoading() const { return _isLoading; }
    std::optional<QString> errorMessage() const { return _errorMessage; }
    EpubV2Resolver *resolver() const { return _resolver.get(); }
    EpubTtsController *ttsController() const { return _ttsController.get(); }
    std::optional<Book> book() const { return _book; }
    std::optional<BookLocalRecord> bookLocalRecord() const { return _bookLocalRecord; }
    QString bookTitle() const { return _bookTitle.value_or(QString()); }
    QList<TocItem> toc() const { return _toc; }
    QList<TocItem> customToc() const { return _customToc; }
    QSet<QString> allTocPaths() const { return _allTocPaths; }
    std::optional<QString> lastReadNodeId() const { return _lastReadNodeId; }
    int lastReadOffset() const { return _lastReadOffset; }
    std::optional<QString> currentChapterPath() const { return _currentChapterPath; }
    std::optional<QString> currentTocPath() const { return _currentTocPath; }
    double progress() const { return _progress; }
    double chapterProgress() const { return _chapterProgress; }
    std::optional<QString> pageLabel() const { return _pageLabel; }
    double contentOpacity() const { return _contentOpacity; }
    bool suppressScrollUpdates() const { return _suppressScrollUpdates; }
    bool isJumping() const { return _isJumping; }
    std::optional<QString> pendingTocJumpPath() const { return _pendingTocJumpPath; }
    // The initial position was applied and its settle time is over.
    bool initialPositionApplied() const { return _initialPositionApplied; }
    // The content is shown at the initial position (the settle time may run).
    bool isContentRevealed() const { return _contentRevealed; }
    // "loading", "reader-error", "reader-empty" or "reader-content".
    QString currentPageKey() const { return _pageKey; }
    QWidget *currentPage() const { return _page; }
    bool isCompactLayout() const { return _compact; }

    ViewKind viewKind() const { return _viewKind; }
    ReadingView *readingView() const;
    VerticalReaderView *verticalView() const;
    PaginatedHorizontalReaderView *paginatedView() const;
    HorizontalReaderView *continuousView() const;
    VerticalReaderSources *sources() const { return _sources; }
    ItemScrollController *itemScrollController() const { return _itemScrollController; }

    bool showLeftPanel() const { return _showLeftPanel; }
    bool showRightPanel() const { return _showRightPanel; }
    double leftPanelWidth() const { return _leftPanelWidth; }
    double rightPanelWidth() const { return _rightPanelWidth; }
    bool isImmersiveMode() const { return _isImmersiveMode; }
    std::optional<QString> immersiveLanguage() const { return _immersiveLanguage; }

    // --- operations --------------------------------------------------------------
    // Replaces the held row (the read-aloud controller after it stored its place).
    void updateBookState(const Book &book);

    // Public entry of the node jump for other parts of the app.
    QCoro::Task<> jumpToNode(QString nodeId, int offset = 0, bool showFade = true, bool bypassGuard = false);
    QCoro::Task<> _jumpToNode(QString nodeId, int offset = 0, bool showFade = true, bool bypassGuard = false);
    // A contents path: a spine path, optionally "#" and an anchor.
    QCoro::Task<> _jumpToChapter(QString tocPath);
    bool isNodeVisible(const QString &nodeId, int startOffset, int endOffset) const;
    QString _getChapterPathFromNodeId(const QString &nodeId) const;
    int _compareNodeIds(const QString &a, const QString &b) const;
    QString _getChapterTitle(const QString &path) const;
    std::optional<std::pair<QString, int>> _resolveCurrentReadingLocation() const;
    void _updateProgressAfterJump(const QString &chapterPath, const std::optional<QString> &nodeId);
    // Runs report once the load has counted the whole book; false (and
    // nothing kept) when it already has.
    bool _deferUntilBookCounted(std::function<void()> report);

    // Leaves the reader: closes its own window, or pops it off the window's pages.
    void _exitReader();
    QCoro::Task<> _toggleImmersiveMode();
    void _loadPanelStates(bool compact);
    QCoro::Task<> _savePanelStates();
    void _restoreReadingLocation();

    // The continuous view's item list for the open book (one per engine and spine).
    HorizontalReaderSegmenter *_horizontalSegmenter();
    // The key of a chapter's first item in the continuous view (stable per path).
    QVariant _getChapterKey(const QString &chapterPath);

    // --- position tracking and saving (epub_reader_position.cpp) -------------------
    std::optional<QString> lastSavedNodeId() const { return _lastSavedNodeId; }
    std::optional<QString> lastSavedPosition() const { return _lastSavedPosition; }
    std::optional<double> lastSavedProgress() const { return _lastSavedProgress; }
    bool isUserScrolling() const { return _isUserScrolling; }
    // A save is waiting for its debounce.
    bool isSavePending() const { return _dbSaveTimer && _dbSaveTimer->isActive(); }

    void _handleHorizontalPageChanged(const QString &chapterPath, int pageIndex, int pageCount,
                                      const std::optional<QString> &firstNodeId);
    void _handleVerticalProgressChanged(const QString &chapterPath, double chapterProgress,
                                        std::optional<int> currentPage, std::optional<int> totalPages);
    void _handleReadingPositionChanged(const QString &nodeId);
    void _onItemPositionsChanged();
    void _executeScrollUpdates();
    void _updateScrollProgress();
    std::optional<QString> _getTopVisibleParagraphNodeId() const;
    std::optional<SelectionPosition> _getPreciseTopVisiblePosition() const;
    std::optional<SelectionPosition> _getTopVisiblePositionScrollMode() const;
    // The reader's place: what a save writes and what a new view or layout
    // shows. The target of a restore or jump while it settles; then the
    // place the view holds for it (see ReadingView::readingAnchor) until the
    // reader moves on; else the first character on screen.
    std::optional<SelectionPosition> readingPlace() const;
    // Takes the place into _lastReadNodeId and _lastReadOffset, before a
    // change that lays the book out again or builds another view.
    void _holdReadingPlace();
    bool _shouldSaveReadingState(const QString &nodeId, const QString &position, double progress) const;
    void _scheduleDbSave(const QString &nodeId, double progress);
    // A save that fails is not counted as saved (the next report tries
    // again) and, when tellFailure, is said once until a save works again.
    void _performSaveReadingState(const QString &nodeId, double progress, bool tellFailure = true);
    void _flushReadingStateOnClose();
    // Why the last save of the reading place failed; none once one works.
    std::optional<WriteFailure> readingPlaceFailure() const { return _readingPlaceFailure; }

    // --- jump origin, return bubble and progress slider ---------------------------
    std::optional<SelectionPosition> jumpOriginPosition() const { return _jumpOriginPosition; }
    std::optional<double> jumpOriginProgress() const { return _jumpOriginProgress; }
    bool showReturnBubble() const { return _showReturnBubble; }
    std::optional<double> sliderPreviewProgress() const { return _sliderPreviewProgress; }
    void _recordProgressBeforeJump();
    QCoro::Task<> _returnToReadingProgress();
    void _dismissReturnBubble();
    void _handleProgressSliderChanged(double progress);
    void _debouncedProgressJump(double progress);
    ProgressDetails _getProgressDetails(double progress) const;
    QCoro::Task<> _jumpToBookProgress(double progress);
    // The title of the contents entry the contents list marks, when it lies
    // in the chapter (or the chapter is a page that belongs to it); else the
    // chapter's own.
    QString _markedChapterTitle(const QString &chapter) const;

    // --- books with fixed pages: progress by page (epub_reader_position.cpp) --------
    // The measure of a book with fixed pages; none for a book its words
    // measure (and without a book).
    std::optional<SpinePageMeasure> _pageMeasure() const;
    // A view's page label, or the book's page where the measure labels it.
    std::optional<QString> _pageLabelOfView(const std::optional<QString> &viewLabel) const;

    // --- chrome (epub_reader_chrome.cpp) -------------------------------------------
    bool showAppBar() const { return _showAppBar; }
    void setShowAppBar(bool show);
    EpubReaderAppBar *appBar() const;
    EpubReaderFloatingToolbar *floatingToolbar() const;
    ReaderProgressOverlay *progressOverlay() const;
    ReturnProgressBubble *returnBubble() const;
    ReaderMagnetSwitch *magnetSwitch() const;

    // --- side panels (epub_reader_panels.cpp) --------------------------------------
    // Makers of the panels the reading layout frames: the contents and
    // highlights panels (left panel, or the drawer in the compact layout)
    // and the AI side panel (right panel). A frame exists only with its maker.
    using PanelFactory = std::function<QWidget *()>;
    void setNavigationPanelFactories(PanelFactory contents, PanelFactory highlights);
    void setSidePanelFactory(PanelFactory sidePanel);
    void _openLeftPanel();
    void _closeLeftPanel();
    void _openRightPanel();
    void _closeRightPanel();
    void _resizeLeftPanel(double deltaX);
    void _resizeRightPanel(double deltaX);
    void _toggleTocPanel(bool compact);
    ReaderNavigationDrawer *navigationDrawer() const;
    // The loupe of touch selection drags (driven by the selection).
    ReaderMagnifierOverlay *magnifierOverlay() const;
    // Opens the popup of a footnote block of a chapter near a tap (global
    // coordinates); the link handling of the reader calls it.
    FootnoteOverlay *_showFootnote(const QString &chapterPath, const EpubNode &footnote, const QPointF &tapGlobal);
    FootnoteOverlay *footnoteOverlay() const;
    ReaderDesktopNavigationPanel *leftPanel() const;
    ReaderDesktopSidePanel *rightPanel() const;
    // The desktop row of panels and reading area; the reading area keeps
    // minimumReadingWidth() while the panels can yield.
    ReaderPanelRowLayout *panelRow() const;
    int minimumReadingWidth() const;

    // --- rules of positions (no screen state) ------------------------------------
    // "node/offset" split at the last "/"; an offset that does not parse is 0.
    static std::pair<QString, int> splitPositionString(const QString &position);
    static bool _isRestorableNodeId(EpubV2Resolver *resolver, const std::optional<QString> &nodeId);
    static std::optional<QString> _nodeIdForBookProgress(const EpubV2Resolver *resolver, double progress);
    // Paragraph of an anchor, moved to the heading in front of it.
    static std::optional<int> _findParaIndexForToc(const EpubNode &root, const QString &anchor);
    // Paragraph of the first node whose id is the anchor.
    static std::optional<int> _findParaIndexForId(const EpubNode &root, const QString &anchor);
    // Where a new view starts: the paginated view at the current chapter's
    // spine index (0 without one; a path outside the spine clamps to 0), the
    // vertical view at the current chapter or the first spine path.
    static int _initialPagedChapterIndex(const QStringList &spine, const std::optional<QString> &current);
    static QString _initialVerticalChapterPath(const QStringList &spine, const std::optional<QString> &current);
    // Node-id order: the chapter path as text, then the paragraph number.
    static int compareNodeIds(const QString &a, const QString &b);
    // Title of each chapter path from the contents (entries without a
    // fragment win), and every contents path as stored.
    static QHash<QString, QString> chapterTitlesFromToc(const QList<TocItem> &toc);
    static QSet<QString> allPathsOfToc(const QList<TocItem> &toc);
    // The language value counts (not empty, not "und", "unknown", ...).
    static bool isConcreteLanguageValue(const QString &value);
    // --- book language (epub_reader_language.cpp) ---------------------------------
    static bool _isConcreteLanguageValue(const std::optional<QString> &value);
    std::optional<QString> _effectiveBookLanguage() const;
    std::optional<QString> _effectiveSmartSelectionLanguage(const std::optional<QString> &override = std::nullopt) const;
    bool _isJapaneseLanguage(const std::optional<QString> &value) const;
    bool _isChineseLanguage(const std::optional<QString> &value) const;
    bool _isTraditionalChineseLanguage(const std::optional<QString> &value) const;
    bool _supportsSmartSelection(const std::optional<QString> &override = std::nullopt) const;
    // Read before every word snap of a selection.
    bool isSmartSelectionAllowed() const;
    bool _requiresJapaneseTokenizerForSmartSelection(const std::optional<QString> &language = std::nullopt) const;
    QCoro::Task<bool> _ensureJapaneseTokenizerForSmartSelection();
    static QString _limitTextByCharacters(const QString &text);
    static QString _firstWords(const QString &text);
    std::optional<QString> _getCurrentReadingLanguageSample() const;
    std::optional<QString> _detectCurrentReadingLanguageCode() const;
    std::optional<QString> _detectBookLanguageCode() const;
    // The book's reader code, else the user's choice in the book language
    // dialog (saved on the book); none when the dialog was dismissed.
    QCoro::Task<std::optional<QString>> _resolveImmersiveLanguage();
    QCoro::Task<> _saveBookLanguage(QString code);

    // --- selection (epub_reader_selection.cpp) ---------------------------------------
    // The selection controller (positions, words, drags, selected text) and
    // the reading surface's pointer handling; both live as long as the screen.
    EpubSelectionController *selectionController() const { return _selectionController.get(); }
    ReadingSurfaceGestures *surfaceGestures() const;
    // The screen's timers (debounces, taps, auto-scroll).
    TimerSource &timerSource() const { return *_timers; }

    // --- selection menu and highlight actions (epub_reader_selection_menu.cpp) -----------
    // The menu over the reader stack (the reading surface) beside the live
    // selection or a tapped highlight, and what its callbacks do to the
    // highlight store.
    struct MenuRequest
    {
        std::optional<QString> chapterPath;
        int deferSelectionRectFrames = 2;
        std::optional<Highlight> highlight;
    };
    void _showMenuAtGlobalPosition(const QPointF &globalPosition, MenuRequest request);
    void _showMenuAtGlobalPosition(const QPointF &globalPosition) { _showMenuAtGlobalPosition(globalPosition, MenuRequest()); }
    // Hides the menu (and the furigana card); the selection stays.
    void _hideSelectionMenu();
    void _dismissSelectionMenu();
    bool isSelectionMenuShown() const { return _showSelectionMenu; }
    TextSelectionCtxMenu *selectionMenu() const;
    FuriganaHintOverlay *furiganaHintOverlay() const;
    std::optional<QPointF> menuPosition() const { return _menuPosition; }
    std::optional<QRectF> menuSelectionRect() const { return _selectionRect; }
    int menuRequestId() const { return _menuRequestId; }
    std::optional<Highlight> menuHighlight() const { return _menuHighlight; }
    bool menuAboveSelection() const { return _menuAboveSelection; }
    void _handleSelectionMenuStateChanged(MenuState state);
    void _handleSelectionMenuHighlight(quint32 color);
    // A failed write keeps the selection and the menu, and is said: a plain
    // highlight in a snack bar, a note in the editor it was typed in.
    void _handleHighlight(quint32 color);
    // Answers whether the highlight was stored.
    bool _handleHighlightWithNote(quint32 color, const QString &note);
    void _handleSelectionMenuNoteSaved(const QString &note, quint32 color);
    void _handleSelectionMenuCopy();
    void _handleSelectionMenuDelete();
    // The compact layout's note dialog (open, modal, closed by a press
    // outside it); when it closes the selection is cleared.
    MobileNoteDialog *_showMobileNoteDialog(const QString &initialNote, std::function<void(const QString &)> onSave);
    MobileNoteDialog *mobileNoteDialog() const;
    void _saveMobileSelectionNote(const QString &note);
    // The text between two ends of one chapter, from the paragraph texts.
    QString _getHighlightText(const QString &startNodeId, int startOffset, const QString &endNodeId, int endOffset);
    QString _getParagraphText(const QString &nodeId);
    QString _getSelectionText();
    QString _getSelectionSentenceContext();
    std::optional<int> _getSelectionStartOffsetInSentence();
    // The user's highlights of the chapter, then the grey marks of saved look-ups.
    QList<Highlight> _getHighlightsForChapterWithLookups(const QString &chapterPath) const;
    AIConversationSession *_getAssociatedAISession(const Highlight &highlight) const;
    void _handleHighlightTapAction(const Highlight &highlight, const QPointF &globalPosition, const QString &chapterPath);
    // The views' highlightTapped.
    void _showHighlightMenu(const Highlight &highlight, const QPointF &globalPosition, const QString &chapterPath);
    void _handleAISessionTap(const QString &sessionId);
    // A pointer-down or scroll over the reading area: closes the settings
    // sheet unless it is on the sheet.
    // pressed: the widget the press or wheel turn reached, if known.
    void _handleOutsideInteraction(const QPointF &globalPosition, const QWidget *pressed = nullptr);
    // The selection controller's scroll hooks (the continuous view's scroll).
    bool isScrollAttached() const;
    void animateScroll(double delta);
    // Selection rectangle and menu anchor, in the reader stack's coordinates.
    std::optional<QRectF> _getSelectionBoundingBox() const;
    std::optional<QRectF> _getHorizontalSelectionBoundingBox() const;
    std::optional<QRectF> _getVerticalSelectionBoundingBox() const;
    std::optional<SelectionPosition> getVerticalSelectionPosition(const QPointF &globalPosition) const;
    MenuAnchorInfo _getMenuAnchorInfo() const;
    // Puts the furigana card on the side of the selection away from the menu.
    void _syncMenuPositionForHint();

    // --- settings sheet (epub_reader_settings_sheet.cpp) ----------------------------
    // Slides the layout settings sheet up from the bottom of the reading area.
    void _showSettings();
    void _hideSettings();
    // The chrome's layout button: opens the sheet, or closes the one it opened.
    void _toggleSettings();
    ReaderSettingsSheet *settingsSheet() const;
    // No book, or neither Japanese nor Chinese and not vertical by the engine;
    // never while the book is shown vertically (the way back stays offered).
    bool _hidesWritingModeChoice() const;
    // The engine's writing mode for the book, except that a book in a
    // right-to-left language is not vertical: a right-to-left page
    // progression alone says nothing about vertical writing there.
    std::optional<QString> _detectedWritingMode() const;
    // Puts a right-to-left book shown vertically back to horizontal; true when it did.
    bool _keepRightToLeftBookHorizontal();

    // --- contents (epub_reader_contents.cpp) ----------------------------------------
    // The book's contents with the user's entries merged in by spine order.
    QList<TocItem> _displayToc() const;
    // The contents path to mark for a reading position: the last anchor
    // entry of the chapter at or above the paragraph, else the file entry,
    // else the chapter path. The paragraph is paraIndex, else the number
    // after the last "_" of nodeId, else 0.
    QString _resolveTocPathForPosition(const QString &chapterPath, std::optional<int> paraIndex,
                                       const std::optional<QString> &nodeId = std::nullopt) const;
    // Pre-order: each entry, then its children's flattening.
    static QList<TocItem> _flattenTocItems(const QList<TocItem> &items);
    // The contents entry a fixed page without entries of its own belongs
    // to: the last one before it in the reading order.
    std::optional<TocItem> _contentsEntryOfPage(const QString &chapterPath) const;
    // A contents panel over _displayToc wired to the screen (the left panel's
    // or the drawer's).
    ReaderTocPanel *_buildTocPanel(bool inDrawer);
    QList<ReaderTocPanel *> tocPanels() const;
    // --- highlights tab (epub_reader_highlights.cpp) -----------------------------------
    // A highlights panel of the open book wired to the screen's jumps.
    ReaderHighlightsPanel *_buildHighlightsPanel();
    QList<ReaderHighlightsPanel *> highlightsPanels() const;
    // A jump from the compact drawer: hides the app bar, closes the drawer
    // while the jump runs, and hides the app bar again when it came back.
    QCoro::Task<> _jumpToNodeFromMobileDrawer(QString nodeId, int offset = 0, bool showFade = true);
    // The "Add to Table of Contents" dialog (open, not modal to the caller);
    // "Add" with a title adds the entry.
    QDialog *_showAddCustomTocItemDialog();
    // Adds an entry at the current contents path (or chapter). The list is
    // changed only once the row was written; a failed write leaves it as it
    // was and shows the error. Answers whether it was stored.
    QCoro::Task<bool> _addCustomTocItem(QString title);
    QCoro::Task<bool> _deleteCustomTocItem(TocItem item);
    // Tests replace the database write of the user's entries (the JSON text).
    void setCustomTocWriterForTesting(std::function<bool(const QString &json)> writer)
    {
        _customTocWriter = std::move(writer);
    }

    // --- in-book search (epub_reader_search.cpp) -------------------------------------
    bool isSearchPanelOpen() const { return _isSearchPanelOpen; }
    bool isSearching() const { return _isSearching; }
    QString searchQuery() const { return _searchQuery; }
    QString activeSearchQuery() const { return _activeSearchQuery; }
    QList<SearchResult> searchResults() const { return _searchResults; }
    ReaderSearchPanel *searchPanel() const;
    // One run over every chapter for the text as typed; publishes only when
    // the text is still the same after the last chapter.
    QCoro::Task<> _runSearch(QString query);
    // The panel's onSearch: the text as typed, then a run for it.
    void _onSearchChanged(const QString &text);
    void _onSearchResultTap(const QString &nodeId);
    void _jumpToNextSearchResult();
    void _jumpToPreviousSearchResult();
    QCoro::Task<> _jumpToNodeFromMobileSearch(QString nodeId);
    void _clearSearchState();
    void _toggleSearchPanel();
    void _closeSearchPanel();
    void _handleSearchShortcut();

    // --- links, footnotes and images (epub_reader_links.cpp) ---------------------------
    // Follows a link tapped in a chapter (tapGlobal in global coordinates).
    QCoro::Task<> _handleLinkTap(QString chapterPath, QString href, QString linkText, QPointF tapGlobal);
    static bool _looksLikeFootnoteMarker(const QString &linkText);
    // The block holding the element with the id (the element itself when it
    // is a block), or null.
    static const EpubNode *_findBlockForId(const EpubNode &node, const QString &anchorId,
                                           const EpubNode *blockAncestor = nullptr);
    // The chapter a link's path part names, relative to the tapped chapter
    // (percent-decoded, normalised); the tapped chapter for an empty part.
    static QString _resolveLinkChapterPath(const QString &chapterPath, const QString &pathPart);
    void _dismissFootnoteOverlay();
    void _hideAppBarForMobileLinkJump();
    // Shows the picture full screen over the reader window.
    void _handleImageTap(const QByteArray &imageBytes);
    FullScreenImageViewer *imageViewer() const;
    // A picture of the vertical view lies under the point (global).
    bool isVerticalImageAt(const QPointF &globalPosition) const;
    // The vertical view's tap rule: an image hit with bytes whose drawn box is
    // at least 200 x 200 px opens the viewer. Answers whether it opened.
    bool _openVerticalImageAt(const QPointF &globalPosition);
    // How links with a web or mail scheme leave the app (the system's
    // browser or mail client; tests record them).
    void setUrlOpener(std::function<void(const QUrl &)> opener) { _openUrl = std::move(opener); }

    // --- keys, copy, side panel content, magnet (epub_reader_navigation.cpp) ------------
    // Control/Command with F (search) or C (copy, keeping the selection);
    // nothing while an editable text field has the focus.
    bool _handleGlobalKey(QKeyEvent *event);
    bool _isEditingText() const;
    void _handleCopy(bool clearSelection = true);
    QString _getSelectedText() const;
    // x of the text's left edge in the reading surface, none before layout.
    std::optional<double> _getContentLeftEdge() const;
    // The AI side panel, docked or in the bottom drawer.
    QWidget *_buildSidePanel(bool isMobile = false);
    QCoro::Task<> _onMagnetToggled();

    // --- AI actions (epub_reader_ai.cpp) ---------------------------------------------------
    // The target wrapped in "<target>" tags inside its context (first
    // occurrence), or put in front of it.
    static QString _contextWithTarget(const QString &target, const QString &context);
    QString _getSelectedContext() const;
    // What the menu's AI actions work on: the selection or the menu's highlight.
    struct AISelection
    {
        QString selectedText;
        QString contextText;
        std::optional<SelectionPosition> start;
        std::optional<SelectionPosition> end;
        QString chapterPath;
        QString answerLanguage;
        AIConversationSession *existingSession = nullptr;
    };
    AISelection _gatherSelectionForAI();
    QString _answerLanguage() const;
    AIConversationSession *_sessionOnRange(const std::optional<SelectionPosition> &start,
                                           const std::optional<SelectionPosition> &end) const;
    // The own-question message for a target, its context and the question.
    static QString _customQuestionMessage(const QString &question, const QString &target, const QString &context,
                                          bool includeContext);
    void _onPromptSelected(const AIPromptTemplate &prompt);
    void _onCustomAIRequested(const QString &question, bool includeContext);
    void _focusRightPanelChat();
    QCoro::Task<> _runLiteracyExplainPrompt(QString context, QString target);
    QCoro::Task<> _handleAISessionBubbleTap(QString sessionId);
    void _clearActivePromptSnapshot();
    void _showMobileAIPanelBottomSheet();
    void _closeMobileAIPanelBottomSheet();
    void _closeMobileAIPanel();
    QWidget *_openMobileAIChatPage(const QString &chapterPath, const QString &contextText,
                                   const std::optional<SelectionPosition> &end, const QString &selectedText,
                                   const std::optional<SelectionPosition> &start);
    QCoro::Task<> _onTalkToChapter(TocItem entry);
    void _onChapterTalkClosed();
    std::shared_ptr<EpubReaderAgentToolset> _buildAgentToolset();
    // The docked panel's tool set: one per loaded engine, so the panel's
    // agent chat is not rebuilt on every refresh.
    std::shared_ptr<EpubReaderAgentToolset> _sidePanelAgentToolset();
    QCoro::Task<> _openReaderAgentChat();
    QCoro::Task<> _saveAISessionAsNote(AIConversationSession *session, QString answer);
    QCoro::Task<> _saveAISessionAsDictionaryLookup(AIConversationSession *session, QString answer);
    // The side panels get the screen's current AI state.
    void _refreshSidePanels();
    void _showRightPanelForAI();
    std::optional<AIPromptTemplate> activePrompt() const { return _activePrompt; }
    int chatFocusRequest() const { return _chatFocusRequest; }
    int sessionFocusRequest() const { return _sessionFocusRequest; }
    std::optional<ChapterTalkTarget> chapterTalkTarget() const { return _chapterTalkTarget; }
    bool isMobileAIPanelOpen() const { return _mobileAIPanelOpen; }
    MobileBottomDrawer *mobileAIPanel() const;
    QWidget *mobileAIChatPage() const { return _mobileAIChatPage; }
    QWidget *agentChatSheet() const { return _agentSheet; }
    int chapterTalkLoads() const { return _chapterTalkLoads; }
    QList<AISessionFloatingBubbles *> sessionBubbles() const;
    void setPromptLoaderForTesting(std::function<QCoro::Task<QList<AIPromptTemplate>>()> loader)
    {
        _promptLoader = std::move(loader);
    }

    // The opening preferences owner: the signed-in user's id or "guest".
    static QString panelPreferenceKey(const char *name, const QString &owner);

signals:
    // The selection menu was shown (after its deferred attempts) or hidden.
    void selectionMenuShown();
    void selectionMenuHidden();
    // A tap on a highlight opened its AI session.
    void aiSessionOpened(const QString &sessionId);
    // _loadEpub ended (loaded, failed or the file was missing).
    void loadFinished();
    // The content is visible at the initial position.
    void contentRevealed();
    // The initial position's settle time is over: reports count from now on.
    void initialPositionSettled();
    // A page of the screen was put in place (its key).
    void pageShown(const QString &key);
    // The reading view was (re)created.
    void readingViewChanged();
    void contentOpacityChanged(double opacity);
    void progressChanged();
    // A node or chapter jump ended (with its settle timer started).
    void jumpEnded();
    // A reading position was written (position string, book progress).
    void readingStateSaved(const QString &position, double progress);
    // The current chapter or contents entry changed.
    void currentLocationChanged();
    void lastReadNodeChanged(const std::optional<QString> &nodeId);
    void returnBubbleChanged();
    void sliderPreviewChanged();
    void showAppBarChanged(bool show);
    // Chrome actions whose panels belong to other parts of the reader.
    void contentsRequested();
    void searchRequested();
    void layoutSettingsRequested();
    // A link inside a footnote popup was clicked (its text, the click's
    // global position).
    void footnoteLinkTapped(const QString &chapterPath, const QString &href, const QString &linkText,
                            const QPointF &global);
    // The search state the panel shows changed (query, list, running flag).
    void searchStateChanged();
    // A search run published its list (its query).
    void searchRunFinished(const QString &query);
    // The user's contents entries changed (after a successful write).
    void customTocChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class EPUBReaderTestAccess;
    // Read-aloud moves the last-read node and uses the window's services.
    friend class EpubTtsController;

    // --- opening (epub_reader_loading.cpp) ---------------------------------------
    QCoro::Task<> _loadEpub();
    // details: the technical text behind the message, when told apart.
    void _failLoad(const QString &message, const QString &details = {});
    std::optional<Book> _loadBookMetadataForReader();
    // The held row follows writes to the books table, this window's or,
    // relayed, another's (an author or language edited in the library).
    void _followBookRow();
    void _reloadBookRow();
    std::optional<BookLocalRecord> _loadBookLocalRecord();
    QCoro::Task<bool> _tryLoadAozoraCache(QString fingerprint);
    void _saveAozoraCache(const QString &fingerprint);
    bool _isAozoraBook() const;
    QCoro::Task<std::optional<PreparedAozoraHtml>> _prepareAozoraGaiji(QByteArray bytes);
    bool _aozoraGaijiFailed = false; // the last preparation failed
    // Says once per reader that the library can be read but not changed.
    void _tellIfLibraryReadOnly();
    void _resolveAndSaveMissingHighlightTexts();
    // The book text between a highlight's ends (one chapter), or empty.
    QString _getHighlightText(const Highlight &highlight);
    QCoro::Task<> _revealContentAfterInitialPosition(QString nodeId, int offset);
    QCoro::Task<> _waitForControllerAndJump(QString nodeId, int offset, int retries = 15);
    QCoro::Task<> _preloadChapterIfNotCached(int spineIndex);
    QCoro::Task<> _ensureChapterParsed(QString path);
    void _writeLastReadAt();

    // --- lifecycle and composition (epub_reader.cpp) ------------------------------
    void _wireSources();
    void _onSettingChanged();
    QCoro::Task<> _revealAfterPaginationSwitch();
    void _updateWindowTitle(const QString &title);
    void _broadcastBookOpened(bool afterError);
    void _showPage(const QString &key, QWidget *page);
    QHBoxLayout *_buildPageBar(QWidget *page, const QString &titleText, qreal titleScale = 1.0);
    QWidget *_buildErrorPage();
    QWidget *_buildEmptyPage();
    QWidget *_buildReadingLayout();
    void _rebuildReaderView();
    // The view starts below the floating toolbar's reach (less the page
    // padding the paged and vertical views keep clear already), so the
    // toolbar never covers a heading or a line's first characters.
    void _keepViewClearOfToolbar();
    ViewKind _wantedViewKind() const;
    void _setContentOpacity(double opacity, bool animated = true);
    void _setSuppressScrollUpdates(bool value);
    void _startRestoreTimer(int ms, bool marksInitialApplied = false);
    void _setLastReadNodeId(const std::optional<QString> &nodeId);
    bool _isVerticalMode() const;
    bool _isPaginatedMode() const;
    void _setPageLabelFromVertical();
    // Position tracking (epub_reader_position.cpp).
    void _connectViewReports(ReadingView *view);
    void _setProgressValues(std::optional<double> chapterProgress, std::optional<double> progress);
    void _setCurrentLocation(const std::optional<QString> &chapterPath, const std::optional<QString> &tocPath);
    QString _positionStringNow(const QString &nodeId, std::optional<SelectionPosition> *precise) const;
    // After a report moved _lastReadNodeId: its offset from the place, or
    // the paragraph's start when the place lies in another paragraph.
    void _syncLastReadOffset();
    // A page report: the store takes the place on the page, node and offset
    // together; the page's first paragraph at its start when the view knows
    // none.
    void _storePagePlace(const QString &firstNodeId);
    // The view's answer alone: the place it was shown for, else its top.
    std::optional<SelectionPosition> _placeOnScreen() const;
    void _initSelection();
    void _disposeSelection();
    void _buildChrome(QWidget *readingArea);
    void _raiseChrome();
    void _updateChrome();
    void _toggleSmartSelection();
    void _rebuildPanels();
    void _buildBar(QWidget *readingArea);
    void _onCompactChanged();
    void _setPanelGeometry();
    void _updateMinimumReadingWidth();
    // The side stays while the other one yields first.
    void _keepPanel(ReaderPanelRowLayout::Side side);
    // The user asked to see the side's panel: kept, and shown even where
    // the reading area then falls below its minimum.
    void _askForPanel(ReaderPanelRowLayout::Side side);

    WindowServices &_context;
    QString _filePath;
    QString _bookUuid;
    bool _isSubWindow;

    // Opening state.
    bool _isLoading = true;
    std::optional<QString> _errorMessage;
    QString _errorDetails;
    std::unique_ptr<EpubV2Resolver> _resolver;
    std::optional<Book> _book;
    bool _bookRowReloadScheduled = false;
    std::optional<BookLocalRecord> _bookLocalRecord;
    std::optional<QString> _bookTitle;
    QList<TocItem> _toc;
    QList<TocItem> _customToc;
    QSet<QString> _allTocPaths;
    QHash<QString, QString> _chapterTitleCache;

    // Position state.
    std::optional<QString> _lastReadNodeId;
    int _lastReadOffset = 0;
    std::optional<QString> _currentChapterPath;
    std::optional<QString> _currentTocPath;
    double _progress = 0.0;
    double _chapterProgress = 0.0;
    std::optional<QString> _pageLabel;
    bool _suppressScrollUpdates = false;
    bool _initialPositionApplied = false;
    bool _contentRevealed = false;
    bool _isJumping = false;
    std::optional<QString> _pendingTocJumpPath;
    // The node a chapter jump lands on through a node jump of its own: that
    // one leaves the contents mark to the chapter jump, which set its entry.
    std::optional<QString> _chapterJumpLanding;
    double _contentOpacity = 1.0;
    QTimer *_restoreTimer = nullptr;

    // Panels and modes.
    bool _showLeftPanel = true;
    bool _showRightPanel = true;
    double _leftPanelWidth = kDefaultLeftPanelWidth;
    double _rightPanelWidth = kDefaultRightPanelWidth;
    bool _panelStatesLoaded = false;
    bool _isImmersiveMode = false;
    std::optional<QString> _immersiveLanguage;
    bool _lastPaginationEnabled = false;
    bool _compact = false;

    // Views.
    VerticalReaderSources *_sources = nullptr;
    ItemScrollController *_itemScrollController = nullptr;
    ItemPositionsListener *_itemPositionsListener = nullptr;
    ScrollOffsetController *_scrollOffsetController = nullptr;
    std::unique_ptr<HorizontalReaderSegmenter> _cachedSegmenter;
    const EpubV2Resolver *_segmenterResolver = nullptr;
    QStringList _segmenterSpine;
    QHash<QString, QVariant> _chapterKeys;
    ViewKind _viewKind = ViewKind::None;
    QPointer<ReadingView> _view;
    QPointer<QWidget> _readingSurface;
    // Covers the view while it fades (the surface's background colour).
    QPointer<QWidget> _contentCover;
    QPointer<QVariantAnimation> _contentAnimation;
    std::unique_ptr<EpubTtsController> _ttsController;

    // Position saving.
    TimerSource *_timers = nullptr;
    // The pauses of a jump (its fade and the view's turn): the window's
    // timers as well, apart from the debounces so that a test can drive one
    // without the other.
    TimerSource *_jumpTimers = nullptr;
    std::optional<QString> _lastSavedNodeId;
    std::optional<QString> _lastSavedPosition;
    std::optional<double> _lastSavedProgress;
    bool _isUserScrolling = false;
    std::optional<int> _lastMinItemIndex;
    // Progress updates deferred until the book's text is counted: only the
    // latest one (by this serial) is replayed, an older one is stale.
    int _deferredProgressSerial = 0;
    // Counts node jumps: a jump that a newer one overtook while it waited
    // (its fade, a chapter's parse) leaves the view to the newer one.
    int _nodeJumpSerial = 0;
    std::unique_ptr<TimerSource::Handle> _scrollUpdateTimer;
    std::unique_ptr<TimerSource::Handle> _dbSaveTimer;
    // Set by a failed save of the place (said then), cleared by one that works.
    std::optional<WriteFailure> _readingPlaceFailure;
    // The read-only library was said; until a write works it stands for
    // the place's failures too.
    bool _libraryReadOnlyTold = false;

    // Jump origin, return bubble, progress slider.
    std::optional<SelectionPosition> _jumpOriginPosition;
    std::optional<double> _jumpOriginProgress;
    bool _showReturnBubble = false;
    std::unique_ptr<TimerSource::Handle> _returnBubbleTimer;
    bool _isReturningToProgress = false;
    std::optional<double> _sliderPreviewProgress;
    std::unique_ptr<TimerSource::Handle> _progressJumpDebounce;
    std::unique_ptr<TimerSource::Handle> _sliderPreviewClear;

    // Chrome.
    bool _showAppBar = false;
    QPointer<EpubReaderAppBar> _appBar;
    QPointer<EpubReaderFloatingToolbar> _floatingToolbar;
    QPointer<ReaderProgressOverlay> _progressOverlay;
    QPointer<ReturnProgressBubble> _returnBubble;
    QPointer<ReaderMagnetSwitch> _magnetSwitch;

    // Side panel frames.
    PanelFactory _contentsPanelFactory;
    PanelFactory _highlightsPanelFactory;
    PanelFactory _sidePanelFactory;
    QPointer<ReaderPanelRowLayout> _panelRow;
    // The panel that yields first in a narrow window: the one not opened last.
    ReaderPanelRowLayout::Side _panelYieldsFirst = ReaderPanelRowLayout::Side::Right;
    QList<QPointer<QWidget>> _panelWidgets;
    QPointer<ReaderDesktopNavigationPanel> _leftPanel;
    QPointer<ReaderDesktopSidePanel> _rightPanel;
    QPointer<ReaderNavigationDrawer> _navigationDrawer;
    QPointer<ReaderMagnifierOverlay> _magnifier;
    QPointer<FootnoteOverlay> _footnote;

    // Contents.
    QList<QPointer<ReaderTocPanel>> _tocPanels;
    QList<QPointer<ReaderHighlightsPanel>> _highlightsPanels;
    std::function<bool(const QString &json)> _customTocWriter;
    void _refreshTocPanels();
    // Shows the list, writes its JSON; on failure the previous list returns
    // and the error is shown. Answers whether it was stored.
    bool _storeCustomToc(const QList<TocItem> &next);

    // Search.
    bool _isSearchPanelOpen = false;
    bool _isSearching = false;
    QString _searchQuery;
    QString _activeSearchQuery;
    QList<SearchResult> _searchResults;
    QPointer<ReaderSearchPanel> _searchPanel;
    void _updateSearchPanel();
    void _placeSearchPanel();
    // Hands the panel's state to the view's marks; a change that relays out
    // the paginated view keeps the place unless a jump follows.
    void _applySearchMarks(bool jumpFollows);
    QCoro::Task<> _keepPlaceAfterSearchInputChange(QString nodeId, int offset);

    // Links and images.
    std::function<void(const QUrl &)> _openUrl;
    QPointer<FullScreenImageViewer> _imageViewer;

    // Keys.
    ReaderShortcutFilter *_shortcutFilter = nullptr;
    // The navigation parts' wiring at construction (epub_reader_navigation.cpp).
    void _initNavigation();
    // First step of the disposal: the panels, keys and popups stop listening.
    void _disposeNavigation();
    void _connectNavigationToView(ReadingView *view);

    // Pages.
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _page;
    QString _pageKey;
    QPointer<QWidget> _fadingOut;
    QPointer<ReaderSettingsSheet> _settingsSheet;

    // Selection.
    std::unique_ptr<EpubSelectionController> _selectionController;
    QPointer<ReadingSurfaceGestures> _surfaceGestures;

    // Selection menu (epub_reader_selection_menu.cpp).
    void _initSelectionMenu();
    void _placeSelectionMenu();
    // Builds the menu's parameters from the state and shows or updates it.
    void _updateSelectionMenuWidget();
    // What could not be stored by a note or highlight request: in the editor
    // that is open (the menu's note page or inline editor, the compact note
    // dialog), else in a snack bar.
    void _tellNoteFailure(const QString &what, const WriteFailure &failure);
    // The words a failed note save starts with: deleting a note that was
    // there, or saving one.
    QString _noteFailureWhat(const QString &note, const std::optional<QString> &before) const;
    bool _showSelectionMenu = false;
    std::optional<QPointF> _menuPosition;
    std::optional<QRectF> _selectionRect;
    int _menuRequestId = 0;
    std::optional<Highlight> _menuHighlight;
    std::optional<QString> _menuChapterPath;
    bool _menuAboveSelection = false;
    QPointer<TextSelectionCtxMenu> _selectionMenu;
    QPointer<FuriganaHintOverlay> _furiganaOverlay;
    QPointer<MobileNoteDialog> _mobileNoteDialog;
    // AI actions (epub_reader_ai.cpp).
    std::optional<AIPromptTemplate> _activePrompt;
    std::optional<QString> _activePromptSelectedText;
    std::optional<QString> _activePromptContextText;
    std::optional<SelectionPosition> _activePromptStart;
    std::optional<SelectionPosition> _activePromptEnd;
    int _chatFocusRequest = 0;
    int _sessionFocusRequest = 0;
    std::optional<ChapterTalkTarget> _chapterTalkTarget;
    bool _mobileAIPanelOpen = false;
    QPointer<MobileBottomDrawer> _mobileAIPanel;
    QPointer<QWidget> _mobileAIChatPage;
    QPointer<QWidget> _agentSheet;
    std::shared_ptr<EpubReaderAgentToolset> _panelAgentToolset;
    const EpubV2Resolver *_panelAgentToolsetEngine = nullptr;
    QVariant _sidePanelKeptValue;
    // The Translation prompt's language kept for this book while it is open.
    std::optional<QString> _translationTargetLanguage;
    QList<QPointer<ReaderSidePanel>> _sidePanels;
    QList<QPointer<AISessionFloatingBubbles>> _bubbles;
    void _updateBubbles();
    void _onBubbleScroll();
    void _initAIActions();
    // Where the word explanation reads the prompt templates (tests delay it).
    std::function<QCoro::Task<QList<AIPromptTemplate>>()> _promptLoader;
    // Chapter files read by the last chapter talks (tests count them).
    int _chapterTalkLoads = 0;
    // The last highlight tap handled (id, global point): the view's own tap
    // signal for the same click is not handled twice.
    std::optional<std::pair<QString, QPointF>> _lastHighlightTap;
};
