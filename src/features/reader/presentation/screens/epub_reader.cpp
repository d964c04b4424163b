/*
 * Runs the screen on which one EPUB is read: it feeds the window's stores to the views through one
 * source object, swaps whole pages with a cross-fade and keeps one of three reading views, chosen
 * by writing mode and pagination. A changed layout setting first takes the reading place, then
 * updates or replaces the view, and then shows the place again. _lastReadNodeId and
 * _lastReadOffset carry that place between views. In the horizontal modes scroll updates stay
 * suppressed meanwhile, until the restore timer lifts this and schedules a save. Teardown follows
 * a fixed order, since views, segmenter and resolver lean on one another.
 */
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader_chrome/reader_immersive_language.h"

#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_chrome/reader_screen_common.h"

#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/books/reading_tracker_service.h"
#include "reader_stores/book_mention_resource_service.h"
#include "reader_stores/book_mention_status_cache.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "language/local_text_analyser_impl.h"
#include "reader_stores/reader_settings_manager.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "language/speech/tts_state.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "core/theme/reader_theme_palette.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "features/reader/presentation/widgets/views/horizontal_reader_view.h"
#include "features/reader/presentation/widgets/views/paginated_horizontal_reader_view.h"
#include "layout/views/vertical_reader_sources.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "l10n/app_localizations.h"
#include "platform/method_channel.h"
#include "platform/preferences_store.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/theme_manager.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/scroll_offset_controller.h"

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVariantAnimation>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Cubic curves of the page cross-fade.
QEasingCurve cubicCurve(qreal x1, qreal y1, qreal x2, qreal y2)
{
    // The spline starts at (0,0) by itself and the segment ends at (1,1), so the arguments are
    // just the two inner control points, as in a CSS cubic-bezier.
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1.0, 1.0));
    return curve;
}

// A snapshot of the page that is going away, faded out over the new one.
class FadingSnapshot : public QWidget
{
public:
    FadingSnapshot(const QPixmap &pixmap, QWidget *parent) : QWidget(parent), _pixmap(pixmap)
    {
        // Clicks go through to the new page while the old one is still fading above it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(0, 0, _pixmap);
    }

private:
    QPixmap _pixmap;
};

// The box of the reading area, painted in the reading palette's background.
class ReadingSurface : public QWidget
{
public:
    ReadingSurface(std::function<QString()> themeId, QWidget *parent) : QWidget(parent), _themeId(std::move(themeId))
    {
        setObjectName(QStringLiteral("readerContent"));
    }

    // Resolved anew at every paint, so after a change of theme an update() is enough.
    QColor background() const { return ReaderThemePalette::resolve(this, _themeId()).background; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), background());
    }
    // The fade cover and the chrome layer lie over the whole surface.
    void resizeEvent(QResizeEvent *event) override
    {
        // The layout places the reading view only. Children that lie outside it and carry the
        // "fillsSurface" property are stretched by hand here; one without the property would keep
        // its old size.
        QWidget::resizeEvent(event);
        for (QObject *child : children())
            if (auto *widget = qobject_cast<QWidget *>(child); widget && widget->property("fillsSurface").toBool())
                widget->setGeometry(rect());
    }

private:
    std::function<QString()> _themeId;
};

// Hides the reading view while it moves: a cover in the surface's own
// background whose opacity is 1 - the content's opacity. Painting the view
// through an opacity effect would render it off-screen on every frame.
class ContentFadeCover : public QWidget
{
public:
    ContentFadeCover(ReadingSurface *surface) : QWidget(surface), _surface(surface)
    {
        setObjectName(QStringLiteral("readerContentFadeCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setProperty("fillsSurface", true);
        setGeometry(surface->rect());
    }
    void setCoverOpacity(qreal opacity)
    {
        _opacity = opacity;
        // At zero the cover is hidden altogether, so it costs no blending while the reader just
        // scrolls.
        setVisible(opacity > 0.0);
        update();
    }
    qreal coverOpacity() const { return _opacity; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = _surface->background();
        color.setAlphaF(std::clamp(_opacity, 0.0, 1.0));
        painter.fillRect(rect(), color);
    }

private:
    ReadingSurface *_surface;
    qreal _opacity = 0.0;
};


} // namespace

// --- creation and disposal -------------------------------------------------------

EPUBReader::EPUBReader(WindowServices &context, const QString &filePath, const QString &bookUuid, bool isSubWindow,
                       QWidget *parent)
    : QWidget(parent)
    , _context(context)
    , _filePath(filePath)
    , _bookUuid(bookUuid)
    , _isSubWindow(isSubWindow)
{
    setObjectName(QStringLiteral("EPUBReader"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _restoreTimer = new QTimer(this);
    _restoreTimer->setSingleShot(true);
    _itemScrollController = new ItemScrollController(this);
    _itemPositionsListener = new ItemPositionsListener(this);
    _scrollOffsetController = new ScrollOffsetController(this);
    _sources = new VerticalReaderSources(this);
    // Done before any view exists, since the views are constructed with _sources and read the
    // stores through it.
    _wireSources();
    _timers = &_context.timerSource();
    _jumpTimers = &_context.timerSource();
    connect(_itemPositionsListener, &ItemPositionsListener::itemPositionsChanged, this,
            &EPUBReader::_onItemPositionsChanged);

    // 1. Read-aloud and selection controllers.
    _ttsController = std::make_unique<EpubTtsController>(*this);
    _initSelection();
    // 2. The text analyser warms up in the background.
    [](QPointer<EPUBReader> self, LocalTextAnalyserImpl *analyser) -> QCoro::Task<> {
        // The reader and the analyser come in as parameters, not captures: parameters are kept in
        // the coroutine's frame, while the lambda object is gone after this statement. The guarded
        // pointer tells whether the screen still exists when the preload fails.
        try {
            co_await analyser->preload();
        } catch (const std::exception &e) {
            if (self)
                qCWarning(lcReader).noquote() << QStringLiteral("Failed to preload LocalTextAnalyser: ") +
                                                     QString::fromUtf8(e.what());
        }
    }(QPointer<EPUBReader>(this), &_context.localTextAnalyser());

    // 6. The settings listener on the nine layout notifiers.
    ReaderSettingsManager &settings = _context.readerSettingsManager();
    connect(&settings, &ReaderSettingsManager::horizontalPaddingChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::verticalPaddingChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::fontSizeChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::lineSpacingChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::blockSpacingChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::writingModeChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::textAlignChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::fontFamilyChanged, this, &EPUBReader::_onSettingChanged);
    connect(&settings, &ReaderSettingsManager::horizontalPaginationEnabledChanged, this,
            &EPUBReader::_onSettingChanged);
    // The value at opening is the base for the comparison in _onSettingChanged. Without it, the
    // first change of, say, the font size could look like pagination being switched on.
    _lastPaginationEnabled = settings.horizontalPaginationEnabled();
    connect(_restoreTimer, &QTimer::timeout, this, [this] { _setSuppressScrollUpdates(false); });

    // 7. After the first turn: this is the window's active reader book.
    QTimer::singleShot(0, this, [this] {
        // The constructor has finished by now, but the book row may still be absent; the session
        // then starts at 0.0.
        BookService *books = _context.bookService();
        if (books)
            books->setActiveReaderBookUuid(_bookUuid);
        // The reading session, with the row's progress as its start.
        startReaderSession(_context, _bookUuid, _book ? _book->progress : 0.0);
    });
    // Every position the screen settles on counts for the session.
    connect(this, &EPUBReader::progressChanged, this,
            [this] { _context.readingTracker().onProgressChanged(_progress); });
    // 8. The stored AI sessions of the book (not awaited).
    _context.aiConversationManager().loadSessionsForBook(_bookUuid);
    _initAIActions();
    _followBookRow();

    // Once, when the window has its size: the panel preferences.
    QTimer::singleShot(0, this, [this] {
        // The flag lets the preferences be read once only, so a second load cannot undo what was
        // already applied to the panels.
        if (_panelStatesLoaded)
            return;
        _compact = checkIsMobile(this);
        _loadPanelStates(_compact);
        _panelStatesLoaded = true;
    });

    _initNavigation();
    // The placeholder goes up before the load starts, so that whatever page follows has something
    // to replace. The load is not awaited, and the constructor returns while it may still be
    // running.
    _showPage(QStringLiteral("loading"), nullptr);
    // 9. Open the book.
    _loadEpub();
}

EPUBReader::~EPUBReader()
{
    _disposeNavigation();
    // 1. The position of the moment is written; a waiting save is dropped.
    _flushReadingStateOnClose();
    // These resets come after the flush, which has already written the position; a timer left
    // running would save it a second time or call into a screen half taken down.
    _dbSaveTimer.reset();
    _scrollUpdateTimer.reset();
    _returnBubbleTimer.reset();
    _progressJumpDebounce.reset();
    _sliderPreviewClear.reset();
    // 2. The active reader book is forgotten only while it is still this one.
    if (BookService *books = _context.bookService(); books && books->activeReaderBookUuid() == _bookUuid)
        books->setActiveReaderBookUuid(std::nullopt);
    // 3. Read-aloud stops with its controller.
    if (_ttsController)
        _ttsController->dispose();
    _ttsController.reset();
    // 5. The reading session ends, unless a screen that replaced this one
    // already opened its own.
    endReaderSession(_context, _bookUuid);
    // 6. The settings store forgets the book.
    _context.readerSettingsManager().clearCurrentBook();
    // 7. Timers; the selection's gestures and auto-scroll.
    _restoreTimer->stop();
    _disposeSelection();
    // 9. Listeners.
    disconnect(&_context.readerSettingsManager(), nullptr, this, nullptr);
    // The views read the engine and the segmenter: they go first.
    delete _view.data();
    // Child widgets would otherwise be deleted by the QWidget base destructor, which runs after
    // the members are destroyed, so the views would outlive the resolver they point to.
    delete _page.data();
    // The segmenter was built on a reference to the resolver and has to go before it.
    _cachedSegmenter.reset();
    _resolver.reset();
}

void EPUBReader::updateBookState(const Book &book)
{
    _book = book;
}

// --- the stores the views read -------------------------------------------------

void EPUBReader::_wireSources()
{
    // Most of the functions below capture a manager, not this screen, and ask it at each call. The
    // views therefore get the value of the moment, and nothing has to be copied over when a
    // setting or a mark changes.
    ReaderSettingsManager *settings = &_context.readerSettingsManager();
    _sources->settings = [settings] {
        ReaderLayoutSettings s;
        s.fontSize = settings->fontSize();
        s.lineSpacing = settings->lineSpacing();
        s.blockSpacing = settings->blockSpacing();
        s.textAlign = settings->textAlign();
        s.fontFamily = settings->fontFamily();
        s.horizontalPadding = settings->horizontalPadding();
        s.verticalPadding = settings->verticalPadding();
        return s;
    };
    _sources->layoutRevision = [settings] { return settings->layoutRevision(); };
    ThemeManager *themes = &_context.themeManager();
    _sources->themeId = [themes] { return themes->themeId(); };
    HighlightManager *highlights = &_context.highlightManager();
    _sources->highlights = [highlights](const QString &chapterPath, const std::optional<QString> &bookUuid) {
        return highlights->getHighlights(chapterPath, bookUuid);
    };
    DictionaryLookupManager *lookups = &_context.dictionaryLookupManager();
    _sources->lookups = [lookups](const std::optional<QString> &bookUuid) { return lookups->getLookups(bookUuid); };
    SelectionNotifier *selection = &_context.selectionNotifier();
    _sources->selection = [selection] { return selection->state(); };
    _sources->selectionNotifier = selection;
    TtsState *tts = &_context.ttsState();
    _sources->readAloud = [tts] {
        VerticalReaderSources::ReadAloud r;
        r.isPlaying = tts->isPlaying();
        r.nodeId = tts->nodeId();
        r.startOffset = tts->startOffset();
        r.endOffset = tts->endOffset();
        return r;
    };
    BookService *books = _context.bookService();
    // Without a book service the marks are read under the user id "guest".
    _sources->userId = [books] { return books ? books->currentUserId() : QStringLiteral("guest"); };
    _sources->database = _context.database();
    _sources->bookMentionStatuses = _context.bookMentionStatusCache();
    _sources->bookMentionResources = _context.bookMentionResourceService();
    AIConversationManager *ai = &_context.aiConversationManager();
    _sources->aiSessionObjects = [ai](const QString &chapterPath, const std::optional<QString> &bookUuid) {
        QList<QPointer<AIConversationSession>> out;
        // Sessions belong to a book, so without a uuid the list is empty rather than a search over
        // all books.
        if (!bookUuid)
            return out;
        // Guarded pointers: a session deleted after this call reads as null in the list instead of
        // dangling.
        for (AIConversationSession *session : ai->getSessionsForChapter(*bookUuid, chapterPath))
            out << QPointer<AIConversationSession>(session);
        return out;
    };
    _sources->aiSessions = [ai](const QString &chapterPath, const std::optional<QString> &bookUuid) {
        QList<AISessionAnchor> out;
        if (!bookUuid)
            return out;
        // The same sessions as plain values, for a caller that needs the range and the state but
        // not the live object. A copy goes stale when the session changes; marksChanged is the
        // sign to ask again.
        for (AIConversationSession *s : ai->getSessionsForChapter(*bookUuid, chapterPath))
            out << AISessionAnchor{s->id(), s->chapterPath(), s->start(), s->end(), s->isGenerating(), s->failure()};
        return out;
    };
    _sources->expandAISession = [ai](const QString &sessionId) { ai->expandSession(sessionId); };

    // Five stores feed one signal. A view does not learn which of them changed and has to read its
    // marks again as a whole.
    connect(highlights, &HighlightManager::changed, _sources, &VerticalReaderSources::marksChanged);
    connect(lookups, &DictionaryLookupManager::changed, _sources, &VerticalReaderSources::marksChanged);
    connect(tts, &TtsState::changed, _sources, &VerticalReaderSources::marksChanged);
    connect(selection, &SelectionNotifier::changed, _sources, &VerticalReaderSources::marksChanged);
    connect(ai, &AIConversationManager::changed, _sources, &VerticalReaderSources::marksChanged);
    // The side panels follow the window's theme themselves; building them
    // again would drop what they show and lay the book out twice while
    // they are away.
    connect(themes, &ThemeManager::themeIdChanged, _sources, [this] {
        // The views are told through the sources, while the surface paints its own background and
        // needs a repaint of its own. The surface is missing until the reading layout has been
        // built.
        emit _sources->themeIdChanged();
        if (_readingSurface)
            _readingSurface->update();
    });
}

// --- settings listener -------------------------------------------------------------

bool EPUBReader::_isVerticalMode() const
{
    // Only this exact value means vertical; every other writing mode is laid out horizontally.
    return _context.readerSettingsManager().writingMode() == QStringLiteral("vertical-rl");
}

bool EPUBReader::_isPaginatedMode() const
{
    // Vertical mode wins: the pagination setting may be on and still has no effect there.
    return !_isVerticalMode() && _context.readerSettingsManager().horizontalPaginationEnabled();
}

void EPUBReader::_onSettingChanged()
{
    if (_keepRightToLeftBookHorizontal())
        return; // the change back calls again
    ReaderSettingsManager &settings = _context.readerSettingsManager();
    const bool pagination = settings.horizontalPaginationEnabled();
    // True only on the step from off to on. With pagination already on, a new font size compares
    // true with true and gives false.
    const bool justEnabledPagination = pagination && !_lastPaginationEnabled;
    // Stored before the page test below, so a switch made while the loading page is up is not
    // mistaken for a new one at the next change.
    _lastPaginationEnabled = pagination;
    if (_pageKey != QStringLiteral("reader-content"))
        return;
    // The place is taken before anything is laid out again: every step
    // below shows it, in the view on screen or in a view of another kind.
    _holdReadingPlace();
    // The reading area's minimum follows the font size and the paddings.
    _updateMinimumReadingWidth();
    // The layout follows first (a view of another kind, new paddings), so the
    // steps below talk to the view that is on screen.
    _rebuildReaderView();
    // Sent after the rebuild, so a view that has just been created hears it too and a replaced one
    // is no longer the view on screen.
    emit _sources->settingsChanged();

    // The vertical view lays itself out again around the place in one call, so neither the
    // suppression nor the restore timer is used. Without a known node it gets no place at all.
    if (_isVerticalMode()) {
        if (VerticalReaderView *vertical = verticalView()) {
            std::optional<SelectionPosition> place;
            if (_lastReadNodeId)
                place = SelectionPosition{*_lastReadNodeId, _lastReadOffset, std::nullopt, std::nullopt};
            vertical->relayoutWithAnchor(place);
        }
        return;
    }
    _pageLabel.reset();
    // The new layout moves the text by itself. The flag marks the position reports of this phase
    // as not coming from the reader, until the restore timer takes it back.
    _setSuppressScrollUpdates(true);
    // A timer still running from an earlier change would lift the suppression in the middle of
    // this one.
    _restoreTimer->stop();
    if (justEnabledPagination && _lastReadNodeId) {
        // Hidden at once, without a fade: the new paginated view would otherwise be seen at a
        // wrong page before the jump. _revealAfterPaginationSwitch brings the content back.
        _setContentOpacity(0.0, false);
        _revealAfterPaginationSwitch();
    } else {
        _restoreReadingLocation();
    }
    _startRestoreTimer(kSettingsSettleMs);
}

QCoro::Task<> EPUBReader::_revealAfterPaginationSwitch()
{
    // The screen can be closed during each wait below, so the guarded pointer is tested after
    // every one before a member is touched.
    QPointer<EPUBReader> self(this);
    // A wait of zero gives the event loop one turn, in which the new view can get its size and lay
    // out before it is asked to jump.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    if (_lastReadNodeId) {
        // A copy, because the member may be set anew while the jump is waiting.
        const QString node = *_lastReadNodeId;
        co_await _jumpToNode(node, _lastReadOffset, false);
        if (!self)
            co_return;
    }
    // Outside the condition on purpose: even without a place to jump to the content has to become
    // visible again, as the caller has set it to 0.
    _setContentOpacity(1.0);
}

// --- window title, messages, exit ----------------------------------------------------

void EPUBReader::_updateWindowTitle(const QString &title)
{
    updateReaderWindowTitle(this, _context.channels().windowControl, _isSubWindow, title);
}

void EPUBReader::_broadcastBookOpened(bool afterError)
{
    // A reader inside the library's window sends nothing.
    if (!_isSubWindow)
        return;
    try {
        WindowRegistry *registry = _context.registry();
        if (!registry)
            return;
        for (const WindowEntry &entry : registry->windows()) {
            // The sender is left out: with windows 1, 2 and 3 and this one being 2, the message
            // goes to 1 and 3.
            if (entry.id != _context.windowId())
                registry->sendMessage(_context.windowId(), entry.id, QStringLiteral("onBookOpened"), _bookUuid);
        }
    } catch (const std::exception &e) {
        // The handler surrounds the whole loop. A failure at one window ends the round, and the
        // windows after it are not told, but opening the book goes on.
        qCWarning(lcReader).noquote() << (afterError ? QStringLiteral("Failed to send onBookOpened broadcast on error: ")
                                                     : QStringLiteral("Failed to send onBookOpened broadcast: ")) +
                                             QString::fromUtf8(e.what());
    }
}

void EPUBReader::_exitReader()
{
    // Speech ends here and not only in the destructor, which runs when the screen is really
    // deleted and so may come later.
    if (_ttsController)
        _ttsController->stopPlayback();
    exitReaderScreen(this, _context.channels().windowControl, _isSubWindow);
}

// --- panel preferences ----------------------------------------------------------------

QString EPUBReader::panelPreferenceKey(const char *name, const QString &owner)
{
    return readerPanelPreferenceKey(name, owner);
}

void EPUBReader::_loadPanelStates(bool compact)
{
    // The layout counts too: the compact flag goes into the lookup, and the two widths stand in
    // where nothing is stored.
    const ReaderPanelStates states = loadReaderPanelStates(_context.preferences(), readerPreferenceOwner(_context),
                                                           compact, kDefaultLeftPanelWidth, kDefaultRightPanelWidth);
    _showLeftPanel = states.showLeftPanel;
    _showRightPanel = states.showRightPanel;
    _leftPanelWidth = states.leftPanelWidth;
    _rightPanelWidth = states.rightPanelWidth;
}

QCoro::Task<> EPUBReader::_savePanelStates()
{
    // A QCoro task runs at once up to its first wait, and there is none here, so the values are
    // handed over before the caller gets the task back, awaited or not.
    saveReaderPanelStates(_context.preferences(), readerPreferenceOwner(_context),
                          {_showLeftPanel, _showRightPanel, _leftPanelWidth, _rightPanelWidth});
    co_return;
}

// --- immersive mode ---------------------------------------------------------------------

bool EPUBReader::isConcreteLanguageValue(const QString &value)
{
    return _isConcreteLanguageValue(value);
}

QCoro::Task<> EPUBReader::_toggleImmersiveMode()
{
    // Leaving needs no question and no wait. The right panel and the language stay as they are;
    // only entering sets them.
    if (_isImmersiveMode) {
        _isImmersiveMode = false;
        showImmersiveModeMessage(this, false);
        co_return;
    }
    // The book's reader language, asked of the user when the book has none.
    QPointer<EPUBReader> self(this);
    const std::optional<QString> language = co_await _resolveImmersiveLanguage();
    // The question may stay open for long. Meanwhile the screen can close, the user can give no
    // language, or another toggle can have switched the mode on; in each case this call changes
    // nothing.
    if (!self || !language || _isImmersiveMode)
        co_return;
    _immersiveLanguage = language;
    _isImmersiveMode = true;
    // Set before the save, so the opened right panel is among the states that are stored.
    _showRightPanel = true;
    co_await _savePanelStates();
    if (!self)
        co_return;
    showImmersiveModeMessage(this, true, *language);
}

// --- pages and the cross-fade -------------------------------------------------------------

void EPUBReader::_showPage(const QString &key, QWidget *page)
{
    // A null page stands for the opening placeholder, which is made here. Any other page is handed
    // over to this method, which later deletes it when the next one comes.
    if (!page) {
        // The opening placeholder.
        auto *label = new QLabel(QStringLiteral("loading"), this);
        label->setObjectName(QStringLiteral("ReaderOpeningLoading"));
        label->setAlignment(Qt::AlignCenter);
        label->setAutoFillBackground(true);
        page = label;
    }
    page->setProperty("pageKey", key);
    QWidget *old = _page;
    // The fade needs a different key and an old page that is really on screen with a size. From
    // "loading" to "reader-content" it runs; showing "reader-content" again, or the first page of
    // all, swaps directly.
    if (old && key != _pageKey && isVisible() && old->isVisible() && width() > 0 && height() > 0) {
        // The fade works on a picture of the old page, so the real widget can be removed below
        // without waiting for the animation.
        auto *snapshot = new FadingSnapshot(old->grab(), this);
        snapshot->setGeometry(old->geometry());
        auto *effect = new QGraphicsOpacityEffect(snapshot);
        snapshot->setGraphicsEffect(effect);
        auto *fadeOut = new QPropertyAnimation(effect, "opacity", snapshot);
        fadeOut->setDuration(kCrossFadeOutMs);
        fadeOut->setStartValue(1.0);
        fadeOut->setEndValue(0.0);
        fadeOut->setEasingCurve(cubicCurve(0.55, 0.055, 0.675, 0.19));
        // The effect and the animation are children of the snapshot and go with it.
        connect(fadeOut, &QPropertyAnimation::finished, snapshot, &QObject::deleteLater);
        _fadingOut = snapshot;
        snapshot->show();
        snapshot->raise();
        fadeOut->start();

        auto *fadeInEffect = new QGraphicsOpacityEffect(page);
        // Starts fully transparent, so the new page does not flash up before the first step of the
        // animation.
        fadeInEffect->setOpacity(0.0);
        page->setGraphicsEffect(fadeInEffect);
        auto *fadeIn = new QPropertyAnimation(fadeInEffect, "opacity", page);
        fadeIn->setDuration(kCrossFadeInMs);
        fadeIn->setStartValue(0.0);
        fadeIn->setEndValue(1.0);
        fadeIn->setEasingCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
        // A page at full opacity paints without the effect.
        connect(fadeIn, &QPropertyAnimation::finished, page, [page] { page->setGraphicsEffect(nullptr); });
        fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    }
    if (old) {
        _layout->removeWidget(old);
        old->hide();
        // Deleted later and not at once, because this call may come from a handler of a widget on
        // the old page.
        old->deleteLater();
    }
    _page = page;
    _pageKey = key;
    _layout->addWidget(page);
    page->show();
    // The new page was added after the snapshot and could lie above it; raising keeps the fading
    // picture on top.
    if (_fadingOut)
        _fadingOut->raise();
    emit pageShown(key);
}

void EPUBReader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = checkIsMobile(this);
    // Compared with the stored layout, so the many resize events of a dragged window border
    // rebuild the chrome only when the limit between the two layouts is crossed.
    const bool changed = compact != _compact;
    _compact = compact;
    // The chrome and the panels differ between the two layouts.
    if (changed) {
        _onCompactChanged();
        _updateBubbles(); // the session bubbles belong to the compact layout
    }
    // The snapshot is in no layout and has to follow the window by hand.
    if (_fadingOut)
        _fadingOut->setGeometry(rect());
}

QHBoxLayout *EPUBReader::_buildPageBar(QWidget *page, const QString &titleText, qreal titleScale)
{
    return buildReaderPageBar(page, _isSubWindow, titleText, titleScale);
}

QWidget *EPUBReader::_buildErrorPage()
{
    return buildReaderErrorPage(this, _isSubWindow, _errorMessage.value_or(QString()), [this] { _exitReader(); },
                                _errorDetails);
}

QWidget *EPUBReader::_buildEmptyPage()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("readerEmptyPage"));
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(_buildPageBar(page, texts ? texts->epubReader() : QStringLiteral("EPUB Reader")));
    layout->addStretch(1);
    auto *message =
        new QLabel(texts ? texts->noContentFoundInEpub() : QStringLiteral("No content found in this EPUB."), page);
    message->setObjectName(QStringLiteral("emptyMessage"));
    message->setAlignment(Qt::AlignCenter);
    layout->addWidget(message);
    layout->addStretch(1);
    return page;
}

QWidget *EPUBReader::_buildReadingLayout()
{
    // The reading layout: the panel row around the reading area. The side
    // panels, the chrome, the search panel, the selection menu and the
    // overlays are parts of the reader of their own; the reading area holds
    // the reading surface with the view.
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("readerLayout"));
    auto *row = new ReaderPanelRowLayout(page);
    ThemeManager *themes = &_context.themeManager();
    auto *surface = new ReadingSurface([themes] { return themes->themeId(); }, page);
    auto *surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(surface, 1);
    // Surface and row are remembered before the calls below, and _rebuildReaderView does nothing
    // until the surface is known.
    _readingSurface = surface;
    _panelRow = row;
    _rebuildPanels();
    _buildChrome(surface);
    return page;
}

EPUBReader::ViewKind EPUBReader::_wantedViewKind() const
{
    // This is the kind the settings ask for, while _viewKind is the kind on screen. The two differ
    // between a change of setting and the end of _rebuildReaderView, which uses the difference to
    // decide on a replacement.
    if (_isVerticalMode())
        return ViewKind::Vertical;
    if (_context.readerSettingsManager().horizontalPaginationEnabled())
        return ViewKind::Paginated;
    return ViewKind::Continuous;
}

ReadingView *EPUBReader::readingView() const
{
    return _view;
}

VerticalReaderView *EPUBReader::verticalView() const
{
    // Null whenever another kind is on screen, so callers use the result itself as the test for
    // the mode.
    return _viewKind == ViewKind::Vertical ? qobject_cast<VerticalReaderView *>(_view.data()) : nullptr;
}

PaginatedHorizontalReaderView *EPUBReader::paginatedView() const
{
    return _viewKind == ViewKind::Paginated ? qobject_cast<PaginatedHorizontalReaderView *>(_view.data()) : nullptr;
}

HorizontalReaderView *EPUBReader::continuousView() const
{
    return _viewKind == ViewKind::Continuous ? qobject_cast<HorizontalReaderView *>(_view.data()) : nullptr;
}

HorizontalReaderSegmenter *EPUBReader::_horizontalSegmenter()
{
    if (!_resolver)
        return nullptr;
    // The segmenter fits one resolver and one spine. The spine is compared as well as the address,
    // since the same resolver can come to hold another chapter order.
    if (!_cachedSegmenter || _segmenterResolver != _resolver.get() || _segmenterSpine != _resolver->spine()) {
        _cachedSegmenter = std::make_unique<HorizontalReaderSegmenter>(*_resolver);
        _segmenterResolver = _resolver.get();
        _segmenterSpine = _resolver->spine();
    }
    return _cachedSegmenter.get();
}

QVariant EPUBReader::_getChapterKey(const QString &chapterPath)
{
    // Made once for each path and then reused, so a chapter keeps its key: "ch1.xhtml" gives
    // "chapter-key:ch1.xhtml" each time.
    auto it = _chapterKeys.find(chapterPath);
    if (it == _chapterKeys.end())
        it = _chapterKeys.insert(chapterPath, QVariant(QStringLiteral("chapter-key:") + chapterPath));
    return *it;
}

int EPUBReader::_initialPagedChapterIndex(const QStringList &spine, const std::optional<QString> &current)
{
    const int index = current ? int(spine.indexOf(*current)) : 0;
    // A chapter that is not in the spine gives -1 and becomes 0. For an empty spine the upper
    // bound would be -1, below the lower one, which std::clamp does not allow; the inner max makes
    // it 0.
    return std::clamp(index, 0, std::max(0, int(spine.size()) - 1));
}

QString EPUBReader::_initialVerticalChapterPath(const QStringList &spine, const std::optional<QString> &current)
{
    // An empty spine gives an empty path. A current chapter is passed on unchecked, even when the
    // spine does not list it.
    return current.value_or(spine.value(0));
}

void EPUBReader::_rebuildReaderView()
{
    if (!_readingSurface || !_resolver)
        return;
    ReaderSettingsManager &settings = _context.readerSettingsManager();
    const ViewKind wanted = _wantedViewKind();
    // A view of the right kind is kept, and with it its scroll position. Only the continuous view
    // has paddings among its options, so the other two get nothing new here.
    if (wanted == _viewKind && _view) {
        if (HorizontalReaderView *continuous = continuousView()) {
            // A copy of the present options with two values replaced; building them afresh would
            // lose the controllers and the key function.
            HorizontalReaderView::Options options = continuous->options();
            options.horizontalPadding = settings.horizontalPadding();
            options.verticalPadding = settings.verticalPadding();
            continuous->setOptions(options);
        }
        _keepViewClearOfToolbar();
        return;
    }
    if (_view) {
        // Hidden now and deleted later, as the change may come from inside the view. The pointer
        // is cleared by hand because it would go on naming the old view until the deletion.
        _view->hide();
        _view->deleteLater();
        _view.clear();
    }
    const QStringList &spine = _resolver->spine();
    ReadingView *view = nullptr;
    if (wanted == ViewKind::Vertical) {
        // The vertical and the paginated view open at the last read place by themselves. The
        // continuous view gets no place in its options and is moved through the scroll controllers
        // of this screen.
        VerticalReaderView::Options options;
        options.bookUuid = _bookUuid;
        options.chapterPath = _initialVerticalChapterPath(spine, _currentChapterPath);
        options.initialNodeId = _lastReadNodeId;
        options.initialOffset = _lastReadOffset;
        view = new VerticalReaderView(_resolver.get(), _sources, options, _readingSurface);
    } else if (wanted == ViewKind::Paginated) {
        PaginatedHorizontalReaderView::Options options;
        options.bookUuid = _bookUuid;
        options.initialChapterIndex = _initialPagedChapterIndex(spine, _currentChapterPath);
        options.initialNodeId = _lastReadNodeId;
        options.initialOffset = _lastReadOffset;
        view = new PaginatedHorizontalReaderView(_resolver.get(), _sources, options, _readingSurface);
    } else {
        HorizontalReaderView::Options options;
        options.bookUuid = _bookUuid;
        options.itemScrollController = _itemScrollController;
        options.itemPositionsListener = _itemPositionsListener;
        options.scrollOffsetController = _scrollOffsetController;
        options.horizontalPadding = settings.horizontalPadding();
        options.verticalPadding = settings.verticalPadding();
        // The function is stored in the view, so it holds a guarded pointer and answers with an
        // empty key once the screen is gone.
        options.getChapterKey = [self = QPointer<EPUBReader>(this)](const QString &path) {
            return self ? self->_getChapterKey(path) : QVariant();
        };
        view = new HorizontalReaderView(_resolver.get(), _horizontalSegmenter(), _sources, options, _readingSurface);
    }
    view->setObjectName(QStringLiteral("readingView"));
    _readingSurface->layout()->addWidget(view);
    // The cover outlives a change of view. A new one takes over the present opacity: when the
    // content was set to 0 before any view existed, the cover starts at 1 and the view is born
    // hidden.
    if (!_contentCover) {
        auto *cover = new ContentFadeCover(static_cast<ReadingSurface *>(_readingSurface.data()));
        cover->setCoverOpacity(1.0 - _contentOpacity);
        _contentCover = cover;
    }
    // The view was added after the cover and would lie above it. The chrome is raised last, so it
    // stays visible while the content is hidden.
    _contentCover->raise();
    _view = view;
    // The kind has to be set before the toolbar margin is worked out, which depends on it.
    _viewKind = wanted;
    _keepViewClearOfToolbar();
    view->show();
    _connectViewReports(view);
    _raiseChrome();
    // A screen that is not shown leaves the keyboard focus where it is.
    if (isVisible())
        view->setFocus();
    emit readingViewChanged();
}

void EPUBReader::_keepViewClearOfToolbar()
{
    if (!_readingSurface || !_readingSurface->layout())
        return;
    int top = 0;
    if (_floatingToolbar) {
        // The continuous view scrolls its text up to its top edge; the others
        // keep their top padding clear on every page.
        const int padding =
            _viewKind == ViewKind::Continuous ? 0 : int(std::ceil(_context.readerSettingsManager().verticalPadding()));
        // Only what the view's own padding does not already cover is added. With a clearance of 48
        // and a padding of 19.5, rounded up to 20, the margin is 28; with a padding of 60 it is 0,
        // and for the continuous view it is the full 48.
        top = std::max(0, _floatingToolbar->clearance() - padding);
    }
    // The margin moves the view only. The fade cover is outside the layout and still fills the
    // whole surface.
    _readingSurface->layout()->setContentsMargins(0, top, 0, 0);
}

// --- content opacity and settle flags --------------------------------------------------

void EPUBReader::_setContentOpacity(double opacity, bool animated)
{
    // _contentOpacity is the goal, not what is painted at the moment. Asking for the same goal
    // again therefore leaves a running fade alone, even when the call wants no animation.
    if (_contentOpacity == opacity)
        return;
    _contentOpacity = opacity;
    // Sent when the change begins, also before a cover exists; the value then waits for the cover
    // to be made.
    emit contentOpacityChanged(opacity);
    auto *cover = static_cast<ContentFadeCover *>(_contentCover.data());
    if (!cover)
        return;
    // An older fade would go on writing its own values into the cover and undo the new ones.
    if (_contentAnimation) {
        _contentAnimation->stop();
        _contentAnimation->deleteLater();
        _contentAnimation = nullptr;
    }
    if (!animated) {
        cover->setCoverOpacity(1.0 - opacity);
        return;
    }
    auto *animation = new QVariantAnimation(cover);
    animation->setDuration(kContentFadeMs);
    // Starts from what is painted now, so turning round halfway does not jump: with the cover at
    // 0.4 and the content going to 0, it runs from 0.4 to 1.0.
    animation->setStartValue(cover->coverOpacity());
    animation->setEndValue(1.0 - opacity);
    animation->setEasingCurve(cubicCurve(0.42, 0.0, 0.58, 1.0));
    connect(animation, &QVariantAnimation::valueChanged, cover,
            [cover](const QVariant &value) { cover->setCoverOpacity(value.toReal()); });
    _contentAnimation = animation;
    animation->start();
}

void EPUBReader::_setSuppressScrollUpdates(bool value)
{
    _suppressScrollUpdates = value;
}

void EPUBReader::_startRestoreTimer(int ms, bool marksInitialApplied)
{
    _restoreTimer->stop();
    // Drops every earlier handler, the one from the constructor included. Each start brings its
    // own marksInitialApplied, and without this the old handlers would run beside the new one and
    // pile up.
    _restoreTimer->disconnect(this);
    connect(_restoreTimer, &QTimer::timeout, this, [this, marksInitialApplied] {
        _setSuppressScrollUpdates(false);
        // The flag turns true together with the signal, so later timers do not report the initial
        // position again.
        if (marksInitialApplied && !_initialPositionApplied) {
            _initialPositionApplied = true;
            emit initialPositionSettled();
        }
        // A jump or a new layout may leave the place elsewhere, and the page
        // label without its page, with no report after it: the label takes
        // the page shown, and the place is saved as a move of the reader's
        // would be.
        if (_isJumping)
            return;
        // Reached only when no jump is under way. Nothing is reported when the view has no label
        // yet or shows the page already known, so progressChanged stands for a real difference.
        if (PaginatedHorizontalReaderView *paged = paginatedView()) {
            const std::optional<QString> label = _pageLabelOfView(paged->pageLabel());
            if (label && label != _pageLabel) {
                _pageLabel = label;
                emit progressChanged();
            }
        }
        // Without a known node there is no place to save, and the last stored one is left as it
        // is.
        if (_lastReadNodeId)
            _scheduleDbSave(*_lastReadNodeId, _progress);
    });
    _restoreTimer->start(ms);
}

void EPUBReader::_setPageLabelFromVertical()
{
    // Pages count from 0 in the view and from 1 in the label: page 0 of 12 gives "1 / 12". Before
    // the view has counted its pages the old label stays, instead of one that reads "1 / 0".
    if (VerticalReaderView *vertical = verticalView(); vertical && vertical->totalPages() > 0)
        _pageLabel = _pageLabelOfView(QString::number(vertical->currentPage() + 1) + QStringLiteral(" / ") +
                                      QString::number(vertical->totalPages()));
}
