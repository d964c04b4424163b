#pragma once

#include "core/database/tables/book.h"
#include "core/database/tables/chapter_resource.h"
#include "core/database/tables/mentioned_book.h"
#include "features/books/book_filter_state.h"
#include "features/book_mentions/book_mention_occurrence.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <functional>
#include <limits>
#include <optional>
#include <vector>

class AppDatabase;
class CachedFileExistence;

// The data and the layout of the library's connection graph, without any
// widget: library books and the titles they mention as nodes, "mentions" as
// edges, a small force simulation placing them in a 2000 x 2000 world, and
// the playback of the graph's growth by date. The widget, the command-line
// tool and the benchmark all drive this class.
class BookConnectionGraphModel
{
public:
    struct GraphNode
    {
        // "book:<uuid>" or "mention:<title key>".
        QString id;
        QString label;
        std::optional<Book> book;
        QString titleKey;
        QList<BookMentionOccurrence> occurrences;
        QPointF position;
        QPointF velocity;
        bool isFavored = false;
        std::optional<QString> recommendationText;
        std::optional<QString> linkedBookUuid;
        bool isFavoredBook = false;
        QDateTime importedDate;

        bool isBook() const { return book.has_value(); }
    };

    struct GraphEdge
    {
        int from = 0; // index into nodes()
        int to = 0;
        int count = 0;
        QDateTime firstSeen;
    };

    // What one load reads: the user's rows and a copy of the library's filters.
    struct Rows
    {
        std::vector<Book> books;
        std::vector<ChapterResource> resources;
        std::vector<MentionedBook> mentionedBooks;
        BookFilterStates filterStates;
        BookFilterValues filterValues;
        const CachedFileExistence *existence = nullptr;
        // When set, answers the filters in place of the copied values (the
        // library's own answer, with its file-existence cache).
        std::function<bool(const Book &)> isVisible;
        QDateTime now;
    };

    static constexpr double kWorldSize = 2000.0;
    static constexpr double kCentre = 1000.0;
    static constexpr int kMaxMentionNodes = 40;
    static constexpr double kRestEnergy = 0.02;
    static constexpr double kMaxSpeed = 18.0;
    // A step keeps the nodes within [kWallLow, kWallHigh] on both axes.
    static constexpr double kWallLow = 24.0;
    static constexpr double kWallHigh = 1976.0;
    static constexpr double kNodeHitSlop = 8.0;
    static constexpr double kEdgeHitSlop = 8.0;
    // From this many nodes a step splits the repulsion over threads.
    static constexpr size_t kParallelNodes = 400;
    static constexpr size_t kMaxStepThreads = 4;

    // Trimmed, without the surrounding title brackets and quotes.
    static QString normalizeTitle(const QString &title);
    // The graph's key of a title: normalised and lower-cased.
    static QString graphKey(const QString &title) { return normalizeTitle(title).toLower(); }

    // The user's books, "book_mentions" resources and mentioned-book rows
    // (without filters). Database failures reach the caller.
    static Rows readRows(AppDatabase &database, const QString &userId);

    // Replaces the graph with one built from `rows`: nodes that were shown
    // before keep their place and speed, new ones are placed from the seeded
    // generator; the drag, hover and selection are dropped.
    void load(const Rows &rows, bool favoredOnly);

    const std::vector<GraphNode> &nodes() const { return _nodes; }
    const std::vector<GraphEdge> &edges() const { return _edges; }
    std::vector<GraphNode> &nodes() { return _nodes; }
    int indexOf(const QString &id) const { return _indexById.value(id, -1); }
    // Whether the edge target → source exists too (two books mentioning
    // each other).
    bool hasReverseEdge(const GraphEdge &edge) const;
    int reverseEdgeIndex(const GraphEdge &edge) const;

    // -1 when no node is dragged.
    int draggedNode() const { return _dragged; }
    void setDraggedNode(int index) { _dragged = index; }

    // One simulation step with time factor dt.
    void step(double dt);
    // Sum of the squared speeds.
    double energy() const;
    // Stops every node where it is.
    void halt();
    // The step factor of a frame: elapsed / 16.7 clamped to [0, 4]; 1 for
    // the first frame after a start.
    static double tickFactor(std::optional<qint64> elapsedMs);
    // Places the nodes at `indexes` around the centre (seeded, so a reload
    // places alike).
    void placeNodes(const QList<int> &indexes);

    static double radiusOf(const GraphNode &node);
    double radius(int index) const { return radiusOf(_nodes[size_t(index)]); }

    // Nearest visible node within its radius + 8 of `world`; -1 for none.
    int nodeAt(const QPointF &world) const;
    // Nearest visible edge within 8 of `world`; -1 for none.
    int edgeAt(const QPointF &world) const;

    // The view transform that fits the visible nodes into `viewport`.
    QTransform fitTransform(const QSizeF &viewport) const;
    // The world centre at the view centre, scale 1.
    static QTransform centredTransform(const QSizeF &viewport);

    // Playback: the span of the nodes' and edges' dates (none without
    // nodes), the date being shown (the end when none was set) and what is
    // visible at it.
    struct Range
    {
        QDateTime start;
        QDateTime end;
    };
    const std::optional<Range> &playbackRange() const { return _range; }
    std::optional<QDateTime> playbackDate() const { return _playbackDate; }
    void setPlaybackDate(const std::optional<QDateTime> &date);
    // The date for a playback progress in [0, 1].
    std::optional<QDateTime> dateAtProgress(double progress) const;
    std::optional<QDateTime> effectiveDate() const;
    bool isNodeVisible(int index) const;
    bool isEdgeVisible(int index) const;
    QDateTime edgeDate(const GraphEdge &edge) const;

    // The same dates as instants (milliseconds since the epoch), kNoDate for
    // an invalid date. A frame asks for every node and edge, and comparing
    // local-time QDateTimes asks the time zone (and the disk) each time, so
    // each is converted once and kept beside a copy of the date it came
    // from; a date changed through nodes() is converted again on its next
    // read, as checking an unchanged copy needs no time zone.
    static constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
    qint64 nodeDateMs(int index) const;
    qint64 edgeDateMs(int index) const;
    std::optional<qint64> effectiveDateMs() const { return _effectiveMs; }
    std::optional<qint64> playbackDateMs() const { return _playbackMs; }
    // The playback range's length in milliseconds; 0 without a range.
    qint64 playbackSpanMs() const { return _spanMs; }
    // The index of the edge target → source, -1 when there is none.
    int reverseEdgeIndex(int index) const { return _reverse[size_t(index)]; }

private:
    struct InstantOf
    {
        QDateTime date;
        qint64 ms = kNoDate;
    };
    static qint64 _instant(std::vector<InstantOf> &cache, size_t index, size_t count, const QDateTime &date);
    const QDateTime &_edgeDate(const GraphEdge &edge) const;
    void recomputeRange();
    void recomputeEffectiveDate();

    std::vector<GraphNode> _nodes;
    std::vector<GraphEdge> _edges;
    QHash<QString, int> _indexById;
    // (from << 32 | to) → edge index.
    QHash<quint64, int> _edgeByEnds;
    int _dragged = -1;
    std::optional<Range> _range;
    std::optional<QDateTime> _playbackDate;
    // Filled as dates are read (on the window's thread only).
    mutable std::vector<InstantOf> _nodeInstants;
    mutable std::vector<InstantOf> _edgeInstants;
    std::vector<int> _reverse;
    std::optional<qint64> _effectiveMs;
    std::optional<qint64> _playbackMs;
    qint64 _spanMs = 0;
};

// The number of distinct titles mentioned in the user's library that the
// user has not looked at yet: no row, or a row neither favoured nor
// dismissed and without a stored recommendation. Own titles and titles of
// library books do not count.
int computeUncheckedBookMentionCount(const std::vector<Book> &books, const std::vector<ChapterResource> &resources,
                                     const std::vector<MentionedBook> &mentionedBooks);
int computeUncheckedBookMentionCount(AppDatabase &database, const QString &userId);
