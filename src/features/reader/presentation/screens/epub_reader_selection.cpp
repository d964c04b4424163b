// The reader screen's side of text selection: it creates the selection
// controller over the screen's engine, views and stores, and the reading
// surface's pointer handling, and passes the magnifier position on to the
// magnifier overlay.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/screens/reading_surface_gestures.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader_chrome/reading_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "shared/widgets/scroll_offset_controller.h"

ReadingSurfaceGestures *EPUBReader::surfaceGestures() const
{
    return _surfaceGestures;
}

// Order matters here: the gestures take the controller by reference, and _initSelectionMenu fills
// hooks inside the gestures object, so controller, gestures and menu are set up in that sequence.
// The host callbacks go through a QPointer and answer null, false or nothing once the screen is
// gone.
void EPUBReader::_initSelection()
{
    QPointer<EPUBReader> self(this);
    EpubSelectionController::Host host;
    host.resolver = [self]() -> EpubV2Resolver * { return self ? self->_resolver.get() : nullptr; };
    host.readingView = [self]() -> ReadingView * { return self ? self->readingView() : nullptr; };
    host.verticalView = [self]() -> VerticalReaderView * { return self ? self->verticalView() : nullptr; };
    host.isSmartSelectionAllowed = [self] { return self && self->isSmartSelectionAllowed(); };
    host.isScrollAttached = [self] { return self && self->isScrollAttached(); };
    host.animateScroll = [self](double delta) {
        if (self)
            self->animateScroll(delta);
    };
    host.onStateChanged = [self] {
        if (self && self->_view)
            self->_view->update();
    };
    host.context = [self]() -> QWidget * { return self.data(); };
    host.setSmartSelection = [self](bool enabled) {
        if (self)
            self->_context.readerSettingsManager().setSmartSelection(
                enabled, ReaderSettingsManager::IfNotSaved::applyForThisRun);
    };
    host.timers = [self]() -> TimerSource * { return self ? self->_timers : nullptr; };

    TextAnalysisHooks analysis;
    // Both services are captured as raw pointers, unlike the screen, so they have to outlive the
    // controller that is given these hooks.
    DictionaryManager *dictionaries = &_context.dictionaryManager();
    LocalTextAnalyserImpl *analyser = &_context.localTextAnalyser();
    analysis.isJapaneseTokenizerInstalled = [dictionaries] { return dictionaries->isJapaneseTokenizerInstalled(); };
    analysis.waitForJapaneseTokenizer = [analyser] { return analyser->waitForJapaneseTokenizer(); };
    analysis.analyzeSegments = [analyser](QList<LanguageSegment> segments) {
        return analyser->analyzeSegments(segments);
    };

    _selectionController =
        std::make_unique<EpubSelectionController>(_context.selectionNotifier(), analysis, host);
    connect(_selectionController.get(), &EpubSelectionController::magnifierPositionChanged, this,
            [self](const std::optional<QPointF> &position) {
                if (!self || !self->_magnifier)
                    return;
                EpubSelectionController *controller = self->_selectionController.get();
                // A position counts as a touch selection in progress even while the controller's
                // flags are down; without one, the flags alone decide. An empty position is passed
                // on as well, so the overlay learns that there is none any more.
                self->_magnifier->setSelecting(controller->isSelecting || position.has_value(),
                                               controller->isTouchSelection || position.has_value());
                self->_magnifier->setPosition(position);
            });
    _surfaceGestures = new ReadingSurfaceGestures(*this, _context, *_selectionController, this);
    _initSelectionMenu();
    // The selection outlives books in the window: a screen opens without one.
    _context.selectionNotifier().clear();
}

// Teardown runs against the order of _initSelection. Hiding the menu also clears the furigana
// overlay, whose callback holds a raw controller pointer, and the gestures hold a reference to the
// controller, so both come before its release. A screen whose selection was not set up passes
// through: deleting null does nothing and the controller is tested.
void EPUBReader::_disposeSelection()
{
    _hideSelectionMenu();
    delete _surfaceGestures.data();
    if (_selectionController)
        _selectionController->dispose();
    _selectionController.reset();
}
