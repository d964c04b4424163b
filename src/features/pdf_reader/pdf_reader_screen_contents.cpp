// The PDF reader's contents and jumps: the outline with the user's own
// entries merged in by page, adding and deleting those entries (stored as
// JSON in the book row's one column), and the jumps to a text position and
// to a highlight (a 2-second flash).
#include "features/pdf_reader/pdf_reader_screen.h"

#include "pdf/pdf_document.h"
#include "pdf/pdf_locators.h"
#include "pdf/pdf_text_cache.h"
#include "features/reader_chrome/reader_custom_toc.h"
#include "features/reader_chrome/reader_desktop_navigation_panel.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "services/window_services.h"
#include "shared/widgets/item_scroll_controller.h"

#include <QUuid>

#include <qcoro/qcorofuture.h>

#include <exception>

// --- what the contents panel shows ------------------------------------------------------

QList<TocItem> PdfReaderScreen::_displayToc() const
{
    // Without an adapter there is no outline to merge into, so the list is empty even if the user
    // has entries.
    if (!_tocAdapter)
        return {};
    const QList<TocItem> &items = _tocAdapter->entries();
    if (_customTocItems.isEmpty())
        return items;
    // Both kinds of entry are placed by _pdfTocOrderKey, which is why a custom path has to be
    // registered with the adapter before this runs.
    return mergeCustomTocItems(items, _customTocItems, [this](const TocItem &item) { return _pdfTocOrderKey(item); });
}

// Gives the page number an entry is sorted by, or kUnknownTocOrderKey if no valid page can be
// found for it.
int PdfReaderScreen::_pdfTocOrderKey(const TocItem &item) const
{
    if (!_tocAdapter)
        return kUnknownTocOrderKey;
    // An entry with children takes the page of its first leaf: a part whose first chapter starts
    // on page 12 gets the key 12, whatever its own path points to.
    const QList<TocItem> leaves = item.leafDescendants();
    const QString path = leaves.isEmpty() ? item.path : leaves.first().path;
    const std::optional<PdfDestination> destination = _tocAdapter->destForPath(path);
    if (!destination || destination->pageNumber <= 0)
        return kUnknownTocOrderKey;
    return destination->pageNumber;
}

void PdfReaderScreen::_refreshContentsPanels()
{
    const QList<TocItem> items = _displayToc();
    // The contents can be shown in the docked left panel and in the navigation drawer; either may
    // be missing, and the ones present get the same list.
    for (QWidget *holder : {static_cast<QWidget *>(_leftPanel.data()), static_cast<QWidget *>(_navigationDrawer.data())})
        if (holder)
            for (ReaderTocPanel *panel : holder->findChildren<ReaderTocPanel *>()) {
                panel->setItems(items);
                // Set again after the items, so the marked entry is looked up in the new list.
                panel->setCurrentPath(_currentTocPath);
            }
}

// --- the user's entries -------------------------------------------------------------------

QDialog *PdfReaderScreen::_showAddCustomTocItemDialog()
{
    QPointer<PdfReaderScreen> self(this);
    return showAddCustomTocItemDialog(this, [self](const QString &title) {
        if (self)
            self->_addCustomTocItem(title);
    });
}

void PdfReaderScreen::_addCustomTocItem(const QString &title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty())
        return;
    // Page 0 stands for an unknown page here, either because the viewer is not ready or because it
    // reports none; the screen's current page, or else page 1, then takes over.
    int page = _viewer->controller().isReady() ? _viewer->controller().currentPageNumber() : 0;
    if (page <= 0)
        page = _currentPage.value_or(1);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    TocItem item;
    item.title = trimmed;
    // The uuid keeps paths distinct, so two entries on page 7 both begin with "custom_page_7_" but
    // differ after it.
    item.path = QStringLiteral("custom_page_") + QString::number(page) + QLatin1Char('_') + uuid;
    item.level = 0;
    item.isUserCreated = true;
    item.uuid = uuid;
    // Must come before the refresh below, which asks the adapter for this path's page in order to
    // sort the entry.
    if (_tocAdapter)
        _tocAdapter->registerCustom(item.path, page);
    // The list as it was before the change, which _persistCustomToc puts back if the write fails.
    const QList<TocItem> previous = _customTocItems;
    _customTocItems.append(item);
    _refreshContentsPanels();
    _persistCustomToc(previous);
}

void PdfReaderScreen::_deleteCustomTocItem(const TocItem &item)
{
    const QList<TocItem> previous = _customTocItems;
    QList<TocItem> kept;
    // Entries are matched by uuid, not by title or page, so others with the same title stay.
    for (const TocItem &entry : std::as_const(_customTocItems))
        if (entry.uuid != item.uuid)
            kept.append(entry);
    _customTocItems = kept;
    // The adapter keeps the path's page until the book is opened again:
    // nothing refers to it any more.
    _refreshContentsPanels();
    _persistCustomToc(previous);
}

// Saves a list that the caller has already changed and shown, and returns whether it was stored.
// The previous list is needed to undo the change on screen.
bool PdfReaderScreen::_persistCustomToc(const QList<TocItem> &previous)
{
    if (!_book)
        return false;
    const QString json = encodeCustomTocItems(_customTocItems);
    std::optional<WriteFailure> failure;
    // If customTocWriter is set, it takes the place of the database write, and a false result from
    // it is turned into a general write failure.
    if (!customTocWriter)
        failure = writeCustomTocJson(_context.database(), *_book, json);
    else if (!customTocWriter(json))
        failure = WriteFailure{WriteFailure::Reason::other, {}, QStringLiteral("write failed")};
    if (failure) {
        // The list never claims an entry the row does not hold.
        _customTocItems = previous;
        _refreshContentsPanels();
        reportCustomTocWriteFailure(this, *failure);
        return false;
    }
    // The book in memory is updated and the signal sent only after a successful write.
    _book->customTocJson = json;
    emit customTocChanged();
    return true;
}

// --- jumps ------------------------------------------------------------------------------------

QCoro::Task<> PdfReaderScreen::_jumpToNode(QString nodeId, int offset)
{
    const std::optional<int> page = pageNumberFromNodeId(nodeId);
    _recordProgressBeforeJump(page);
    const int count = _document ? _document->pageCount() : 0;
    // Rejects an unreadable node id and pages outside 1 to count. Without a document count is 0,
    // so no page passes.
    if (!page || *page < 1 || *page > count)
        co_return;
    if (isReflowMode()) {
        // The page viewer is hidden: the reflowed text moves to the page.
        _jumpReflowListWhenAttached(*page - 1);
        co_return;
    }
    if (!_viewer->controller().isReady())
        co_return;
    QPointer<PdfReaderScreen> self(this);
    // Stays unset if there is no cache or loading fails; the jump then goes to the page instead of
    // the exact character.
    std::optional<PdfPageText> text;
    if (_textCache) {
        QFuture<std::optional<PdfPageText>> loading = _textCache->pageText(*page);
        try {
            text = co_await loading;
        } catch (const std::exception &) {
        } catch (...) {
        }
        // The test belongs to the wait above: without a cache the method does not suspend, and the
        // screen cannot have gone meanwhile.
        if (!self)
            co_return;
    }
    PdfViewerController &controller = _viewer->controller();
    // The offset indexes the page's character boxes. With 500 boxes, 1 to 499 are centred on the
    // character, while 0 or 500 falls through to the plain page jump.
    if (text && offset > 0 && offset < text->charRects.size()) {
        if (const std::optional<QRectF> box = controller.documentRectForTextRect(*page, text->charRects[offset])) {
            controller.goToMatrix(controller.calcMatrixCentringPoint(box->center()),
                                  PdfViewerController::kPageAnimationMs);
            co_return;
        }
    }
    if (isLockMode())
        _goToPageAtWidthFit(*page);
    else
        controller.goToPage(*page, true);
}

QCoro::Task<> PdfReaderScreen::_jumpToHighlight(Highlight highlight)
{
    if (_compact && _navigationDrawer)
        _navigationDrawer->close();
    QPointer<PdfReaderScreen> self(this);
    const QString nodeId = highlight.startNodeId;
    const int offset = highlight.startOffset;
    // Awaited so that the flash begins once the jump method has finished, which may include
    // loading the page's text.
    QCoro::Task<> jumping = _jumpToNode(nodeId, offset);
    co_await jumping;
    if (!self)
        co_return;
    const QString id = highlight.id;
    if (_highlightPainter) {
        // Only the painter's mark is changed, not _activeHighlight, so the timer below can tell a
        // flash from a real activation.
        _highlightPainter->activeHighlightId = id;
        _invalidateViewer();
    }
    _highlightFlashTimer = _timers->startSingleShot(std::chrono::milliseconds(kHighlightFlashMs), [self, id] {
        if (!self || !self->_highlightPainter)
            return;
        // Made the active highlight meanwhile: it stays marked.
        if (self->_activeHighlight && self->_activeHighlight->id == id)
            return;
        // Returns the mark to the highlight that is active now: with A active and a jump to B, B
        // is marked for the flash and then A again; with none active the mark is removed.
        self->_highlightPainter->activeHighlightId =
            self->_activeHighlight ? std::optional<QString>(self->_activeHighlight->id) : std::nullopt;
        self->_invalidateViewer();
    });
}
