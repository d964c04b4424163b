// The reader screen's navigation wiring: the panels' makers, the views'
// link and picture taps, the keyboard, copying, the content's left edge,
// the AI side panel's content and the smart-selection toggle's notices.
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader_chrome/smart_selection_toggle.h"

#include "services/window_services.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader_chrome/reader_shortcut_filter.h"
#include "features/reader/presentation/screens/reading_surface_gestures.h"
#include "features/reader_chrome/reader_highlights_panel.h"
#include "features/reader_chrome/reader_search_panel.h"
#include "features/reader_chrome/reader_toc_panel.h"
#include "features/reader_chrome/reading_view.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <exception>

namespace {


} // namespace

void EPUBReader::_initNavigation()
{
    _shortcutFilter = new ReaderShortcutFilter(this, [this](QKeyEvent *event) { return _handleGlobalKey(event); });
    // The left panel's contents and highlights tabs.
    _contentsPanelFactory = [this] { return _buildTocPanel(false); };
    _highlightsPanelFactory = [this] { return static_cast<QWidget *>(_buildHighlightsPanel()); };
    _sidePanelFactory = [this] { return _buildSidePanel(false); };
    connect(this, &EPUBReader::readingViewChanged, this, [this] {
        _connectNavigationToView(_view);
        _applySearchMarks(false);
    });
    connect(this, &EPUBReader::currentLocationChanged, this, &EPUBReader::_refreshTocPanels);
    connect(this, &EPUBReader::loadFinished, this, &EPUBReader::_refreshTocPanels);
    connect(this, &EPUBReader::searchRequested, this, &EPUBReader::_toggleSearchPanel);
    // A link inside a note is followed from the note's chapter and replaces
    // the popup.
    connect(this, &EPUBReader::footnoteLinkTapped, this,
            [this](const QString &chapterPath, const QString &href, const QString &linkText, const QPointF &global) {
                _handleLinkTap(chapterPath, href, linkText, global);
            });
}

void EPUBReader::_disposeNavigation()
{
    // The final position flush still reports a location; nothing follows it.
    disconnect(this, &EPUBReader::currentLocationChanged, this, &EPUBReader::_refreshTocPanels);
    _tocPanels.clear();
    delete _shortcutFilter;
    _shortcutFilter = nullptr;
    // A search run still walking chapters sees the text changed and stops.
    _searchQuery = QStringLiteral("\x01disposed");
    _dismissFootnoteOverlay();
}

void EPUBReader::_connectNavigationToView(ReadingView *view)
{
    if (!view)
        return;
    // The vertical view reports no links; its picture clicks come from the
    // reading surface's taps through the view's imageTapped.
    // One connection per view: readingViewChanged comes once for each.
    connect(view, &ReadingView::linkTapped, this,
            [this](const QString &chapterPath, const QString &href, const QString &linkText, const QPointF &position) {
                _handleLinkTap(chapterPath, href, linkText, position);
            });
    connect(view, &ReadingView::imageTapped, this, &EPUBReader::_handleImageTap);
}

// --- keyboard ------------------------------------------------------------------------------

bool EPUBReader::_isEditingText() const
{
    return ReaderShortcutFilter::isEditingText(this);
}

bool EPUBReader::_handleGlobalKey(QKeyEvent *event)
{
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat())
        return false;
    if (_isEditingText()) {
        // The search box left focused copies the page's selection unless
        // text of its own is selected.
        const bool copyKey = event->matches(QKeySequence::Copy)
                             || (event->key() == Qt::Key_C
                                 && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
        if (copyKey && _searchPanel && QApplication::focusWidget() == _searchPanel->field()
            && !_searchPanel->field()->hasSelectedText() && !_getSelectedText().isEmpty()) {
            _handleCopy(false);
            return true;
        }
        return false;
    }
    if (!(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    if (event->key() == Qt::Key_F) {
        _handleSearchShortcut();
        return true;
    }
    if (event->key() == Qt::Key_C) {
        _handleCopy(false);
        return true;
    }
    return false;
}

// --- copying ---------------------------------------------------------------------------------

QString EPUBReader::_getSelectedText() const
{
    return _selectionController ? _selectionController->getSelectedText() : QString();
}

void EPUBReader::_handleCopy(bool clearSelection)
{
    const QString text = _getSelectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
    if (!clearSelection)
        return;
    _context.selectionNotifier().clear();
    if (_surfaceGestures && _surfaceGestures->hooks().hideMenu)
        _surfaceGestures->hooks().hideMenu();
    if (_view && _view->hasFocus())
        _view->clearFocus();
}

// --- geometry ------------------------------------------------------------------------------

std::optional<double> EPUBReader::_getContentLeftEdge() const
{
    if (!_view || !_readingSurface || _view->width() <= 0 || _view->height() <= 0)
        return std::nullopt;
    const QPoint global = _view->mapToGlobal(QPoint(0, 0));
    const QPoint inStack = _readingSurface->mapFromGlobal(global);
    return double(inStack.x()) + _context.readerSettingsManager().horizontalPadding();
}

// --- smart selection toggle ------------------------------------------------------------------

QCoro::Task<> EPUBReader::_onMagnetToggled()
{
    QPointer<EPUBReader> self(this);
    const QPointer<QWidget> host(this);
    const std::function<QCoro::Task<bool>()> ensure = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        QCoro::Task<bool> ensuring = self->_ensureJapaneseTokenizerForSmartSelection();
        co_return co_await ensuring;
    };
    QCoro::Task<bool> toggling = SmartSelectionToggle::toggle(host, _context.readerSettingsManager(),
                                                              _requiresJapaneseTokenizerForSmartSelection(), ensure);
    co_await toggling;
}
