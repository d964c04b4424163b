// The frames of the reader's side panels: in the desktop layout the left
// panel (contents and highlights tabs) and the right panel (the AI panel),
// each with its resize handle, or a toggle strip while closed; in the
// compact layout the contents drawer. The panels inside come from makers
// that the panels' own parts of the reader register.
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

#include <QHBoxLayout>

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
    if (checkIsMobile(this))
        return;
    QWidget *page = _readingSurface->parentWidget();
    const bool navigation = bool(_contentsPanelFactory);
    if (navigation) {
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
        } else {
            QWidget *strip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronRight, true,
                                                        [this] { _openLeftPanel(); }, page);
            _panelRow->insertWidget(0, strip);
            _panelWidgets << strip;
        }
    }
    if (_sidePanelFactory) {
        if (_showRightPanel) {
            auto *handle = new ReaderPanelResizeHandle(page);
            connect(handle, &ReaderPanelResizeHandle::dragUpdated, this, &EPUBReader::_resizeRightPanel);
            connect(handle, &ReaderPanelResizeHandle::dragEnded, this, [this] { _savePanelStates(); });
            _rightPanel = new ReaderDesktopSidePanel(_sidePanelFactory(), [this] { _closeRightPanel(); }, page);
            _rightPanel->setFixedWidth(int(_rightPanelWidth));
            ReaderChromeStyle::applyThemePalette(_rightPanel);
            _panelRow->addWidget(handle);
            _panelRow->addWidget(_rightPanel);
            _panelWidgets << handle << _rightPanel.data();
        } else {
            QWidget *strip = new ReaderPanelToggleStrip(ReaderChromeStyle::Icon::ChevronLeft, false,
                                                        [this] { _openRightPanel(); }, page);
            _panelRow->addWidget(strip);
            _panelWidgets << strip;
        }
    }
}

void EPUBReader::_setPanelGeometry()
{
    if (_leftPanel)
        _leftPanel->setPanelWidth(int(_leftPanelWidth));
    if (_rightPanel)
        _rightPanel->setFixedWidth(int(_rightPanelWidth));
}

void EPUBReader::_openLeftPanel()
{
    _showLeftPanel = true;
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
    _leftPanelWidth = clampReaderLeftPanelWidth(_leftPanelWidth + deltaX);
    _setPanelGeometry();
}

void EPUBReader::_resizeRightPanel(double deltaX)
{
    // The handle is on the panel's left edge: moving it left widens the panel.
    _rightPanelWidth = clampReaderRightPanelWidth(_rightPanelWidth - deltaX);
    _setPanelGeometry();
}

void EPUBReader::_toggleTocPanel(bool compact)
{
    if (!compact) {
        _showLeftPanel = !_showLeftPanel;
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
