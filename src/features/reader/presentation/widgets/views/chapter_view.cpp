/*
 * Shows one EPUB chapter, or one segment of it, as a column of layout boxes. rebuild() reads the
 * current selection and takes the parsed root from the resolver's cache, from the last build, or
 * from an asynchronous parse; _buildContent then makes new boxes unless the content key is
 * unchanged. The view is empty, loading, in error or showing content, and _setState marks the
 * layout stale and announces the change. Layout happens on demand: geometry queries, painting and
 * taps reach the boxes through content(), which first lays them out at the widget's width.
 */
#include "features/reader/presentation/widgets/views/chapter_view.h"

#include "core/theme/app_theme.h"
#include "core/theme/linux_fallback_fonts.h"
#include "core/utils/log_categories.h"
#include "reader_stores/book_mention_status_cache.h"
#include "epub/epub_paths.h"
#include "epub/epub_v2_resolver.h"
#include "reader_stores/selection_notifier.h"
#include "layout/builder/epub_widget_builder.h"
#include "features/reader/presentation/widgets/views/inline_tap_dispatcher.h"
#include "layout/layout_box.h"
#include "layout/views/vertical_reader_sources.h"
#include "services/ai_conversation_session.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHashFunctions>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTextOption>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>

// The column of one build with what taps on it reach.
struct ChapterView::BuiltContent
{
    std::unique_ptr<LayoutBox> root;
    InlineTapTargets tapTargets;
    // Block key -> the block's box (null for a block that built nothing).
    QList<QPair<QString, const LayoutBox *>> blocks;
};

namespace {

constexpr qreal kTapSlop = 8.0;

// The order counts: the same values combined in another order give, in general, another hash.
size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

size_t hashOptional(const std::optional<QString> &value)
{
    return value ? qHash(*value, 1) : 0;
}

size_t hashOptional(const std::optional<int> &value)
{
    return value ? qHash(*value, 1) : 0;
}

// An unset position still mixes in four zeros, each of which moves the seed on, so a start without
// an end hashes differently from an end without a start.
size_t hashPosition(size_t seed, const std::optional<SelectionPosition> &p)
{
    seed = combine(seed, p ? qHash(p->nodeId, 1) : 0);
    seed = combine(seed, p ? qHash(p->offset, 1) : 0);
    seed = combine(seed, p ? hashOptional(p->character) : 0);
    return combine(seed, p ? hashOptional(p->charIndex) : 0);
}

size_t hashReal(qreal value)
{
    return qHash(value, 0);
}

} // namespace

ChapterView::ChapterView(ChapterViewConfig config, VerticalReaderSources *sources, QWidget *parent)
    : QWidget(parent), _config(std::move(config)), _sources(sources)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The column's height follows from its width, so a parent layout has to ask heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events come only while a button is held, and the cursor could not
    // change over links and pictures.
    setMouseTracking(true);
    if (_sources) {
        _connections << connect(_sources, &VerticalReaderSources::themeIdChanged, this,
                                &ChapterView::_handleThemeChanged);
        // The selection arrives with the marks; the content key decides.
        _connections << connect(_sources, &VerticalReaderSources::marksChanged, this, &ChapterView::rebuild);
        _connections << connect(_sources, &VerticalReaderSources::settingsChanged, this, &ChapterView::rebuild);
        if (_sources->bookMentionStatuses) {
            // A new mention revision drops the cached build just as a theme change does.
            _connections << connect(_sources->bookMentionStatuses, &BookMentionStatusCache::revisionChanged, this,
                                    &ChapterView::_handleThemeChanged);
            // Discarded on purpose: the task runs on and logs its own failure.
            (void)_sources->bookMentionStatuses->ensureLoaded(_sources->database, _sources->currentUserId());
        }
    }
    // With the chapter already cached this builds at once, so contentChanged and the mentions
    // callback can fire before the constructor returns.
    rebuild();
}

ChapterView::~ChapterView()
{
    for (const QMetaObject::Connection &c : std::as_const(_connections))
        disconnect(c);
}

// Lays out at the widget's current width before handing the root out, because heightForWidth may
// have left it at another width. The pointer is good only until the cached build is replaced or
// cleared.
const LayoutBox *ChapterView::content() const
{
    if (_state != State::content || !_cachedContent)
        return nullptr;
    _layoutContent(width());
    return _cachedContent->root.get();
}

void ChapterView::setConfig(ChapterViewConfig config)
{
    // Compared before _config is overwritten below. Only a new chapter, resolver or segment drops
    // the cached build here; changed highlights or a changed search query are noticed through the
    // content key.
    const bool other = config.chapterPath != _config.chapterPath || config.resolver != _config.resolver
                       || config.segmentIndex != _config.segmentIndex;
    // A pending parse is dropped only for another chapter or resolver. A segment change keeps it,
    // because the parse covers the whole chapter and the segment is chosen when the boxes are
    // built.
    if (config.chapterPath != _config.chapterPath || config.resolver != _config.resolver) {
        _parseWatcher.reset();
        _parsePath.clear();
        _parseResolver = nullptr;
    }
    _config = std::move(config);
    if (other)
        _clearContentCache();
    rebuild();
}

void ChapterView::rebuild()
{
    SelectionState selection;
    if (_sources)
        selection = _sources->currentSelection();
    _buildWithSelection(selection);
}

void ChapterView::_handleThemeChanged()
{
    // This also forgets the parsed root, so if the resolver has evicted the chapter, the rebuild
    // goes through a new parse.
    _clearContentCache();
    rebuild();
}

void ChapterView::_clearContentCache()
{
    _cachedContent.reset();
    _cachedContentKey.reset();
    _cachedBlocksRoot.reset();
    _cachedBlocks.reset();
    // Layout widths are at least 1, so -1 matches none of them and forces the next layout to run.
    _laidOutWidth = -1;
}

// A node id is read as a chapter path, an underscore and a suffix. The cut is at the last
// underscore because the path may contain some itself: text/ch_01.xhtml_12 gives text/ch_01.xhtml.
// An id without an underscore gives no path.
std::optional<QString> ChapterView::_chapterPathFromNodeId(const std::optional<QString> &nodeId)
{
    if (!nodeId)
        return std::nullopt;
    const qsizetype cut = nodeId->lastIndexOf(u'_');
    if (cut < 0)
        return std::nullopt;
    return nodeId->left(cut);
}

// The selection counts when either of its ends lies in this chapter. Otherwise an empty one is
// returned, so selecting text elsewhere leaves this chapter's content key as it was and costs no
// new build.
SelectionState ChapterView::_selectionForChapter(const SelectionState &selection) const
{
    if (!selection.start || !selection.end)
        return {};
    const std::optional<QString> path(_config.chapterPath);
    if (_chapterPathFromNodeId(selection.start->nodeId) == path || _chapterPathFromNodeId(selection.end->nodeId) == path)
        return selection;
    return {};
}

// Also called when the state stays content but the boxes are new, since the height may differ.
// Callers that only want to report a real change of state check _state first.
void ChapterView::_setState(State state)
{
    _state = state;
    _laidOutWidth = -1;
    updateGeometry();
    update();
    emit contentChanged();
}

void ChapterView::_buildWithSelection(const SelectionState &selection)
{
    const SelectionState chapterSelection = _selectionForChapter(selection);
    EpubV2Resolver *resolver = _config.resolver;
    if (!resolver) {
        if (_state != State::empty)
            _setState(State::empty);
        return;
    }
    // A cached chapter is built within this call, without passing through the loading state.
    if (resolver->isChapterCached(_config.chapterPath)) {
        std::shared_ptr<const EpubNode> root;
        try {
            root = resolver->getChapter(_config.chapterPath);
        } catch (const std::exception &e) {
            _buildError(QString::fromUtf8(e.what()));
            return;
        }
        _buildContent(root, chapterSelection);
        return;
    }
    // A root this view parsed earlier and the resolver evicted since.
    if (_cachedBlocksRoot && _cachedContent) {
        _buildContent(_cachedBlocksRoot, chapterSelection);
        return;
    }
    // After a failure every rebuild asks again (a new parse request).
    if (_parseWatcher && _parsePath == _config.chapterPath && _parseResolver == resolver)
        return; // still waiting
    _startParse();
}

void ChapterView::_startParse()
{
    EpubV2Resolver *resolver = _config.resolver;
    // Remembered so that rebuilds arriving during the parse can tell that this chapter is already
    // on its way and do not request it again.
    _parsePath = _config.chapterPath;
    _parseResolver = resolver;
    QFuture<std::shared_ptr<const EpubNode>> future;
    try {
        future = resolver->getChapterAsync(_config.chapterPath);
    } catch (const std::exception &e) {
        _buildError(QString::fromUtf8(e.what()));
        return;
    }
    // Shared by the immediate and the asynchronous path. The watcher goes first, so that a watcher
    // being set means a parse is pending, and a rebuild after a failure is free to ask again.
    auto finish = [this](QFuture<std::shared_ptr<const EpubNode>> done) {
        _parseWatcher.reset();
        std::shared_ptr<const EpubNode> root;
        try {
            // result() rethrows on this thread what the parse threw.
            root = done.result();
        } catch (const std::exception &e) {
            _buildError(QString::fromUtf8(e.what()));
            return;
        } catch (...) {
            _buildError(QStringLiteral("unknown error"));
            return;
        }
        if (!root) {
            _buildError(QStringLiteral("empty chapter"));
            return;
        }
        // Read when the parse ends, not when it began, as the user may have changed the selection
        // meanwhile.
        const SelectionState selection = _sources ? _sources->currentSelection() : SelectionState{};
        _buildContent(root, _selectionForChapter(selection));
    };
    if (future.isFinished()) {
        finish(future);
        return;
    }
    _parseWatcher = std::make_unique<QFutureWatcher<std::shared_ptr<const EpubNode>>>();
    auto *watcher = _parseWatcher.get();
    // Connected before setFuture, so that a future finishing in between cannot be missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, finish] {
        if (_parseWatcher.get() != watcher)
            return; // superseded by another chapter
        finish(watcher->future());
    });
    watcher->setFuture(future);
    // Moving to another chapter while still loading does not announce the state again.
    if (_state != State::loading)
        _setState(State::loading);
}

// Leaves any cached build in place; content() hides it for as long as the state is error.
void ChapterView::_buildError(const QString &error)
{
    qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter %1: %2").arg(_config.chapterPath, error);
    _errorText = QStringLiteral("Error loading chapter: ") + error;
    _setState(State::error);
}

QString ChapterView::_currentThemeId() const
{
    return _sources ? _sources->currentThemeId() : QStringLiteral("light");
}

size_t ChapterView::_selectionHash(const SelectionState &selection)
{
    return hashPosition(hashPosition(0, selection.start), selection.end);
}

// ChapterDecorationNotifier uses this for its signature and _contentKey for the build, so a
// highlight field left out here changes neither. The list's order counts as well.
size_t ChapterView::_highlightsHash(const QList<Highlight> &highlights)
{
    size_t seed = 0;
    for (const Highlight &h : highlights) {
        seed = combine(seed, qHashMulti(0, h.id, h.startNodeId, h.startOffset, h.endNodeId, h.endOffset,
                                        quint32(h.color), hashOptional(h.note), hashOptional(h.text)));
    }
    return seed;
}

size_t ChapterView::_aiSessionsHash(const QList<AISessionAnchor> &sessions)
{
    size_t seed = 0;
    // An unset position goes in as an empty node id with offset -1, which keeps it apart from
    // offset 0.
    for (const AISessionAnchor &s : sessions) {
        seed = combine(seed, qHashMulti(0, s.id, s.chapterPath, s.startPosition ? s.startPosition->nodeId : QString(),
                                        s.startPosition ? s.startPosition->offset : -1,
                                        s.endPosition ? s.endPosition->nodeId : QString(),
                                        s.endPosition ? s.endPosition->offset : -1, s.isGenerating,
                                        hashOptional(s.error)));
    }
    return seed;
}

QList<AISessionAnchor> ChapterView::_anchorsOf(const QList<QPointer<AIConversationSession>> &sessions)
{
    QList<AISessionAnchor> anchors;
    for (const QPointer<AIConversationSession> &s : sessions) {
        // The list holds guarded pointers: a session destroyed since the configuration was set
        // reads as null and is left out.
        if (!s)
            continue;
        anchors.push_back(AISessionAnchor{s->id(), s->chapterPath(), s->start(), s->end(), s->isGenerating(),
                                          s->failure()});
    }
    return anchors;
}

// Folds the inputs below into one number; while it stays equal, _buildContent keeps the boxes it
// has. A build input that is not combined here does not cause a new build by itself when it
// changes.
size_t ChapterView::_contentKey(const EpubNode &root, const SelectionState &chapterSelection) const
{
    const QString themeId = _currentThemeId();
    const AppThemeData theme = AppTheme::forThemeId(themeId);
    const ReaderLayoutSettings settings = _sources ? _sources->currentSettings() : ReaderLayoutSettings{};
    const int revision = _sources && _sources->bookMentionStatuses ? _sources->bookMentionStatuses->revision() : 0;
    // Qt 6.4 reports no system colour scheme: the application palette's
    // window colour stands for the platform brightness, the logical DPI for
    // the text scale.
    const bool darkPlatform = QGuiApplication::palette().color(QPalette::Window).lightnessF() < 0.5;
    // 96 dpi counts as 1.0, so 120 dpi gives 1.25.
    const qreal textScale = logicalDpiY() / 96.0;

    size_t key = 0;
    // The root counts by address, so a chapter parsed again builds anew. _cachedBlocksRoot keeps
    // the last root alive, which stops its address from being reused for another tree in the
    // meantime.
    key = combine(key, std::hash<const void *>{}(&root));
    key = combine(key, std::hash<const void *>{}(_config.resolver ? &_config.resolver->archive : nullptr));
    key = combine(key, qHash(_config.chapterPath, 1));
    key = combine(key, qHash(_config.chapterIndex, 1));
    key = combine(key, qHashMulti(0, hashOptional(_config.searchQuery), _config.segmentIndex));
    key = combine(key, qHash(themeId, 1));
    key = combine(key, qHash(revision, 1));
    key = combine(key, qHashMulti(0, quint32(theme.colorScheme.onSurface.rgba()),
                                  quint32(theme.colorScheme.surface.rgba())));
    key = combine(key, qHash(_sources ? _sources->currentLayoutRevision() : 0, 1));
    key = combine(key, hashReal(settings.fontSize));
    key = combine(key, hashReal(settings.lineSpacing));
    key = combine(key, hashReal(settings.blockSpacing));
    key = combine(key, qHash(settings.fontFamily, 1));
    key = combine(key, qHash(settings.textAlign, 1));
    key = combine(key, qHash(darkPlatform, 1));
    key = combine(key, hashReal(textScale));
    key = combine(key, _selectionHash(chapterSelection));
    key = combine(key, qHashMulti(0, _highlightsHash(_config.highlights),
                                  _aiSessionsHash(_anchorsOf(_config.aiSessions))));
    return key;
}

// Flattens once per root, so a new selection or highlight reuses the list. It also records the
// root that _buildContent compares and that _buildWithSelection falls back on. The reference
// points into the cache and is good only until another root comes in or the cache is cleared.
const EpubBlockList &ChapterView::_blocksFor(const std::shared_ptr<const EpubNode> &root)
{
    if (_cachedBlocksRoot.get() == root.get() && _cachedBlocks)
        return *_cachedBlocks;
    _cachedBlocks = flattenToBlocks(root);
    _cachedBlocksRoot = root;
    return *_cachedBlocks;
}

void ChapterView::_buildContent(const std::shared_ptr<const EpubNode> &root, const SelectionState &chapterSelection)
{
    const size_t key = _contentKey(*root, chapterSelection);
    // The key is only a hash, so the root is also compared directly.
    if (_cachedContent && _cachedContentKey == key && _cachedBlocksRoot.get() == root.get()) {
        // The build can still be current after a failed load moved the state to error; it is then
        // shown again without new boxes.
        if (_state != State::content)
            _setState(State::content);
        return;
    }

    const QString themeId = _currentThemeId();
    const AppThemeData theme = AppTheme::forThemeId(themeId);
    EpubBuildContext context;
    context.palette = ReaderThemePalette::resolve(theme.colorScheme, themeId);
    context.darkAppTheme = theme.brightness() == ThemeMode::dark;
    if (_sources)
        context.settings = _sources->currentSettings();
    // A resolver is required from here on; _buildWithSelection returns before building when there
    // is none.
    context.fontFamilies = _config.resolver->registeredFontFamilies();
    context.fallbackFamilies = LinuxFallbackFonts::families();
    // A window without a size leaves the context's default screen size.
    if (const QWidget *w = window(); w && w->width() > 0 && w->height() > 0)
        context.screenSize = QSizeF(w->size());

    EpubWidgetBuilderOptions options;
    options.bookUuid = _config.bookUuid;
    options.bookTitle = _config.resolver->title();
    const QString userId = _sources ? _sources->currentUserId() : QStringLiteral("guest");
    options.userId = userId;
    options.searchQuery = _config.searchQuery;
    options.highlights = _config.highlights;
    options.selectionState = chapterSelection;
    options.imageTapEnabled = bool(_config.onImageTap);
    options.linkTapEnabled = bool(_config.onLinkTap);
    options.highlightTapEnabled = bool(_config.onHighlightTap);
    options.aiSessions = _config.aiSessions;
    options.precomputedBookMentions = _config.precomputedBookMentions;
    if (_sources && _sources->bookMentionStatuses)
        options.bookMentionStatuses = _sources->bookMentionStatuses->statusesFor(userId);

    EpubWidgetBuilder builder(EpubPaths::dirName(_config.chapterPath), _config.chapterPath,
                              &_config.resolver->archive, context, options);
    // Filled apart from _cachedContent, so a builder that throws leaves the earlier boxes
    // untouched.
    auto built = std::make_shared<BuiltContent>();
    QStringList keys;
    try {
        built->root = _buildBlocks(builder, root, keys, built->blocks);
    } catch (const std::exception &e) {
        _buildError(QString::fromUtf8(e.what()));
        return;
    }
    built->tapTargets = builder.tapTargets();
    ++_buildCount;

    // A picture that finishes decoding changes the column's height: lay out
    // again once per event-loop turn.
    QPointer<ChapterView> self(this);
    // The root holds the callback, so a shared pointer in it would keep the build alive in a
    // cycle. The weak one still lets the timer compare its build with the cached one.
    std::weak_ptr<BuiltContent> weak = built;
    auto queued = std::make_shared<bool>(false);
    built->root->setRelayoutCallback([self, weak, queued] {
        if (!self || *queued)
            return;
        *queued = true;
        QTimer::singleShot(0, self.data(), [self, weak, queued] {
            *queued = false;
            if (!self || weak.lock() != self->_cachedContent)
                return;
            self->_laidOutWidth = -1;
            self->updateGeometry();
            self->update();
            emit self->contentChanged();
        });
    });

    // Stored before _setState, whose contentChanged may lead a listener straight back to
    // content().
    _cachedContent = std::move(built);
    _cachedContentKey = key;
    _blockKeys = keys;
    _setState(State::content);
    // Comes last, because the callback may call setConfig and so replace the build that was just
    // stored.
    if (!_config.precomputedBookMentions && _config.onBookMentionsCollected) {
        // A copy: the callback may hand this view a new configuration.
        const auto collected = _config.onBookMentionsCollected;
        collected(builder.collectedBookMentions());
    }
}

std::unique_ptr<LayoutBox> ChapterView::_buildBlocks(EpubWidgetBuilder &builder,
                                                     const std::shared_ptr<const EpubNode> &root, QStringList &keys,
                                                     QList<QPair<QString, const LayoutBox *>> &index)
{
    // The builder takes the chapter's language and background from the
    // first node it is shown: the root, before any block.
    builder.prime(*root);
    const EpubBlockList &blocks = _blocksFor(root);
    const int n = int(blocks.size());
    QList<int> boundaries;
    if (_config.segmentBoundaries)
        boundaries = _config.segmentBoundaries(_config.chapterPath, blocks);
    // One boundary makes no range, so the whole chapter becomes a single segment. This also keeps
    // the upper limit of the clamp below from going negative.
    if (boundaries.size() < 2)
        boundaries = {0, n};
    // With boundaries {0, 40, 95, 130}, segment 1 covers blocks 40 to 94, and segment 7 is pulled
    // back to 2, blocks 95 to 129. A boundary beyond the last block is cut to n, and an end before
    // its start gives an empty segment.
    const int s = std::clamp(_config.segmentIndex, 0, int(boundaries.size()) - 2);
    const int from = std::clamp(boundaries[s], 0, n);
    const int to = std::clamp(boundaries[s + 1], from, n);

    std::vector<std::unique_ptr<LayoutBox>> children;
    for (int i = from; i < to; ++i) {
        // i is the block's place in the whole chapter, not in the segment.
        const QString key = blockChildId(_config.chapterPath, *blocks[size_t(i)], i);
        std::unique_ptr<LayoutBox> box = builder.buildNode(*blocks[size_t(i)]);
        keys << key;
        // Taken before the box is moved into children; moving the unique_ptr does not move the
        // box, so the raw pointer stays good.
        index.push_back({key, box.get()});
        if (box)
            children.push_back(std::move(box));
    }
    return builder.wrapRootDecoration(*root, std::move(children));
}

// --- layout and geometry -------------------------------------------------------

void ChapterView::_layoutContent(qreal width) const
{
    if (!_cachedContent || !_cachedContent->root)
        return;
    // A widget that has no width yet is laid out at 1.
    const qreal w = std::max<qreal>(1.0, width);
    // Asking for the height and then painting at the same width costs one layout, not two.
    if (w == _laidOutWidth && _cachedContent->root->isLaidOut())
        return;
    _cachedContent->root->layout(w);
    _laidOutWidth = w;
}

int ChapterView::heightForWidth(int width) const
{
    switch (_state) {
    case State::empty:
        return 0;
    case State::loading:
        return int(kLoadingHeight);
    case State::error: {
        // Uses the same padding and word wrap as paintEvent, or the message would not fit the
        // height reported here.
        const int textWidth = std::max(1, width - int(2 * kErrorPadding));
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, _errorText);
        return text.height() + int(2 * kErrorPadding);
    }
    case State::content:
        if (!_cachedContent || !_cachedContent->root)
            return 0;
        // Lays the shown column out at the width asked about, even if the widget has another one;
        // content() brings it back to the real width before the boxes are read.
        _layoutContent(width);
        // Rounded up so that the last row is not cut off: a column 812.2 high takes 813 pixels.
        return int(std::ceil(_cachedContent->root->size().height()));
    }
    return 0;
}

QSize ChapterView::sizeHint() const
{
    // Before the widget has a width, the height is worked out for 600.
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

std::optional<LayoutHit> ChapterView::hitTest(const QPointF &point) const
{
    const LayoutBox *root = content();
    return root ? root->hitTest(point) : std::nullopt;
}

QList<QRectF> ChapterView::rangeRects(const QString &nodeId, int start, int end) const
{
    const LayoutBox *root = content();
    return root ? root->rangeRects(nodeId, start, end) : QList<QRectF>{};
}

std::optional<QRectF> ChapterView::nodeRect(const QString &nodeId) const
{
    const LayoutBox *root = content();
    return root ? root->nodeRect(nodeId) : std::nullopt;
}

// Finds a block by its key, which exists only for blocks of the segment shown. An unknown key, or
// one whose block built no box, gives no rectangle.
std::optional<QRectF> ChapterView::blockRect(const QString &key) const
{
    const LayoutBox *root = content();
    if (!root)
        return std::nullopt;
    for (const auto &[blockKey, box] : _cachedContent->blocks) {
        if (blockKey != key || !box)
            continue;
        QPointF origin;
        // Positions are relative to the parent, so they are added up on the way to the root: a box
        // at (0, 30) inside a wrapper at (10, 200) gets the origin (10, 230).
        for (const LayoutBox *b = box; b && b != root; b = b->parent())
            origin += b->position();
        return box->borderRect().translated(origin);
    }
    return std::nullopt;
}

namespace {

// Walks the tree depth first, carrying each box's origin in root coordinates. Several boxes may
// share a node id; their rectangles are united into one. order records the ids as they are first
// met, because QHash keeps no order. A box without an id adds nothing itself, but its children are
// still visited.
void collectParagraphRects(const LayoutBox &box, const QPointF &origin, QStringList &order,
                           QHash<QString, QRectF> &rects)
{
    if (!box.nodeId().isEmpty()) {
        const QRectF r = box.borderRect().translated(origin);
        auto it = rects.find(box.nodeId());
        if (it == rects.end()) {
            order << box.nodeId();
            rects.insert(box.nodeId(), r);
        } else {
            *it = it->united(r);
        }
    }
    for (const auto &child : box.children())
        collectParagraphRects(*child, origin + child->position(), order, rects);
}

} // namespace

QList<VisibleParagraph> ChapterView::visibleParagraphs(const QRectF &area) const
{
    const LayoutBox *root = content();
    if (!root)
        return {};
    QStringList order;
    QHash<QString, QRectF> rects;
    collectParagraphRects(*root, QPointF(0, 0), order, rects);
    QList<VisibleParagraph> visible;
    for (const QString &id : std::as_const(order)) {
        // A paragraph from y 100 to 150 in an area from 120 to 400 is reported as 120 to 150. One
        // that only touches the area's edge has no height left and is dropped.
        const QRectF part = rects.value(id).intersected(area);
        if (part.height() > 0 && part.width() > 0)
            visible.push_back(VisibleParagraph{id, part});
    }
    return visible;
}

// --- painting and taps ---------------------------------------------------------

void ChapterView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    const ReaderThemePalette palette = ReaderThemePalette::resolve(AppTheme::forThemeId(_currentThemeId()).colorScheme,
                                                                   _currentThemeId());
    switch (_state) {
    case State::empty:
        return;
    case State::loading: {
        // An indeterminate ring, turning while the chapter parses.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette.secondaryText, 3.0));
        // One degree every 3 ms, so a full turn takes 1.08 seconds.
        const int start = int((QTime::currentTime().msecsSinceStartOfDay() / 3) % 360);
        const QRectF ring(QPointF(width() / 2.0 - 14, kLoadingHeight / 2 - 14), QSizeF(28, 28));
        // drawArc counts sixteenths of a degree anticlockwise, so the negative start turns the
        // ring clockwise; 270 * 16 draws three quarters of it.
        p.drawArc(ring, -start * 16, 270 * 16);
        // Each painted frame asks for the next, about 30 a second. The chain ends by itself once a
        // paint finds another state.
        QTimer::singleShot(33, this, qOverload<>(&QWidget::update));
        return;
    }
    case State::error: {
        p.setPen(palette.text);
        const QRectF text = QRectF(rect()).adjusted(kErrorPadding, kErrorPadding, -kErrorPadding, -kErrorPadding);
        p.drawText(text, Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, _errorText);
        return;
    }
    case State::content:
        if (const LayoutBox *root = content())
            root->paint(&p, QPointF(0, 0), QRectF(event->rect()));
        return;
    }
}

void ChapterView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Does nothing without a build, or when heightForWidth has already laid it out at this width.
    _layoutContent(width());
}

void ChapterView::mousePressEvent(QMouseEvent *event)
{
    // Any new press forgets the last one, so pressing the right button during a left press cancels
    // the tap.
    _pressPoint.reset();
    if (event->button() != Qt::LeftButton || !_cachedContent || _state != State::content) {
        event->ignore();
        return;
    }
    // Taken, so that the release (the tap) comes here; a drag from here is
    // left to whoever watches the events (the reader screen's selection).
    _pressPoint = event->position();
    if (const std::optional<LayoutHit> hit = hitTest(event->position())) {
        InlineTapDispatcher::Handlers handlers;
        // Only the selection notifier is passed on here; the link, highlight and session callbacks
        // wait for the release.
        handlers.selection = _sources ? _sources->selectionNotifier : QPointer<SelectionNotifier>();
        InlineTapDispatcher dispatcher(_cachedContent->tapTargets, _config.bookUuid, handlers);
        dispatcher.tapDown(*hit);
    }
    event->accept();
}

void ChapterView::mouseMoveEvent(QMouseEvent *event)
{
    if (_cachedContent && _state == State::content) {
        const std::optional<LayoutHit> hit = hitTest(event->position());
        setCursor(hit ? InlineTapDispatcher::cursorFor(*hit) : Qt::IBeamCursor);
    }
    // From a press at (10, 10), a move to (16, 18) is 10 pixels long and over the limit of 8. The
    // press is then dropped for good, so coming back to the start does not make it a tap again.
    if (_pressPoint && QLineF(*_pressPoint, event->position()).length() > kTapSlop)
        _pressPoint.reset(); // a drag, not a tap
    // Left ignored, so the parent widget sees the move as well.
    event->ignore();
}

void ChapterView::mouseReleaseEvent(QMouseEvent *event)
{
    // Copied and cleared first, so that the early returns below leave no press behind for a later
    // release.
    const std::optional<QPointF> press = _pressPoint;
    _pressPoint.reset();
    // The release counts as ignored until something below takes the tap.
    event->ignore();
    if (event->button() != Qt::LeftButton || !press || !_cachedContent || _state != State::content)
        return;
    // The release is measured too, as it may come at a point that no move event reported.
    if (QLineF(*press, event->position()).length() > kTapSlop)
        return;
    const std::optional<LayoutHit> hit = hitTest(event->position());
    if (!hit)
        return;
    const QPointF global = event->globalPosition();
    if (hit->target == LayoutHitTarget::copyButton) {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(hit->copyText);
        event->accept();
        return;
    }
    // An openable picture with a handler ends the tap here, even if the archive has no such file;
    // the event then stays ignored. Without a handler the tap goes on to the dispatcher like other
    // hits.
    if (hit->target == LayoutHitTarget::image && hit->imageOpenable && _config.onImageTap && _config.resolver) {
        if (const std::optional<QByteArray> bytes = _config.resolver->archive.getFileAsBytes(hit->imageSource)) {
            _config.onImageTap(*bytes);
            event->accept();
        }
        return;
    }
    InlineTapDispatcher::Handlers handlers;
    handlers.onHighlightTap = _config.onHighlightTap;
    handlers.onAISessionTap = _config.onAISessionTap;
    if (_sources)
        handlers.expandAISession = _sources->expandAISession;
    handlers.onLinkTap = _config.onLinkTap;
    handlers.selection = _sources ? _sources->selectionNotifier : QPointer<SelectionNotifier>();
    handlers.sheetContext = window();
    // Made for this one tap, with the tap targets of the build that is on screen.
    InlineTapDispatcher dispatcher(_cachedContent->tapTargets, _config.bookUuid, handlers);
    if (dispatcher.tapUp(*hit, global))
        event->accept();
}
