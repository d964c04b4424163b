// The reader's chrome over the reading area: the app bar (compact layout) or
// the floating toolbar (desktop), the progress overlay with the magnet
// toggle, and the return bubble. The widgets know nothing of EPUB; this file
// hands them the screen's state and callbacks.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/views/vertical_reader_sources.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "reader_stores/reader_settings_manager.h"
#include "language/speech/tts_manager.h"
#include "language/speech/tts_state.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/footnote_overlay.h"
#include "features/reader_chrome/reader_magnet_switch.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/reader_chrome/book_progress_slider.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/reader_chrome/return_progress_bubble.h"
#include "features/reader_chrome/reader_navigation_drawer.h"
#include "features/reader_chrome/reading_view.h"
#include "features/settings/settings_screen.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"

#include <QTimer>

#include <exception>

// Builds the widgets that lie over the reading area and keeps them in step with the screen's
// state. _buildChrome creates them and hands them callbacks into the screen; from then on
// _updateChrome pushes the title, progress, visibility and jump origin into whichever widgets
// exist, driven by the screen's own change signals. _buildBar makes one of two bars and runs again
// when the layout switches, after which _updateChrome and _raiseChrome must follow to fill the new
// bar and restore the stacking. Footnotes take a separate path: _showFootnote builds a fresh
// overlay for each tap.
EpubReaderAppBar *EPUBReader::appBar() const { return _appBar; }
EpubReaderFloatingToolbar *EPUBReader::floatingToolbar() const { return _floatingToolbar; }
ReaderProgressOverlay *EPUBReader::progressOverlay() const { return _progressOverlay; }
ReturnProgressBubble *EPUBReader::returnBubble() const { return _returnBubble; }
ReaderMagnetSwitch *EPUBReader::magnetSwitch() const { return _magnetSwitch; }

void EPUBReader::_buildChrome(QWidget *readingArea)
{
    _buildBar(readingArea);

    BookProgressSlider::Callbacks slider;
    slider.onChanged = [this](double value) { _handleProgressSliderChanged(value); };
    slider.onChangeEnd = [this](double value) { _debouncedProgressJump(value); };
    slider.onPlayPause = [this] {
        // The controller is looked up at the press, not when the slider is built, so the button
        // simply does nothing while there is none.
        if (_ttsController)
            _ttsController->handleTtsPlayPause();
    };
    slider.onFollowToggle = [this] {
        if (_ttsController)
            _ttsController->toggleTtsFollow();
    };
    slider.detailsForValue = [this](double value) { return _getProgressDetails(value); };
    _progressOverlay = new ReaderProgressOverlay(slider, &_context.ttsState(), readingArea);
    _progressOverlay->card()->setReadAloudUnavailable(false);
    TtsManager *tts = &_context.ttsManager();
    // Set by hand here because the signal connected next only reports later changes.
    _progressOverlay->card()->setFollowing(tts->followTtsProgress());
    connect(tts, &TtsManager::followTtsProgressChanged, _progressOverlay->card(), &BookProgressSlider::setFollowing);
    _magnetSwitch = new ReaderMagnetSwitch(_context.readerSettingsManager(), [this] { _toggleSmartSelection(); });
    // Smart selection needs a word segmenter for the book's language: no
    // toggle for a language without one.
    _progressOverlay->setExtraWidget(_magnetSwitch, _supportsSmartSelection());

    _magnifier = new ReaderMagnifierOverlay(readingArea);
    _magnifier->setVertical(_isVerticalMode());

    _returnBubble = new ReturnProgressBubble([this] { _returnToReadingProgress(); }, [this] { _dismissReturnBubble(); },
                                             readingArea);
    _returnBubble->setKeepClearOf(_progressOverlay);

    // The four signals share one slot that refreshes everything. The unique connection keeps a
    // repeated build from running that slot twice per signal.
    connect(this, &EPUBReader::progressChanged, this, &EPUBReader::_updateChrome, Qt::UniqueConnection);
    connect(this, &EPUBReader::sliderPreviewChanged, this, &EPUBReader::_updateChrome, Qt::UniqueConnection);
    connect(this, &EPUBReader::returnBubbleChanged, this, &EPUBReader::_updateChrome, Qt::UniqueConnection);
    connect(this, &EPUBReader::currentLocationChanged, this, &EPUBReader::_updateChrome, Qt::UniqueConnection);
    // A zero timer fires on the next pass of the event loop, when the direct listeners of this
    // signal have finished. The palette read in _updateChrome is then the new one.
    connect(&_context.themeManager(), &ThemeManager::themeIdChanged, this, [this] {
        // The window takes the new theme first (the shell listens too).
        QTimer::singleShot(0, this, &EPUBReader::_updateChrome);
    });
    _updateChrome();
    _raiseChrome();
}

// The compact layout's app bar or the desktop layout's toolbar.
void EPUBReader::_buildBar(QWidget *readingArea)
{
    // Both bars go, whichever existed, because a layout switch replaces one kind with the other.
    // The rest of the chrome code tests each pointer to find the bar in use.
    delete _appBar.data();
    delete _floatingToolbar.data();
    const bool compact = checkIsMobile(this);
    // The settings screen and the question callback check this pointer, since the reader may be
    // gone by the time they run.
    QPointer<EPUBReader> self(this);
    auto openAppSettings = [self] {
        if (!self)
            return;
        // The coroutine takes the pointer as a parameter and captures nothing: parameters are
        // copied into the coroutine frame, while captures would die with this temporary lambda at
        // the first suspension.
        [](QPointer<EPUBReader> self) -> QCoro::Task<> {
            // Nobody awaits this task, so an exception that left it would go unnoticed; it is
            // logged here instead.
            try {
                co_await SettingsScreen::show(self, self->_context.settingsDependencies());
            } catch (const std::exception &e) {
                qCWarning(lcReader).noquote() << QStringLiteral("Failed to open settings: ") +
                                                     QString::fromUtf8(e.what());
            }
        }(self);
    };
    if (compact) {
        EpubReaderAppBar::Callbacks callbacks;
        callbacks.onContents = [this] {
            // With a panel factory the reader opens its own contents panel; without one it leaves
            // the request to whoever listens to the signal.
            if (_contentsPanelFactory)
                _toggleTocPanel(true);
            else
                emit contentsRequested();
        };
        callbacks.onSearch = [this] { emit searchRequested(); };
        callbacks.onLayoutSettings = [this] {
            emit layoutSettingsRequested();
            _toggleSettings();
        };
        callbacks.onAppSettings = openAppSettings;
        callbacks.onAskBook = [self] {
            // Tests the same condition as setAskAvailable, but at the tap, because loading may
            // have started or the resolver gone since the bar was last updated.
            if (self && !self->_isLoading && self->_resolver)
                self->_openReaderAgentChat();
        };
        _appBar = new EpubReaderAppBar(callbacks, readingArea);
        _appBar->setAskAvailable(!_isLoading && _resolver);
        _appBar->setShown(_showAppBar, false);
        _appBar->setTitle(_bookTitle);
    } else {
        EpubReaderFloatingToolbar::Callbacks callbacks;
        callbacks.onLayoutSettings = [this] {
            emit layoutSettingsRequested();
            _toggleSettings();
        };
        callbacks.onSearch = [this] { emit searchRequested(); };
        callbacks.onAppSettings = openAppSettings;
        // The lookup may yield no texts, in which case the toolbar gets an empty label.
        const AppLocalizations *texts = AppLocalizations::of(this);
        _floatingToolbar = new EpubReaderFloatingToolbar(callbacks, texts ? texts->appSettings() : QString(), readingArea);
        _floatingToolbar->setShown(_showAppBar, false);
    }
    // Runs for both layouts, since a switch to compact takes the toolbar away and the view's room
    // changes with it.
    _keepViewClearOfToolbar();
}

void EPUBReader::_onCompactChanged()
{
    // A bar belongs only over the reader content. On another page, or before the surface exists,
    // there is nothing to replace.
    if (_pageKey != QStringLiteral("reader-content") || !_readingSurface)
        return;
    _buildBar(_readingSurface);
    _rebuildPanels();
    if (_compact) {
        delete _navigationDrawer.data();
    }
    // The new bar is the youngest child and so lies above the overlay and the bubble until
    // _raiseChrome restores the order.
    _updateChrome();
    _raiseChrome();
}

void EPUBReader::_raiseChrome()
{
    // Each raise puts its widget on top, so the list runs from lowest to highest: bar, progress
    // overlay, return bubble.
    for (QWidget *w : {static_cast<QWidget *>(_appBar.data()), static_cast<QWidget *>(_floatingToolbar.data()),
                       static_cast<QWidget *>(_progressOverlay.data()), static_cast<QWidget *>(_returnBubble.data())})
        if (w)
            w->raise();
    // An open layout sheet lies over the chrome.
    if (_settingsSheet)
        _settingsSheet->raise();
    // The bar is given the current view on each restack, and _updateChrome later only refreshes
    // the backdrop from it.
    if (_appBar)
        _appBar->setBackdropSource(_view);
}

void EPUBReader::_updateChrome()
{
    // The palette is applied on each update, so a theme change needs no path of its own.
    for (QWidget *w : {static_cast<QWidget *>(_appBar.data()), static_cast<QWidget *>(_floatingToolbar.data()),
                       static_cast<QWidget *>(_progressOverlay.data()), static_cast<QWidget *>(_returnBubble.data())})
        if (w)
            ReaderChromeStyle::applyThemePalette(w);
    if (_appBar) {
        _appBar->setTitle(_bookTitle);
        _appBar->setAskAvailable(!_isLoading && _resolver);
        _appBar->setShown(_showAppBar);
        _appBar->refreshBackdrop();
    }
    if (_floatingToolbar)
        _floatingToolbar->setShown(_showAppBar);
    if (_magnifier)
        _magnifier->setVertical(_isVerticalMode());
    if (_progressOverlay) {
        // The switch is put in or taken out only when support differs from what is shown; plain
        // progress updates, which also come through here, leave it alone.
        if (_magnetSwitch && _progressOverlay->isExtraWidgetShown() != _supportsSmartSelection())
            _progressOverlay->setExtraWidget(_magnetSwitch, _supportsSmartSelection());
        _progressOverlay->card()->setValues(_chapterProgress, _progress, _pageLabel);
        _progressOverlay->card()->setDragPreview(_sliderPreviewProgress);
        _progressOverlay->setShown(_showAppBar);
    }
    if (_returnBubble) {
        // Without an origin the old number stays in the bubble, which does no harm because the
        // bubble is hidden below in that case.
        if (_jumpOriginProgress)
            _returnBubble->setProgress(*_jumpOriginProgress);
        // The progress overlay follows the same flag, so the bubble sits higher (100 instead of
        // 30) while the overlay is shown.
        _returnBubble->setBottom(_showAppBar ? 100 : 30);
        _returnBubble->setShown(_showReturnBubble && _jumpOriginProgress.has_value());
    }
}

ReaderMagnifierOverlay *EPUBReader::magnifierOverlay() const { return _magnifier; }
FootnoteOverlay *EPUBReader::footnoteOverlay() const { return _footnote; }

FootnoteOverlay *EPUBReader::_showFootnote(const QString &chapterPath, const EpubNode &footnote,
                                           const QPointF &tapGlobal)
{
    // Callers must expect null: a note needs the book's archive and a page to lie on.
    if (!_resolver || !_page)
        return nullptr;
    // At most one note is open; a new tap replaces the old one.
    delete _footnote.data();
    const QString themeId = _context.themeManager().themeId();
    const AppThemeData theme = AppTheme::of(this);
    FootnoteOverlay::Inputs inputs;
    // The inputs hold plain pointers to the archive and to the caller's node, so both must be
    // alive while the overlay is built.
    inputs.resources = &_resolver->archive;
    inputs.chapterPath = chapterPath;
    inputs.footnote = &footnote;
    // A chapter that fails to load does not stop the note. It is shown without the chapter root.
    try {
        // The chapter root: the note takes the chapter's language from it.
        inputs.chapterRoot = _resolver->getChapter(chapterPath);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter for footnote: ") +
                                             QString::fromUtf8(e.what());
    }
    inputs.tapGlobal = tapGlobal;
    inputs.context.palette = ReaderThemePalette::resolve(this, themeId);
    inputs.context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    inputs.context.settings = _sources->currentSettings();
    inputs.context.fontFamilies = _resolver->registeredFontFamilies();
    inputs.context.fallbackFamilies = LinuxFallbackFonts::families();
    inputs.context.screenSize = QSizeF(window()->size());
    QPointer<EPUBReader> self(this);
    inputs.onDismiss = [self] {
        if (self)
            self->_dismissFootnoteOverlay();
    };
    // The path is captured by value because the reference passed in does not outlive this call,
    // while a link may be tapped much later.
    inputs.onLinkTap = [self, chapterPath](const QString &href, const QString &linkText, const QPointF &global) {
        if (self)
            emit self->footnoteLinkTapped(chapterPath, href, linkText, global);
    };
    _footnote = new FootnoteOverlay(inputs, _page);
    return _footnote;
}

void EPUBReader::setShowAppBar(bool show)
{
    // An unchanged value returns early, so listeners hear only real changes.
    if (_showAppBar == show)
        return;
    _showAppBar = show;
    // The widgets are updated before the signal, so a listener finds the chrome already in its new
    // state.
    _updateChrome();
    emit showAppBarChanged(show);
}

void EPUBReader::_toggleSmartSelection()
{
    _onMagnetToggled();
}
