// The frames of the reader's side panels: in the desktop layout the left
// panel (contents and highlights tabs) and the right panel (the AI panel),
// each with its resize handle, or a toggle strip while closed or while it
// yields to a narrow reading area; in the compact layout the contents
// drawer. The panels inside come from makers that the panels' own parts of
// the reader register.
#include "features/reader/presentation/screens/epub_reader.h"

#include "core/theme/check_is_mobile.h"
#include "features/reader_chrome/reader_screen_common.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_ai/reader_desktop_side_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_navigation_tabs.h"
#include "features/reader_chrome/reader_panel_resize_handle.h"
#include "features/reader_chrome/reader_panel_toggle_strip.h"
#include "reader_stores/reader_settings_manager.h"
#include "services/window_services.h"

#include <cmath>

ReaderNavigationDrawer *EPUBReader::navigationDrawer() const { return _navigationDrawer; }
ReaderDesktopNavigationPanel *EPUBReader::leftPanel() const { return _leftPanel; }
ReaderDesktopSidePanel *EPUBReader::rightPanel() const { return _rightPanel; }

void EPUBReader::setNavigationPanelFactories(PanelFactory contents, PanelFactory highlights)
{
    _contentsPanelFactory = std::move(contents);
    _highlightsPanelFactory = std::move(highlights);
    _rebuildPanels();
}

void EPUBReader::setSidePanelFactory(PanelFactory sidePanel)
{
    _sidePanelFactory = std::move(sidePanel);
    _rebuildPanels();
}

void EPUBReader::_rebuildPanels()
{
    if (!_panelRow || !_readingSurface)
        return;
    for (const QPointer<QWidget> &w : std::as_const(_panelWidgets))
        if (w) {
            _panelRow->removeWidget(w);
            // Off screen at once: the deletion may wait for an outer event
            // loop, and the new panels take the same place.
            w->hide();
            w->deleteLater();
        }
    _panelWidgets.clear();
    using Side = ReaderPanelRowLayout::Side;
    _panelRow->setSide(Side::Left, {}, 0, 0);
    _panelRow->setSide(Side::Right, {}, 0, 0);
    if (checkIsMobile(this))
        return;
    _panelRow->setYieldsFirst(_panelYieldsFirst);
    _updateMinimumReadingWidth();
    QWidget *page = _readingSurface->parentWidget();
    if (_contentsPanelFactory) {
        // The strip also stands in for an open panel that yields to a narrow
        // reading area; tapping it then keeps this panel and lets the other
        // one yield.
        QWidget *strip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronRight, true,
                                                    [this] { _openLeftPanel(); }, page);
        strip->setObjectName(QStringLiteral("leftPanelToggleStrip"));
        ReaderPanelRowLayout::SideWidgets side{nullptr, nullptr, strip};
        if (_showLeftPanel) {
            auto *tabs = new ReaderNavigationTabs(_contentsPanelFactory(),
                                                  _highlightsPanelFactory ? _highlightsPanelFactory() : nullptr, false,
                                                  {}, page);
            _leftPanel = new ReaderDesktopNavigationPanel(tabs, int(_leftPanelWidth), [this] { _closeLeftPanel(); }, page);
            auto *handle = new ReaderPanelResizeHandle(page);
            connect(handle, &ReaderPanelResizeHandle::dragUpdated, this, &EPUBReader::_resizeLeftPanel);
            connect(handle, &ReaderPanelResizeHandle::dragEnded, this, [this] { _savePanelStates(); });
            ReaderChromeStyle::applyThemePalette(_leftPanel);
            _panelRow->insertWidget(0, handle);
            _panelRow->insertWidget(0, _leftPanel);
            _panelWidgets << _leftPanel.data() << handle;
            side.panel = _leftPanel;
            side.handle = handle;
        }
        _panelRow->insertWidget(0, strip);
        _panelWidgets << strip;
        _panelRow->setSide(Side::Left, side, int(_leftPanelWidth), kReaderLeftPanelYieldWidth);
    }
    if (_sidePanelFactory) {
        QWidget *strip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronLeft, false,
                                                    [this] { _openRightPanel(); }, page);
        strip->setObjectName(QStringLiteral("rightPanelToggleStrip"));
        ReaderPanelRowLayout::SideWidgets side{nullptr, nullptr, strip};
        if (_showRightPanel) {
            auto *handle = new ReaderPanelResizeHandle(page);
            connect(handle, &ReaderPanelResizeHandle::dragUpdated, this, &EPUBReader::_resizeRightPanel);
            connect(handle, &ReaderPanelResizeHandle::dragEnded, this, [this] { _savePanelStates(); });
            _rightPanel = new ReaderDesktopSidePanel(_sidePanelFactory(), [this] { _closeRightPanel(); }, page);
            ReaderChromeStyle::applyThemePalette(_rightPanel);
            _panelRow->addWidget(handle);
            _panelRow->addWidget(_rightPanel);
            _panelWidgets << handle << _rightPanel.data();
            side.panel = _rightPanel;
            side.handle = handle;
        }
        _panelRow->addWidget(strip);
        _panelWidgets << strip;
        _panelRow->setSide(Side::Right, side, int(_rightPanelWidth), kReaderRightPanelYieldWidth);
    }
}

ReaderPanelRowLayout *EPUBReader::panelRow() const
{
    return _panelRow;
}

int EPUBReader::minimumReadingWidth() const
{
    // A column of 16 em of the body font between the view's side paddings:
    // about 35 Latin letters or 16 CJK characters a line, the narrowest
    // measure that still reads as running text and keeps long words whole.
    // In vertical writing the same width holds a dozen lines a page.
    const ReaderSettingsManager &settings = _context.readerSettingsManager();
    return int(std::ceil(2 * settings.horizontalPadding() + 16 * settings.fontSize()));
}

void EPUBReader::_updateMinimumReadingWidth()
{
    if (_panelRow)
        _panelRow->setMinimumReadingWidth(minimumReadingWidth());
}

void EPUBReader::_keepPanel(ReaderPanelRowLayout::Side side)
{
    using Side = ReaderPanelRowLayout::Side;
    _panelYieldsFirst = side == Side::Left ? Side::Right : Side::Left;
    if (_panelRow)
        _panelRow->setYieldsFirst(_panelYieldsFirst);
}

void EPUBReader::_askForPanel(ReaderPanelRowLayout::Side side)
{
    _keepPanel(side);
    if (_panelRow)
        _panelRow->showAsked(side);
}

void EPUBReader::_setPanelGeometry()
{
    if (!_panelRow)
        return;
    _panelRow->setPanelWidth(ReaderPanelRowLayout::Side::Left, int(_leftPanelWidth));
    _panelRow->setPanelWidth(ReaderPanelRowLayout::Side::Right, int(_rightPanelWidth));
}

void EPUBReader::_openLeftPanel()
{
    _showLeftPanel = true;
    _askForPanel(ReaderPanelRowLayout::Side::Left);
    _rebuildPanels();
    _savePanelStates();
}

void EPUBReader::_closeLeftPanel()
{
    _showLeftPanel = false;
    _rebuildPanels();
    _savePanelStates();
}

void EPUBReader::_openRightPanel()
{
    _showRightPanel = true;
    _askForPanel(ReaderPanelRowLayout::Side::Right);
    _rebuildPanels();
    _savePanelStates();
}

void EPUBReader::_closeRightPanel()
{
    _showRightPanel = false;
    _rebuildPanels();
    _savePanelStates();
}

void EPUBReader::_resizeLeftPanel(double deltaX)
{
    // The panel being dragged is the one the other yields to.
    _keepPanel(ReaderPanelRowLayout::Side::Left);
    _leftPanelWidth = clampReaderLeftPanelWidth(_leftPanelWidth + deltaX);
    _setPanelGeometry();
}

void EPUBReader::_resizeRightPanel(double deltaX)
{
    // The handle is on the panel's left edge: moving it left widens the panel.
    _keepPanel(ReaderPanelRowLayout::Side::Right);
    _rightPanelWidth = clampReaderRightPanelWidth(_rightPanelWidth - deltaX);
    _setPanelGeometry();
}

void EPUBReader::_toggleTocPanel(bool compact)
{
    if (!compact) {
        _showLeftPanel = !_showLeftPanel;
        if (_showLeftPanel)
            _askForPanel(ReaderPanelRowLayout::Side::Left);
        _rebuildPanels();
        _savePanelStates();
        return;
    }
    if (!_contentsPanelFactory || _pageKey != QStringLiteral("reader-content") || !_page)
        return;
    if (!_navigationDrawer) {
        auto *tabs = new ReaderNavigationTabs(_contentsPanelFactory(),
                                              _highlightsPanelFactory ? _highlightsPanelFactory() : nullptr, true, {});
        _navigationDrawer = new ReaderNavigationDrawer(tabs, _page);
    }
    ReaderChromeStyle::applyThemePalette(_navigationDrawer);
    _navigationDrawer->open();
}
