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
#include <QPixmap>
#include <QStaticText>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QColor kGraphPositive(0x4C, 0xAF, 0x50);
const QColor kGraphNegative(0xF4, 0x43, 0x36);
const QColor kGraphNeutral(0x9E, 0x9E, 0x9E);

QColor graphWidgetAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0) * color.alphaF()));
    return color;
}

QEasingCurve graphGrowthCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.175, 0.885), QPointF(0.32, 1.275), QPointF(1, 1));
    return curve;
}

// At most two lines of `width`, the second ending in "…" when the text goes on.
QString graphWidgetElide(const QString &text, const QFont &font, double width)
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
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    if (consumed < text.size() && !lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        lines.last() = metrics.elidedText(lines.last().trimmed() + QStringLiteral("…"), Qt::ElideRight, width);
        if (!lines.last().endsWith(QStringLiteral("…")))
            lines.last() += QStringLiteral("…");
    }
    for (QString &line : lines)
        line = line.trimmed().toHtmlEscaped();
    return lines.join(QStringLiteral("<br>"));
}

} // namespace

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
    connect(_playback, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (!_playing)
            return;
        _model.setPlaybackDate(_model.dateAtProgress(value.toDouble()));
        emit playbackDateChanged(_model.playbackDate());
        if (_fitIn)
            _applyFit();
        update();
    });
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
    _hoverRing.reset();
    _hoverTimer.reset();
    _ticker.reset();
}

QString BookConnectionGraph::hoveredNodeId() const
{
    return _hovered >= 0 ? _model.nodes()[size_t(_hovered)].id : QString();
}

QString BookConnectionGraph::selectedNodeId() const
{
    return _selected >= 0 ? _model.nodes()[size_t(_selected)].id : QString();
}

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
        return;
    }
    rows.now = _clock.now();
    _filterStates = _books->filterStates();
    _filterValues = _books->filterValues();
    rows.filterStates = _filterStates;
    rows.filterValues = _filterValues;
    BookService *service = _books;
    rows.isVisible = [service](const Book &book) { return service->matchesActiveFilters(book); };
    _model.load(rows, _favoredOnly);
    _hovered = -1;
    _selected = -1;
    _pressed = false;
    _hoverTimer.reset();
    _hoverRing.reset();
    _labels.clear();
    ++_loadCount;
    if (_fitIn)
        _applyFit();
    wake();
    emit loaded();
}

QCoro::Task<> BookConnectionGraph::_pullAndLoad()
{
    QPointer<BookConnectionGraph> self(this);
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
    if (!_model.playbackRange())
        return;
    _playing = true;
    emit playingChanged(true);
    _playback->stop();
    // Starting rewinds; the position is set after it.
    _playback->start();
    if (fromProgress > 0)
        _playback->setCurrentTime(int(std::clamp(fromProgress, 0.0, 1.0) * kPlaybackMs));
}

void BookConnectionGraph::stopPlayback()
{
    _playback->stop();
    if (_playing) {
        _playing = false;
        emit playingChanged(false);
    }
}

void BookConnectionGraph::clearHoverAndSelection()
{
    _setHover(-1, {});
    _selected = -1;
    update();
}

void BookConnectionGraph::wake()
{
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
    const std::optional<qint64> elapsed =
        _lastTick ? std::optional<qint64>(_lastTick->msecsTo(now)) : std::nullopt;
    _lastTick = now;
    _model.step(BookConnectionGraphModel::tickFactor(elapsed));
    if (_fitIn)
        _applyFit();
    ++_repaintCount;
    update();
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

void BookConnectionGraph::_applyFit()
{
    _view = _model.fitTransform(size());
}

void BookConnectionGraph::_clampView()
{
    const double scale = std::clamp(_view.m11(), kMinScale, kMaxScale);
    // Keep the view centre within the world and its margin.
    const QPointF centre = _view.inverted().map(QPointF(width() / 2.0, height() / 2.0));
    const double low = -kBoundaryMargin;
    const double high = BookConnectionGraphModel::kWorldSize + kBoundaryMargin;
    const QPointF kept(std::clamp(centre.x(), low, high), std::clamp(centre.y(), low, high));
    QTransform view;
    view.translate(width() / 2.0, height() / 2.0);
    view.scale(scale, scale);
    view.translate(-kept.x(), -kept.y());
    _view = view;
}

void BookConnectionGraph::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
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
    _model.setDraggedNode(node);
    _panning = node < 0;
    if (node >= 0)
        wake();
}

void BookConnectionGraph::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF pos = event->position();
    if (!_pressed) {
        _setHover(_model.nodeAt(_toWorld(pos)), pos.toPoint());
        return;
    }
    _moved = std::max(_moved, QLineF(_pressPos, pos).length());
    const int dragged = _model.draggedNode();
    if (dragged >= 0) {
        auto &node = _model.nodes()[size_t(dragged)];
        const QPointF world = _toWorld(pos);
        const QPointF next(std::clamp(world.x(), 10.0, 1990.0), std::clamp(world.y(), 10.0, 1990.0));
        node.velocity = (next - node.position) * 0.35;
        node.position = next;
        wake();
        update();
    } else if (_panning) {
        const QPointF delta = pos - _lastPos;
        if (_fitIn && !delta.isNull()) {
            _fitIn = false;
            emit fitInChanged(false);
        }
        QTransform moved;
        moved.translate(delta.x(), delta.y());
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
    _moved = std::max(_moved, QLineF(_pressPos, event->position()).length());
    const int dragged = _model.draggedNode();
    _model.setDraggedNode(-1);
    if (dragged >= 0)
        wake();
    if (_moved >= kTapSlop)
        return;
    const QPointF world = _toWorld(event->position());
    const int node = dragged >= 0 ? dragged : _model.nodeAt(world);
    if (node >= 0) {
        _selected = node;
        update();
        emit nodeTapped(_model.nodes()[size_t(node)].id);
        return;
    }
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
    const double factor = std::pow(1.0015, event->angleDelta().y());
    const double scale = std::clamp(_view.m11() * factor, kMinScale, kMaxScale);
    const QPointF anchor = event->position();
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
    if (!_pressed)
        _setHover(-1, {});
}

void BookConnectionGraph::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The cached labels carry the theme's text colour and the font.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange)
        _labels.clear();
}

void BookConnectionGraph::_setHover(int index, const QPoint &pos)
{
    if (index == _hovered)
        return;
    _hovered = index;
    _hoverTimer.reset();
    _hoverRing.reset();
    update();
    if (index < 0) {
        emit nodeHovered(QString(), pos);
        return;
    }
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
    return QRectF(at.x() + radius + 6, at.y() - 7, 14, 14);
}

double BookConnectionGraph::_growth(const QDateTime &date) const
{
    // Growth belongs to playback: idle, the newest elements (dated at the
    // range's end) would otherwise be drawn with no size and no alpha.
    const std::optional<QDateTime> at = _model.playbackDate();
    const auto &range = _model.playbackRange();
    if (!at || !range || !date.isValid())
        return 1.0;
    const double window = std::max(0.1 * double(range->start.msecsTo(range->end)), 1000.0);
    const double age = double(date.msecsTo(*at));
    return std::clamp(age / window, 0.0, 1.0);
}

const BookConnectionGraph::Label &BookConnectionGraph::_label(int index, double size, int weight, double alpha)
{
    const auto &node = _model.nodes()[size_t(index)];
    Label &label = _labels[node.id];
    if (label.size == size && label.weight == weight && label.alpha == alpha && !label.pixmap.isNull())
        return label;
    QFont labelFont = font();
    labelFont.setPointSizeF(size);
    labelFont.setWeight(QFont::Weight(weight));
    label.size = size;
    label.weight = weight;
    label.alpha = alpha;
    QStaticText text(graphWidgetElide(node.label, labelFont, 96));
    text.setTextFormat(Qt::RichText);
    text.setTextWidth(96);
    QTextOption option;
    option.setAlignment(Qt::AlignHCenter);
    text.setTextOption(option);
    text.prepare(QTransform(), labelFont);
    label.extent = QSizeF(96, std::ceil(text.size().height()));
    // Drawn once at twice the size so that a zoomed-in view stays sharp.
    constexpr double ratio = 2.0;
    QPixmap pixmap((label.extent * ratio).toSize().expandedTo(QSize(1, 1)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter out(&pixmap);
        out.setRenderHint(QPainter::TextAntialiasing);
        out.setFont(labelFont);
        out.setPen(graphWidgetAlpha(AppTheme::of(this).colorScheme.onSurface, alpha));
        out.drawStaticText(QPointF(0, 0), text);
    }
    label.pixmap = pixmap;
    return label;
}

void BookConnectionGraph::paintEvent(QPaintEvent *)
{
    const AppThemeData theme = AppTheme::of(this);
    const ColorScheme &colors = theme.colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), colors.surface);
    painter.setTransform(_view);

    // Dot grid over the visible part of the world.
    const QRectF world(0, 0, BookConnectionGraphModel::kWorldSize, BookConnectionGraphModel::kWorldSize);
    const QRectF shown = _view.inverted().mapRect(QRectF(rect())).intersected(world);
    if (!shown.isEmpty()) {
        // Round points of width 1.6: one call for the whole grid.
        QList<QPointF> dots;
        const double first = 16;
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
    const int focus = _hovered >= 0 ? _hovered : _selected;
    QSet<int> neighbours;
    if (focus >= 0) {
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

    const auto arrow = [&painter](const QPointF &from, const QPointF &to, double rim, const QColor &color) {
        const QPointF d = to - from;
        const double length = std::hypot(d.x(), d.y());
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
        const int reverse = _model.reverseEdgeIndex(edge);
        if (reverse >= 0 && reverse < i && _model.isEdgeVisible(reverse))
            continue; // drawn with its pair
        const bool both = reverse >= 0 && _model.isEdgeVisible(reverse);
        const auto &from = nodes[size_t(edge.from)];
        const auto &to = nodes[size_t(edge.to)];
        const bool touches = focus >= 0 && (edge.from == focus || edge.to == focus);
        double alpha = focus < 0 ? 0.32 : (touches ? 0.85 : 0.05);
        double width = touches ? 1.8 : 1.2;
        QColor color = colors.outline;
        if (to.recommendationText) {
            const ParsedBookRecommendation parsed = parseBookRecommendation(*to.recommendationText);
            if (parsed.score) {
                width += 0.4 * std::abs(*parsed.score);
                color = *parsed.score > 0 ? kGraphPositive : (*parsed.score < 0 ? kGraphNegative : kGraphNeutral);
            }
        }
        const double growth = _growth(_model.edgeDate(edge));
        alpha *= growth;
        width *= std::max(growth, 0.05);
        const QColor stroke = graphWidgetAlpha(color, alpha);
        painter.setPen(QPen(stroke, width, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(from.position, to.position);
        painter.setPen(Qt::NoPen);
        arrow(from.position, to.position, BookConnectionGraphModel::radiusOf(to), stroke);
        if (both)
            arrow(to.position, from.position, BookConnectionGraphModel::radiusOf(from), stroke);
    }

    for (int i = 0; i < int(nodes.size()); ++i) {
        if (!_model.isNodeVisible(i))
            continue;
        const auto &node = nodes[size_t(i)];
        const double growth = _growth(node.importedDate);
        const double eased = growth >= 1.0 ? 1.0 : curve.valueForProgress(growth);
        const double radius = BookConnectionGraphModel::radiusOf(node) * std::max(eased, 0.0);
        QColor fill = BookConnectionStyle::nodeColor(node, colors);
        if (i == _hovered || i == _selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(graphWidgetAlpha(fill, 0.15 * growth));
            painter.drawEllipse(node.position, radius + 6, radius + 6);
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(graphWidgetAlpha(fill, growth));
        painter.drawEllipse(node.position, radius, radius);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(graphWidgetAlpha(colors.onSurface, 0.08 * growth), 1.0));
        painter.drawEllipse(node.position, radius + 1.5, radius + 1.5);

        double size = 8.5, alpha = 0.4;
        int weight = QFont::Normal;
        if (focus >= 0) {
            if (i == focus) {
                size = 9.5;
                alpha = 1.0;
                weight = QFont::DemiBold;
            } else if (neighbours.contains(i)) {
                size = 9.0;
                alpha = 0.7;
            } else {
                continue;
            }
        }
        const Label &label = _label(i, size, weight, alpha);
        if (growth < 1.0)
            painter.setOpacity(growth);
        painter.drawPixmap(QRectF(QPointF(node.position.x() - 48, node.position.y() + radius + 5), label.extent),
                           label.pixmap, QRectF(QPointF(0, 0), label.pixmap.size()));
        if (growth < 1.0)
            painter.setOpacity(1.0);
    }

    // The hover ring, in widget coordinates: it fills while the delay runs.
    const QRectF ring = hoverIndicatorRect();
    if (!ring.isEmpty() && _hoverStart) {
        painter.resetTransform();
        const double progress = std::clamp(double(_hoverStart->msecsTo(_clock.now())) / kHoverMs, 0.0, 1.0);
        const QRectF circle = ring.adjusted(1, 1, -1, -1);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(graphWidgetAlpha(colors.primary, 0.2), 2.0));
        painter.drawEllipse(circle);
        painter.setPen(QPen(colors.primary, 2.0, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(circle, 90 * 16, -int(std::max(progress, 0.05) * 360 * 16));
    }
}
