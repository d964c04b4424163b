/*
 * Builds a graph of library books and the titles they mention from database rows, lays it out with
 * a force simulation, and answers hit tests and date-based visibility. load() rebuilds nodes and
 * edges, carries over the motion of nodes it already had, then derives the date range and places
 * the newcomers. step() advances positions; hit tests and view fitting read those positions and
 * skip what the effective date hides. Edges refer to nodes by index, so both vectors and their
 * lookup tables are replaced together. The count of unchecked mentions at the end works directly
 * on rows, without a graph.
 */
#include "features/book_mentions/book_connection_graph_model.h"

#include "core/database/app_database.h"
#include "features/books/book_filters.h"

#include <QLineF>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

namespace {

// Straight quotes and both curly double quotes are in the opening and the closing set, so a title
// wrapped in two identical curly quotes is stripped at both ends.
bool graphModelIsOpeningMark(QChar c)
{
    static const QString marks = QStringLiteral("《『〈「\"“”'");
    return marks.contains(c);
}

bool graphModelIsClosingMark(QChar c)
{
    static const QString marks = QStringLiteral("》』〉」\"“”'");
    return marks.contains(c);
}

// Titles that differ only in case or outer spaces get the same key: " Dune " and "dune" both give
// "dune".
QString graphModelBookTitleKey(const Book &book)
{
    return book.title.trimmed().toLower();
}

// The id is directional, so two books that mention each other get two separate edges.
QString graphModelEdgeId(const QString &from, const QString &to)
{
    return from + QStringLiteral("->") + to;
}

// Keeps a coordinate inside the world. A node held by the world's edge also
// loses its speed across it: the push of the others would otherwise keep
// that speed up for good, and a layout with nodes along the edge would
// never read as resting.
void graphModelStopAtWall(double &position, double &velocity)
{
    if (position < BookConnectionGraphModel::kWallLow) {
        position = BookConnectionGraphModel::kWallLow;
        // Only speed towards the wall is dropped. A node at 10 moving at -3 ends at 24 with speed
        // 0, while one already moving back at 2 keeps its 2.
        velocity = std::max(velocity, 0.0);
    } else if (position > BookConnectionGraphModel::kWallHigh) {
        position = BookConnectionGraphModel::kWallHigh;
        velocity = std::min(velocity, 0.0);
    }
}

} // namespace

// Strips marks from each end independently and in several layers, without requiring pairs:
// 《「Dune」》 gives Dune. The second trim removes spaces that stood inside the marks.
QString BookConnectionGraphModel::normalizeTitle(const QString &title)
{
    QString text = title.trimmed();
    qsizetype start = 0;
    while (start < text.size() && graphModelIsOpeningMark(text.at(start)))
        ++start;
    qsizetype end = text.size();
    // The bound end > start keeps the ends from crossing when the title is nothing but marks; the
    // result is then empty, and callers skip empty titles.
    while (end > start && graphModelIsClosingMark(text.at(end - 1)))
        --end;
    return text.mid(start, end - start).trimmed();
}

// Takes one UTC timestamp for the whole load, so the dates that fall back to it agree. The filter
// fields keep their defaults here and are left to the caller to fill.
BookConnectionGraphModel::Rows BookConnectionGraphModel::readRows(AppDatabase &database, const QString &userId)
{
    Rows rows;
    rows.books = database.getAllBooks(userId);
    rows.resources = database.getChapterResourcesByType(userId);
    rows.mentionedBooks = database.getMentionedBooks(userId);
    rows.now = QDateTime::currentDateTimeUtc();
    return rows;
}

// Works in stages: index the rows, make nodes for visible books, turn occurrences into mention
// nodes and pending edges, cut the mentions down, resolve edges to final indexes, then swap
// everything in. The old members stay untouched until the swap because the old positions are still
// needed.
void BookConnectionGraphModel::load(const Rows &rows, bool favoredOnly)
{
    // The lookup tables hold pointers into `rows` and must not outlive this call. If two rows
    // share a title key, the later one wins.
    QHash<QString, const MentionedBook *> rowByKey;
    for (const MentionedBook &row : rows.mentionedBooks)
        rowByKey.insert(row.titleKey, &row);
    QHash<QString, const Book *> bookByUuid;
    QHash<QString, const Book *> bookByTitle;
    for (const Book &book : rows.books) {
        bookByUuid.insert(book.uuid, &book);
        const QString key = graphModelBookTitleKey(book);
        // With several library books of one title, the first in row order answers title lookups.
        if (!bookByTitle.contains(key))
            bookByTitle.insert(key, &book);
    }
    // A book counts as favored either through a row with its title or through a favored row linked
    // to its uuid, so both are collected before the book nodes are made.
    QSet<QString> favoredKeys;
    QSet<QString> favoredLinks;
    for (const MentionedBook &row : rows.mentionedBooks) {
        if (row.status != QLatin1String("favored"))
            continue;
        favoredKeys.insert(row.titleKey);
        if (row.linkedBookUuid && !row.linkedBookUuid->isEmpty())
            favoredLinks.insert(*row.linkedBookUuid);
    }

    std::vector<GraphNode> books;
    QHash<QString, int> bookNodeByUuid;
    for (const Book &book : rows.books) {
        // The callback, when set, replaces the copied filter values entirely; the two are not
        // combined.
        const bool visible = rows.isVisible
            ? rows.isVisible(book)
            : bookMatchesActiveFilters(book, rows.filterStates, rows.filterValues, rows.existence);
        if (!visible)
            continue;
        GraphNode node;
        node.id = QStringLiteral("book:") + book.uuid;
        node.label = book.title;
        node.book = book;
        node.importedDate = book.createdAt;
        node.isFavoredBook = favoredKeys.contains(graphModelBookTitleKey(book)) || favoredLinks.contains(book.uuid);
        // The index stays correct later because books come first in the final node vector and keep
        // their order.
        bookNodeByUuid.insert(book.uuid, int(books.size()));
        books.push_back(std::move(node));
    }

    std::vector<GraphNode> mentions;
    QHash<QString, int> mentionByKey;
    // Edges hold ids rather than indexes at this stage, since the final index of a mention is
    // known only after sorting and cutting.
    struct PendingEdge
    {
        QString from;
        QString to;
        int count = 0;
        QDateTime firstSeen;
    };
    std::vector<PendingEdge> pending;
    QHash<QString, int> pendingById;

    for (const ChapterResource &resource : rows.resources) {
        // Resources of books hidden by the filters find no node here, so a hidden book contributes
        // neither edges nor mentions.
        const auto source = bookNodeByUuid.constFind(resource.bookUuid);
        if (source == bookNodeByUuid.constEnd() || !resource.resourceValue || resource.resourceValue->isEmpty())
            continue;
        // The reference stays valid through the inner loop because `books` no longer grows; only
        // `mentions` does.
        const Book &sourceBook = *books[size_t(*source)].book;
        const QString sourceId = books[size_t(*source)].id;
        const QString ownKey = graphModelBookTitleKey(sourceBook);
        const QList<BookMentionOccurrence> occurrences = BookMentionOccurrence::fromChapterResource(
            sourceBook, resource.chapterPath, resource.resourceValue, resource.updatedAt, rows.now);
        for (const BookMentionOccurrence &occurrence : occurrences) {
            const QString title = normalizeTitle(occurrence.record.title);
            if (title.isEmpty())
                continue;
            const QString key = title.toLower();
            // A book naming its own title is not a mention. The later check on node ids catches
            // the same case when the title reaches the book through a link.
            if (key == ownKey)
                continue;
            const MentionedBook *row = rowByKey.value(key, nullptr);
            const Book *target = nullptr;
            // An explicit link takes precedence over a title match. If the linked uuid is not in
            // the library, the title is tried next.
            if (row && row->linkedBookUuid && !row->linkedBookUuid->isEmpty())
                target = bookByUuid.value(*row->linkedBookUuid, nullptr);
            if (!target)
                target = bookByTitle.value(key, nullptr);
            GraphNode *node = nullptr;
            if (target) {
                const auto found = bookNodeByUuid.constFind(target->uuid);
                // The mention resolves to a library book that the filters hide, so it is dropped
                // rather than shown as an unknown title.
                if (found == bookNodeByUuid.constEnd())
                    continue;
                node = &books[size_t(*found)];
                if (row && row->recommendationText)
                    node->recommendationText = row->recommendationText;
            } else {
                // Dismissal hides only titles that did not resolve to a library book; a resolved
                // book is shown whatever the status of its row.
                if (row && row->status == QLatin1String("dismissed"))
                    continue;
                auto found = mentionByKey.find(key);
                if (found == mentionByKey.end()) {
                    GraphNode created;
                    created.id = QStringLiteral("mention:") + key;
                    created.label = title;
                    created.titleKey = key;
                    created.isFavored = row && row->status == QLatin1String("favored");
                    if (row) {
                        created.linkedBookUuid = row->linkedBookUuid;
                        created.recommendationText = row->recommendationText;
                    }
                    // An index is stored instead of a pointer, because push_back may move the
                    // existing mentions. The pointer below is taken only after the push.
                    found = mentionByKey.insert(key, int(mentions.size()));
                    mentions.push_back(std::move(created));
                }
                node = &mentions[size_t(*found)];
            }
            if (node->id == sourceId)
                continue;
            node->occurrences.append(occurrence);
            const QString edgeId = graphModelEdgeId(sourceId, node->id);
            auto edge = pendingById.find(edgeId);
            if (edge == pendingById.end()) {
                edge = pendingById.insert(edgeId, int(pending.size()));
                pending.push_back(PendingEdge{sourceId, node->id, 0, {}});
            }
            // Repeated mentions between the same two nodes share one edge. Three occurrences of a
            // title in one book give a single edge with count 3, dated by the earliest.
            PendingEdge &e = pending[size_t(*edge)];
            e.count += 1;
            if (!e.firstSeen.isValid() || occurrence.date < e.firstSeen)
                e.firstSeen = occurrence.date;
        }
    }

    for (GraphNode &mention : mentions) {
        QDateTime earliest;
        for (const BookMentionOccurrence &occurrence : std::as_const(mention.occurrences)) {
            if (!earliest.isValid() || occurrence.date < earliest)
                earliest = occurrence.date;
        }
        // Without a valid occurrence date the mention is dated at load time, so it still has a
        // place in the playback.
        mention.importedDate = earliest.isValid() ? earliest : rows.now;
    }

    std::vector<GraphNode *> kept;
    for (GraphNode &mention : mentions) {
        // The favored switch narrows mention nodes only; library books stay in the graph.
        if (!favoredOnly || mention.isFavored)
            kept.push_back(&mention);
    }
    // Most-mentioned titles come first. The stable sort leaves ties in the order they were first
    // met, so the cut below gives the same nodes for the same rows.
    std::stable_sort(kept.begin(), kept.end(), [](const GraphNode *a, const GraphNode *b) {
        return a->occurrences.size() > b->occurrences.size();
    });
    if (kept.size() > size_t(kMaxMentionNodes))
        kept.resize(size_t(kMaxMentionNodes));

    std::vector<GraphNode> nodes = std::move(books);
    nodes.reserve(nodes.size() + kept.size());
    // Moves the nodes out of `mentions`, which must not be read after this.
    for (GraphNode *mention : kept)
        nodes.push_back(std::move(*mention));

    QHash<QString, int> indexById;
    for (int i = 0; i < int(nodes.size()); ++i)
        indexById.insert(nodes[size_t(i)].id, i);
    std::vector<GraphEdge> edges;
    for (const PendingEdge &e : pending) {
        const int from = indexById.value(e.from, -1);
        const int to = indexById.value(e.to, -1);
        // Edges to mentions that were cut find no index and are left out, so each stored edge has
        // two valid ends.
        if (from >= 0 && to >= 0)
            edges.push_back(GraphEdge{from, to, e.count, e.firstSeen});
    }

    QList<int> fresh;
    for (int i = 0; i < int(nodes.size()); ++i) {
        // `_indexById` and `_nodes` still describe the previous graph here. This has to run before
        // the members are replaced below.
        const int before = _indexById.value(nodes[size_t(i)].id, -1);
        if (before >= 0) {
            nodes[size_t(i)].position = _nodes[size_t(before)].position;
            nodes[size_t(i)].velocity = _nodes[size_t(before)].velocity;
        } else {
            fresh.append(i);
        }
    }

    _nodes = std::move(nodes);
    _edges = std::move(edges);
    _indexById = std::move(indexById);
    _edgeByEnds.clear();
    // Packs both ends into one 64-bit key. Edge 3 → 7 has 3 in the upper half and 7 in the lower;
    // its reverse is found by swapping the halves.
    for (int i = 0; i < int(_edges.size()); ++i)
        _edgeByEnds.insert((quint64(quint32(_edges[size_t(i)].from)) << 32) | quint32(_edges[size_t(i)].to), i);
    // Filled only once `_edgeByEnds` is complete, since a reverse edge may come later in the list.
    _reverse.assign(_edges.size(), -1);
    for (int i = 0; i < int(_edges.size()); ++i)
        _reverse[size_t(i)] = reverseEdgeIndex(_edges[size_t(i)]);
    // A dragged index refers to the old node order and could name a different node now.
    _dragged = -1;
    // The caches are keyed by position, so they are emptied before recomputeRange() reads dates
    // for the new nodes and edges.
    _nodeInstants.clear();
    _edgeInstants.clear();
    recomputeRange();
    // Comes after the swap because placement reads the size of `_nodes` and writes into it.
    placeNodes(fresh);
}

int BookConnectionGraphModel::reverseEdgeIndex(const GraphEdge &edge) const
{
    return _edgeByEnds.value((quint64(quint32(edge.to)) << 32) | quint32(edge.from), -1);
}

bool BookConnectionGraphModel::hasReverseEdge(const GraphEdge &edge) const
{
    return reverseEdgeIndex(edge) >= 0;
}

// Spreads nodes on a ring of radius 440 with up to 30 units of jitter on each axis. With 20 nodes,
// index 5 sits at a quarter turn, around (1000, 1440). Reseeding on each call makes equal indexes
// and node count give equal places.
void BookConnectionGraphModel::placeNodes(const QList<int> &indexes)
{
    std::mt19937 generator(42);
    // Dividing a 32-bit draw by 2^32 gives a value from 0 up to but not including 1.
    const auto next = [&generator] { return double(generator()) / 4294967296.0; };
    const double n = double(_nodes.size());
    for (const int i : indexes) {
        const double angle = 2.0 * std::numbers::pi * double(i) / n;
        // Drawn in two statements to fix their order; as arguments of one call the order of
        // evaluation would be unspecified.
        const double r1 = next();
        const double r2 = next();
        GraphNode &node = _nodes[size_t(i)];
        node.position = QPointF(kCentre + 440.0 * std::cos(angle) + (r1 - 0.5) * 60.0,
                                kCentre + 440.0 * std::sin(angle) + (r2 - 0.5) * 60.0);
        node.velocity = QPointF(0, 0);
    }
}

// Applies a pull to the centre and pairwise repulsion, then damping, then edge springs, and
// finally moves the nodes. The dragged node is not moved or accelerated, but it still pushes and
// pulls the others.
void BookConnectionGraphModel::step(double dt)
{
    const size_t n = _nodes.size();
    if (n == 0 || dt <= 0)
        return;
    // Raising to dt makes damping follow elapsed time: a factor of 2 gives 0.7396, the same as two
    // damping steps of 0.86.
    const double damping = std::pow(0.86, dt);
    // The threads read these copies, which stay constant during the pass, and each writes only its
    // own range of `forces`, so no locking is needed.
    std::vector<double> xs(n), ys(n);
    for (size_t i = 0; i < n; ++i) {
        xs[i] = _nodes[i].position.x();
        ys[i] = _nodes[i].position.y();
    }
    std::vector<QPointF> forces(n);
    // Each node sums its pushes in index order, whichever thread runs it, so
    // the result does not depend on the split.
    const auto repel = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (int(i) == _dragged)
                continue;
            double fx = (kCentre - xs[i]) * 0.002;
            double fy = (kCentre - ys[i]) * 0.002;
            for (size_t j = 0; j < n; ++j) {
                if (j == i)
                    continue;
                double dx = xs[i] - xs[j];
                double dy = ys[i] - ys[j];
                if (dx == 0.0 && dy == 0.0) {
                    // Two nodes on one spot would push each other nowhere:
                    // split them along a direction fixed by the pair.
                    const size_t lower = std::min(i, j);
                    const double angle = 2.0 * std::numbers::pi * double(lower) / double(n);
                    // The lower index gets the positive sign and the other the negative, so the
                    // two nodes compute opposite directions although each works the pair out
                    // separately.
                    const double sign = i == lower ? 0.01 : -0.01;
                    dx = std::cos(angle) * sign;
                    dy = std::sin(angle) * sign;
                }
                // The push is 3600 divided by the squared distance, for example 1 at distance 60.
                // Flooring the square at 64 stops growth below distance 8, where the push peaks at
                // 56.25.
                const double q = std::max(dx * dx + dy * dy, 64.0);
                const double scale = 3600.0 / (q * std::sqrt(q));
                fx += dx * scale;
                fy += dy * scale;
            }
            forces[i] = QPointF(fx, fy);
        }
    };
    // hardware_concurrency() may return 0 when the count is unknown, which is raised to 1 here.
    const size_t threads = n < kParallelNodes ? 1 : std::min<size_t>(kMaxStepThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (threads <= 1) {
        repel(0, n);
    } else {
        std::vector<std::thread> workers;
        // Rounds up so the chunks cover all nodes. With 401 nodes and 4 threads a chunk is 101,
        // and the last one is trimmed to 303–401.
        const size_t chunk = (n + threads - 1) / threads;
        for (size_t t = 1; t < threads; ++t) {
            const size_t begin = std::min(n, t * chunk);
            const size_t end = std::min(n, begin + chunk);
            workers.emplace_back(repel, begin, end);
        }
        // The calling thread does the first chunk itself, then joins the workers; velocities may
        // be updated only after that.
        repel(0, std::min(n, chunk));
        for (std::thread &worker : workers)
            worker.join();
    }
    for (size_t i = 0; i < n; ++i) {
        if (int(i) == _dragged)
            continue;
        _nodes[i].velocity = (_nodes[i].velocity + forces[i] * dt) * damping;
    }
    for (const GraphEdge &edge : _edges) {
        GraphNode &from = _nodes[size_t(edge.from)];
        GraphNode &to = _nodes[size_t(edge.to)];
        const QPointF d = to.position - from.position;
        // The floor of 1 avoids dividing by zero when both ends share a spot; the spring is then
        // zero and the repulsion separates them.
        const double length = std::max(std::hypot(d.x(), d.y()), 1.0);
        // The spring rests at length 130. At length 230 and dt 1 each free end gains 3 towards the
        // other. The mention count has no effect, but two books mentioning each other have two
        // springs.
        const QPointF f = d / length * (length - 130.0) * 0.03 * dt;
        if (edge.from != _dragged)
            from.velocity += f;
        if (edge.to != _dragged)
            to.velocity -= f;
    }
    for (size_t i = 0; i < n; ++i) {
        if (int(i) == _dragged)
            continue;
        GraphNode &node = _nodes[i];
        const double speed = std::hypot(node.velocity.x(), node.velocity.y());
        // Scales both components alike, so the cap changes the speed and not the direction.
        if (speed > kMaxSpeed)
            node.velocity *= kMaxSpeed / speed;
        node.position += node.velocity * dt;
        graphModelStopAtWall(node.position.rx(), node.velocity.rx());
        graphModelStopAtWall(node.position.ry(), node.velocity.ry());
    }
}

double BookConnectionGraphModel::energy() const
{
    double sum = 0;
    for (const GraphNode &node : _nodes)
        sum += node.velocity.x() * node.velocity.x() + node.velocity.y() * node.velocity.y();
    return sum;
}

void BookConnectionGraphModel::halt()
{
    for (GraphNode &node : _nodes)
        node.velocity = QPointF(0, 0);
}

// A frame of 33.4 ms gives 2. Longer pauses stop at 4, so a stall cannot throw the nodes far in
// one step, and a factor of 0 makes step() return at once.
double BookConnectionGraphModel::tickFactor(std::optional<qint64> elapsedMs)
{
    if (!elapsedMs)
        return 1.0;
    return std::clamp(double(*elapsedMs) / 16.7, 0.0, 4.0);
}

// A book with rate 4 and 3 occurrences gets 5.5 + 0.45 * 7 = 8.65. The count is capped at 12, so
// radii end at 10.9 for books and 8.9 for mentions.
double BookConnectionGraphModel::radiusOf(const GraphNode &node)
{
    double count = double(node.occurrences.size());
    if (node.book)
        count += double(node.book->rate);
    return (node.isBook() ? 5.5 : 3.5) + 0.45 * std::min(count, 12.0);
}

int BookConnectionGraphModel::nodeAt(const QPointF &world) const
{
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < int(_nodes.size()); ++i) {
        if (!isNodeVisible(i))
            continue;
        const double distance = QLineF(world, _nodes[size_t(i)].position).length();
        // The strict comparison lets the lower index win when two nodes are equally near.
        if (distance <= radius(i) + kNodeHitSlop && (best < 0 || distance < bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

int BookConnectionGraphModel::edgeAt(const QPointF &world) const
{
    int best = -1;
    double bestDistance = 0;
    for (int i = 0; i < int(_edges.size()); ++i) {
        if (!isEdgeVisible(i))
            continue;
        const QPointF a = _nodes[size_t(_edges[size_t(i)].from)].position;
        const QPointF b = _nodes[size_t(_edges[size_t(i)].to)].position;
        const QPointF ab = b - a;
        const double lengthSquared = QPointF::dotProduct(ab, ab);
        // Projects the point onto the edge's line as a fraction from a to b. Clamping it measures
        // to the nearer end beyond the segment, and an edge of zero length is treated as a point.
        double t = lengthSquared > 0 ? QPointF::dotProduct(world - a, ab) / lengthSquared : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double distance = QLineF(world, a + ab * t).length();
        if (distance <= kEdgeHitSlop && (best < 0 || distance < bestDistance)) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// For an 800 x 600 view this shifts by (-600, -700), which puts world point (1000, 1000) at (400,
// 300).
QTransform BookConnectionGraphModel::centredTransform(const QSizeF &viewport)
{
    QTransform transform;
    transform.translate(viewport.width() / 2.0 - kCentre, viewport.height() / 2.0 - kCentre);
    return transform;
}

QTransform BookConnectionGraphModel::fitTransform(const QSizeF &viewport) const
{
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < int(_nodes.size()); ++i) {
        if (!isNodeVisible(i))
            continue;
        const QPointF p = _nodes[size_t(i)].position;
        if (!any) {
            left = right = p.x();
            top = bottom = p.y();
            any = true;
        } else {
            left = std::min(left, p.x());
            right = std::max(right, p.x());
            top = std::min(top, p.y());
            bottom = std::max(bottom, p.y());
        }
    }
    if (!any)
        return centredTransform(viewport);
    QRectF box(QPointF(left, top), QPointF(right, bottom));
    // A single node, or several on one spot, has no extent; a 100 x 100 box around it gives the
    // scale something to work from.
    if (box.width() <= 0 && box.height() <= 0)
        box = QRectF(box.center() - QPointF(50, 50), QSizeF(100, 100));
    // A line of nodes has no height (or width): keep the other side finite.
    const double width = std::max(box.width(), 1.0);
    const double height = std::max(box.height(), 1.0);
    // Leaves 40 pixels on each side and takes the tighter axis: a 1000 x 500 box in an 880 x 480
    // view gives 0.8. The floor of 20 keeps the scale positive in tiny views.
    const double scale = std::clamp(std::min(std::max(20.0, viewport.width() - 80.0) / width,
                                             std::max(20.0, viewport.height() - 80.0) / height),
                                    0.15, 2.0);
    QTransform transform;
    // QTransform applies the last call to a point first: the box centre moves to the origin, is
    // scaled, then goes to the middle of the view.
    transform.translate(viewport.width() / 2.0, viewport.height() / 2.0);
    transform.scale(scale, scale);
    transform.translate(-box.center().x(), -box.center().y());
    return transform;
}

QDateTime BookConnectionGraphModel::edgeDate(const GraphEdge &edge) const
{
    return _edgeDate(edge);
}

// An edge without a valid first date borrows the date of its source node. The reference points
// into the edge or the node and lasts only as long as they do.
const QDateTime &BookConnectionGraphModel::_edgeDate(const GraphEdge &edge) const
{
    return edge.firstSeen.isValid() ? edge.firstSeen : _nodes[size_t(edge.from)].importedDate;
}

qint64 BookConnectionGraphModel::_instant(std::vector<InstantOf> &cache, size_t index, size_t count,
                                          const QDateTime &date)
{
    // A changed count discards the whole cache, so the index below stays within bounds.
    if (cache.size() != count)
        cache.assign(count, InstantOf{});
    InstantOf &entry = cache[index];
    // A copy of the same date compares without the time zone; the default
    // entry (an invalid date) already answers an invalid one.
    if (!(entry.date == date)) {
        entry.date = date;
        entry.ms = date.isValid() ? date.toMSecsSinceEpoch() : kNoDate;
    }
    return entry.ms;
}

qint64 BookConnectionGraphModel::nodeDateMs(int index) const
{
    return _instant(_nodeInstants, size_t(index), _nodes.size(), _nodes[size_t(index)].importedDate);
}

qint64 BookConnectionGraphModel::edgeDateMs(int index) const
{
    return _instant(_edgeInstants, size_t(index), _edges.size(), _edgeDate(_edges[size_t(index)]));
}

void BookConnectionGraphModel::setPlaybackDate(const std::optional<QDateTime> &date)
{
    _playbackDate = date;
    recomputeEffectiveDate();
}

// Refreshes the instants that the visibility checks read, so it has to run after each change of
// `_range` or `_playbackDate`.
void BookConnectionGraphModel::recomputeEffectiveDate()
{
    // An invalid date set for playback precedes every valid one, as
    // QDateTime orders them.
    const auto msOf = [](const std::optional<QDateTime> &date) -> std::optional<qint64> {
        if (!date)
            return std::nullopt;
        return date->isValid() ? date->toMSecsSinceEpoch() : kNoDate;
    };
    _effectiveMs = msOf(effectiveDate());
    _playbackMs = msOf(_playbackDate);
    _spanMs = _range ? _range->start.msecsTo(_range->end) : 0;
}

void BookConnectionGraphModel::recomputeRange()
{
    _range.reset();
    // Run before the early returns so that a graph without nodes or dates does not keep the
    // instants of the former range.
    recomputeEffectiveDate();
    if (_nodes.empty())
        return;
    // Compared as instants; the dates themselves are kept for the range.
    QDateTime start, end;
    qint64 startMs = kNoDate, endMs = kNoDate;
    const auto take = [&](const QDateTime &date, qint64 ms) {
        // Undated entries must not take part: kNoDate is the smallest qint64 and would become the
        // start.
        if (ms == kNoDate)
            return;
        if (startMs == kNoDate || ms < startMs) {
            start = date;
            startMs = ms;
        }
        if (endMs == kNoDate || ms > endMs) {
            end = date;
            endMs = ms;
        }
    };
    for (size_t i = 0; i < _nodes.size(); ++i)
        take(_nodes[i].importedDate, nodeDateMs(int(i)));
    for (size_t i = 0; i < _edges.size(); ++i)
        take(_edgeDate(_edges[i]), edgeDateMs(int(i)));
    if (!start.isValid())
        return;
    // When all dates coincide, the start moves back one day, so playback has a span to run through
    // instead of a length of 0.
    if (start == end)
        start = start.addDays(-1);
    _range = Range{start, end};
    recomputeEffectiveDate();
}

// Progress outside 0 to 1 is clamped. Over a ten-day range, 0.25 gives two and a half days after
// the start.
std::optional<QDateTime> BookConnectionGraphModel::dateAtProgress(double progress) const
{
    if (!_range)
        return std::nullopt;
    const qint64 span = _range->start.msecsTo(_range->end);
    return _range->start.addMSecs(qRound64(std::clamp(progress, 0.0, 1.0) * double(span)));
}

// Without a playback date the end of the range applies, which is the latest date in the graph, so
// nothing is hidden.
std::optional<QDateTime> BookConnectionGraphModel::effectiveDate() const
{
    if (_playbackDate)
        return _playbackDate;
    if (_range)
        return _range->end;
    return std::nullopt;
}

bool BookConnectionGraphModel::isNodeVisible(int index) const
{
    if (!_effectiveMs)
        return true;
    const qint64 own = nodeDateMs(index);
    // Undated nodes are shown at each playback date.
    return own == kNoDate || own <= *_effectiveMs;
}

bool BookConnectionGraphModel::isEdgeVisible(int index) const
{
    if (!_effectiveMs)
        return true;
    const GraphEdge &edge = _edges[size_t(index)];
    const qint64 own = edgeDateMs(index);
    // An edge also needs both ends visible, otherwise it would be drawn or hit next to a hidden
    // node.
    return (own == kNoDate || own <= *_effectiveMs) && isNodeVisible(edge.from) && isNodeVisible(edge.to);
}

// Goes through the resources of all given books, with no filters applied. Keys are gathered in a
// set, so a title mentioned in five books counts once.
int computeUncheckedBookMentionCount(const std::vector<Book> &books, const std::vector<ChapterResource> &resources,
                                     const std::vector<MentionedBook> &mentionedBooks)
{
    QHash<QString, const Book *> bookByUuid;
    QSet<QString> libraryTitles;
    for (const Book &book : books) {
        bookByUuid.insert(book.uuid, &book);
        libraryTitles.insert(graphModelBookTitleKey(book));
    }
    QHash<QString, const MentionedBook *> rowByKey;
    for (const MentionedBook &row : mentionedBooks)
        rowByKey.insert(row.titleKey, &row);
    QSet<QString> unchecked;
    for (const ChapterResource &resource : resources) {
        const Book *book = bookByUuid.value(resource.bookUuid, nullptr);
        if (!book || !resource.resourceValue || resource.resourceValue->isEmpty())
            continue;
        const QString ownKey = graphModelBookTitleKey(*book);
        const QList<BookMentionOccurrence> occurrences = BookMentionOccurrence::fromChapterResource(
            *book, resource.chapterPath, resource.resourceValue, resource.updatedAt, resource.updatedAt);
        for (const BookMentionOccurrence &occurrence : occurrences) {
            const QString key = BookConnectionGraphModel::graphKey(occurrence.record.title);
            if (key.isEmpty() || key == ownKey || libraryTitles.contains(key))
                continue;
            const MentionedBook *row = rowByKey.value(key, nullptr);
            // A row alone does not make a title looked at: one with another status and an empty or
            // absent recommendation still counts as unchecked.
            const bool looked = row
                && (row->status == QLatin1String("favored") || row->status == QLatin1String("dismissed")
                    || (row->recommendationText && !row->recommendationText->isEmpty()));
            if (!looked)
                unchecked.insert(key);
        }
    }
    return int(unchecked.size());
}

int computeUncheckedBookMentionCount(AppDatabase &database, const QString &userId)
{
    return computeUncheckedBookMentionCount(database.getAllBooks(userId), database.getChapterResourcesByType(userId),
                                            database.getMentionedBooks(userId));
}
