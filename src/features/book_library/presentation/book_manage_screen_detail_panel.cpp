// The Library tab's detail panel: the metadata panel of the selected book.
#include "features/book_library/presentation/book_manage_screen.h"

#include "features/book_library/presentation/widgets/metadata_panel.h"

#include <QLayout>

// The panel shows once the saved selection is loaded, unless the user
// closed it; it shows the selected book (the list's current row of it, which
// the selection rules keep), or its empty state. Its close button dismisses
// the selection; each of its writes selects the written row.
void BookManageScreen::_updateDetailPanel()
{
    const bool shown = _selectionLoaded && !_panelDismissed;
    if (shown && !_metadataPanel) {
        _metadataPanel = new MetadataPanel(_context, _detailSlot);
        _metadataPanel->setShowCloseButton(true);
        connect(_metadataPanel, &MetadataPanel::closeRequested, this, &BookManageScreen::closeDetailPanel);
        connect(_metadataPanel, &MetadataPanel::bookUpdated, this, [this](const Book &book) { selectBook(book); });
    }
    if (!_metadataPanel)
        return;
    QLayout *slot = _detailSlot->layout();
    const bool inSlot = slot->indexOf(_metadataPanel) >= 0;
    _metadataPanel->setBook(shown ? _selectedBook : std::nullopt);
    if (shown == inSlot)
        return;
    if (shown) {
        slot->addWidget(_metadataPanel);
        _metadataPanel->show();
    } else {
        slot->removeWidget(_metadataPanel);
        _metadataPanel->hide();
    }
    _applyLayout();
}
