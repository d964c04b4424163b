#pragma once

#include "core/utils/timer_source.h"
#include "features/books/book_filter_state.h"
#include "features/book_mentions/book_connection_graph_model.h"

#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QPixmap>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <map>
#include <tuple>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class AppDatabase;
class BookService;
class Clock;
class QVariantAnimation;

// The library as a force-directed graph: library books that pass the
// library's filters and the titles they mention, with arrows from the
// mentioning book. The layout moves on a 16 ms ticker of the window's
// timers until it rests; the view pans and zooms; nodes can be dragged,
// tapped and hovered; the growth of the graph can be played back by date.
class BookConnectionGraph : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kMinScale = 0.15;
    static constexpr double kMaxScale = 4.0;
    static constexpr double kBoundaryMargin = 800.0;
    static constexpr int kFrameMs = 16;
    static constexpr int kHoverMs = 500;
    static constexpr int kPlaybackMs = 8000;
    static constexpr double kTapSlop = 6.0;
    static constexpr double kLabelWidth = 96.0;
    // The longest piece of an edge drawn in one call, in device pixels.
    static constexpr double kLinePiecePixels = 24.0;
    // The longest the layout moves after a wake before it is stopped where
    // it is, rested or not.
    static constexpr int kSettleMs = 8000;

    // pullMentionedBooks (optional) fetches the user's mentioned books from
    // the sync server; the graph loads again after it.
    BookConnectionGraph(AppDatabase *database, BookService *books, TimerSource &timers, const Clock &clock,
                        QWidget *parent = nullptr, std::function<QCoro::Task<>()> pullMentionedBooks = {});
    ~BookConnectionGraph() override;

    const BookConnectionGraphModel &model() const { return _model; }
    BookConnectionGraphModel &model() { return _model; }
    QTransform viewTransform() const { return _view; }
    bool fitIn() const { return _fitIn; }
    bool favoredOnly() const { return _favoredOnly; }
    bool isTicking() const { return _ticker && _ticker->isActive(); }
    bool isPlaying() const { return _playing; }
    int loadCount() const { return _loadCount; }
    int repaintCount() const { return _repaintCount; }
    QString hoveredNodeId() const;
    QString selectedNodeId() const;
    // While the pointer rests on a node and the hover delay runs, a small
    // progress ring sits beside the node; empty otherwise.
    QRectF hoverIndicatorRect() const;

public slots:
    void setFitIn(bool on);
    void setFavoredOnly(bool on);
    void refresh();
    // None returns to the end of the range (everything shown).
    void setPlaybackDate(const std::optional<QDateTime> &date);
    // From a progress in [0, 1] of the range (the start by default).
    void play(double fromProgress = 0.0);
    void stopPlayback();
    // Before a dialog opens over the graph.
    void clearHoverAndSelection();
    // Restarts the simulation when it rests.
    void wake();

signals:
    void nodeTapped(const QString &nodeId);
    void edgeTapped(const QString &fromId, const QString &toId);
    // After the pointer rested 500 ms on a node; empty when it left.
    void nodeHovered(const QString &nodeId, const QPoint &widgetPos);
    void playbackDateChanged(const std::optional<QDateTime> &date);
    void playingChanged(bool playing);
    void fitInChanged(bool on);
    void loaded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // A node's label laid out once for a size and weight: its glyphs placed
    // from the label's top-left corner, drawn each frame in one batch with
    // the other labels of the same font and colour.
    struct Label
    {
        QString text;
        double size = 0;
        int weight = 0;
        QList<QGlyphRun> runs;
        QSizeF extent;
    };

    void _load();
    QCoro::Task<> _pullAndLoad();
    void _onBooksChanged();
    void _tick();
    void _stopTicker();
    void _applyFit();
    void _clampView();
    void _setHover(int index, const QPoint &pos);
    QPointF _toWorld(const QPointF &widgetPos) const;
    // dateMs as the model's dates in milliseconds (kNoDate for none).
    double _growth(qint64 dateMs) const;
    const Label &_label(int index, double size, int weight);
    std::optional<int> _score(const QString &recommendationText);
    // A grown node's dot and ring at `deviceScale` device pixels a unit, for
    // a device of pixel ratio `ratio`.
    const QImage &_dot(const QColor &fill, const QColor &ring, double radius, double deviceScale, double ratio);

    AppDatabase *_database;
    BookService *_books;
    TimerSource &_timers;
    const Clock &_clock;
    std::function<QCoro::Task<>()> _pullMentionedBooks;
    BookConnectionGraphModel _model;
    BookFilterStates _filterStates;
    BookFilterValues _filterValues;
    bool _favoredOnly = false;
    bool _fitIn = true;
    QTransform _view;
    std::unique_ptr<TimerSource::Handle> _ticker;
    std::optional<QDateTime> _lastTick;
    QDateTime _wokenAt;
    std::unique_ptr<TimerSource::Handle> _hoverTimer;
    // Repaints the hover ring while the delay runs.
    std::unique_ptr<TimerSource::Handle> _hoverRing;
    std::optional<QDateTime> _hoverStart;
    QVariantAnimation *_playback;
    bool _playing = false;
    int _hovered = -1;
    int _selected = -1;
    int _loadCount = 0;
    int _repaintCount = 0;
    // Pointer state: press position, the dragged node, panning.
    QPointF _pressPos;
    QPointF _lastPos;
    bool _pressed = false;
    bool _panning = false;
    double _moved = 0;
    QHash<QString, Label> _labels;
    // Parsed recommendation scores by their text.
    QHash<QString, std::optional<int>> _scores;
    // Dots drawn once per fill, ring and radius at the view's scale and then
    // stamped: a frame draws thousands of nodes of a few dozen kinds.
    std::map<std::tuple<quint64, quint64, double>, QImage> _dots;
    double _dotScale = 0;
    double _dotRatio = 0;
};
