/*
 * Draws books and their mentions as a moving graph and turns mouse input into taps, drags, pans
 * and zooms. _load() reads rows from the database, adds the book service's filters and hands them
 * to the model, which holds positions, visibility and dates. A ticker then steps the model and
 * repaints until its energy is low or the settling time since the last wake() is over. Painting
 * and hit tests share _view, the world-to-widget transform; while fit-in is on it is recomputed
 * from the model, and a pan or wheel turn switches that off. _hovered and _selected are indexes
 * into the model's nodes, so a load resets both.
 */
#include "features/book_mentions/book_connection_graph.h"

#include "core/database/app_database.h"
#include "core/theme/app_theme.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "features/book_mentions/book_connection_style.h"
#include "features/book_mentions/book_resource_dialog_services.h"
#include "services/ai_answer_utils.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Edge colours for a recommendation score above, below and at zero. An edge without a score takes
// the theme's outline colour.
const QColor kGraphPositive(0x4C, 0xAF, 0x50);
const QColor kGraphNegative(0xF4, 0x43, 0x36);
const QColor kGraphNeutral(0x9E, 0x9E, 0x9E);

// Scales the alpha the colour already has instead of replacing it: a colour at 0.5 with `alpha`
// 0.4 comes out at 0.2.
QColor graphWidgetAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}

// The second control point lies above 1 (1.275), so the curve overshoots: a growing dot gets a
// little larger than its final radius before it settles.
QEasingCurve graphGrowthCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.175, 0.885), QPointF(0.32, 1.275), QPointF(1, 1));
    return curve;
}

// The lines of a label: at most two of `width`, each trimmed, the second
// ending in "…" when the text goes on; a line that cannot be broken to fit
// (one long word) ends in "…" too.
QStringList graphWidgetLabelLines(const QString &text, const QFont &font, double width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
        // End of the text laid out so far. If it is short of the text's length after two lines,
        // something was left over and the last line needs its ellipsis.
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    const QFontMetricsF metrics(font);
    if (consumed < text.size() && !lines.isEmpty()) {
        // The ellipsis is added before eliding, so it counts towards the width: a line that fits
        // only without it loses characters at its end.
        lines.last() = metrics.elidedText(lines.last().trimmed() + QStringLiteral("…"), Qt::ElideRight, width);
        if (!lines.last().endsWith(QStringLiteral("…")))
            lines.last() += QStringLiteral("…");
    }
    for (QString &line : lines) {
        // Trimmed before it is measured: the blank at a line break would otherwise count, and a
        // line that fits could be elided.
        line = line.trimmed();
        if (metrics.horizontalAdvance(line) > width)
            line = metrics.elidedText(line, Qt::ElideRight, width);
    }
    return lines;
}

// The glyphs of `lines`, each centred in `width`, the first line's top at 0.
QList<QGlyphRun> graphWidgetLabelGlyphs(const QStringList &lines, const QFont &font, double width, double *height)
{
    // The breaks were already chosen by graphWidgetLabelLines(). Line separators with NoWrap keep
    // exactly those, so the layout cannot break a line a second time.
    QTextLayout layout(lines.join(QChar::LineSeparator), font);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        // Each line starts where the one above ends; the final sum is the label's height, handed
        // back through `height`.
        y += line.height();
    }
    layout.endLayout();
    *height = y;
    return layout.glyphRuns();
}

// Glyphs of many labels that share a font and a colour, drawn in one call.
struct GraphGlyphBatch
{
    QRawFont font;
    QColor color;
    // The two lists run in parallel: the glyph at k is drawn at the position at k, so both must
    // grow by the same number of entries. Positions are in world units, with each label's origin
    // already added.
    QList<quint32> glyphs;
    QList<QPointF> positions;
};

} // namespace

// Loads at once from the local database and, when a pull function was given, a second time after
// it. The first loaded() is emitted in here, before the creator can connect to it; loadCount()
// shows that it happened.
BookConnectionGraph::BookConnectionGraph(AppDatabase *database, BookService *books, TimerSource &timers,
                                         const Clock &clock, QWidget *parent,
                                         std::function<QCoro::Task<>()> pullMentionedBooks)
    : QWidget(parent)
    , _database(database)
    , _books(books)
    , _timers(timers)
    , _clock(clock)
    , _pullMentionedBooks(std::move(pullMentionedBooks))
    , _playback(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("BookConnectionGraph"));
    setMouseTracking(true);
    setMinimumSize(200, 160);
    _playback->setDuration(kPlaybackMs);
    _playback->setStartValue(0.0);
    _playback->setEndValue(1.0);
    // Each animation value from 0 to 1 becomes a date in the model's range. Values that arrive
    // while _playing is false are dropped, so play() has to raise the flag before it starts the
    // animation.
    connect(_playback, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (!_playing)
            return;
        _model.setPlaybackDate(_model.dateAtProgress(value.toDouble()));
        emit playbackDateChanged(_model.playbackDate());
        if (_fitIn)
            _applyFit();
        update();
    });
    // Comes only when the animation reaches its end by itself. QVariantAnimation does not emit
    // finished for stop(), so stopPlayback() clears the flag on its own.
    connect(_playback, &QVariantAnimation::finished, this, [this] {
        _playing = false;
        emit playingChanged(false);
    });
    if (_books)
        connect(_books, &BookService::changed, this, &BookConnectionGraph::_onBooksChanged);
    _load();
    if (_pullMentionedBooks)
        _pullAndLoad();
}

BookConnectionGraph::~BookConnectionGraph()
{
    // The timers' callbacks capture `this`, so their handles go first, while the model and the
    // other members are still alive.
    _hoverRing.reset();
    _hoverTimer.reset();
    _ticker.reset();
}

QString BookConnectionGraph::hoveredNodeId() const
{
    // The index needs no upper check because _load() sets it back to -1 whenever it fills the
    // model anew.
    return _hovered >= 0 ? _model.nodes()[size_t(_hovered)].id : QString();
}

QString BookConnectionGraph::selectedNodeId() const
{
    return _selected >= 0 ? _model.nodes()[size_t(_selected)].id : QString();
}

// Rebuilds the graph from the database. Hover, selection, a press in progress and the label and
// score caches are dropped; the fit-in and favoured settings stay.
void BookConnectionGraph::_load()
{
    if (!_database || !_books)
        return;
    BookConnectionGraphModel::Rows rows;
    try {
        rows = BookConnectionGraphModel::readRows(*_database, _books->currentUserId());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load book connections: ")
                                              + QString::fromUtf8(e.what());
        // The graph of the last successful load stays on screen with its hover and selection.
        // loaded() is not emitted and the load count does not move.
        return;
    }
    rows.now = _clock.now();
    // Kept as the filters this load was made with; _onBooksChanged() compares against them to
    // decide whether to load again.
    _filterStates = _books->filterStates();
    _filterValues = _books->filterValues();
    rows.filterStates = _filterStates;
    rows.filterValues = _filterValues;
    BookService *service = _books;
    rows.isVisible = [service](const Book &book) { return service->matchesActiveFilters(book); };
    _model.load(rows, _favoredOnly);
    // These indexes belong to the old node list and could point at another node, or past the end,
    // in the new one. They are cleared before the loaded() signal lets others ask for ids.
    _hovered = -1;
    _selected = -1;
    // A button still held counts as released: its press belonged to the old nodes, so the later
    // release goes to QWidget and taps nothing.
    _pressed = false;
    _hoverTimer.reset();
    _hoverRing.reset();
    _labels.clear();
    _scores.clear();
    ++_loadCount;
    if (_fitIn)
        _applyFit();
    wake();
    emit loaded();
}

QCoro::Task<> BookConnectionGraph::_pullAndLoad()
{
    // The widget may be destroyed while the pull is awaited. The guard turns null then, and the
    // coroutine ends without touching any member.
    QPointer<BookConnectionGraph> self(this);
    // A copy in the coroutine's own frame, so the function outlives the widget if that goes away
    // during the pull.
    const std::function<QCoro::Task<>()> pull = _pullMentionedBooks;
    QCoro::Task<> pulling = BookResourceDialogServices::pullMentionedBooksLogged(pull);
    co_await std::move(pulling);
    if (!self)
        co_return;
    _load();
}

void BookConnectionGraph::_onBooksChanged()
{
    if (!_books)
        return;
    // The signal also comes when the filters are the same. Loading then would throw away hover and
    // selection and set the layout moving again for no change in what is shown.
    if (_books->filterStates() == _filterStates && _books->filterValues() == _filterValues)
        return;
    _load();
}

void BookConnectionGraph::refresh()
{
    _load();
}

void BookConnectionGraph::setFavoredOnly(bool on)
{
    if (_favoredOnly == on)
        return;
    _favoredOnly = on;
    _load();
}

// Switching off puts the view back to the centred transform, even when fit-in was already off, so
// a repeated call with false undoes pan and zoom. The signal is sent only on a real change.
void BookConnectionGraph::setFitIn(bool on)
{
    const bool changed = _fitIn != on;
    _fitIn = on;
    if (on)
        _applyFit();
    else
        _view = BookConnectionGraphModel::centredTransform(size());
    update();
    if (changed)
        emit fitInChanged(on);
}

// A running playback is not stopped here and sets its own date again with its next value. To hold
// a date, call stopPlayback() first.
void BookConnectionGraph::setPlaybackDate(const std::optional<QDateTime> &date)
{
    _model.setPlaybackDate(date);
    emit playbackDateChanged(date);
    if (_fitIn)
        _applyFit();
    update();
}

void BookConnectionGraph::play(double fromProgress)
{
    // Without a range of dates there is nothing to play; no signal is sent and _playing stays as
    // it was.
    if (!_model.playbackRange())
        return;
    _playing = true;
    emit playingChanged(true);
    // start() has no effect on an animation that is already running, so it is stopped first. That
    // makes a second play() begin anew.
    _playback->stop();
    // Starting rewinds; the position is set after it.
    _playback->start();
    // Progress is turned into animation time: 0.25 of 8000 ms starts at 2000 ms. Values above 1
    // are held at the end.
    if (fromProgress > 0)
        _playback->setCurrentTime(int(std::clamp(fromProgress, 0.0, 1.0) * kPlaybackMs));
}

// The date reached stays set, so the graph keeps showing that moment; setPlaybackDate() with no
// date returns to the full graph.
void BookConnectionGraph::stopPlayback()
{
    _playback->stop();
    if (_playing) {
        _playing = false;
        emit playingChanged(false);
    }
}

// If a node was hovered, _setHover() also emits nodeHovered with an empty id. The selection is
// cleared without a signal.
void BookConnectionGraph::clearHoverAndSelection()
{
    _setHover(-1, {});
    _selected = -1;
    update();
}

void BookConnectionGraph::wake()
{
    // Forgetting the last tick keeps the time asleep from counting as one huge frame. The new
    // _wokenAt gives the layout the full kSettleMs again, also when the ticker is already running.
    _lastTick.reset();
    _wokenAt = _clock.now();
    if (isTicking())
        return;
    _ticker = _timers.startPeriodic(std::chrono::milliseconds(kFrameMs), [this] { _tick(); });
}

void BookConnectionGraph::_stopTicker()
{
    // Cancelled, not destroyed: this may run inside the ticker's own call.
    if (_ticker)
        _ticker->cancel();
}

void BookConnectionGraph::_tick()
{
    const QDateTime now = _clock.now();
    // The first tick after a wake() has no predecessor, so no elapsed time is passed and
    // tickFactor() picks the step for that case.
    const std::optional<qint64> elapsed =
        _lastTick ? std::optional<qint64>(_lastTick->msecsTo(now)) : std::nullopt;
    _lastTick = now;
    _model.step(BookConnectionGraphModel::tickFactor(elapsed));
    if (_fitIn)
        _applyFit();
    ++_repaintCount;
    update();
    // A held node keeps the ticker going, whatever the energy and the time since waking.
    // mouseReleaseEvent() wakes again, so the settling time is counted from the release.
    if (_model.draggedNode() >= 0)
        return;
    if (_model.energy() < BookConnectionGraphModel::kRestEnergy) {
        _stopTicker();
    } else if (_wokenAt.msecsTo(now) >= kSettleMs) {
        // A tangled graph of a few dozen nodes can take close to a minute
        // to crawl below the rest energy, and frames far apart (large
        // factors) can keep it swinging for good: stop it where it is.
        _model.halt();
        _stopTicker();
    }
}

// Only sets the transform; callers ask for the repaint themselves.
void BookConnectionGraph::_applyFit()
{
    _view = _model.fitTransform(size());
}

void BookConnectionGraph::_clampView()
{
    // The view is built from one equal scale and translations, with no rotation, so m11 is the
    // zoom factor.
    const double scale = std::clamp(_view.m11(), kMinScale, kMaxScale);
    // Keep the view centre within the world and its margin.
    const QPointF centre = _view.inverted().map(QPointF(width() / 2.0, height() / 2.0));
    const double low = -kBoundaryMargin;
    const double high = BookConnectionGraphModel::kWorldSize + kBoundaryMargin;
    // Limits the world point in the middle of the widget. With a margin of 800, a pan that would
    // bring world x -1000 to the middle is pulled back to -800.
    const QPointF kept(std::clamp(centre.x(), low, high), std::clamp(centre.y(), low, high));
    QTransform view;
    // QTransform applies these calls to a point in reverse order: the kept point moves to the
    // origin, is scaled there, and then lands in the middle of the widget.
    view.translate(width() / 2.0, height() / 2.0);
    view.scale(scale, scale);
    view.translate(-kept.x(), -kept.y());
    _view = view;
}

void BookConnectionGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Without fit-in the transform stays, so the world keeps its place relative to the widget's
    // top-left corner.
    if (_fitIn)
        _applyFit();
}

QPointF BookConnectionGraph::_toWorld(const QPointF &widgetPos) const
{
    return _view.inverted().map(widgetPos);
}

void BookConnectionGraph::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    _pressed = true;
    _pressPos = event->position();
    _lastPos = event->position();
    _moved = 0;
    const int node = _model.nodeAt(_toWorld(event->position()));
    // A press on a node takes hold of it at once, before it is known whether this becomes a drag
    // or a tap. A miss gives a negative index, which clears the dragged node and starts a pan
    // instead.
    _model.setDraggedNode(node);
    _panning = node < 0;
    if (node >= 0)
        wake();
}

void BookConnectionGraph::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    // Mouse tracking delivers moves without a button too; those only update the hover. While a
    // button is held the hover stays as it was.
    if (!_pressed) {
        _setHover(_model.nodeAt(_toWorld(pos)), pos.toPoint());
        return;
    }
    // The farthest distance from the press, not the current one: moving 10 pixels away and back
    // again is still a drag and not a tap.
    _moved = std::max(_moved, QLineF(_pressPos, pos).length());
    const int dragged = _model.draggedNode();
    if (dragged >= 0) {
        auto &node = _model.nodes()[size_t(dragged)];
        const QPointF world = _toWorld(pos);
        const QPointF next(std::clamp(world.x(), 10.0, 1990.0), std::clamp(world.y(), 10.0, 1990.0));
        // The node gets 0.35 of its step as velocity, so a step of 20 units leaves 7. This has to
        // come before the position is overwritten, or the difference would be zero.
        node.velocity = (next - node.position) * 0.35;
        node.position = next;
        wake();
        update();
    } else if (_panning) {
        const QPointF delta = pos - _lastPos;
        // Fit-in has to end with the first real pan, or the next tick would recompute the view and
        // undo it. A move of zero length leaves it on.
        if (_fitIn && !delta.isNull()) {
            _fitIn = false;
            emit fitInChanged(false);
        }
        QTransform moved;
        moved.translate(delta.x(), delta.y());
        // Multiplying on the right applies the shift after the view, in widget pixels, so the
        // world follows the pointer by the same distance at any zoom.
        _view = _view * moved;
        _clampView();
        update();
    }
    _lastPos = pos;
}

void BookConnectionGraph::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressed)
        return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    _panning = false;
    // The release point counts as well, since the pointer may have travelled after the last move
    // event.
    _moved = std::max(_moved, QLineF(_pressPos, event->position()).length());
    // Read before it is cleared below; it still names the node for the tap and for the wake.
    const int dragged = _model.draggedNode();
    _model.setDraggedNode(-1);
    if (dragged >= 0)
        wake();
    if (_moved >= kTapSlop)
        return;
    const QPointF world = _toWorld(event->position());
    // The held node is preferred to a new hit test, which could find another node that has drifted
    // under the pointer since the press.
    const int node = dragged >= 0 ? dragged : _model.nodeAt(world);
    if (node >= 0) {
        _selected = node;
        update();
        emit nodeTapped(_model.nodes()[size_t(node)].id);
        return;
    }
    // Edges are tried only after the nodes, so a dot wins over the lines that end beneath it.
    // Tapping an edge leaves the selection alone; tapping empty space clears it.
    const int edge = _model.edgeAt(world);
    if (edge >= 0) {
        const auto &e = _model.edges()[size_t(edge)];
        emit edgeTapped(_model.nodes()[size_t(e.from)].id, _model.nodes()[size_t(e.to)].id);
        return;
    }
    if (_selected >= 0) {
        _selected = -1;
        update();
    }
}

void BookConnectionGraph::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 for one notch of a common wheel, and 1.0015 to the power of 120 is about 1.2,
    // so a notch zooms by a fifth. Turning back divides by the same factor.
    const double factor = std::pow(1.0015, event->angleDelta().y());
    const double scale = std::clamp(_view.m11() * factor, kMinScale, kMaxScale);
    const QPointF anchor = event->position();
    // Taken with the old view, before it is replaced. The new view maps this world point to the
    // pointer again, so the zoom stays anchored there unless _clampView() has to shift it.
    const QPointF world = _toWorld(anchor);
    QTransform view;
    view.translate(anchor.x(), anchor.y());
    view.scale(scale, scale);
    view.translate(-world.x(), -world.y());
    _view = view;
    if (_fitIn) {
        _fitIn = false;
        emit fitInChanged(false);
    }
    _clampView();
    update();
}

void BookConnectionGraph::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // During a press the pointer may leave the widget and still be dragging, so the hover is kept.
    if (!_pressed)
        _setHover(-1, {});
}

void BookConnectionGraph::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The cached labels carry the font, the cached dots the theme's colours
    // (as part of their key, so they only pile up: start afresh).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange) {
        _labels.clear();
        _dots.clear();
    }
}

void BookConnectionGraph::_setHover(int index, const QPoint &pos)
{
    // Moving about on the same node does not restart the delay. The position reported later is
    // therefore the one where the pointer first came onto the node.
    if (index == _hovered)
        return;
    _hovered = index;
    _hoverTimer.reset();
    _hoverRing.reset();
    update();
    // Leaving a node is reported at once; only arriving waits for the delay.
    if (index < 0) {
        emit nodeHovered(QString(), pos);
        return;
    }
    // The callback keeps the id and not the index, and compares it with the current hover before
    // it emits.
    const QString id = _model.nodes()[size_t(index)].id;
    _hoverStart = _clock.now();
    _hoverRing = _timers.startPeriodic(std::chrono::milliseconds(kFrameMs), [this] { update(); });
    _hoverTimer = _timers.startSingleShot(std::chrono::milliseconds(kHoverMs), [this, id, pos] {
        // Cancelled, not destroyed: this runs inside a timer's call.
        if (_hoverRing)
            _hoverRing->cancel();
        update();
        if (hoveredNodeId() == id)
            emit nodeHovered(id, pos);
    });
}

QRectF BookConnectionGraph::hoverIndicatorRect() const
{
    if (_hovered < 0 || !_hoverTimer || !_hoverTimer->isActive())
        return {};
    const auto &node = _model.nodes()[size_t(_hovered)];
    const QPointF at = _view.map(node.position);
    const double radius = BookConnectionGraphModel::radiusOf(node) * _view.m11();
    // In widget pixels: a square of 14, starting 6 to the right of the dot's rim and centred on
    // its height. A node drawn at (100, 50) with radius 10 gives x 116 to 130 and y 43 to 57.
    return QRectF(at.x() + radius + 6, at.y() - 7, 14, 14);
}

double BookConnectionGraph::_growth(qint64 dateMs) const
{
    // Growth belongs to playback: idle, the newest elements (dated at the
    // range's end) would otherwise be drawn with no size and no alpha.
    const std::optional<qint64> at = _model.playbackDateMs();
    if (!at || !_model.playbackRange() || dateMs == BookConnectionGraphModel::kNoDate)
        return 1.0;
    // An element grows over a tenth of the played span, and over at least one second. In a span of
    // 100 days the window is 10 days, so an element 3 days old is at 0.3; one dated after the
    // playback date is held at 0.
    const double window = std::max(0.1 * double(_model.playbackSpanMs()), 1000.0);
    // An invalid playback date is no instant: no age, as QDateTime answers.
    const double age = *at == BookConnectionGraphModel::kNoDate ? 0.0 : double(*at - dateMs);
    return std::clamp(age / window, 0.0, 1.0);
}

const BookConnectionGraph::Label &BookConnectionGraph::_label(int index, double size, int weight)
{
    const auto &node = _model.nodes()[size_t(index)];
    // Creates an empty entry for a new node, whose size 0 fails the test below and so gets laid
    // out. A node has one entry: when focus changes its size or weight, the old layout is
    // replaced. The reference returned may not outlive the next call, as QHash can move its
    // entries when it grows.
    Label &label = _labels[node.id];
    if (label.size == size && label.weight == weight && label.text == node.label)
        return label;
    QFont labelFont = font();
    labelFont.setPointSizeF(size);
    labelFont.setWeight(QFont::Weight(weight));
    label.text = node.label;
    label.size = size;
    label.weight = weight;
    double height = 0;
    label.runs = graphWidgetLabelGlyphs(graphWidgetLabelLines(node.label, labelFont, kLabelWidth), labelFont,
                                        kLabelWidth, &height);
    label.extent = QSizeF(kLabelWidth, std::ceil(height));
    return label;
}

const QImage &BookConnectionGraph::_dot(const QColor &fill, const QColor &ring, double radius, double deviceScale,
                                        double ratio)
{
    // The images are drawn for one zoom and one pixel ratio, so a change of either makes all of
    // them useless.
    if (deviceScale != _dotScale || ratio != _dotRatio) {
        _dots.clear();
        _dotScale = deviceScale;
        _dotRatio = ratio;
    }
    const auto key = std::make_tuple(quint64(fill.rgba64()), quint64(ring.rgba64()), radius);
    const auto found = _dots.find(key);
    if (found != _dots.end())
        return found->second;
    // Reaches the ring's outer edge (1.5 out, half of its pen wide) and a
    // pixel of smoothing, centred on a pixel corner.
    const int side = 2 * int(std::ceil((radius + 2.0) * deviceScale)) + 2;
    // With radius 10 at 2 device pixels a unit, the side is 2 * 24 + 2 = 50.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is moved into the cache; a painter
        // must not outlive its device.
        QPainter out(&image);
        out.setRenderHint(QPainter::Antialiasing);
        out.translate(side / 2.0, side / 2.0);
        out.scale(deviceScale, deviceScale);
        out.setPen(Qt::NoPen);
        out.setBrush(fill);
        out.drawEllipse(QPointF(0, 0), radius, radius);
        out.setBrush(Qt::NoBrush);
        out.setPen(QPen(ring, 1.0));
        out.drawEllipse(QPointF(0, 0), radius + 1.5, radius + 1.5);
    }
    // Set only after drawing. deviceScale already contains the ratio, and a painter on an image
    // with a ratio set would apply it a second time.
    image.setDevicePixelRatio(ratio);
    // References into a std::map stay valid when others are added, but not after the clear()
    // above.
    return _dots.emplace(key, std::move(image)).first->second;
}

std::optional<int> BookConnectionGraph::_score(const QString &recommendationText)
{
    auto found = _scores.constFind(recommendationText);
    // A text without a score is stored too, as an empty optional, so it is parsed only once.
    if (found == _scores.constEnd())
        found = _scores.insert(recommendationText, parseBookRecommendation(recommendationText).score);
    return *found;
}

void BookConnectionGraph::paintEvent(QPaintEvent *)
{
    const AppThemeData theme = AppTheme::of(this);
    const ColorScheme &colors = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), colors.surface);
    // From here on drawing is in world units; the nodes' loop and the hover ring reset this for
    // themselves.
    painter.setTransform(_view);

    // Dot grid over the visible part of the world.
    const QRectF world(0, 0, BookConnectionGraphModel::kWorldSize, BookConnectionGraphModel::kWorldSize);
    // Cut to the world, so the grid stops at its edges and the number of points stays bounded when
    // zoomed far out.
    const QRectF shown = _view.inverted().mapRect(QRectF(rect())).intersected(world);
    if (!shown.isEmpty()) {
        // Round points of width 1.6: one call for the whole grid.
        QList<QPointF> dots;
        const double first = 16;
        // The first grid column at or right of the visible edge: for a left edge at 100, ceil(84 /
        // 32) is 3, which gives 16 + 96 = 112. Points therefore stay at fixed world places while
        // the view pans.
        const double startX = first + std::ceil((shown.left() - first) / 32.0) * 32.0;
        const double startY = first + std::ceil((shown.top() - first) / 32.0) * 32.0;
        for (double y = startY; y <= shown.bottom(); y += 32)
            for (double x = startX; x <= shown.right(); x += 32)
                dots.append(QPointF(x, y));
        painter.setPen(QPen(graphWidgetAlpha(colors.onSurface, 0.04), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawPoints(dots.constData(), int(dots.size()));
    }
    painter.setPen(Qt::NoPen);

    const auto &nodes = _model.nodes();
    const auto &edges = _model.edges();
    // What lies outside this part of the world is not drawn.
    const QRectF view = _view.inverted().mapRect(QRectF(rect()));
    // A hovered node takes the focus from the selected one for as long as the pointer is on it.
    const int focus = _hovered >= 0 ? _hovered : _selected;
    QSet<int> neighbours;
    if (focus >= 0) {
        // Both directions count: books the focus node mentions and books that mention it.
        for (int i = 0; i < int(edges.size()); ++i) {
            if (!_model.isEdgeVisible(i))
                continue;
            if (edges[size_t(i)].from == focus)
                neighbours.insert(edges[size_t(i)].to);
            if (edges[size_t(i)].to == focus)
                neighbours.insert(edges[size_t(i)].from);
        }
    }
    const QEasingCurve curve = graphGrowthCurve();

    // Qt's raster engine hands any fill of more than about a hundred spans
    // to its thread pool and waits for it; a line of a hundred pixels does
    // that, and waking the threads costs more than the line. Drawn in pieces
    // of a few dozen pixels, a line stays on this thread. The pieces meet
    // with flat ends; a line's own ends lie under the dots of its nodes.
    const double scale = std::max(std::abs(_view.m11()) * devicePixelRatioF(), 1e-6);
    QColor penColor;
    double penWidth = -1;
    const auto line = [&](const QPointF &from, const QPointF &to, const QColor &color, double width) {
        // The pen is set only when colour or width differ from the last line. The starting width
        // of -1 matches no real one and forces the first setPen().
        if (color != penColor || width != penWidth) {
            painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
            penColor = color;
            penWidth = width;
        }
        const double pieceLength = kLinePiecePixels * 2.0 / std::max(2.0, width * scale);
        const double length = QLineF(from, to).length() * scale;
        const int pieces = std::clamp(int(std::ceil(length / pieceLength)), 1, 1000);
        QPointF start = from;
        for (int k = 1; k <= pieces; ++k) {
            // The last piece ends exactly at `to`, untouched by rounding in the fraction.
            const QPointF end = k == pieces ? to : from + (to - from) * (double(k) / pieces);
            painter.drawLine(start, end);
            start = end;
        }
    };
    const auto arrow = [&painter](const QPointF &from, const QPointF &to, double rim, const QColor &color) {
        const QPointF d = to - from;
        const double length = std::hypot(d.x(), d.y());
        // Nodes closer than the rim leave no room for a head. The test also catches two nodes at
        // the same point, where the division below would be by zero.
        if (length <= rim)
            return;
        const QPointF u = d / length;
        const QPointF n(-u.y(), u.x());
        const QPointF tip = to - u * rim;
        const QPointF base = tip - u * 8.0;
        const QPointF head[3] = {tip, base + n * 3.0, base - n * 3.0};
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawConvexPolygon(head, 3);
    };

    for (int i = 0; i < int(edges.size()); ++i) {
        if (!_model.isEdgeVisible(i))
            continue;
        const auto &edge = edges[size_t(i)];
        const int reverse = _model.reverseEdgeIndex(i);
        // Two edges in opposite directions share one line, drawn at the lower index with a head at
        // each end. If that one is hidden, the other is drawn alone.
        if (reverse >= 0 && reverse < i && _model.isEdgeVisible(reverse))
            continue; // drawn with its pair
        const bool both = reverse >= 0 && _model.isEdgeVisible(reverse);
        const auto &from = nodes[size_t(edge.from)];
        const auto &to = nodes[size_t(edge.to)];
        // The line and the arrowheads (8 long) lie within this.
        if (!QRectF(from.position, to.position).normalized().adjusted(-12, -12, 12, 12).intersects(view))
            continue;
        const bool touches = focus >= 0 && (edge.from == focus || edge.to == focus);
        // With a focus, its own edges stand out at 0.85 and the others fade to 0.05; without one,
        // all start from 0.32.
        double alpha = focus < 0 ? 0.32 : (touches ? 0.85 : 0.05);
        double width = touches ? 1.8 : 1.2;
        QColor color = colors.outline;
        if (to.recommendationText) {
            if (const std::optional<int> score = _score(*to.recommendationText)) {
                // The score of the mentioned node sets strength and colour: -2 widens a line of
                // 1.2 to 2.0 and makes it red.
                width += 0.4 * std::abs(*score);
                color = *score > 0 ? kGraphPositive : (*score < 0 ? kGraphNegative : kGraphNeutral);
            }
        }
        const double growth = _growth(_model.edgeDateMs(i));
        alpha *= growth;
        // Qt draws a pen of width 0 as a one-pixel line at any zoom, so the width keeps at least a
        // twentieth.
        width *= std::max(growth, 0.05);
        const QColor stroke = graphWidgetAlpha(color, alpha);
        line(from.position, to.position, stroke, width);
        arrow(from.position, to.position, BookConnectionGraphModel::radiusOf(to), stroke);
        if (both)
            arrow(to.position, from.position, BookConnectionGraphModel::radiusOf(from), stroke);
        penWidth = -1; // the arrowheads took the pen
    }

    std::vector<GraphGlyphBatch> glyphBatches;
    // Finds the batch for a font and colour or adds one. The reference holds only until the next
    // call, which may make the vector move its contents.
    const auto glyphBatch = [&glyphBatches](const QRawFont &font, const QColor &color) -> GraphGlyphBatch & {
        for (GraphGlyphBatch &batch : glyphBatches) {
            if (batch.color == color && batch.font == font)
                return batch;
        }
        glyphBatches.push_back(GraphGlyphBatch{font, color, {}, {}});
        return glyphBatches.back();
    };
    // A label reaches at most half its width to each side of its dot, and
    // two lines below it.
    constexpr double labelReach = kLabelWidth / 2;
    constexpr double labelDepth = 48;
    const double ratio = devicePixelRatioF();
    const double deviceScale = std::abs(_view.m11()) * ratio;
    const QColor ringColor = graphWidgetAlpha(colors.onSurface, 0.08);
    // Quiet labels at rest, stronger ones around the node in focus; each
    // reads at 4.5:1 on the surface.
    const QColor labelInkRest = BookConnectionStyle::labelInk(colors, 0.4);
    const QColor labelInkNear = BookConnectionStyle::labelInk(colors, 0.7);
    const QColor labelInkFocus = BookConnectionStyle::labelInk(colors, 1.0);
    // The cached dots are already at the zoom's size, so they are placed with no transform. The
    // few things drawn in world units set _view for themselves and reset it.
    painter.resetTransform();
    for (int i = 0; i < int(nodes.size()); ++i) {
        if (!_model.isNodeVisible(i))
            continue;
        const auto &node = nodes[size_t(i)];
        const double growth = _growth(_model.nodeDateMs(i));
        const double eased = growth >= 1.0 ? 1.0 : curve.valueForProgress(growth);
        const double radius = BookConnectionGraphModel::radiusOf(node) * std::max(eased, 0.0);
        const QPointF at = node.position;
        const double reach = std::max(radius + 6, labelReach);
        if (!QRectF(at.x() - reach, at.y() - radius - 6, 2 * reach, 2 * radius + 6 + labelDepth).intersects(view))
            continue;
        const QColor fill = BookConnectionStyle::nodeColor(node, colors);
        const bool halo = i == _hovered || i == _selected;
        // Growing dots change radius and alpha with the playback date. Through _dot() they would
        // fill the cache with images of hardly any further use.
        if (halo || growth < 1.0) {
            // Few nodes: drawn as they are.
            painter.setTransform(_view);
            if (halo) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(graphWidgetAlpha(fill, 0.15 * growth));
                painter.drawEllipse(at, radius + 6, radius + 6);
            }
            if (growth < 1.0) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(graphWidgetAlpha(fill, growth));
                painter.drawEllipse(at, radius, radius);
                painter.setBrush(Qt::NoBrush);
                painter.setPen(QPen(graphWidgetAlpha(colors.onSurface, 0.08 * growth), 1.0));
                painter.drawEllipse(at, radius + 1.5, radius + 1.5);
            }
            painter.resetTransform();
        }
        if (growth >= 1.0) {
            // Stamped at the nearest device pixel.
            const QImage &dot = _dot(fill, ringColor, radius, deviceScale, ratio);
            // Rounding happens in device pixels and is then turned back: at ratio 2, a centre at
            // 100.3 with an image 50 wide gives 200.6 - 25 = 175.6, rounded to 176 and drawn at
            // 88. The image is thus copied pixel for pixel.
            const QPointF centre = _view.map(at) * ratio;
            const QPointF corner(std::round(centre.x() - dot.width() / 2.0), std::round(centre.y() - dot.height() / 2.0));
            painter.drawImage(corner / ratio, dot);
        }

        double size = 8.5;
        QColor labelInk = labelInkRest;
        int weight = QFont::Normal;
        if (focus >= 0) {
            if (i == focus) {
                size = 9.5;
                labelInk = labelInkFocus;
                weight = QFont::DemiBold;
            } else if (neighbours.contains(i)) {
                size = 9.0;
                labelInk = labelInkNear;
            } else {
                // Away from the focus the dot, already drawn above, stays without a label.
                continue;
            }
        }
        const Label &label = _label(i, size, weight);
        const QPointF origin(at.x() - kLabelWidth / 2, at.y() + radius + 5);
        const QColor ink = graphWidgetAlpha(labelInk, growth);
        for (const QGlyphRun &run : label.runs) {
            // Glyphs and positions are added together to keep the lists parallel. The label's
            // origin goes into each position, as a batch has no common origin.
            GraphGlyphBatch &batch = glyphBatch(run.rawFont(), ink);
            batch.glyphs.append(run.glyphIndexes());
            for (const QPointF &position : run.positions())
                batch.positions.append(origin + position);
        }
    }
    // Labels over the dots, each font and colour in one call.
    painter.setTransform(_view);
    for (const GraphGlyphBatch &batch : glyphBatches) {
        QGlyphRun run;
        run.setRawFont(batch.font);
        run.setGlyphIndexes(batch.glyphs);
        run.setPositions(batch.positions);
        // A glyph run is painted in the pen's colour.
        painter.setPen(batch.color);
        painter.drawGlyphRun(QPointF(0, 0), run);
    }

    // The hover ring, in widget coordinates: it fills while the delay runs.
    const QRectF ring = hoverIndicatorRect();
    // _hoverStart keeps its last value after the hover ends; the empty rectangle is what keeps an
    // old ring from being drawn.
    if (!ring.isEmpty() && _hoverStart) {
        painter.resetTransform();
        const double progress = std::clamp(double(_hoverStart->msecsTo(_clock.now())) / kHoverMs, 0.0, 1.0);
        // The pen is 2 wide and reaches 1 beyond the circle, so the inset keeps it within the
        // indicator's square.
        const QRectF circle = ring.adjusted(1, 1, -1, -1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(graphWidgetAlpha(colors.primary, 0.2), 2.0));
        painter.drawEllipse(circle);
        painter.setPen(QPen(colors.primary, 2.0, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: 90 * 16
        // starts at the top and the negative span runs clockwise. After 125 of 500 ms the span is
        // -1440, a quarter turn; at least a twentieth shows from the start.
        painter.drawArc(circle, 90 * 16, -int(std::max(progress, 0.05) * 360 * 16));
    }
}
