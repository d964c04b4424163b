/*
 * Draws a library's books as a scrolling grid of cover tiles and turns presses, long presses and
 * right clicks into signals, menus and dialogs. A new book list is laid out by BookGridLayout,
 * whose display order indexes into _books; painting, hit testing and scrolling go through that
 * order. File sizes and file presence load in the background, and a generation counter per load
 * keeps a late answer from overwriting a newer one. Covers are hidden child widgets kept for tiles
 * near the view and rendered into cached tile pictures. Layout rectangles are in content
 * coordinates, while tileRect() and the hit rectangles built on it have the scroll offset
 * subtracted.
 */
#include "features/book_library/presentation/widgets/book_view_grid.h"

#include "core/theme/app_theme.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/book_library/presentation/widgets/book_cover.h"
#include "features/books/book_service.h"
#include "features/books/book_sync_status_notifier.h"
#include "features/books/cached_file_existence.h"
#include "l10n/app_localizations.h"
#include "services/guidance_service.h"
#include "services/theme_manager.h"
#include "shared/widgets/guidance_target.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/write_failure_notice.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QFileInfo>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Under this theme id the tiles drop their text shadows and take the caption, badge and spinner
// colours from the colour scheme instead of the fixed whites and accents.
const QString kTrueDarkThemeId = QStringLiteral("true_dark_red");
constexpr double kBadgeSize = 24; // 16 icon + padding 4 on each side
constexpr double kBadgeInset = 8;
constexpr double kTickSize = 26;
constexpr double kDeleteSize = 22; // icon 14 + padding 4
constexpr double kDeleteInset = 6;

// One cubic Bezier segment from the implied start (0, 0). QEasingCurve needs the last segment of a
// custom spline to end at (1, 1), so keep that end point when changing the control points.
QEasingCurve easeOutCubic()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.215, 0.61), QPointF(0.355, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Replaces the colour's alpha rather than scaling it, and clamps first, since some callers pass
// values computed from a running animation.
QColor gridWithAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

// Looks up a text without parameters through a member function pointer, falling back to the given
// English text when the widget has no localizations. Texts that take an argument are handled where
// they are used.
QString textOf(const QWidget *widget, QString (AppLocalizations::*getter)() const, const char *english)
{
    const AppLocalizations *texts = AppLocalizations::of(widget);
    return texts ? (texts->*getter)() : QString::fromUtf8(english);
}

// Sizes here are pixels, not points, because the caption and placeholder geometry is computed in
// pixels. The weight is the numeric QFont scale, 400 for normal and 700 for bold.
QFont sizedFont(QFont font, int pixelSize, int weight)
{
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// A cloud filling the rectangle's lower two thirds.
QPainterPath cloudPath(const QRectF &r)
{
    QPainterPath path;
    const double w = r.width();
    const double h = r.height();
    path.addEllipse(QRectF(r.left() + w * 0.05, r.top() + h * 0.42, w * 0.36, h * 0.36));
    path.addEllipse(QRectF(r.left() + w * 0.22, r.top() + h * 0.2, w * 0.5, h * 0.5));
    path.addEllipse(QRectF(r.left() + w * 0.56, r.top() + h * 0.38, w * 0.38, h * 0.38));
    path.addRoundedRect(QRectF(r.left() + w * 0.2, r.top() + h * 0.5, w * 0.6, h * 0.28), 2, 2);
    return path.simplified();
}

// Text in a box of at most maxLines lines, the last one cut with an ellipsis.
void drawWrapped(QPainter &painter, const QRectF &box, const QString &text, int maxLines, Qt::Alignment align)
{
    const QFontMetricsF metrics(painter.font());
    QTextLayout layout(text, painter.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    // createLine() returns an invalid line once the text is used up, which ends short texts early.
    // The width has to be set before textLength() is read, as the width decides how much text the
    // line takes.
    for (int i = 0; i < maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(box.width());
        QString part = text.mid(line.textStart(), line.textLength());
        consumed = line.textStart() + line.textLength();
        // On the last permitted line the whole remaining text is elided, not just the part that
        // fitted, so the ellipsis appears exactly when something was left out. simplified() turns
        // line breaks in that rest into spaces.
        if (i == maxLines - 1 && consumed < text.size())
            part = metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, box.width());
        lines << part.trimmed();
    }
    layout.endLayout();
    double y = box.top();
    // Lines are stacked by font height from the top of the box; the box's height is not consulted,
    // so the caller picks maxLines to fit. The pen and the font are the ones already set on the
    // painter.
    for (const QString &line : lines) {
        painter.drawText(QRectF(box.left(), y, box.width(), metrics.height()), int(align | Qt::AlignVCenter), line);
        y += metrics.height();
    }
}

// What a load depends on per book: uuid, file path, the given field and the
// import status, "|"-joined (a missing value as empty text).
QString loadSignature(const std::vector<Book> &books, std::optional<QString> Book::*field)
{
    // A book "u1" at "/a.epub" with neither the field nor an import status gives "u1:/a.epub::". A
    // changed title or reading progress leaves the signature alone and starts no load, while a
    // changed path, status or list order does.
    QStringList parts;
    parts.reserve(qsizetype(books.size()));
    for (const Book &book : books)
        parts << book.uuid + QLatin1Char(':') + book.filePath + QLatin1Char(':') + (book.*field).value_or(QString())
                     + QLatin1Char(':') + book.importStatus.value_or(QString());
    return parts.join(QLatin1Char('|'));
}

// Drops the entries of books that left the list.
template <class T>
void keepOnly(QHash<QString, T> &map, const QSet<QString> &uuids)
{
    // erase() already returns the next entry, so the iterator is advanced by hand only when the
    // entry is kept.
    for (auto it = map.begin(); it != map.end();) {
        if (uuids.contains(it.key()))
            ++it;
        else
            it = map.erase(it);
    }
}

// A path to look up on disk, or an answer already known.
struct PathQuestion
{
    QString path;
    // Empty means the worker must ask the disk. The caller later uses the same field to tell fresh
    // disk answers, which are stored in the cache, from reused ones.
    std::optional<bool> known;
};

// Answers the questions on a worker (started outside any coroutine body:
// GCC 12 mishandles capturing lambda temporaries inside one).
QFuture<std::vector<bool>> answerPathQuestions(std::vector<PathQuestion> questions)
{
    // Disk lookups can block, so they run off the GUI thread. The answers come back one per
    // question in the same order, which the caller relies on to find them by index; an unanswered
    // question with an empty path gives false.
    return QtConcurrent::run([questions = std::move(questions)] {
        std::vector<bool> out;
        out.reserve(questions.size());
        for (const PathQuestion &question : questions)
            out.push_back(question.known ? *question.known
                                         : (!question.path.isEmpty() && QFileInfo::exists(question.path)));
        return out;
    });
}

void drawShadowedText(QPainter &painter, const QRectF &rect, int flags, const QString &text, const QColor &color,
                      bool shadow)
{
    // The shadow is the same text drawn first, one pixel lower, in black at alpha 114 (0.45 * 255
    // cut to an integer).
    if (shadow) {
        painter.setPen(QColor(0, 0, 0, int(0.45 * 255)));
        painter.drawText(rect.translated(0, 1), flags, text);
    }
    painter.setPen(color);
    painter.drawText(rect, flags, text);
}

} // namespace

BookViewGrid::BookViewGrid(BookViewGridServices services, QWidget *parent)
    : QAbstractScrollArea(parent)
    , _services(services)
    , _longPressTimer(new QTimer(this))
    , _spinnerTimer(new QTimer(this))
    , _selectionAnimation(new QVariantAnimation(this))
    , _tickAnimation(new QVariantAnimation(this))
    , _scrollAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("BookViewGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);

    // Started by a left press on a real book and stopped by the release or by moving too far, so
    // it fires only for a press held in place.
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(kLongPressMs);
    connect(_longPressTimer, &QTimer::timeout, this, &BookViewGrid::_onLongPress);

    // Each tick moves the phase by one of 24 steps, drawn as 15 degrees each, so a full turn takes
    // 24 * 60 = 1440 ms.
    _spinnerTimer->setInterval(60);
    connect(_spinnerTimer, &QTimer::timeout, this, [this] {
        _spinnerPhase = (_spinnerPhase + 1) % 24;
        bool busy = false;
        const QRectF visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
        // Only tiles in view keep the timer alive. When none of them is busy it stops itself;
        // paintEvent() starts it again as soon as a busy tile is painted, for instance after
        // scrolling to one.
        for (int position : _layout.positionsIn(visible)) {
            const Book &book = _books[size_t(_layout.displayOrder()[size_t(position)])];
            // An import status other than "failed" means the import is still going on, so the
            // placeholder shows a spinner.
            const bool importing = book.importStatus && *book.importStatus != QLatin1String("failed");
            if (importing || (!_selectionMode && _bookState(book.uuid) == QLatin1String("syncing"))) {
                busy = true;
                viewport()->update(tileRect(book.uuid));
            }
        }
        if (!busy)
            _spinnerTimer->stop();
    });

    // Both animations only run from 0 to 1 and request repaints. The painting code reads their
    // current value and turns it into colours and sizes, so no per-tile state has to be updated.
    for (QVariantAnimation *animation : {_selectionAnimation, _tickAnimation}) {
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(easeOutCubic());
        connect(animation, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
    }
    _selectionAnimation->setDuration(200);
    _tickAnimation->setDuration(160);
    _scrollAnimation->setDuration(kScrollAnimationMs);
    _scrollAnimation->setEasingCurve(easeOutCubic());
    // Moves the scroll bar rather than the content, so an animated scroll takes the same path
    // through scrollContentsBy() as a scroll by the user. Start and end values are set for each
    // scroll in _scrollToIndex().
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { verticalScrollBar()->setValue(int(std::lround(value.toDouble()))); });

    if (_services.guidance) {
        auto *anchor = new QWidget;
        // The hint lies over a tile, so both it and its anchor let mouse events through; otherwise
        // the tile below could not receive the double click that the hint asks for.
        anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
        _guidanceTarget = new GuidanceTarget(_services.guidance, GuidanceTaskId::doubleClickOpenBook, anchor, true,
                                             10, TipPosition::below, viewport());
        _guidanceTarget->setObjectName(QStringLiteral("firstTileGuidance"));
        // The first tile scrolled partly out of view keeps its glow and tip
        // inside the list, not over the top bar or the navigation.
        _guidanceTarget->setClipWidget(viewport());
        _guidanceTarget->setAttribute(Qt::WA_TransparentForMouseEvents);
        _guidanceTarget->hide();
    }
    if (_services.themes)
        connect(_services.themes, &ThemeManager::themeIdChanged, viewport(), qOverload<>(&QWidget::update));
    if (_services.fileExistence)
        connect(_services.fileExistence, &CachedFileExistence::invalidationRevisionChanged, this,
                &BookViewGrid::_onExistenceInvalidated);
    if (_services.bookService)
        connect(_services.bookService, &BookService::storedFileReplaced, this, &BookViewGrid::_onStoredFileReplaced);
}

BookViewGrid::~BookViewGrid()
{
    // Loads still running see the generation move and drop their answers.
    ++_sizeGeneration;
    ++_availabilityGeneration;
}

GuidanceTarget *BookViewGrid::firstTileGuidance() const
{
    return _guidanceTarget.data();
}

// --- inputs -------------------------------------------------------------------

void BookViewGrid::setBooks(std::vector<Book> books)
{
    // The old layout holds indexes into the old list, so the index and the layout are rebuilt
    // before anything looks a book up. Unchanged lists cost little further on, as both loads
    // compare signatures first. The scroll check comes last because a pending target may have
    // arrived with this list.
    _books = std::move(books);
    _indexByUuid.clear();
    _indexByUuid.reserve(qsizetype(_books.size()));
    for (int i = 0; i < int(_books.size()); ++i)
        _indexByUuid.insert(_books[size_t(i)].uuid, i);
    _relayout();
    _queueFileSizeLoad();
    _queueFileAvailabilityLoad();
    _checkAndScroll();
}

// Selection is tracked by uuid, so a new copy of the same book changes nothing. The previous uuid
// is kept so that its tile can fade back to the resting look while the new one fades in; passing
// no book only fades the old one out.
void BookViewGrid::setSelectedBook(const std::optional<Book> &book)
{
    const std::optional<QString> uuid = book ? std::optional<QString>(book->uuid) : std::nullopt;
    if (uuid == _selectedUuid)
        return;
    _previousSelectedUuid = _selectedUuid;
    _selectedUuid = uuid;
    // start() does nothing on an animation that is already running, so it is stopped first to
    // begin again from 0 on a quick second selection.
    _selectionAnimation->stop();
    _selectionAnimation->start();
    viewport()->update();
}

// Switching the mode forgets the last ticked book, so an old tick does not animate again. The set
// of ticked uuids is left as it is.
void BookViewGrid::setSelectionMode(bool on)
{
    if (on == _selectionMode)
        return;
    _selectionMode = on;
    _lastTickedUuid.reset();
    viewport()->update();
}

void BookViewGrid::setSelectedUuids(const QSet<QString> &uuids)
{
    if (uuids == _selectedUuids)
        return;
    // The symmetric difference of both sets. Going from {a, b} to {a, b, c} changes one uuid and
    // animates c's tick; clearing {a, b} changes two and just repaints, so selecting or clearing
    // many books at once plays no animation.
    const QSet<QString> changed = (uuids - _selectedUuids) + (_selectedUuids - uuids);
    _selectedUuids = uuids;
    if (changed.size() == 1) {
        _lastTickedUuid = *changed.begin();
        _tickAnimation->stop();
        _tickAnimation->start();
    }
    viewport()->update();
}

// The grid does not clear the target after scrolling: it emits scrollTargetHandled, and until the
// target is set to empty here, a new list or a resize scrolls to the book again.
void BookViewGrid::setScrollTargetUuid(const std::optional<QString> &uuid)
{
    _scrollTarget = uuid;
    _checkAndScroll();
}

// An empty value hands the decision back to checkIsMobile(). Narrowness affects both the layout
// and what a long press does.
void BookViewGrid::setNarrowOverride(std::optional<bool> narrow)
{
    _narrowOverride = narrow;
    _relayout();
}

void BookViewGrid::setFloatingInset(int inset)
{
    if (_floatingInset == inset)
        return;
    _floatingInset = inset;
    _relayout();
}

bool BookViewGrid::isNarrow() const
{
    return _narrowOverride ? *_narrowOverride : checkIsMobile(this);
}

// --- geometry -----------------------------------------------------------------

void BookViewGrid::_relayout()
{
    // Without a usable viewport size the layout is emptied, so position lookups return -1 and
    // nothing is painted. The next resize builds the real one.
    const int width = viewport()->width();
    if (width <= 0 || viewport()->height() <= 0) {
        _layout = BookGridLayout();
        _updateScrollBar();
        viewport()->update();
        return;
    }
    _layout = BookGridLayout(width, _books, isNarrow(), _floatingInset);
    // The scroll bar comes first: a shorter content can pull its value down, and both placing the
    // hint and preparing covers read that value.
    _updateScrollBar();
    _placeGuidance();
    _prepareVisible();
    viewport()->update();
}

void BookViewGrid::_updateScrollBar()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(page);
    // The bar counts pixels. A content of 1000.3 in a viewport of 600 gives a range of 0 to 401,
    // the rounding up keeping the last fraction reachable; content shorter than the viewport gives
    // 0.
    bar->setRange(0, std::max(0, int(std::ceil(_layout.contentHeight())) - page));
}

// Translates in two steps, from uuid to index in _books and from there to the place in display
// order, the second by linear search. Returns -1 for an unknown uuid and also while the layout is
// empty.
int BookViewGrid::_positionOf(const QString &uuid) const
{
    const auto found = _indexByUuid.constFind(uuid);
    if (found == _indexByUuid.cend())
        return -1;
    const auto &order = _layout.displayOrder();
    // The pinned books come first; others keep their relative order.
    const auto at = std::find(order.begin(), order.end(), *found);
    return at == order.end() ? -1 : int(at - order.begin());
}

QRect BookViewGrid::tileRect(const QString &uuid) const
{
    const int position = _positionOf(uuid);
    if (position < 0)
        return {};
    // From content to viewport coordinates. toAlignedRect() rounds outwards, so an update of this
    // rectangle includes partly covered edge pixels.
    return _layout.tileRect(position).translated(0, -verticalScrollBar()->value()).toAlignedRect();
}

QRect BookViewGrid::badgeRect(const QString &uuid) const
{
    const QRect tile = tileRect(uuid);
    if (tile.isEmpty())
        return {};
    // QRect::right() is the last pixel inside the tile, hence the + 1; the painting code uses
    // QRectF, where right() is the edge itself. For a tile from 0 with width 160 both give a badge
    // left of 128. Keep the two in step, or taps miss the drawn badge.
    return QRectF(tile.right() + 1 - kBadgeInset - kBadgeSize, tile.top() + kBadgeInset, kBadgeSize, kBadgeSize)
        .toAlignedRect();
}

QRect BookViewGrid::deleteButtonRect(const QString &uuid) const
{
    const QRect tile = tileRect(uuid);
    // Has to match the close circle drawn in _paintPlaceholder(). Only the placeholders of failed
    // imports react to it.
    if (tile.isEmpty())
        return {};
    return QRectF(tile.right() + 1 - kDeleteInset - kDeleteSize, tile.top() + kDeleteInset, kDeleteSize, kDeleteSize)
        .toAlignedRect();
}

// Takes viewport coordinates and adds the scroll offset for the layout. The returned pointer leads
// into _books and is void once setBooks() replaces the list, so callers that emit signals or wait
// should work on a copy.
const Book *BookViewGrid::_bookAt(const QPoint &viewportPoint, int *position) const
{
    const std::optional<int> at =
        _layout.positionAt(QPointF(viewportPoint) + QPointF(0, verticalScrollBar()->value()));
    if (!at)
        return nullptr;
    if (position)
        *position = *at;
    return &_books[size_t(_layout.displayOrder()[size_t(*at)])];
}

void BookViewGrid::_placeGuidance()
{
    if (!_guidanceTarget)
        return;
    // The tip to double-click sits over the first tile that holds a book:
    // an import placeholder opens nothing.
    std::optional<int> position;
    for (int i = 0; i < _layout.count() && !position; ++i) {
        if (!_books[size_t(_layout.displayOrder()[size_t(i)])].importStatus)
            position = i;
    }
    if (!position) {
        _guidanceTarget->hide();
        return;
    }
    const QRect first = _layout.tileRect(*position).translated(0, -verticalScrollBar()->value()).toAlignedRect();
    _guidanceTarget->setGeometry(first);
    _guidanceTarget->child()->setGeometry(QRect(QPoint(0, 0), first.size()));
    // Scrolled fully out of view, the hint is hidden; it comes back because every scroll places it
    // again.
    _guidanceTarget->setVisible(first.intersects(viewport()->rect()));
}

// Subscribes the tiles near the view to their books' transient states.
void BookViewGrid::_prepareVisible()
{
    if (!_services.bookService)
        return;
    const double top = verticalScrollBar()->value();
    // The prepared area reaches kPreparedExtent above and below the viewport, so covers exist
    // before their tiles scroll into view. Covers outside it are dropped at the end of this
    // method.
    const QRectF prepared(0, top - BookGridLayout::kPreparedExtent, viewport()->width(),
                          viewport()->height() + 2 * BookGridLayout::kPreparedExtent);
    QSet<QString> near;
    for (int position : _layout.positionsIn(prepared)) {
        const Book &book = _books[size_t(_layout.displayOrder()[size_t(position)])];
        const QString &uuid = book.uuid;
        near.insert(uuid);
        if (!book.importStatus)
            _coverFor(book, _layout.tileRect(position).size());
        // The set keeps a book from being connected twice when its tile comes near the view again,
        // which would double each repaint.
        if (_subscribed.contains(uuid))
            continue;
        _subscribed.insert(uuid);
        BookSyncStatusNotifier *notifier = _services.bookService->syncStatusListenable(uuid);
        // The slot keeps its own copy of the uuid, not a reference to the book, because the list
        // may be replaced before the state changes. The cover is looked up afresh for the same
        // reason: it may have been dropped meanwhile.
        connect(notifier, &BookSyncStatusNotifier::changed, this, [this, uuid] {
            if (BookCover *cover = _covers.value(uuid))
                cover->setOpening(_bookState(uuid) == QLatin1String("opening"));
            _updateTile(uuid);
        });
    }
    _dropCoversOutside(near);
}

// Finds or creates the book's cover widget and brings its hints, book and size up to date. It is
// called again on each paint of a tile with a cover, so the setters for book and size are skipped
// when nothing changed. Returns null without the existence cache or the theme manager, and the
// tile is then painted without a cover.
BookCover *BookViewGrid::_coverFor(const Book &book, const QSizeF &size)
{
    if (!_services.fileExistence || !_services.themes)
        return nullptr;
    BookCover *cover = _covers.value(book.uuid);
    if (!cover) {
        cover = new BookCover(*_services.fileExistence, *_services.themes, this);
        cover->hide();
        cover->setFit(CoverFit::cover);
        cover->setBorderRadius(0);
        const QString uuid = book.uuid;
        // The tile's cached picture contains the cover, so it is thrown away when the cover's
        // content changes; the repaint then builds a new one.
        connect(cover, &BookCover::contentChanged, this, [this, uuid] {
            _tileBases.remove(uuid);
            _updateTile(uuid);
        });
        _covers.insert(book.uuid, cover);
    }
    // The hints are set before the book, so they are already in place when a new book is handed
    // over. An empty hint means the disk has not been asked yet, which differs from a known false.
    const std::optional<BookGridFileAvailability> availability = availabilityOf(book.uuid);
    cover->setFileExistsHint(availability ? std::optional<bool>(availability->fileExists) : std::nullopt);
    cover->setCoverExistsHint(availability ? availability->coverExists : std::nullopt);
    cover->setOpening(_bookState(book.uuid) == QLatin1String("opening"));
    if (!(cover->book() == book))
        cover->setBook(book);
    const QSize pixels = size.toSize();
    if (cover->size() != pixels)
        cover->resize(pixels);
    return cover;
}

void BookViewGrid::_dropCoversOutside(const QSet<QString> &keep)
{
    for (auto it = _covers.begin(); it != _covers.end();) {
        if (keep.contains(it.key())) {
            ++it;
            continue;
        }
        // deleteLater() waits for the event loop, so a cover is not destroyed while one of its own
        // signals may still be on the call stack. Its tile picture goes too, which ties the memory
        // for pictures to the covers near the view.
        it.value()->deleteLater();
        _tileBases.remove(it.key());
        it = _covers.erase(it);
    }
}

void BookViewGrid::_updateTile(const QString &uuid)
{
    const QRect rect = tileRect(uuid);
    if (rect.isEmpty())
        return;
    // The extra 20 pixels cover the shadow. At full selection it grows by 9 and is shifted down by
    // 10, reaching 19 pixels below the tile.
    viewport()->update(rect.adjusted(-20, -20, 20, 20));
    if (_bookState(uuid) == QLatin1String("syncing") && !_spinnerTimer->isActive())
        _spinnerTimer->start();
}

// A scroll target set before the viewport had a size stays pending, so it is tried again after the
// new layout.
void BookViewGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    _relayout();
    _checkAndScroll();
}

// The distances are ignored, as the whole viewport is repainted from the scroll bar's value. The
// hint is a real widget and has to be moved by hand.
void BookViewGrid::scrollContentsBy(int, int)
{
    _placeGuidance();
    _prepareVisible();
    viewport()->update();
}

void BookViewGrid::changeEvent(QEvent *event)
{
    QAbstractScrollArea::changeEvent(event);
    // The cached tile pictures have the old colours painted into them, so a repaint alone would
    // show them again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LanguageChange) {
        _tileBases.clear();
        viewport()->update();
    }
}

// --- scrolling to a book --------------------------------------------------------

void BookViewGrid::_checkAndScroll()
{
    if (!_scrollTarget || viewport()->width() <= 0 || viewport()->height() <= 0)
        return;
    const int position = _positionOf(*_scrollTarget);
    if (position < 0)
        return; // not in the list: the target stays pending
    // The scroll runs from the event loop, after the caller has finished its own changes. The
    // target is checked again there because it may have been cleared in between.
    QPointer<BookViewGrid> self(this);
    QTimer::singleShot(0, this, [self, position] {
        if (!self || !self->_scrollTarget)
            return;
        self->_scrollToIndex(position);
        emit self->scrollTargetHandled();
    });
}

void BookViewGrid::_scrollToIndex(int position)
{
    const double offset = BookGridLayout::scrollOffsetFor(viewport()->width(), viewport()->height(), position,
                                                          _layout.pinnedCount());
    QScrollBar *bar = verticalScrollBar();
    // A book in the last rows may ask for an offset past the end; the clamp ends the animation at
    // the bar's maximum instead of running on without visible movement.
    const double clamped = std::clamp(offset, 0.0, double(bar->maximum()));
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(double(bar->value()));
    _scrollAnimation->setEndValue(clamped);
    _scrollAnimation->start();
}

// --- loads --------------------------------------------------------------------

QCoro::Task<> BookViewGrid::_queueFileSizeLoad()
{
    BookService *service = _services.bookService;
    if (!service)
        co_return;
    const QString signature = loadSignature(_books, &Book::cloudId);
    if (signature == _sizeSignature)
        co_return;
    _sizeSignature = signature;
    const int generation = ++_sizeGeneration;
    // A copy, because setBooks() may replace _books while the load is suspended.
    const std::vector<Book> books = _books;
    QSet<QString> uuids;
    for (const Book &book : books) {
        uuids.insert(book.uuid);
        // Sizes the service already has are shown right away, before the load finishes. Zero
        // counts as unknown and is not stored here.
        if (const std::optional<qint64> size = service->getCachedStoredBookFileSize(book); size && *size > 0)
            _fileSizes.insert(book.uuid, *size);
    }
    QPointer<BookViewGrid> self(this);
    ++_sizeLoads;
    QHash<QString, qint64> sizes;
    QString failure;
    try {
        sizes = co_await service->preloadStoredBookFileSizes(books);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // The grid may have been destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    --_sizeLoads;
    // isNull() rather than isEmpty(): an exception with an empty message still gives a non-null
    // string and is logged.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("BookViewGrid: failed to load file sizes: ") + failure;
    // A newer load has moved the generation on, and this answer would then belong to an old list.
    // After a failure sizes is empty, so the cached sizes inserted earlier stay. The running
    // counter above is lowered in either case, or the grid would appear to load forever.
    if (generation == _sizeGeneration) {
        keepOnly(_fileSizes, uuids);
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            _fileSizes.insert(it.key(), it.value());
        viewport()->update();
    }
    _loadSettled();
}

QCoro::Task<> BookViewGrid::_queueFileAvailabilityLoad()
{
    CachedFileExistence *existence = _services.fileExistence;
    const QString signature = loadSignature(_books, &Book::coverPath);
    if (signature == _availabilitySignature)
        co_return;
    _availabilitySignature = signature;
    const int generation = ++_availabilityGeneration;
    const std::vector<Book> books = _books;
    QSet<QString> uuids;
    QSet<QString> forceRefresh;
    bool needsLoad = false;
    // Gives no answer for a missing or empty path as well as for one not yet cached. A book
    // without a cover path therefore takes the batch below, where its cover is settled as absent.
    auto cached = [existence](const std::optional<QString> &path) -> std::optional<bool> {
        if (!existence || !path || path->isEmpty())
            return std::nullopt;
        return existence->cachedExists(*path);
    };
    for (const Book &book : books) {
        uuids.insert(book.uuid);
        const std::optional<bool> file = cached(book.filePath);
        const std::optional<bool> cover = cached(book.coverPath);
        const auto current = _availability.constFind(book.uuid);
        // A file recorded as present by an earlier load is not forced to the disk again, even if
        // the cache has lost its answer.
        const bool knownPresent = current != _availability.cend() && current->fileExists;
        if (!book.importStatus && !book.filePath.isEmpty() && file != std::optional<bool>(true) && !knownPresent) {
            // A file not known to be there may have arrived (a download):
            // ask the disk again.
            forceRefresh.insert(book.filePath);
            if (book.coverPath && !book.coverPath->isEmpty())
                forceRefresh.insert(*book.coverPath);
            needsLoad = true;
        } else if (file && cover) {
            // Both answers are cached, so this book is settled without the worker. If that holds
            // for all the books, no batch is started.
            _availability.insert(book.uuid, BookGridFileAvailability{*file, *cover});
        } else {
            needsLoad = true;
        }
    }
    keepOnly(_availability, uuids);
    if (!needsLoad) {
        viewport()->update();
        _loadSettled();
        co_return;
    }
    // Every path is asked at the same time, in one batch on a worker; a
    // cached answer is reused unless the path is to be checked again.
    std::vector<PathQuestion> questions;
    questions.reserve(books.size() * 2);
    for (const Book &book : books) {
        // Two questions per book, file first and cover second, so book i owns the answers 2 * i
        // and 2 * i + 1; book 3 has 6 and 7. A missing path still takes its slot, with the answer
        // false, or the following books would read the wrong answers.
        for (const std::optional<QString> &path : {std::optional<QString>(book.filePath), book.coverPath}) {
            if (!path || path->isEmpty())
                questions.push_back({QString(), false});
            else
                questions.push_back({*path, forceRefresh.contains(*path) ? std::nullopt : cached(path)});
        }
    }
    if (existence) {
        // The old answers are dropped before the worker starts, so the cache does not keep serving
        // them while the disk is asked.
        for (const QString &path : forceRefresh)
            existence->forget(path);
    }
    QPointer<BookViewGrid> self(this);
    ++_availabilityLoads;
    // The worker gets its own copy of the questions, since the list is needed again after the wait
    // to see which answers came from the disk.
    QFuture<std::vector<bool>> batch = answerPathQuestions(questions);
    const std::vector<bool> answers = co_await batch;
    if (!self)
        co_return;
    --_availabilityLoads;
    if (existence) {
        // Done even when a newer load has started: these are facts about paths, not about a
        // particular list. Reused answers are not written back, as they could be older than what
        // the cache holds by now.
        for (size_t i = 0; i < questions.size(); ++i) {
            if (!questions[i].path.isEmpty() && !questions[i].known)
                existence->remember(questions[i].path, answers[i]);
        }
    }
    if (generation == _availabilityGeneration) {
        keepOnly(_availability, uuids);
        for (size_t i = 0; i < books.size(); ++i) {
            const Book &book = books[i];
            // Without a cover path the cover is recorded as known to be absent, not as unknown, so
            // the cover widget gets a definite hint.
            const bool hasCover = book.coverPath && !book.coverPath->isEmpty();
            _availability.insert(book.uuid, BookGridFileAvailability{answers[2 * i],
                                                                     hasCover ? std::optional<bool>(answers[2 * i + 1])
                                                                              : std::optional<bool>(false)});
        }
        // Passes the new availability on to the cover widgets near the view, which take their
        // hints in _coverFor().
        _prepareVisible();
        viewport()->update();
    }
    _loadSettled();
}

void BookViewGrid::_onExistenceInvalidated()
{
    // The list has not changed, so without clearing the signature the load would return at once.
    _availabilitySignature.clear();
    _queueFileAvailabilityLoad();
}

// The same paths with other bytes behind them: the loads' signatures do
// not see it, so the book's answers are dropped and asked again.
void BookViewGrid::_onStoredFileReplaced(const QString &uuid)
{
    const auto index = _indexByUuid.constFind(uuid);
    if (index == _indexByUuid.cend())
        return;
    const Book &book = _books[size_t(*index)];
    _fileSizes.remove(uuid);
    _sizeSignature.clear();
    _queueFileSizeLoad();
    if (_services.fileExistence) {
        // Bumps the revision, which asks the availability again.
        _services.fileExistence->invalidate(book.filePath);
        if (book.coverPath)
            _services.fileExistence->invalidate(*book.coverPath);
    }
}

void BookViewGrid::_loadSettled()
{
    // Two kinds of loads can overlap, so the signal waits until neither is running.
    if (!isLoading())
        emit loadsSettled();
}

// Empty means the size is not known, and the tile then leaves the size label out.
std::optional<qint64> BookViewGrid::fileSizeOf(const QString &uuid) const
{
    const auto found = _fileSizes.constFind(uuid);
    return found == _fileSizes.cend() ? std::nullopt : std::optional<qint64>(*found);
}

std::optional<BookGridFileAvailability> BookViewGrid::availabilityOf(const QString &uuid) const
{
    const auto found = _availability.constFind(uuid);
    return found == _availability.cend() ? std::nullopt : std::optional<BookGridFileAvailability>(*found);
}

// --- states -------------------------------------------------------------------

QString BookViewGrid::_bookState(const QString &uuid) const
{
    // Without a book service the books count as idle, so their badge follows from isSynced and the
    // file's presence alone.
    return _services.bookService ? _services.bookService->getSyncState(uuid) : QStringLiteral("idle");
}

bool BookViewGrid::_isTrueDark() const
{
    return _services.themes && _services.themes->themeId() == kTrueDarkThemeId;
}

// The last load's answer wins over the shared cache. A file nobody has looked up yet counts as
// absent, so a synced book can show the cloud-only badge until the load is done.
bool BookViewGrid::_fileKnownPresent(const Book &book) const
{
    if (const auto found = _availability.constFind(book.uuid); found != _availability.cend())
        return found->fileExists;
    if (!_services.fileExistence)
        return false;
    return _services.fileExistence->cachedExists(book.filePath).value_or(false);
}

// The passing states win over the stored ones. Otherwise a book with isSynced set and no local
// file is "cloud_only", with the file it is "synced", and a book that is not synced is
// "local_only" whether or not its file is there.
QString BookViewGrid::badgeState(const Book &book) const
{
    const QString state = _bookState(book.uuid);
    if (state == QLatin1String("opening") || state == QLatin1String("syncing") || state == QLatin1String("failed"))
        return state;
    const bool synced = book.isSynced || state == QLatin1String("synced");
    if (!synced)
        return QStringLiteral("local_only");
    return _fileKnownPresent(book) ? QStringLiteral("synced") : QStringLiteral("cloud_only");
}

QString BookViewGrid::badgeLabel(const Book &book) const
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString state = badgeState(book);
    if (state == QLatin1String("syncing"))
        return texts ? texts->syncingToCloud() : QStringLiteral("Syncing to cloud...");
    // The text for a failure gives the service's reason or a general one, and adds the file size
    // on a second line when it is known.
    if (state == QLatin1String("failed")) {
        const std::optional<QString> error =
            _services.bookService ? _services.bookService->getSyncError(book.uuid) : std::nullopt;
        const QString reason = error ? *error : (texts ? texts->unknownError() : QStringLiteral("Unknown error"));
        QString label = texts ? texts->syncFailedWith(reason) : QStringLiteral("Sync failed: ") + reason;
        if (const std::optional<qint64> size = fileSizeOf(book.uuid); size && *size > 0)
            label += QLatin1Char('\n') + (texts ? texts->sortByFileSize() : QStringLiteral("File Size"))
                     + QStringLiteral(": ") + bookFileSizeText(*size);
        return label;
    }
    if (state == QLatin1String("synced"))
        return texts ? texts->syncedToCloudReady()
                     : QStringLiteral("Synced to cloud (both local and cloud copy are ready)");
    if (state == QLatin1String("cloud_only"))
        return texts ? texts->syncStateCloudOnly() : QStringLiteral("Cloud Only");
    if (state == QLatin1String("local_only"))
        return texts ? texts->localOnly() : QStringLiteral("Saved locally only");
    // Reached for "opening", which has no badge; the empty label keeps the tooltip hidden.
    return {};
}

// The menu's counterpart of badgeState(), which asks the existence service instead of settling for
// what is cached. "syncing" and "failed" pass through untouched. The parameters are taken by value
// because the coroutine may outlive the caller's variables.
QCoro::Task<QString> BookViewGrid::resolveBookSyncState(Book book, QString state)
{
    if (state == QLatin1String("syncing") || state == QLatin1String("failed"))
        co_return state;
    const bool synced = book.isSynced || state == QLatin1String("synced");
    CachedFileExistence *existence = _services.fileExistence;
    bool present = false;
    if (existence) {
        // A file said to be present of a book that is not synced is checked
        // again (it may have been deleted under the cache).
        const QString path = book.filePath;
        if (existence->cachedExists(path) == std::optional<bool>(true) && !synced)
            present = co_await existence->refresh(path);
        else
            present = co_await existence->exists(path);
    }
    // For a book that is not synced the lookup does not change the result; it only brings the
    // existence cache up to date.
    if (!synced)
        co_return QStringLiteral("local_only");
    co_return present ? QStringLiteral("synced") : QStringLiteral("cloud_only");
}

// --- gestures -----------------------------------------------------------------

qint64 BookViewGrid::_nowMs() const
{
    // Taking the time from the given clock lets double clicks be timed by something other than the
    // system clock.
    const QDateTime now = _services.clock ? _services.clock->now() : QDateTime::currentDateTimeUtc();
    return now.toMSecsSinceEpoch();
}

void BookViewGrid::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const Book *book = _bookAt(at);
    if (!book) {
        _press.reset();
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The menu opens on the press, not the release, and not for placeholders or in selection mode.
    // In a wide layout the right click also counts as a tap on the book.
    if (event->button() == Qt::RightButton) {
        _press.reset();
        if (_selectionMode || book->importStatus)
            return;
        if (!isNarrow())
            emit bookTapped(*book);
        _openMenuAtGlobalPosition(*book, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    Press press;
    press.uuid = book->uuid;
    press.at = at;
    // A placeholder has no long press and no badge, so the timer is not started. Only a failed
    // import has a delete button to hit.
    if (book->importStatus) {
        press.onDelete = *book->importStatus == QLatin1String("failed") && deleteButtonRect(book->uuid).contains(at);
    } else {
        // What was pressed is decided here, while the action waits for the release. In selection
        // mode the badge is not drawn, so its area belongs to the tile.
        press.onBadge = !_selectionMode && badgeRect(book->uuid).contains(at);
        _longPressTimer->start();
    }
    _press = press;
}

void BookViewGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a pair counts as a press of its own; the grid
    // decides about double clicks by its own 300 ms rule.
    mousePressEvent(event);
}

void BookViewGrid::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of both axes: a move of (4, 4) makes 8 and is still a press, (5, 4)
    // makes 9 and cancels both the tap and the long press.
    if (_press && (event->position().toPoint() - _press->at).manhattanLength() > 8) {
        _longPressTimer->stop();
        _press.reset();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void BookViewGrid::mouseReleaseEvent(QMouseEvent *event)
{
    _longPressTimer->stop();
    // After a long press the release must not count as a tap as well. Releasing another button
    // also gives up the press.
    if (event->button() != Qt::LeftButton || !_press || _press->longPressed) {
        _press.reset();
        return;
    }
    // The press is copied and cleared before the tap is handled, because the tap emits signals and
    // can open a dialog, and events arriving then must not find the old press.
    const Press press = *_press;
    _press.reset();
    const Book *book = _bookAt(event->position().toPoint());
    // Looked up again, since the list or the scroll position may have changed under the pointer
    // between press and release.
    if (!book || book->uuid != press.uuid)
        return;
    _onTap(*book, press.onBadge, press.onDelete);
}

void BookViewGrid::_onTap(const Book &book, bool onBadge, bool onDelete)
{
    if (book.importStatus) {
        if (*book.importStatus != QLatin1String("failed"))
            return;
        if (onDelete) {
            _deleteFailedImport(book);
            return;
        }
        emit importFailureDetailsRequested(book);
        const AppLocalizations *texts = AppLocalizations::of(this);
        showErrorDetailsDialog(this, book, book.importError,
                               texts ? texts->importFailureDetails() : QStringLiteral("Import Failure Details"));
        return;
    }
    // A tap on the badge opens the sync menu and is not reported as a tap on the book, so it
    // neither selects nor counts towards a double click. While the book is syncing or opening it
    // does nothing.
    if (onBadge) {
        const BookSyncStatusSnapshot snapshot = _services.bookService
                                                    ? _services.bookService->getSyncStatusSnapshot(book.uuid)
                                                    : BookSyncStatusSnapshot();
        if (snapshot.state == QLatin1String("syncing") || snapshot.state == QLatin1String("opening"))
            return;
        _openMenuForAnchor(book, badgeRect(book.uuid), snapshot.state, snapshot.error);
        return;
    }
    const Book tapped = book; // the signal's receivers may replace the list
    emit bookTapped(tapped);
    if (_selectionMode)
        return;
    // The second tap of a pair reports bookTapped too, before the book opens. Taps in selection
    // mode return above and are not registered, so ticking quickly does not open a book.
    if (_doubleClick.registerTap(tapped.uuid, _nowMs())) {
        if (_services.guidance)
            _services.guidance->completeTask(GuidanceTaskId::doubleClickOpenBook);
        emit bookOpenRequested(tapped);
    }
}

void BookViewGrid::_onLongPress()
{
    // In selection mode the press is left unmarked, so holding a tile still ends as an ordinary
    // tap on release.
    if (!_press || _selectionMode)
        return;
    _press->longPressed = true;
    const auto found = _indexByUuid.constFind(_press->uuid);
    if (found == _indexByUuid.cend())
        return;
    const Book book = _books[size_t(*found)];
    // A wide layout leaves the reaction to the receiver of the signal; a narrow one opens the sync
    // menu at the tile, where a right click may not be available.
    if (!isNarrow()) {
        emit bookLongPressed(book);
        return;
    }
    const BookSyncStatusSnapshot snapshot =
        _services.bookService ? _services.bookService->getSyncStatusSnapshot(book.uuid) : BookSyncStatusSnapshot();
    _openMenuForAnchor(book, tileRect(book.uuid), snapshot.state, snapshot.error);
}

void BookViewGrid::_openMenuAtGlobalPosition(Book book, QPoint global)
{
    _showBookSyncMenuAtGlobalPosition(std::move(book), global);
}

// Starts the coroutine and lets it run on by itself, so plain event handlers can call it without
// waiting.
void BookViewGrid::_openMenuForAnchor(Book book, QRect anchorInViewport, QString state, std::optional<QString> error)
{
    _showBookSyncMenuForAnchor(std::move(book), anchorInViewport, std::move(state), std::move(error));
}

QCoro::Task<> BookViewGrid::_showBookSyncMenuAtGlobalPosition(Book book, QPoint global)
{
    QPointer<BookViewGrid> self(this);
    const QString state = _bookState(book.uuid);
    const std::optional<QString> error =
        _services.bookService ? _services.bookService->getSyncError(book.uuid) : std::nullopt;
    const QString resolved = co_await resolveBookSyncState(book, state);
    // The menu is dropped if the grid is gone after the wait or the book is syncing.
    if (!self || resolved == QLatin1String("syncing"))
        co_return;
    _showBookSyncMenu(book, resolved, error, global);
}

QCoro::Task<> BookViewGrid::_showBookSyncMenuForAnchor(Book book, QRect anchorInViewport, QString state,
                                                       std::optional<QString> error)
{
    QPointer<BookViewGrid> self(this);
    const QString resolved = co_await resolveBookSyncState(book, state);
    if (!self || resolved == QLatin1String("syncing"))
        co_return;
    // The anchor is mapped to the screen only now, so a window moved during the wait still gets
    // the menu at the right place.
    _showBookSyncMenu(book, resolved, error, viewport()->mapToGlobal(anchorInViewport.bottomLeft()));
}

void BookViewGrid::_showBookSyncMenu(const Book &book, const QString &state, const std::optional<QString> &error,
                                     const QPoint &global)
{
    // Emitted before the services are checked, so listeners hear of the request even when no menu
    // can be shown.
    emit bookMenuRequested(book.uuid, state);
    BookService *service = _services.bookService;
    if (!_services.auth || !service)
        return;
    // Only a size already cached is used, so the menu opens without waiting and may have no size
    // to show.
    const std::optional<qint64> size = service->getCachedStoredBookFileSize(book);
    showBookSyncMenu(this, global, book, *_services.auth, *service, state, size, error);
}

QCoro::Task<> BookViewGrid::_deleteFailedImport(Book book)
{
    BookService *service = _services.bookService;
    if (!service)
        co_return;
    QPointer<BookViewGrid> self(this);
    // The exception is kept beyond its handler: it is logged in any case, but the notice needs a
    // living grid as its parent. On success nothing is done here, as the tile goes away only when
    // a new list is set.
    std::exception_ptr failure;
    try {
        co_await service->deleteBook(book);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete book: ") + QString::fromUtf8(e.what());
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).deleteFailedBook(book.title), e);
    }
}

// Tooltips are worked out per position, since the tiles are painted and not widgets. A failed
// import explains itself anywhere on its tile, a real book only over its badge. Returning true
// ends the handling of the tooltip event here.
bool BookViewGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const Book *book = _bookAt(help->pos());
        QString tip;
        if (book && book->importStatus && *book->importStatus == QLatin1String("failed")) {
            tip = book->importError.value_or(textOf(this, &AppLocalizations::unknownError, "Unknown error"));
        } else if (book && !book->importStatus && !_selectionMode && badgeRect(book->uuid).contains(help->pos())) {
            tip = badgeLabel(*book);
        }
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- painting -----------------------------------------------------------------

void BookViewGrid::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    // The viewport does not fill its own background, so the damaged area is cleared here before
    // the tiles go on top.
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    if (_layout.count() == 0 && _layout.headers().empty())
        return;
    const double top = verticalScrollBar()->value();
    // From here on painting happens in content coordinates, so the helpers take the layout's
    // rectangles as they are, without subtracting the scroll offset.
    painter.translate(0, -top);
    const QRectF visible = QRectF(event->rect()).translated(0, top);
    for (const BookGridLayout::Header &header : _layout.headers()) {
        if (header.rect.adjusted(0, -4, 0, 4).intersects(visible))
            _paintHeader(painter, header);
    }
    bool busy = false;
    // Shadows reach beyond the tile: paint tiles a little outside the area.
    for (int position : _layout.positionsIn(visible.adjusted(0, -24, 0, 24))) {
        const Book &book = _books[size_t(_layout.displayOrder()[size_t(position)])];
        const QRectF rect = _layout.tileRect(position);
        if (book.importStatus) {
            _paintPlaceholder(painter, book, rect);
            busy = busy || *book.importStatus != QLatin1String("failed");
        } else {
            _paintTile(painter, book, rect, position == 0);
            busy = busy || (!_selectionMode && _bookState(book.uuid) == QLatin1String("syncing"));
        }
    }
    // Painting is where a busy tile coming into view is noticed, so the spinner timer is started
    // here and stops itself.
    if (busy && !_spinnerTimer->isActive())
        _spinnerTimer->start();
}

void BookViewGrid::_paintHeader(QPainter &painter, const BookGridLayout::Header &header) const
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QFont font = sizedFont(this->font(), 14, 700);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    painter.setFont(font);
    painter.setPen(scheme.onSurfaceVariant);
    const QRectF rect = header.rect;
    if (header.kind == BookGridLayout::HeaderKind::pinned) {
        MaterialGlyphs::paint(painter, QRectF(rect.left(), rect.center().y() - 8, 16, 16), MaterialGlyphs::PushPin,
                              scheme.primary);
        const QString text = textOf(this, &AppLocalizations::pinnedBooksHeader, "Pinned");
        painter.drawText(rect.adjusted(24, 0, 0, 0), int(Qt::AlignLeft | Qt::AlignVCenter), text);
        return;
    }
    const QString text = textOf(this, &AppLocalizations::allBooksHeader, "All Books");
    painter.drawText(rect, int(Qt::AlignLeft | Qt::AlignVCenter), text);
    const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
    // The rule starts 16 pixels after the text and runs to the right edge; it is left out when the
    // text leaves no room.
    const double lineLeft = rect.left() + textWidth + 16;
    if (lineLeft < rect.right())
        painter.fillRect(QRectF(lineLeft, rect.center().y(), rect.right() - lineLeft, 1),
                         gridWithAlpha(scheme.outlineVariant, 0.5));
}

// The tile's shadow, card and cover; `rect` is where the tile goes.
void BookViewGrid::_paintTileBase(QPainter &painter, const QRectF &rect, double s, BookCover *cover) const
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const QColor shadowBase = scheme.shadow.isValid() ? scheme.shadow : QColor(Qt::black);
    QPainterPath card;
    card.addRoundedRect(rect, 10, 10);
    // Shadow: a few widening translucent layers stand in for the blur.
    {
        // s blends the resting look (0) into the selected one (1). At 0 the four layers grow by
        // -1, 0, 1 and 2 pixels and sit 4 lower; at 1 they grow by 2.25, 4.5, 6.75 and 9 and sit
        // 10 lower. Each layer has a quarter of the alpha, so the shadow is densest where they
        // overlap.
        const double alpha = 0.08 + (0.16 - 0.08) * s;
        const double blur = 8 + (18 - 8) * s;
        const double spread = -2 + 2 * s;
        const double dy = 4 + 6 * s;
        painter.setPen(Qt::NoPen);
        const int layers = 4;
        for (int i = 0; i < layers; ++i) {
            const double grow = spread + blur * (i + 1) / (2.0 * layers);
            QPainterPath layer;
            layer.addRoundedRect(rect.translated(0, dy).adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
            painter.setBrush(gridWithAlpha(shadowBase, alpha / layers));
            painter.drawPath(layer);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.surfaceContainerHighest);
    painter.drawPath(card);
    if (cover) {
        painter.save();
        painter.setClipPath(card);
        // Rendering with DrawChildren alone leaves out the cover widget's window background. The
        // clip gives the square cover the rounded corners of the card.
        cover->render(&painter, rect.topLeft().toPoint(), QRegion(), QWidget::DrawChildren);
        painter.restore();
    }
}

// The resting tile's picture with kTileMargin around it for the shadow;
// redrawn when the cover's content, the size or the theme changes.
QPixmap BookViewGrid::_tileBase(const Book &book, const QSizeF &size, BookCover *cover)
{
    const qreal ratio = viewport()->devicePixelRatioF();
    // The picture is reused only for the same tile size, pixel ratio and presence of a cover.
    // Changes of the cover's content or the palette are not compared here; they remove the entry
    // instead.
    const auto cached = _tileBases.constFind(book.uuid);
    if (cached != _tileBases.cend() && cached->size == size && cached->ratio == ratio
        && cached->withCover == (cover != nullptr))
        return cached->pixmap;
    const QSizeF full = size + QSizeF(2 * kTileMargin, 2 * kTileMargin);
    // The pixmap is sized in device pixels, twice the width and height at a ratio of 2. Setting
    // the ratio on it lets the painter below keep working in logical units.
    QPixmap pixmap((full * ratio).toSize());
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Painted at s = 0, the resting look, whose shadow reaches 6 pixels below the card (2 of
        // growth and 4 of shift); kTileMargin has to leave at least that much room.
        _paintTileBase(painter, QRectF(QPointF(kTileMargin, kTileMargin), size), 0.0, cover);
    }
    _tileBases.insert(book.uuid, TileBase{size, ratio, cover != nullptr, pixmap});
    return pixmap;
}

void BookViewGrid::_paintTile(QPainter &painter, const Book &book, const QRectF &rect, bool first) const
{
    Q_UNUSED(first);
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool trueDark = _isTrueDark();
    const bool selected = !_selectionMode && _selectedUuid == book.uuid;
    const bool wasSelected = !_selectionMode && _previousSelectedUuid == book.uuid;
    // A stopped animation counts as finished, so the selected tile rests at 1 and the previous one
    // at 0. A quarter of the way through, the new tile has s = 0.25 and the old one 0.75.
    const double t = _selectionAnimation->state() == QAbstractAnimation::Running
                         ? _selectionAnimation->currentValue().toDouble()
                         : 1.0;
    // 1 for the selected look, 0 for the resting one, animated between.
    const double s = selected ? t : (wasSelected ? 1.0 - t : 0.0);
    QPainterPath card;
    card.addRoundedRect(rect, 10, 10);
    BookCover *cover = _covers.value(book.uuid);
    if (cover)
        const_cast<BookViewGrid *>(this)->_coverFor(book, rect.size());
    // The resting tile (shadow, card, cover) comes from its cached picture:
    // drawn layer by layer, each of its large fills is handed to the raster
    // engine's worker threads, which made a scroll step of a full view cost
    // hundreds of fills.
    if (s == 0.0) {
        painter.drawPixmap(rect.topLeft() - QPointF(kTileMargin, kTileMargin),
                           const_cast<BookViewGrid *>(this)->_tileBase(book, rect.size(), cover));
    } else {
        _paintTileBase(painter, rect, s, cover);
    }
    painter.save();
    painter.setClipPath(card);
    if (selected) {
        QLinearGradient glow(rect.topLeft(), rect.bottomLeft());
        glow.setColorAt(0, gridWithAlpha(scheme.primary, 0.08 * s));
        glow.setColorAt(0.52, Qt::transparent);
        glow.setColorAt(1, gridWithAlpha(scheme.primary, 0.04 * s));
        painter.fillRect(rect, glow);
    }

    // Caption strip: padding 10 / 28 / 10 over a darkening gradient.
    const QFont titleFont = sizedFont(font(), 12, 700);
    const QFont authorFont = sizedFont(font(), 10, 400);
    const QFont sizeFont = sizedFont(font(), 9, 700);
    const double lineHeight = QFontMetricsF(authorFont).height();
    // From the top: 28 padding, 34 for two title lines, 2 gap, the author line and 10 padding. The
    // author row below therefore starts 34 + 2 = 36 under the title's top.
    const double captionHeight = 28 + 34 + 2 + lineHeight + 10;
    const QRectF caption(rect.left(), rect.bottom() - captionHeight, rect.width(), captionHeight);
    QLinearGradient shade(caption.topLeft(), caption.bottomLeft());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(0.3, QColor(0, 0, 0, int(0.5 * 255)));
    shade.setColorAt(1, QColor(0, 0, 0, int(0.85 * 255)));
    painter.fillRect(caption, shade);
    const QRectF inner = caption.adjusted(10, 28, -10, -10);
    const bool shadow = !trueDark;
    painter.setFont(titleFont);
    if (shadow) {
        painter.setPen(QColor(0, 0, 0, int(0.45 * 255)));
        drawWrapped(painter, QRectF(inner.left(), inner.top() + 1, inner.width(), 34), book.title, 2, Qt::AlignLeft);
    }
    painter.setPen(trueDark ? scheme.primary : QColor(Qt::white));
    drawWrapped(painter, QRectF(inner.left(), inner.top(), inner.width(), 34), book.title, 2, Qt::AlignLeft);

    const QRectF row(inner.left(), inner.top() + 36, inner.width(), lineHeight);
    QString sizeText;
    if (const std::optional<qint64> size = fileSizeOf(book.uuid); size && *size > 0)
        sizeText = bookFileSizeText(*size);
    painter.setFont(sizeFont);
    const double sizeWidth = sizeText.isEmpty() ? 0 : QFontMetricsF(sizeFont).horizontalAdvance(sizeText) + 1;
    if (!sizeText.isEmpty())
        drawShadowedText(painter, QRectF(row.right() - sizeWidth, row.top(), sizeWidth, row.height()),
                         int(Qt::AlignRight | Qt::AlignVCenter), sizeText,
                         trueDark ? scheme.onSurfaceVariant : QColor(255, 255, 255, int(0.82 * 255)), shadow);
    painter.setFont(authorFont);
    const QString author = book.author && !book.author->isEmpty()
                               ? *book.author
                               : textOf(this, &AppLocalizations::unknownAuthor, "Unknown Author");
    // The size label takes its width first and the author gets the rest less a gap of 6: in a row
    // of 140 with a size of 30 wide that leaves 104. The max() keeps a very narrow tile from
    // giving a negative width.
    const double authorWidth = std::max(0.0, row.width() - sizeWidth - (sizeText.isEmpty() ? 0 : 6));
    drawShadowedText(painter, QRectF(row.left(), row.top(), authorWidth, row.height()),
                     int(Qt::AlignLeft | Qt::AlignVCenter),
                     QFontMetricsF(authorFont).elidedText(author, Qt::ElideRight, authorWidth),
                     trueDark ? scheme.onSurfaceVariant : QColor(255, 255, 255, int(0.75 * 255)), shadow);

    // Reading progress along the bottom edge.
    const double progress = std::clamp(book.progress, 0.0, 1.0);
    const QRectF track(rect.left(), rect.bottom() - 4, rect.width(), 4);
    painter.fillRect(track, QColor(255, 255, 255, int(0.18 * 255)));
    painter.fillRect(QRectF(track.left(), track.top(), track.width() * progress, 4), gridWithAlpha(scheme.primary, 0.92));
    painter.restore();

    // Border (and the selected book's highlight frame).
    painter.setBrush(Qt::NoBrush);
    // The border does not blend but switches colour halfway through the animation. The half-pixel
    // inset below keeps the one-pixel line inside the tile.
    const QColor border = s > 0.5 ? gridWithAlpha(scheme.primary, 0.65) : gridWithAlpha(scheme.outlineVariant, 0.42);
    painter.setPen(QPen(border, 1));
    painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    if (selected) {
        painter.setPen(QPen(gridWithAlpha(scheme.primary, 0.38 * s), 1));
        painter.drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), 9, 9);
    }

    if (_selectionMode) {
        const bool ticked = _selectedUuids.contains(book.uuid);
        double scale = 1.0;
        // Only the book ticked or unticked last grows, from 0.8 to full size, so its circle's
        // radius goes from 10.4 to 13.
        if (_lastTickedUuid == book.uuid && _tickAnimation->state() == QAbstractAnimation::Running)
            scale = 0.8 + 0.2 * _tickAnimation->currentValue().toDouble();
        const QPointF centre(rect.left() + 8 + kTickSize / 2, rect.top() + 8 + kTickSize / 2);
        const double radius = kTickSize / 2 * scale;
        painter.setPen(Qt::NoPen);
        for (int i = 1; i <= 3; ++i) {
            painter.setBrush(QColor(0, 0, 0, int(0.18 * 255 / 3)));
            painter.drawEllipse(centre + QPointF(0, 3), radius + i * 1.3, radius + i * 1.3);
        }
        if (ticked) {
            painter.setBrush(scheme.primary);
            painter.setPen(QPen(gridWithAlpha(scheme.onPrimary, 0.9), 1.2));
            painter.drawEllipse(centre, radius, radius);
            MaterialGlyphs::paint(painter, QRectF(centre.x() - 9 * scale, centre.y() - 9 * scale, 18 * scale, 18 * scale),
                                  MaterialGlyphs::Check, scheme.onPrimary);
        } else {
            painter.setBrush(QColor(0, 0, 0, int(0.42 * 255)));
            painter.setPen(QPen(QColor(255, 255, 255, int(0.72 * 255)), 1.2));
            painter.drawEllipse(centre, radius, radius);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(255, 255, 255, int(0.88 * 255)), 1.5));
            painter.drawEllipse(centre, 6.2 * scale, 6.2 * scale);
        }
    } else {
        _paintBadge(painter, book, rect);
    }
}

void BookViewGrid::_paintBadge(QPainter &painter, const Book &book, const QRectF &rect) const
{
    const QString state = badgeState(book);
    if (state == QLatin1String("opening"))
        return;
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool trueDark = _isTrueDark();
    // The same place as badgeRect(), which decides about taps and tooltips; move both together.
    const QRectF badge(rect.right() - kBadgeInset - kBadgeSize, rect.top() + kBadgeInset, kBadgeSize, kBadgeSize);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(0.55 * 255)));
    painter.drawEllipse(badge);
    const QRectF icon = badge.adjusted(4, 4, -4, -4);
    const QColor badgeFill(0, 0, 0, int(0.55 * 255));
    if (state == QLatin1String("syncing")) {
        const QRectF spinner(icon.center().x() - 6, icon.center().y() - 6, 12, 12);
        painter.setPen(QPen(trueDark ? scheme.primary : QColor(Qt::white), 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, anticlockwise when positive. The negative
        // start turns the 270 degree arc clockwise, by 15 degrees per phase: phase 4 starts at -60
        // degrees.
        painter.drawArc(spinner.adjusted(1, 1, -1, -1), -_spinnerPhase * 15 * 16, 270 * 16);
        return;
    }
    if (state == QLatin1String("failed")) {
        // Sync problem: two arrows around, an exclamation mark inside.
        const QColor color = trueDark ? scheme.primary : QColor(0xFF, 0x52, 0x52);
        painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        // Two arcs of 140 degrees, from 30 to 170 and from 210 to 350, with gaps of 40 degrees
        // between them.
        painter.drawArc(icon.adjusted(1.5, 1.5, -1.5, -1.5), 30 * 16, 140 * 16);
        painter.drawArc(icon.adjusted(1.5, 1.5, -1.5, -1.5), 210 * 16, 140 * 16);
        painter.drawLine(QPointF(icon.center().x(), icon.top() + 4.5), QPointF(icon.center().x(), icon.center().y() + 1.5));
        painter.drawPoint(QPointF(icon.center().x(), icon.bottom() - 4));
        return;
    }
    QColor color;
    if (state == QLatin1String("synced"))
        color = trueDark ? scheme.primary : QColor(0x69, 0xF0, 0xAE);
    else if (state == QLatin1String("cloud_only"))
        color = trueDark ? scheme.primary : QColor(0xFF, 0xD7, 0x40);
    else
        color = trueDark ? scheme.onSurfaceVariant : QColor(255, 255, 255, int(0.7 * 255));
    if (state == QLatin1String("local_only")) {
        MaterialGlyphs::paint(painter, icon, MaterialGlyphs::CloudOff, color);
        return;
    }
    if (state == QLatin1String("cloud_only")) {
        MaterialGlyphs::paint(painter, icon, MaterialGlyphs::CloudDownload, color);
        return;
    }
    // Only "synced" is left at this point, the other states having returned above.
    const QPainterPath cloud = cloudPath(icon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(cloud);
    painter.setPen(QPen(badgeFill.darker(), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QPointF c = icon.center() + QPointF(0, 2);
    // Cloud done: a check cut into the cloud.
    QPainterPath check;
    check.moveTo(c + QPointF(-3, 0));
    check.lineTo(c + QPointF(-1, 2));
    check.lineTo(c + QPointF(3, -2));
    painter.drawPath(check);
}

void BookViewGrid::_paintPlaceholder(QPainter &painter, const Book &book, const QRectF &rect) const
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool failed = *book.importStatus == QLatin1String("failed");
    QPainterPath box;
    box.addRoundedRect(rect, 12, 12);
    painter.setPen(Qt::NoPen);
    if (failed) {
        // The tint over a failed import is only 15 percent opaque, so the surface colour is laid
        // under it to hide the window background.
        painter.setBrush(scheme.surface);
        painter.drawPath(box);
        painter.setBrush(gridWithAlpha(scheme.errorContainer, 0.15));
    } else {
        painter.setBrush(gridWithAlpha(scheme.surfaceContainerHighest, 0.5));
    }
    painter.drawPath(box);

    // The middle of the icon and text group is moved up by 24 pixels, leaving the lower part to
    // the caption strip.
    const QPointF centre(rect.center().x(), rect.center().y() - 24);
    if (failed) {
        const QRectF icon(centre.x() - 16, centre.y() - 24, 32, 32);
        MaterialGlyphs::paint(painter, icon, MaterialGlyphs::ErrorOutline, scheme.error);
        painter.setPen(scheme.onSurface);
        painter.setFont(sizedFont(font(), 12, 700));
        const QRectF title(rect.left() + 8, icon.bottom() + 8, rect.width() - 16, 16);
        painter.drawText(title, int(Qt::AlignCenter),
                         textOf(this, &AppLocalizations::importFailedTitle, "Import Failed"));
        QFont hint = sizedFont(font(), 10, 400);
        hint.setUnderline(true);
        painter.setFont(hint);
        painter.setPen(scheme.onSurfaceVariant);
        painter.drawText(QRectF(rect.left() + 8, title.bottom() + 4, rect.width() - 16, 14), int(Qt::AlignCenter),
                         textOf(this, &AppLocalizations::importFailedHint, "Tap for details"));
        // The delete button.
        const QRectF close(rect.right() - kDeleteInset - kDeleteSize, rect.top() + kDeleteInset, kDeleteSize,
                           kDeleteSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(gridWithAlpha(scheme.surfaceContainerHighest, 0.9));
        painter.drawEllipse(close);
        painter.setPen(QPen(scheme.onSurfaceVariant, 1.6, Qt::SolidLine, Qt::RoundCap));
        const QRectF x = close.adjusted(7, 7, -7, -7);
        painter.drawLine(x.topLeft(), x.bottomRight());
        painter.drawLine(x.topRight(), x.bottomLeft());
    } else {
        const QRectF spinner(centre.x() - 16, centre.y() - 24, 32, 32);
        painter.setPen(QPen(scheme.primary, 3, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        painter.drawArc(spinner.adjusted(1.5, 1.5, -1.5, -1.5), -_spinnerPhase * 15 * 16, 270 * 16);
        painter.setFont(sizedFont(font(), 12, 500));
        painter.setPen(gridWithAlpha(scheme.onSurfaceVariant, 0.8));
        painter.drawText(QRectF(rect.left() + 8, spinner.bottom() + 12, rect.width() - 16, 16), int(Qt::AlignCenter),
                         textOf(this, &AppLocalizations::importing, "Importing..."));
    }

    // Caption strip as on a tile: the title and the size label.
    painter.save();
    painter.setClipPath(box);
    const QFont titleFont = sizedFont(font(), 11, 700);
    const double captionHeight = 10 + 2 * QFontMetricsF(titleFont).height() + 10;
    const QRectF caption(rect.left(), rect.bottom() - captionHeight, rect.width(), captionHeight);
    QLinearGradient shade(caption.topLeft(), caption.bottomLeft());
    shade.setColorAt(0, Qt::transparent);
    shade.setColorAt(0.3, QColor(0, 0, 0, int(0.5 * 255)));
    shade.setColorAt(1, QColor(0, 0, 0, int(0.85 * 255)));
    painter.fillRect(caption, shade);
    painter.setFont(titleFont);
    painter.setPen(QColor(255, 255, 255, int(0.7 * 255)));
    const QRectF inner = caption.adjusted(10, 10, -10, -10);
    QString sizeText;
    if (const std::optional<qint64> size = fileSizeOf(book.uuid); size && *size > 0)
        sizeText = bookFileSizeText(*size);
    const QFont sizeFont = sizedFont(font(), 9, 700);
    // The 7 extra pixels hold the gap between title and size, as the title's width below is simply
    // what remains.
    const double sizeWidth = sizeText.isEmpty() ? 0 : QFontMetricsF(sizeFont).horizontalAdvance(sizeText) + 7;
    drawWrapped(painter, QRectF(inner.left(), inner.top(), inner.width() - sizeWidth, inner.height()), book.title, 1,
                Qt::AlignLeft);
    if (!sizeText.isEmpty()) {
        painter.setFont(sizeFont);
        drawShadowedText(painter, QRectF(inner.right() - sizeWidth, inner.top(), sizeWidth, QFontMetricsF(titleFont).height()),
                         int(Qt::AlignRight | Qt::AlignVCenter), sizeText, QColor(255, 255, 255, int(0.82 * 255)), true);
    }
    painter.restore();

    // Border.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(failed ? QPen(gridWithAlpha(scheme.error, 0.5), 1.5) : QPen(gridWithAlpha(scheme.outlineVariant, 0.5), 1));
    // The inset of 0.75 is half the failed border's width of 1.5, so that line stays fully inside
    // the placeholder.
    painter.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
}
