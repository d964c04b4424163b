// The PDF reader's layout around the pages.
//
// Desktop: [navigation panel | handle] reading area [handle | AI panel], a
// closed panel leaving a 36 px toggle strip on its edge. The reading area
// stacks, bottom to top: the page viewer (its fade cover), the floating
// toolbar, the magnifier, the return chip, the progress bar; a layout sheet
// slides up over them. Compact (taller than wide): the app bar instead of the
// toolbar, the navigation tabs in a drawer, the layout sheet modal, no side
// panels. Widths are clamped only while dragging and saved at the drag's end;
// a panel closed or opened through its frame is saved at once. In a narrow
// window the panels yield to the reading area (ReaderPanelRowLayout) without
// touching the stored widths.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/theme/check_is_mobile.h"
#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "core/utils/log_categories.h"
#include "reader_stores/highlight_manager.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/pdf_reader/pdf_floating_toolbar.h"
#include "features/reader_chrome/reader_bottom_sheet_slide.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/return_progress_bubble.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/pdf_reader/pdf_highlights_panel.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_panel_resize_handle.h"
#include "features/reader_chrome/reader_panel_toggle_strip.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/settings/settings_screen.h"
#include "services/theme_manager.h"
#include "services/window_services.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QTimer>

#include <exception>

// These return null while the part does not exist. After _rebuildPanels the panel and handle of a
// closed side are null, and in compact form the strips are too. A rebuild replaces the widgets, so
// callers should ask again rather than keep a pointer.
ReaderDesktopNavigationPanel *PdfReaderScreen::leftPanel() const { return _leftPanel; }
ReaderDesktopSidePanel *PdfReaderScreen::rightPanel() const { return _rightPanel; }
QWidget *PdfReaderScreen::leftToggleStrip() const { return _leftStrip; }
QWidget *PdfReaderScreen::rightToggleStrip() const { return _rightStrip; }
QWidget *PdfReaderScreen::leftResizeHandle() const { return _leftHandle; }
QWidget *PdfReaderScreen::rightResizeHandle() const { return _rightHandle; }
ReaderNavigationDrawer *PdfReaderScreen::navigationDrawer() const { return _navigationDrawer; }
PdfFloatingToolbar *PdfReaderScreen::floatingToolbar() const { return _floatingToolbar; }
EpubReaderAppBar *PdfReaderScreen::appBar() const { return _appBar; }
PdfSettingsSheet *PdfReaderScreen::settingsSheet() const { return _settingsSheet; }

// The form chosen here is a first guess, good enough to build the bar and the overlays.
// _rebuildPanels returns early until the first resizeEvent has set _panelsBuilt, so an outline
// that loads before then builds nothing yet.
void PdfReaderScreen::_buildLayout()
{
    _compact = checkIsMobile(this);
    _buildChrome();
    // The panels wait for the first size: fixed-width panels built for a
    // window that turns out narrow would hold it wide.
    // The outline gives the contents tab its entries and the progress bar its
    // titles; each page turn moves the current entry.
    connect(this, &PdfReaderScreen::outlineLoaded, this, &PdfReaderScreen::_rebuildPanels);
    connect(this, &PdfReaderScreen::progressChanged, this, &PdfReaderScreen::_updateChrome);
    connect(this, &PdfReaderScreen::returnChipChanged, this, &PdfReaderScreen::_updateChrome);
    connect(&_context.themeManager(), &ThemeManager::themeIdChanged, this, [this] {
        // The window takes the new theme first (the shell listens too).
        QTimer::singleShot(0, this, [this] {
            _updateChrome();
            // Restyled, not rebuilt: the panels keep what the reader typed.
            for (QWidget *panel : {static_cast<QWidget *>(_leftPanel.data()), static_cast<QWidget *>(_rightPanel.data())})
                if (panel)
                    ReaderChromeStyle::applyThemePalette(panel);
        });
    });
}

void PdfReaderScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A size can arrive before the reading area has been made, and then there is nothing to
    // arrange.
    if (!_readingArea)
        return;
    const bool compact = checkIsMobile(this);
    // The first size settles the guess made in _buildLayout. The bar is rebuilt only if that guess
    // was wrong, while the panels are built either way. The flag has to be set before
    // _rebuildPanels, which does nothing without it.
    if (!_panelsBuilt) {
        _panelsBuilt = true;
        if (compact != _compact) {
            _compact = compact;
            _buildBar();
            _updateChrome();
            _raiseChrome();
        }
        _rebuildPanels();
        return;
    }
    if (compact == _compact)
        return;
    // This must be stored first, since _buildBar and _rebuildPanels both choose their branch by
    // _compact.
    _compact = compact;
    // Each layout has its own sheet form and bar.
    if (_settingsSheet && !_layoutSheetScrim)
        ReaderBottomSheetSlide::slideOut(_settingsSheet);
    if (_layoutSheetScrim)
        ReaderBottomSheetSlide::closeModal(_layoutSheetScrim);
    // With the pointer cleared, a sheet still sliding out no longer counts as open, so the new
    // bar's button can show a sheet in the new form at once.
    _settingsSheet = nullptr;
    // The drawer goes at once, open or not, so _rebuildPanels finds none and the next
    // _openNavigationDrawer builds a fresh one.
    delete _navigationDrawer.data();
    _buildBar();
    _rebuildPanels();
    _updateChrome();
    // The new bar is the youngest child of the reading area and so lies on top of its siblings.
    // Raising everything again restores the stacking order.
    _raiseChrome();
    emit layoutChanged();
}

// --- panels ----------------------------------------------------------------------------

QWidget *PdfReaderScreen::_buildNavigationTabs(bool inDrawer)
{
    // The callbacks hold a guarded pointer, which turns null when the screen is destroyed. A tap
    // that arrives late then does nothing.
    QPointer<PdfReaderScreen> self(this);
    ReaderTocPanel::Callbacks callbacks;
    callbacks.onItemTap = [self](const QString &path) {
        if (self)
            self->_jumpToTocPath(path);
    };
    callbacks.onDeleteCustomItem = [self](const TocItem &item) {
        if (self)
            self->_deleteCustomTocItem(item);
    };
    // The tab is given the entries and the current path of this moment. A later outline reaches it
    // through a rebuild, and a moved path reaches the desktop panel through _updateChrome.
    auto *contents = new ReaderTocPanel(_displayToc(), _currentTocPath, inDrawer, callbacks);
    auto *highlights = new PdfHighlightsPanel(
        _bookUuid,
        [self](const Highlight &highlight) {
            if (self)
                self->_jumpToHighlight(highlight);
        },
        _context.highlightManager());
    // Both callers static_cast the result back to ReaderNavigationTabs, so it must stay exactly
    // that type and cannot be wrapped in another widget here.
    return new ReaderNavigationTabs(contents, highlights, inDrawer, [self] {
        if (self)
            self->_showAddCustomTocItemDialog();
    });
}

QWidget *PdfReaderScreen::_buildSidePanel()
{
    return _buildAISidePanel(false);
}

// Builds both sides anew from _showLeftPanel, _showRightPanel and the stored widths: the old
// widgets are taken out of the row and their pointers cleared, then each side is filled again.
// Callers change the flags first and then call this. Of the old panels only the left one's
// selected tab is carried over.
void PdfReaderScreen::_rebuildPanels()
{
    if (!_panelRow || !_panelsBuilt)
        return;
    // The chosen tab survives a rebuild only while the left panel exists. After the panel has been
    // closed there is nothing to read it from, and reopening starts at tab 0.
    int selectedTab = 0;
    if (_leftPanel && _leftPanel->tabs())
        selectedTab = _leftPanel->tabs()->currentIndex();
    // This can run inside a click on one of these very widgets, for example a strip that calls
    // _openLeftPanel. Deleting it directly would destroy it under its own handler, so it is hidden
    // now and deleted once control is back in the event loop.
    for (const QPointer<QWidget> &w : std::as_const(_panelWidgets))
        if (w) {
            _panelRow->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
    _panelWidgets.clear();
    // The old frames are going: nothing may reach them any more.
    _leftPanel = nullptr;
    _rightPanel = nullptr;
    _leftHandle = nullptr;
    _rightHandle = nullptr;
    _leftStrip = nullptr;
    _rightStrip = nullptr;
    using Side = ReaderPanelRowLayout::Side;
    // The row layout lets go of the old widgets before they are deleted. In compact form this is
    // also the final state, as the method returns just below.
    _panelRow->setSide(Side::Left, {}, 0, 0);
    _panelRow->setSide(Side::Right, {}, 0, 0);
    if (_compact) {
        // A closed drawer is deleted rather than updated, because _openNavigationDrawer builds a
        // missing one with the entries of that moment.
        if (_navigationDrawer && _tocAdapter) {
            // Keeps the drawer's entries current; an open drawer is left alone.
            if (!_navigationDrawer->isOpen())
                delete _navigationDrawer.data();
        }
        return;
    }
    // The choice of which side yields lives in the screen, so it outlasts the rebuild and is
    // handed to the row again.
    _panelRow->setYieldsFirst(_panelYieldsFirst);
    // A strip on each side: it reopens a closed panel, and stands in for an
    // open one that yields to a narrow reading area (tapping it then keeps
    // that panel and lets the other one yield).
    _leftStrip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronRight, true, [this] { _openLeftPanel(); },
                                            _contentPage);
    _leftStrip->setObjectName(QStringLiteral("pdfLeftPanelToggle"));
    // Panel and handle stay null for a closed side, which leaves the strip as its only widget. The
    // block below fills them in for an open one.
    ReaderPanelRowLayout::SideWidgets left{nullptr, nullptr, _leftStrip};
    if (_showLeftPanel) {
        auto *tabs = static_cast<ReaderNavigationTabs *>(_buildNavigationTabs(false));
        tabs->setCurrentIndex(selectedTab);
        _leftPanel = new ReaderDesktopNavigationPanel(tabs, int(_leftPanelWidth), [this] { _closeLeftPanel(); },
                                                      _contentPage);
        auto *handle = new ReaderPanelResizeHandle(_contentPage);
        handle->setObjectName(QStringLiteral("pdfLeftResizeHandle"));
        connect(handle, &ReaderPanelResizeHandle::dragUpdated, this, &PdfReaderScreen::_resizeLeftPanel);
        connect(handle, &ReaderPanelResizeHandle::dragEnded, this, [this] { _savePanelStates(); });
        ReaderChromeStyle::applyThemePalette(_leftPanel);
        // Each insertion at index 0 goes in front of the previous one. Handle, panel and then
        // strip therefore end up as strip, panel, handle, followed by the reading area, so the
        // order of these calls must not be changed.
        _panelRow->insertWidget(0, handle);
        _panelRow->insertWidget(0, _leftPanel);
        _leftHandle = handle;
        _panelWidgets << _leftPanel.data() << handle;
        left.panel = _leftPanel;
        left.handle = handle;
    }
    _panelRow->insertWidget(0, _leftStrip);
    _panelWidgets << _leftStrip.data();
    _panelRow->setSide(Side::Left, left, int(_leftPanelWidth), kReaderLeftPanelYieldWidth);

    _rightStrip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronLeft, false, [this] { _openRightPanel(); },
                                             _contentPage);
    _rightStrip->setObjectName(QStringLiteral("pdfRightPanelToggle"));
    ReaderPanelRowLayout::SideWidgets right{nullptr, nullptr, _rightStrip};
    if (_showRightPanel) {
        auto *handle = new ReaderPanelResizeHandle(_contentPage);
        handle->setObjectName(QStringLiteral("pdfRightResizeHandle"));
        connect(handle, &ReaderPanelResizeHandle::dragUpdated, this, &PdfReaderScreen::_resizeRightPanel);
        connect(handle, &ReaderPanelResizeHandle::dragEnded, this, [this] { _savePanelStates(); });
        _rightPanel = new ReaderDesktopSidePanel(_buildSidePanel(), [this] { _closeRightPanel(true); }, _contentPage);
        ReaderChromeStyle::applyThemePalette(_rightPanel);
        // The right side mirrors the left by appending: handle, panel, strip, all after the
        // reading area. The handle thus lies between the pages and the panel.
        _panelRow->addWidget(handle);
        _panelRow->addWidget(_rightPanel);
        _rightHandle = handle;
        _panelWidgets << handle << _rightPanel.data();
        right.panel = _rightPanel;
        right.handle = handle;
    }
    _panelRow->addWidget(_rightStrip);
    _panelWidgets << _rightStrip.data();
    _panelRow->setSide(Side::Right, right, int(_rightPanelWidth), kReaderRightPanelYieldWidth);
}

// Only the widths are passed on, without a rebuild. A rebuild during a drag would replace the
// handle that is being dragged.
void PdfReaderScreen::_setPanelGeometry()
{
    _panelRow->setPanelWidth(ReaderPanelRowLayout::Side::Left, int(_leftPanelWidth));
    _panelRow->setPanelWidth(ReaderPanelRowLayout::Side::Right, int(_rightPanelWidth));
}

// Keeping one side means naming the other as the first to yield: keeping Left stores Right. The
// value is stored as well as passed on, because _rebuildPanels applies it again.
void PdfReaderScreen::_keepPanel(ReaderPanelRowLayout::Side side)
{
    using Side = ReaderPanelRowLayout::Side;
    _panelYieldsFirst = side == Side::Left ? Side::Right : Side::Left;
    _panelRow->setYieldsFirst(_panelYieldsFirst);
}

// Used when a strip is tapped and the panel has to come into view. A drag needs only _keepPanel,
// since its panel is already on screen.
void PdfReaderScreen::_askForPanel(ReaderPanelRowLayout::Side side)
{
    _keepPanel(side);
    _panelRow->showAsked(side);
}

// deltaX is a step since the last update, not the distance from the start of the drag, because it
// is added to the stored width each time. From 300, steps of 10 and 5 give 315 if the clamp allows
// it. The stored width keeps its fraction and is cut to whole pixels only for the layout, so slow
// drags of less than a pixel still add up.
void PdfReaderScreen::_resizeLeftPanel(double deltaX)
{
    // The panel being dragged is the one the other yields to.
    _keepPanel(ReaderPanelRowLayout::Side::Left);
    _leftPanelWidth = clampReaderLeftPanelWidth(_leftPanelWidth + deltaX);
    _setPanelGeometry();
}

// The sign is the reverse of the left side's: from 300, a step of -20 gives 320, within the clamp.
void PdfReaderScreen::_resizeRightPanel(double deltaX)
{
    // The handle is on the panel's left edge: moving it left widens the panel.
    _keepPanel(ReaderPanelRowLayout::Side::Right);
    _rightPanelWidth = clampReaderRightPanelWidth(_rightPanelWidth - deltaX);
    _setPanelGeometry();
}

// Also runs when the strip stands in for a panel that is open but has yielded. The flag is then
// true already, and the change comes from _askForPanel, which makes the other side yield.
void PdfReaderScreen::_openLeftPanel()
{
    _showLeftPanel = true;
    _askForPanel(ReaderPanelRowLayout::Side::Left);
    _rebuildPanels();
    _savePanelStates();
}

// The rebuild can run directly here although the request comes from the panel's own frame, because
// _rebuildPanels hides the old frame and leaves its deletion to the event loop.
void PdfReaderScreen::_closeLeftPanel()
{
    _showLeftPanel = false;
    _rebuildPanels();
    _savePanelStates();
}

void PdfReaderScreen::_openRightPanel()
{
    _showRightPanel = true;
    _askForPanel(ReaderPanelRowLayout::Side::Right);
    _rebuildPanels();
    _savePanelStates();
}

// The flag changes at once but the widgets follow one event loop turn later, so until then
// rightPanel() still returns the closing panel. With save false the stored panel state is left as
// it was.
void PdfReaderScreen::_closeRightPanel(bool save)
{
    _showRightPanel = false;
    // The panel asking to be closed is inside its own click: rebuild after it.
    QTimer::singleShot(0, this, &PdfReaderScreen::_rebuildPanels);
    if (save)
        _savePanelStates();
}

void PdfReaderScreen::_openNavigationDrawer()
{
    if (_pageKey != QStringLiteral("reader-content"))
        return;
    // The drawer is built on first use and reused until _rebuildPanels or a change of form deletes
    // it.
    if (!_navigationDrawer) {
        auto *tabs = static_cast<ReaderNavigationTabs *>(_buildNavigationTabs(true));
        _navigationDrawer = new ReaderNavigationDrawer(tabs, _contentPage);
    }
    // The palette is applied at each opening, since the handler for a theme change restyles the
    // side panels and the chrome but not the drawer.
    ReaderChromeStyle::applyThemePalette(_navigationDrawer);
    _navigationDrawer->raise();
    _navigationDrawer->open();
}

// --- bar and chrome ----------------------------------------------------------------------

void PdfReaderScreen::_buildBar()
{
    // At most one of the two bars exists at a time, which is why _updateChrome tests each for
    // null. The deletion is immediate, so this must not be called from inside one of the bar's own
    // callbacks.
    delete _appBar.data();
    delete _floatingToolbar.data();
    QPointer<PdfReaderScreen> self(this);
    if (_compact) {
        EpubReaderAppBar::Callbacks callbacks;
        callbacks.onContents = [self] {
            if (self)
                self->_openNavigationDrawer();
        };
        callbacks.onSearch = [self] {
            if (self)
                self->_toggleSearch();
        };
        callbacks.onAppSettings = [self] {
            if (self)
                self->_openAppSettings();
        };
        callbacks.onLayoutSettings = [self] {
            if (self)
                self->_showLayoutSettingsSheet();
        };
        _appBar = new EpubReaderAppBar(callbacks, _readingArea);
        _appBar->setTitle(windowTitleText());
        // Search and visibility come from the screen's own fields, so a bar rebuilt after a change
        // of form shows the same state as the one it replaces.
        _appBar->setSearchOpen(_showSearchPanel);
        _appBar->setShown(_showFloatingToolbar, false);
        _appBar->setBackdropSource(_viewer);
        // The desktop branch leaves a top margin on this same layout. Without the reset, a switch
        // to compact would keep an empty band above the pages.
        _readingArea->layout()->setContentsMargins(0, 0, 0, 0);
        return;
    }
    PdfFloatingToolbar::Callbacks callbacks;
    callbacks.onSearch = [self] {
        if (self)
            self->_toggleSearch();
    };
    callbacks.onLayoutSettings = [self] {
        if (self)
            self->_toggleSettings();
    };
    callbacks.onCollapse = [self] {
        if (self)
            self->_collapseToolbar();
    };
    callbacks.onExpand = [self] {
        if (self)
            self->_expandToolbar();
    };
    _floatingToolbar = new PdfFloatingToolbar(callbacks, _readingArea);
    _floatingToolbar->setExpanded(_showFloatingToolbar);
    _floatingToolbar->setSearchOpen(_showSearchPanel);
    // The collapsed button stays: the bar itself is always there.
    _floatingToolbar->setShown(true, false);
    // The pages (and the reflowed text) start below it: it lay over the top
    // right of whatever scrolled under it, a line's end, in either form.
    _readingArea->layout()->setContentsMargins(0, _floatingToolbar->clearance(), 0, 0);
}

// Runs once, from _buildLayout. A change of form replaces only the bar through _buildBar, while
// the magnifier, the progress bar and the return chip made here stay.
void PdfReaderScreen::_buildChrome()
{
    _buildBar();
    QPointer<PdfReaderScreen> self(this);
    BookProgressSlider::Callbacks slider;
    // The two slider callbacks differ in timing: changes during a drag go to
    // _handleProgressSliderChanged, and the jump is requested only through the callback for the
    // end of the change.
    slider.onChanged = [self](double value) {
        if (self)
            self->_handleProgressSliderChanged(value);
    };
    slider.onChangeEnd = [self](double value) {
        if (self)
            self->_debouncedProgressJump(value);
    };
    // PDF books are never read aloud: both buttons say so.
    slider.onPlayPause = [self] {
        if (self)
            self->_showTtsComingSoonToast();
    };
    slider.onFollowToggle = [self] {
        if (self)
            self->_showTtsComingSoonToast();
    };
    slider.detailsForValue = [self](double value) {
        // This callback has to return a value, so it gives empty details if the screen is gone.
        return self ? self->_getProgressDetails(value) : ProgressDetails{};
    };
    slider.onPercentageTap = [self] {
        if (self)
            self->_promptJumpToPage();
    };
    _magnifier = new ReaderMagnifierOverlay(_readingArea);
    _progressOverlay = new ReaderProgressOverlay(slider, nullptr, _readingArea);
    _progressOverlay->card()->setReadAloudUnavailable(false);
    _progressOverlay->card()->setFollowing(false);
    _returnBubble = new ReturnProgressBubble(
        [self] {
            if (self)
                self->_returnToReadingProgress();
        },
        [self] {
            if (self)
                self->_dismissReturnChip();
        },
        _readingArea);
    // The chip is told which widget to stay clear of, so the progress overlay has to be created
    // before this point.
    _returnBubble->setKeepClearOf(_progressOverlay);
    _updateChrome();
    _raiseChrome();
}

// Each raise puts a widget above all its siblings, so the list runs from bottom to top and the
// settings sheet ends up highest. A sheet shown as a modal is not a child of the reading area, and
// the parent check leaves it alone.
void PdfReaderScreen::_raiseChrome()
{
    // The search panel too: reflow mode's view, made while it is open, must
    // not cover it.
    for (QWidget *w : {static_cast<QWidget *>(_floatingToolbar.data()), static_cast<QWidget *>(_appBar.data()),
                       static_cast<QWidget *>(_magnifier), static_cast<QWidget *>(_returnBubble),
                       static_cast<QWidget *>(_progressOverlay), static_cast<QWidget *>(_searchPanel.data()),
                       static_cast<QWidget *>(_settingsSheet.data())})
        if (w && w->parentWidget() == _readingArea)
            w->raise();
}

// Copies the screen's state into whichever chrome widgets exist. It can be called after any change
// and as often as needed, and it runs on every progressChanged, so code that alters a field shown
// here only has to call it afterwards.
void PdfReaderScreen::_updateChrome()
{
    for (QWidget *w : {static_cast<QWidget *>(_appBar.data()), static_cast<QWidget *>(_floatingToolbar.data()),
                       static_cast<QWidget *>(_progressOverlay), static_cast<QWidget *>(_returnBubble)})
        if (w)
            ReaderChromeStyle::applyThemePalette(w);
    if (_appBar) {
        _appBar->setTitle(windowTitleText());
        _appBar->setSearchOpen(_showSearchPanel);
        _appBar->setShown(_showFloatingToolbar);
        _appBar->refreshBackdrop();
    }
    // The paths are compared first, so a page turn within the same entry does not touch the
    // contents tab.
    if (_leftPanel && _leftPanel->tabs())
        if (auto *contents = qobject_cast<ReaderTocPanel *>(_leftPanel->tabs()->contentsPanel());
            contents && contents->currentPath() != _currentTocPath)
            contents->setCurrentPath(_currentTocPath);
    if (_floatingToolbar) {
        _floatingToolbar->setExpanded(_showFloatingToolbar);
        _floatingToolbar->setSearchOpen(_showSearchPanel);
    }
    if (_progressOverlay) {
        // The page label is withheld until a document with at least one page is there.
        const bool hasPages = _document && _document->pageCount() > 0;
        _progressOverlay->card()->setValues(_chapterProgress, _bookProgress,
                                            hasPages ? std::optional<QString>(_pageLabel) : std::nullopt);
        _progressOverlay->card()->setDragPreview(_sliderPreviewValue);
        _progressOverlay->setShown(_showFloatingToolbar);
        _buildMagnetSwitch();
    }
    if (_returnBubble) {
        // The chip shows only if it is wanted and a fraction is known. When the fraction is
        // dropped, the chip keeps its last value while it goes away.
        if (_returnFraction)
            _returnBubble->setProgress(*_returnFraction);
        // The chip sits higher, at 100, while the progress bar is shown below it, and drops to 30
        // when that is hidden.
        _returnBubble->setBottom(_showFloatingToolbar ? 100 : 30);
        _returnBubble->setShown(_returnChipVisible && _returnFraction.has_value());
    }
}

// The bar, the progress bar and the chip all follow _showFloatingToolbar in _updateChrome, so the
// refresh has to come after the setter.
void PdfReaderScreen::_collapseToolbar()
{
    _setFloatingToolbarShown(false);
    _updateChrome();
}

void PdfReaderScreen::_expandToolbar()
{
    _setFloatingToolbarShown(true);
    _updateChrome();
}

void PdfReaderScreen::_toggleSearch()
{
    // Hiding keeps the query and the results.
    _showSearchPanel = !_showSearchPanel;
    if (_showSearchPanel) {
        ReaderSearchPanel *panel = _buildSearchPanel();
        panel->show();
        panel->raise();
        QPointer<ReaderSearchPanel> shown(panel);
        // The focus waits one event loop turn, until the click or key that opened the panel has
        // been handled. The guarded pointer covers a panel deleted in between.
        QTimer::singleShot(0, this, [shown] {
            if (shown)
                shown->field()->setFocus();
        });
    } else if (_searchPanel) {
        _searchPanel->hide();
        // The keys go back to the page, not to whatever follows the panel.
        QWidget *page = _reflowView && _reflowView->isVisible() ? static_cast<QWidget *>(_reflowView) : _viewer;
        if (page)
            page->setFocus(Qt::OtherFocusReason);
    }
    _updateChrome();
    emit searchPanelToggled(_showSearchPanel);
}

void PdfReaderScreen::_openAppSettings()
{
    QPointer<PdfReaderScreen> self(this);
    // The lambda captures nothing and takes the pointer as a parameter on purpose. Parameters are
    // copied into the coroutine's frame, whereas captures live in the lambda object, a temporary
    // that is gone after the first suspension.
    [](QPointer<PdfReaderScreen> self) -> QCoro::Task<> {
        // Nobody awaits the returned task, so an exception that left the coroutine would go
        // unnoticed. It is logged here instead.
        try {
            co_await SettingsScreen::show(self, self->_context.settingsDependencies());
        } catch (const std::exception &e) {
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to open settings: ") + QString::fromUtf8(e.what());
        }
    }(self);
}

// --- layout sheets ---------------------------------------------------------------------------

PdfSettingsSheet *PdfReaderScreen::_newSettingsSheet(QWidget *parent)
{
    // Both sheet forms are built here and differ only in their parent. The sheet receives the
    // screen's notifiers rather than plain values, so both work on the same state.
    QPointer<PdfReaderScreen> self(this);
    PdfSettingsSheet::Callbacks callbacks;
    callbacks.onLockModeChanged = [self](bool locked) {
        // _toggleLockMode flips the state and takes no target value. Without the comparison, a
        // sheet reporting "locked" while the screen is already locked would unlock it.
        if (self && locked != self->isLockMode())
            self->_toggleLockMode();
    };
    callbacks.onReflowModeChanged = [self](bool enabled) {
        if (self)
            self->_toggleReflowMode(enabled);
    };
    callbacks.onReflowFontSizeChanged = [self](double size) {
        if (self)
            self->_updateReflowFontSize(size);
    };
    return new PdfSettingsSheet(_context.themeManager(), *_isLockModeNotifier, *_isReflowModeNotifier,
                                *_reflowFontSizeNotifier, callbacks, QStringLiteral("PdfSettingsSheet"), parent);
}

void PdfReaderScreen::_showSettings()
{
    if (_settingsSheet)
        return;
    QPointer<PdfReaderScreen> self(this);
    PdfSettingsSheet *sheet = _newSettingsSheet(_readingArea);
    _settingsSheet = sheet;
    ReaderBottomSheetSlide::slideIn(_readingArea, sheet);
    // Escape goes through _hideSettings, so _settingsSheet is cleared just as it is when the
    // button closes the sheet.
    ReaderBottomSheetSlide::closeOnEscape(_readingArea, sheet, [self] {
        if (self)
            self->_hideSettings();
    });
}

void PdfReaderScreen::_hideSettings()
{
    if (!_settingsSheet)
        return;
    // For the modal form _settingsSheet is not cleared here. The callback given to showModal in
    // _showLayoutSettingsSheet does that when the sheet closes.
    if (_layoutSheetScrim) {
        ReaderBottomSheetSlide::closeModal(_layoutSheetScrim);
        return;
    }
    // Forgotten at once: a new one may open while this one slides out.
    QWidget *sheet = _settingsSheet;
    _settingsSheet = nullptr;
    ReaderBottomSheetSlide::slideOut(sheet);
}

void PdfReaderScreen::_toggleSettings()
{
    if (_settingsSheet)
        _hideSettings();
    else
        _showSettings();
}

void PdfReaderScreen::_showLayoutSettingsSheet()
{
    if (_settingsSheet)
        return;
    QPointer<PdfReaderScreen> self(this);
    PdfSettingsSheet *sheet = _newSettingsSheet(nullptr);
    _settingsSheet = sheet;
    // The scrim also marks which form is open: _hideSettings and resizeEvent close a sheet with a
    // scrim through closeModal and slide the other form out.
    _layoutSheetScrim = ReaderBottomSheetSlide::showModal(this, sheet, [self] {
        if (self)
            self->_settingsSheet = nullptr;
    });
}
