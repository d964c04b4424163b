/*
 * Frames one chapter segment: a child ChapterView lays out the text, while this widget adds
 * spacing, background and divider and shifts geometry answers by the child's position. The config,
 * the marks from the shared sources and the precomputed mentions meet in _rebuildChapterView,
 * which hands them down as one ChapterViewConfig, so a change to one of them has to end in that
 * call. Mentions are looked up in memory first and then in the database; those the chapter view
 * collects come back up, are stored and return as precomputed. The mention coroutines can outlive
 * the item and recheck it before touching it again.
 */
#include "features/reader/presentation/widgets/views/horizontal_chapter_item.h"
#include "layout/views/lookup_marks.h"

#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "reader_stores/book_mention_status_cache.h"
#include "epub/epub_v2_resolver.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader/presentation/widgets/views/chapter_decoration_notifier.h"
#include "features/reader/presentation/widgets/views/chapter_view.h"
#include "layout/views/horizontal_reader_segmenter.h"
#include "layout/views/vertical_reader_sources.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <exception>

HorizontalChapterItem::HorizontalChapterItem(HorizontalChapterItemConfig config, VerticalReaderSources *sources,
                                             QWidget *parent)
    : QWidget(parent), _config(std::move(config)), _sources(sources)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setObjectName(chapterContainerMarker());
    setProperty(kMarkerProperty, chapterContainerMarker());

    _createNotifier();
    if (_sources && _sources->bookMentionStatuses) {
        // Discarded on purpose: the task runs on and logs its own failure.
        (void)_sources->bookMentionStatuses->ensureLoaded(_sources->database, _sources->currentUserId());
    }
    // Done before the first _rebuildChapterView, so a chapter that is already parsed and has its
    // mentions in memory gets them with its first real configuration.
    _refreshPrecomputedBookMentions();

    // The view starts with an empty configuration. The real one follows only after contentChanged
    // is connected, so a change reported while it is applied still reaches this item.
    ChapterViewConfig viewConfig;
    _chapterView = new ChapterView(viewConfig, _sources, this);
    connect(_chapterView, &ChapterView::contentChanged, this, [this] {
        // The child takes its new height first and the signal goes last, so a listener of
        // heightChanged finds the item's inner geometry up to date.
        _placeChapterView();
        updateGeometry();
        update();
        emit heightChanged();
    });
    _rebuildChapterView();
    (void)_warmBookMentionCacheFromDb();
}

HorizontalChapterItem::~HorizontalChapterItem()
{
    // The notifier is a child object and is deleted by the base class later; it is disposed here
    // while the item's own members still exist.
    if (_decorationNotifier)
        _decorationNotifier->dispose();
}

QString HorizontalChapterItem::containerMarker(const QString &chapterPath)
{
    return QStringLiteral("chapter_container_") + chapterPath;
}

HorizontalChapterItem *HorizontalChapterItem::containerAt(QWidget *root, const QPoint &point)
{
    if (!root)
        return nullptr;
    // childAt gives the deepest widget under the point, usually something inside a chapter view,
    // so the search climbs the parents. The root is tested too before the loop stops, but a point
    // with no child widget under it gives null even if the root is an item.
    QWidget *w = root->childAt(point);
    for (; w; w = w->parentWidget()) {
        if (auto *item = qobject_cast<HorizontalChapterItem *>(w))
            return item;
        if (w == root)
            break;
    }
    return nullptr;
}

void HorizontalChapterItem::setConfig(HorizontalChapterItemConfig config)
{
    // Compared before the move below, which overwrites the old path and uuid.
    const bool otherChapter = config.chapterPath != _config.chapterPath || config.bookUuid != _config.bookUuid;
    _config = std::move(config);
    setObjectName(chapterContainerMarker());
    setProperty(kMarkerProperty, chapterContainerMarker());
    // Another segment of the same chapter keeps the notifier and the mentions, since both depend
    // only on the chapter path and the book uuid.
    if (otherChapter) {
        _createNotifier();
        _precomputedMentions.reset();
        _refreshPrecomputedBookMentions();
        (void)_warmBookMentionCacheFromDb();
    }
    _rebuildChapterView();
    _placeChapterView();
    updateGeometry();
    update();
}

void HorizontalChapterItem::_createNotifier()
{
    if (_decorationNotifier) {
        _decorationNotifier->dispose();
        _decorationNotifier->deleteLater();
    }
    _decorationNotifier = new ChapterDecorationNotifier(_config.chapterPath, _config.bookUuid, _sources, this);
    connect(_decorationNotifier, &ChapterDecorationNotifier::changed, this,
            &HorizontalChapterItem::_rebuildChapterView);
}

QList<Highlight> HorizontalChapterItem::_highlights() const
{
    if (!_sources)
        return {};
    const std::optional<QString> uuid(_config.bookUuid);
    // The list is joined in a fixed order: the user's highlights, then look-up marks, then at most
    // one read-aloud mark. Its colour is passed as a function, so the theme is resolved only if
    // the mark's builder asks for it.
    QList<Highlight> list = _sources->highlightsFor(_config.chapterPath, uuid);
    list += lookupMarksForChapter(_config.chapterPath, _sources->lookupsFor(uuid));
    if (auto mark = readAloudMarkForChapter(_config.chapterPath, _sources->currentReadAloud(), [this] {
            const QString themeId = _sources->currentThemeId();
            return ReaderThemePalette::resolve(AppTheme::forThemeId(themeId).colorScheme, themeId)
                .readAloudHighlight.rgba();
        }))
        list.push_back(*mark);
    return list;
}

void HorizontalChapterItem::_rebuildChapterView()
{
    // The constructor connects the notifier before the chapter view exists; a change signalled
    // that early has nothing to update and ends here.
    if (!_chapterView)
        return;
    // The configuration is built from scratch each time, so a value that has gone away, such as a
    // hidden search query, falls back to empty instead of lingering from the last call.
    ChapterViewConfig c;
    c.resolver = _config.resolver;
    c.chapterPath = _config.chapterPath;
    c.bookUuid = _config.bookUuid;
    c.chapterIndex = _config.chapterIndex;
    c.highlights = _highlights();
    if (_sources)
        c.aiSessions = _sources->sessionObjectsFor(_config.chapterPath, _config.bookUuid);
    c.searchQuery = _config.showSearchHighlights ? _config.searchQuery : std::nullopt;
    c.onHighlightTap = _config.onHighlightTap;
    c.onAISessionTap = _config.onAISessionTap;
    c.onImageTap = _config.onImageTap;
    c.onLinkTap = _config.onLinkTap;
    c.segmentIndex = _config.segmentIndex;
    if (_config.segmenter)
        c.segmentBoundaries = _config.segmenter->segmentBoundariesFunction();
    c.precomputedBookMentions = _precomputedMentions;
    // The callback is held by the chapter view and its work is put off to a later turn, when the
    // item may be gone; the guarded pointer is tested there. The inner lambda takes its own copy
    // of the mentions, as the reference ends with the call.
    QPointer<HorizontalChapterItem> self(this);
    c.onBookMentionsCollected = [self](const QList<BookMentionRecord> &mentions) {
        // Its own task in a later turn, never inside the chapter view's build.
        QTimer::singleShot(0, self.data(), [self, mentions] {
            if (self)
                (void)self->_onBookMentionsCollected(mentions);
        });
    };
    _chapterView->setConfig(std::move(c));
}

// --- book mentions ---------------------------------------------------------------

QString HorizontalChapterItem::_contentHash() const
{
    // The same hash goes with the look-ups and the store, tying mentions to the paragraph texts
    // they were found in. The resolver is used unchecked, so callers test it first.
    return BookMentionResourceService::contentHashForParagraphs(
        _config.resolver->getChapterParagraphPlainTexts(_config.chapterPath));
}

void HorizontalChapterItem::_refreshPrecomputedBookMentions()
{
    // Looks in memory only and asks for the hash only when the chapter is already cached, as the
    // hash needs the paragraph texts. The member is assigned in every case, so a miss or an
    // exception also clears mentions left from before.
    std::optional<BookMentionsByParagraph> found;
    try {
        if (_sources && _sources->bookMentionResources && _config.resolver
            && _config.resolver->isChapterCached(_config.chapterPath)) {
            found = _sources->bookMentionResources->peekCached(_config.bookUuid, _config.chapterPath, _contentHash());
        }
    } catch (const std::exception &) {
        found.reset(); // no precomputed mentions, the builder detects them
    }
    _precomputedMentions = found;
}

QCoro::Task<> HorizontalChapterItem::_warmBookMentionCacheFromDb()
{
    // Works in stages: wait for the parse, hash the text, look in memory, then read the database.
    // A stage that fails or finds the item gone ends the task with the current mentions untouched.
    QPointer<HorizontalChapterItem> self(this);
    if (!_sources || !_sources->bookMentionResources || !_config.resolver)
        co_return;
    // The store holds a whole chapter's mentions, and stored mentions stop
    // detection in every segment: a segment's own would hide the others'.
    if (!_config.isFirstSegment || !_config.isLastSegment)
        co_return;
    // What is needed after a co_await is copied into locals, because by then the item may be
    // deleted or configured for another chapter. The guarded pointers turn null if the resolver or
    // the service is deleted meanwhile.
    const QString bookUuid = _config.bookUuid;
    const QString chapterPath = _config.chapterPath;
    QPointer<EpubV2Resolver> resolver(_config.resolver);
    QPointer<BookMentionResourceService> service(_sources->bookMentionResources);
    AppDatabase *database = _sources->database;
    const QString userId = _sources->currentUserId();
    std::optional<BookMentionsByParagraph> result;
    bool failed = false;
    try {
        if (!resolver->isChapterCached(chapterPath)) {
            QFuture<std::shared_ptr<const EpubNode>> parse = resolver->getChapterAsync(chapterPath);
            co_await parse;
            parse.result(); // a failed parse ends the warm-up
        }
    } catch (const std::exception &) {
        failed = true;
    }
    // Nothing may be read through the item, the resolver or the service before this test, since
    // the wait for the parse let other events run.
    if (failed || !self || !resolver || !service)
        co_return;
    QString hash;
    try {
        hash = BookMentionResourceService::contentHashForParagraphs(resolver->getChapterParagraphPlainTexts(chapterPath));
        result = service->peekCached(bookUuid, chapterPath, hash);
    } catch (const std::exception &) {
        co_return;
    }
    if (!result) {
        std::optional<QList<BookMentionRecord>> stored;
        try {
            QCoro::Task<std::optional<QList<BookMentionRecord>>> read =
                service->getPersisted(bookUuid, chapterPath, hash, database, userId);
            stored = co_await read;
        } catch (const std::exception &) {
            failed = true;
        }
        if (failed || !self || !service)
            co_return;
        // The stored list only tells that something was found; the form grouped by paragraph is
        // fetched from memory, which relies on getPersisted having put it there. If it has not,
        // the result stays empty and the warm-up ends below.
        if (stored)
            result = service->peekCached(bookUuid, chapterPath, hash);
    }
    // The list may have given the item another chapter during the wait. If it started with chapter
    // A and now shows B, the copied path differs from the config and A's mentions are dropped.
    if (!result || !self || self->_config.chapterPath != chapterPath || self->_config.bookUuid != bookUuid)
        co_return;
    self->_precomputedMentions = result;
    self->_rebuildChapterView();
}

QCoro::Task<> HorizontalChapterItem::_onBookMentionsCollected(QList<BookMentionRecord> mentions)
{
    // The mentions are a by-value parameter, so they live in the coroutine's frame and outlast the
    // caller's list. After storing, they are read back from memory in grouped form and handed to
    // the chapter view.
    QPointer<HorizontalChapterItem> self(this);
    if (!_sources || !_sources->bookMentionResources || !_config.resolver)
        co_return;
    // The store holds a whole chapter's mentions, and stored mentions stop
    // detection in every segment: a segment's own would hide the others'.
    if (!_config.isFirstSegment || !_config.isLastSegment)
        co_return;
    const QString bookUuid = _config.bookUuid;
    const QString chapterPath = _config.chapterPath;
    QPointer<BookMentionResourceService> service(_sources->bookMentionResources);
    AppDatabase *database = _sources->database;
    const QString userId = _sources->currentUserId();
    QString hash;
    bool failed = false;
    try {
        // Hashing sits inside the try as well, so a failure to get the paragraph texts is logged
        // like a failed store and leaves the view as it is.
        hash = _contentHash();
        QCoro::Task<> store = service->persist(bookUuid, chapterPath, hash, database, mentions, userId);
        co_await store;
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to store book mentions: ") + QString::fromUtf8(e.what());
        failed = true;
    }
    if (failed || !self || !service || self->_config.chapterPath != chapterPath || self->_config.bookUuid != bookUuid)
        co_return;
    self->_precomputedMentions = service->peekCached(bookUuid, chapterPath, hash);
    self->_rebuildChapterView();
}

// --- frame -------------------------------------------------------------------------

qreal HorizontalChapterItem::topPadding() const
{
    // Only a chapter's outer edges get space, so its segments join without a gap. With a vertical
    // padding of 20 the first segment starts 20 + 48 = 68 below the item's top, and a middle
    // segment starts at 0.
    return _config.isFirstSegment ? _config.verticalPadding + kChapterSpacing : 0.0;
}

qreal HorizontalChapterItem::bottomPadding() const
{
    return _config.isLastSegment ? _config.verticalPadding + kChapterSpacing : 0.0;
}

bool HorizontalChapterItem::hasSeparator() const
{
    return _config.isLastSegment && !_config.isLastChapter;
}

qreal HorizontalChapterItem::minimumItemHeight() const
{
    // Segments of a split chapter have no minimum: stretching each to the window's height would
    // open gaps in the middle of the text.
    if (!(_config.isFirstSegment && _config.isLastSegment))
        return 0.0;
    const QWidget *w = window();
    // A widget without a parent is its own window. Its height would then depend on itself, so the
    // screen's available height is used instead.
    if (w && w != this)
        return w->height();
    if (const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen())
        return s->availableGeometry().height();
    return 0.0;
}

int HorizontalChapterItem::heightForWidth(int width) const
{
    const qreal content = _chapterView ? _chapterView->heightForWidth(width) : 0;
    const qreal natural = topPadding() + content + bottomPadding();
    // For a single-item chapter with a padding of 20 and 500.2 of content, the natural height is
    // 68 + 500.2 + 68 = 636.2. That gives 637, or 800 in a window 800 high.
    return int(std::ceil(std::max(natural, minimumItemHeight())));
}

QSize HorizontalChapterItem::sizeHint() const
{
    // Height can only be worked out for some width, so 600 is assumed until the item has one.
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

QRectF HorizontalChapterItem::contentRect() const
{
    // This is the text's own height, not the item's. In a short chapter stretched to the window,
    // the spare room therefore lies below the text.
    const qreal h = _chapterView ? _chapterView->heightForWidth(width()) : 0;
    return QRectF(0, topPadding(), width(), h);
}

void HorizontalChapterItem::_placeChapterView()
{
    if (!_chapterView)
        return;
    const QRectF r = contentRect();
    // The height is rounded up so that a fraction of a pixel does not cut off the last line.
    _chapterView->setGeometry(QRect(int(r.x()), int(std::round(r.y())), int(r.width()), int(std::ceil(r.height()))));
}

void HorizontalChapterItem::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeChapterView();
}

void HorizontalChapterItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QString themeId = _sources ? _sources->currentThemeId() : QStringLiteral("light");
    const AppThemeData theme = AppTheme::forThemeId(themeId);
    p.fillRect(rect(), ReaderThemePalette::resolve(theme.colorScheme, themeId).background);
    // Drawn after the background, on the item's lowest pixel row, which lies in the space kept
    // below the last segment.
    if (hasSeparator())
        p.fillRect(QRectF(0, height() - kSeparatorWidth, width(), kSeparatorWidth), theme.dividerColor);
}

void HorizontalChapterItem::_watchWindow()
{
    QWidget *w = window();
    if (w == _watchedWindow)
        return;
    // The item watches one window at a time: the filter leaves the old window before the new one
    // gets it. An item that is its own window watches nothing.
    if (_watchedWindow)
        _watchedWindow->removeEventFilter(this);
    _watchedWindow = w != this ? w : nullptr;
    if (_watchedWindow)
        _watchedWindow->installEventFilter(this);
}

void HorizontalChapterItem::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange)
        _watchWindow();
}

// Only observes; the event still goes on to the window.
bool HorizontalChapterItem::eventFilter(QObject *watched, QEvent *event)
{
    // A single-item chapter is as tall as the window: follow its height.
    if (watched == _watchedWindow && event->type() == QEvent::Resize && _config.isFirstSegment
        && _config.isLastSegment)
        updateGeometry();
    return QWidget::eventFilter(watched, event);
}

// --- geometry in item coordinates ----------------------------------------------------

std::optional<LayoutHit> HorizontalChapterItem::hitTest(const QPointF &point) const
{
    if (!_chapterView)
        return std::nullopt;
    // The point goes into the chapter view's coordinates and the box comes back out. With the view
    // at y 68, a point at y 100 is tested at 32 and a box found at 30 is returned at 98.
    const QPointF offset = _chapterView->pos();
    std::optional<LayoutHit> hit = _chapterView->hitTest(point - offset);
    if (hit)
        hit->boxRect.translate(offset);
    return hit;
}

QList<QRectF> HorizontalChapterItem::rangeRects(const QString &nodeId, int start, int end) const
{
    QList<QRectF> rects;
    if (!_chapterView)
        return rects;
    const QPointF offset = _chapterView->pos();
    for (const QRectF &r : _chapterView->rangeRects(nodeId, start, end))
        rects.push_back(r.translated(offset));
    return rects;
}

std::optional<QRectF> HorizontalChapterItem::nodeRect(const QString &nodeId) const
{
    if (!_chapterView)
        return std::nullopt;
    std::optional<QRectF> r = _chapterView->nodeRect(nodeId);
    if (r)
        r->translate(_chapterView->pos());
    return r;
}

QList<VisibleParagraph> HorizontalChapterItem::visibleParagraphs(const QRectF &area) const
{
    QList<VisibleParagraph> list;
    if (!_chapterView)
        return list;
    const QPointF offset = _chapterView->pos();
    // The area is shifted the opposite way to the results. Each paragraph is taken by value
    // because its rectangle is changed.
    for (VisibleParagraph p : _chapterView->visibleParagraphs(area.translated(-offset))) {
        p.rect.translate(offset);
        list.push_back(p);
    }
    return list;
}
