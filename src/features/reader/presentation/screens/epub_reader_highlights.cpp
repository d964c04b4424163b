// The reader screen's highlights tab: the panel over the open book and the
// window's highlight store, and the drawer's node jump.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"

ReaderHighlightsPanel *EPUBReader::_buildHighlightsPanel()
{
    QPointer<EPUBReader> self(this);
    // In the compact drawer a tap also closes the drawer; beside the page
    // it only jumps.
    auto jump = [self](const QString &nodeId, int offset) {
        if (!self)
            return;
        if (self->_navigationDrawer && self->_navigationDrawer->isOpen())
            self->_jumpToNodeFromMobileDrawer(nodeId, offset);
        else
            self->_jumpToNode(nodeId, offset);
    };
    auto *panel = new ReaderHighlightsPanel(_resolver.get(), _bookUuid, _displayToc(), jump,
                                            _context.highlightManager(), this);
    _highlightsPanels.removeAll(nullptr);
    _highlightsPanels << panel;
    return panel;
}

QList<ReaderHighlightsPanel *> EPUBReader::highlightsPanels() const
{
    QList<ReaderHighlightsPanel *> panels;
    for (const QPointer<ReaderHighlightsPanel> &panel : _highlightsPanels)
        if (panel)
            panels << panel.data();
    return panels;
}

QCoro::Task<> EPUBReader::_jumpToNodeFromMobileDrawer(QString nodeId, int offset, bool showFade)
{
    QPointer<EPUBReader> self(this);
    if (_showAppBar)
        setShowAppBar(false);
    // The jump starts at once; the drawer closes while it runs.
    QCoro::Task<> jump = _jumpToNode(nodeId, offset, showFade);
    if (_navigationDrawer && _navigationDrawer->isOpen())
        _navigationDrawer->close();
    co_await jump;
    if (self && _showAppBar)
        setShowAppBar(false);
}
