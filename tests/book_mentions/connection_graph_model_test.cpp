// The connection graph's data, layout and playback, over a real temporary
// library database.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "features/book_mentions/book_connection_graph_model.h"
#include "reader_stores/book_mention_record.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <numbers>
#include <random>

namespace {

using Model = BookConnectionGraphModel;

const QString kGraphUser = QStringLiteral("u1");
// Day zero in UTC. Dates in the tests are offsets from it, so results do not depend on the
// machine's clock or time zone.
const QDateTime kDay0(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);

// Each test gets a new database in its own temporary folder. Tests fill it with addBook,
// addMentions and the status calls, load a model from rows, and compare the short text forms made
// by ids and edges.
struct GraphWorld : ::testing::Test
{
    QTemporaryDir dir;
    std::shared_ptr<QueryExecutor> executor = QueryExecutor::forFile(dir.path() + QStringLiteral("/quorvel.sqlite"));
    AppDatabase db{executor};
    // Numbers both the id and the chapter path of each added resource, so that a further call adds
    // a row and does not replace an earlier one.
    int resourceCount = 0;

    Book addBook(const QString &uuid, const QString &title, const QString &format = QStringLiteral("epub"),
                 const QDateTime &created = kDay0, int rate = 0)
    {
        db.addBook(BooksCompanion::insert(uuid, title, dir.path() + QStringLiteral("/") + uuid, format,
                                          {.createdAt = created, .rate = rate, .userId = kGraphUser}));
        // Returns the row as the database holds it and counts on the insert having worked, since
        // the result is used without a check.
        return *db.getBookByUuid(uuid, kGraphUser);
    }

    // Static, because twoNodes also needs it outside the fixture. The start offset is what tells
    // two mentions of one title apart, as the paragraph is the same for all records.
    static BookMentionRecord record(const QString &title, int at = 0, const QDateTime &detected = kDay0)
    {
        BookMentionRecord r;
        r.paragraphNodeId = QStringLiteral("c_1");
        r.start = at;
        r.end = at + 1;
        r.title = title;
        r.detectedAt = detected;
        return r;
    }

    // Stores the text unchecked, so a test can also plant a null value, an empty one or broken
    // JSON.
    void addRawResource(const QString &bookUuid, const std::optional<QString> &value)
    {
        const QString id = QStringLiteral("r%1").arg(++resourceCount);
        db.upsertChapterResource(ChapterResourcesCompanion::insert(
            id, bookUuid, QStringLiteral("c%1.xhtml").arg(resourceCount), QStringLiteral("book_mentions"),
            {.userId = kGraphUser, .resourceValue = value, .updatedAt = kDay0}));
    }

    void addMentions(const QString &bookUuid, const QList<BookMentionRecord> &records)
    {
        addRawResource(bookUuid, BookMentionRecord::listToJsonText(records));
    }

    Model::Rows rows(const BookFilterStates &states = {}, const BookFilterValues &values = {})
    {
        Model::Rows r = Model::readRows(db, kGraphUser);
        r.filterStates = states;
        r.filterValues = values;
        // A fixed present, 100 days after day zero, replaces the real clock for anything the
        // filters measure against it.
        r.now = kDay0.addDays(100);
        return r;
    }

    static QStringList ids(const Model &model)
    {
        QStringList out;
        for (const auto &node : model.nodes())
            out << node.id;
        return out;
    }

    // Writes an edge as its two node ids and its count, such as book:a->book:b x2. The ends are
    // stored as indexes into nodes, so they mean something only together with the current node
    // list.
    static QStringList edges(const Model &model)
    {
        QStringList out;
        for (const auto &edge : model.edges())
            out << model.nodes()[size_t(edge.from)].id + QStringLiteral("->") + model.nodes()[size_t(edge.to)].id
                       + QStringLiteral(" x%1").arg(edge.count);
        return out;
    }
};

TEST(ConnectionGraphTitles, NormalisesBracketsAndQuotes)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  《こころ》 "), QStringLiteral("こころ")},
        {QStringLiteral("『「Kokoro」』"), QStringLiteral("Kokoro")},
        {QStringLiteral("\"'Dune'\""), QStringLiteral("Dune")},
        {QStringLiteral("“ Emma ”"), QStringLiteral("Emma")},
        {QStringLiteral("〈A〉 side"), QStringLiteral("A〉 side")},
        {QStringLiteral("《》"), QString()},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(Model::normalizeTitle(in), out) << in.toStdString();
    // The key is the normalised title in lower case, so spellings that differ only in case or
    // brackets meet in one node.
    EXPECT_EQ(Model::graphKey(QStringLiteral("《Kokoro》")), QStringLiteral("kokoro"));
}

TEST_F(GraphWorld, KeepsTheFortyMostMentionedTitles)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    QList<BookMentionRecord> records;
    for (int title = 1; title <= 60; ++title) {
        // Title number n is mentioned n times, which gives each title a different rank. The offset
        // n * 100 + k keeps records apart, as k stays below 60: T3 uses 300 to 302.
        for (int k = 0; k < title; ++k)
            records << record(QStringLiteral("《T%1》").arg(title), title * 100 + k);
    }
    addMentions(QStringLiteral("a"), records);
    for (int title = 1; title <= 45; ++title)
        db.setMentionedBookStatus(kGraphUser, QStringLiteral("t%1").arg(title), QStringLiteral("T%1").arg(title),
                                  QStringLiteral("favored"));

    Model all;
    all.load(rows(), false);
    // One book and 40 mentions. The 40 highest of 60 titles run from T60 down to T21.
    ASSERT_EQ(all.nodes().size(), 41u);
    EXPECT_EQ(all.nodes()[0].id, QStringLiteral("book:a")) << "book nodes come first";
    EXPECT_EQ(all.nodes()[1].id, QStringLiteral("mention:t60"));
    EXPECT_EQ(all.nodes()[40].id, QStringLiteral("mention:t21"));
    EXPECT_EQ(all.nodes()[1].occurrences.size(), 60);
    EXPECT_EQ(all.edges().size(), 40u);
    // T21 is among the 45 favoured titles, so the mark is set on nodes in the unfiltered graph
    // too.
    EXPECT_TRUE(all.nodes()[40].isFavored);

    Model favoured;
    favoured.load(rows(), true);
    ASSERT_EQ(favoured.nodes().size(), 41u);
    EXPECT_EQ(favoured.nodes()[1].id, QStringLiteral("mention:t45"));
    // The favoured filter comes before the limit of 40. T45 down to T6 are 40 titles; limiting
    // first would leave only T45 to T21, which is 25.
    EXPECT_EQ(favoured.nodes()[40].id, QStringLiteral("mention:t6"));
    for (size_t i = 1; i < favoured.nodes().size(); ++i)
        EXPECT_TRUE(favoured.nodes()[i].isFavored);
}

TEST_F(GraphWorld, TitlesOfLibraryBooksLinkBooksUnlessFilteredOut)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    // The spaces and the capital letter are there to show that library titles are normalised as
    // well: both spellings below reach this book.
    addBook(QStringLiteral("b"), QStringLiteral(" Beta "), QStringLiteral("pdf"));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《beta》"), 1), record(QStringLiteral("《Beta》"), 2)});

    Model model;
    model.load(rows(), false);
    EXPECT_EQ(ids(model), (QStringList{QStringLiteral("book:a"), QStringLiteral("book:b")}));
    EXPECT_EQ(edges(model), QStringList{QStringLiteral("book:a->book:b x2")});
    // Mentions are counted at the book they point to, so Beta has two occurrences although its own
    // text mentions nothing.
    EXPECT_EQ(model.nodes()[1].occurrences.size(), 2);

    // The same model is loaded again, so whatever the first load left must be replaced.
    model.load(rows({{QStringLiteral("format"), BookFilterState::exclude}}, {{QStringLiteral("format"), QStringLiteral("pdf")}}),
               false);
    EXPECT_EQ(ids(model), QStringList{QStringLiteral("book:a")});
    EXPECT_TRUE(model.edges().empty()) << "a filtered-out book draws nothing, not even a mention node";
}

TEST_F(GraphWorld, DismissedOwnAndLinkedTitles)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    addBook(QStringLiteral("c"), QStringLiteral("Gamma"));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Gone》"), 1), record(QStringLiteral("《Beta》"), 2),
                                      record(QStringLiteral("《alpha》"), 3), record(QStringLiteral("《Gamma》"), 4),
                                      record(QStringLiteral("《Self》"), 5)});
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("gone"), QStringLiteral("Gone"), QStringLiteral("dismissed"));
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("beta"), QStringLiteral("Beta"), QStringLiteral("dismissed"));
    // "Gamma" is linked to book b: the link wins over c's equal title.
    db.setMentionedBookLink(kGraphUser, QStringLiteral("gamma"), QStringLiteral("Gamma"), std::nullopt, QStringLiteral("b"));
    // "Self" is linked to the mentioning book itself: no self-edge.
    db.setMentionedBookLink(kGraphUser, QStringLiteral("self"), QStringLiteral("Self"), std::nullopt, QStringLiteral("a"));

    Model model;
    model.load(rows(), false);
    EXPECT_EQ(ids(model), (QStringList{QStringLiteral("book:a"), QStringLiteral("book:b"), QStringLiteral("book:c")}));
    // Beta and Gamma make up the count of 2. Dismissing the title Beta does not cut the link to a
    // library book, whereas the dismissed Gone gets no node. The mention of alpha is the book's
    // own title and draws nothing, and book c stays as a node without edges.
    EXPECT_EQ(edges(model), QStringList{QStringLiteral("book:a->book:b x2")});
}

TEST_F(GraphWorld, CountsDatesFavouredBooksAndSkipsUndecodableResources)
{
    const QDateTime created = kDay0.addDays(3);
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"), QStringLiteral("epub"), created, 2);
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    addBook(QStringLiteral("d"), QStringLiteral("Delta"));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Emma》"), 1, kDay0.addDays(9))});
    // Two rows that cannot be decoded stand between good ones, so reading has to carry on past
    // them to reach the second Emma.
    addRawResource(QStringLiteral("a"), QStringLiteral("{not json"));
    addRawResource(QStringLiteral("a"), QStringLiteral(""));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Emma》"), 2, kDay0.addDays(5)), record(QStringLiteral("Eve"), 3)});
    addMentions(QStringLiteral("b"), {record(QStringLiteral("《Emma》"), 4, kDay0.addDays(7))});
    // No library book has this uuid, so its mention must not appear in the graph.
    addMentions(QStringLiteral("gone"), {record(QStringLiteral("《Ghost》"), 1)});
    // Beta's own title is favoured; a favoured mention links to Delta.
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("beta"), QStringLiteral("Beta"), QStringLiteral("favored"));
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("dd"), QStringLiteral("DD"), QStringLiteral("favored"));
    db.setMentionedBookLink(kGraphUser, QStringLiteral("dd"), QStringLiteral("DD"), std::nullopt, QStringLiteral("d"));
    db.saveMentionedBookRecommendation(kGraphUser, QStringLiteral("emma"), QStringLiteral("Emma"), QStringLiteral("Score: 2"));

    Model model;
    model.load(rows(), false);
    // Books come first, then mentions by frequency: Emma has three over two books, Eve has one.
    ASSERT_EQ(ids(model), (QStringList{QStringLiteral("book:a"), QStringLiteral("book:b"), QStringLiteral("book:d"),
                                       QStringLiteral("mention:emma"), QStringLiteral("mention:eve")}));
    EXPECT_EQ(edges(model), (QStringList{QStringLiteral("book:a->mention:emma x2"), QStringLiteral("book:a->mention:eve x1"),
                                         QStringLiteral("book:b->mention:emma x1")}));
    // The row read first says day 9 and a later one day 5. The edge takes the earliest date, not
    // the first it meets.
    EXPECT_EQ(model.edges()[0].firstSeen, kDay0.addDays(5));
    EXPECT_EQ(model.edges()[2].firstSeen, kDay0.addDays(7));
    const auto &emma = model.nodes()[3];
    // The mention's own date is the earliest over all books: day 5 from Alpha against day 7 from
    // Beta.
    EXPECT_EQ(emma.importedDate, kDay0.addDays(5));
    EXPECT_EQ(emma.recommendationText, QStringLiteral("Score: 2"));
    EXPECT_EQ(model.nodes()[0].importedDate, created);
    EXPECT_FALSE(model.nodes()[0].isFavoredBook);
    EXPECT_TRUE(model.nodes()[1].isFavoredBook);
    // Delta is favoured through the title linked to it, although no book mentions that title.
    EXPECT_TRUE(model.nodes()[2].isFavoredBook);

    // Radius: 5.5 + 0.45·min(occurrences + rate, 12) for books, 3.5 + … for mentions.
    EXPECT_DOUBLE_EQ(Model::radiusOf(model.nodes()[0]), 5.5 + 0.45 * 2);
    EXPECT_DOUBLE_EQ(Model::radiusOf(emma), 3.5 + 0.45 * 3);
    Model::GraphNode busy = emma;
    for (int i = 0; i < 20; ++i)
        busy.occurrences.append(emma.occurrences.first());
    // 3 + 20 = 23 occurrences are cut to 12, so the radius ends at 3.5 + 5.4 = 8.9.
    EXPECT_DOUBLE_EQ(Model::radiusOf(busy), 3.5 + 0.45 * 12);
}

TEST_F(GraphWorld, PlacesNewNodesFromTheSeededGeneratorAndKeepsSurvivors)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《X》"), 1), record(QStringLiteral("《Y》"), 2)});
    Model model;
    model.load(rows(), false);
    ASSERT_EQ(model.nodes().size(), 3u);
    // The test repeats the placement with the same generator and seed. Numbers must be drawn in
    // the same order, x before y for each node in turn, or the later positions would all differ.
    std::mt19937 generator(42);
    for (int i = 0; i < 3; ++i) {
        const double angle = 2 * std::numbers::pi * i / 3.0;
        // Dividing by 2 to the power 32 maps the 32-bit output to the range from 0 up to, but not
        // including, 1. Each coordinate then shifts by at most 30 from a circle of radius 440
        // around (1000, 1000).
        const double r1 = generator() / 4294967296.0;
        const double r2 = generator() / 4294967296.0;
        EXPECT_NEAR(model.nodes()[size_t(i)].position.x(), 1000 + 440 * std::cos(angle) + (r1 - 0.5) * 60, 1e-9);
        EXPECT_NEAR(model.nodes()[size_t(i)].position.y(), 1000 + 440 * std::sin(angle) + (r2 - 0.5) * 60, 1e-9);
    }
    Model again;
    again.load(rows(), false);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(again.nodes()[i].position, model.nodes()[i].position) << "a fresh load places alike";

    // Node 1 is X at this point. Its changed position and speed are what the reload has to carry
    // over.
    model.nodes()[1].position = QPointF(700, 800);
    model.nodes()[1].velocity = QPointF(1, 2);
    model.setDraggedNode(1);
    // Two mentions put Z ahead of X and Y, so X moves from index 1 to index 2. Survivors therefore
    // have to be matched by id and not by index, and an old drag index would now point at Z.
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Z》"), 3), record(QStringLiteral("《Z》"), 4)});
    model.load(rows(), false);
    ASSERT_EQ(ids(model), (QStringList{QStringLiteral("book:a"), QStringLiteral("mention:z"), QStringLiteral("mention:x"),
                                       QStringLiteral("mention:y")}));
    EXPECT_EQ(model.nodes()[2].position, QPointF(700, 800));
    EXPECT_EQ(model.nodes()[2].velocity, QPointF(1, 2));
    EXPECT_EQ(model.draggedNode(), -1) << "a reload drops the drag";
    // The new node at index 1 of 4 takes the generator's first pair.
    std::mt19937 fresh(42);
    // Book a sits before the new node but keeps its place, so it draws no numbers. Index 1 of 4
    // gives the angle 2π/4 = π/2.
    const double r1 = fresh() / 4294967296.0;
    const double r2 = fresh() / 4294967296.0;
    EXPECT_NEAR(model.nodes()[1].position.x(), 1000 + 440 * std::cos(std::numbers::pi / 2) + (r1 - 0.5) * 60, 1e-9);
    EXPECT_NEAR(model.nodes()[1].position.y(), 1000 + 440 * std::sin(std::numbers::pi / 2) + (r2 - 0.5) * 60, 1e-9);
}

TEST_F(GraphWorld, UncheckedCountFollowsTheRowsOfEachTitle)
{
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"));
    // Not all of these eight count: Alpha is the book's own title, beta is in the library, and the
    // empty brackets leave no title.
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Kokoro》"), 1), record(QStringLiteral("《Sanshiro》"), 2),
                                      record(QStringLiteral("《Botchan》"), 3), record(QStringLiteral("《Mon》"), 4),
                                      record(QStringLiteral("《Alpha》"), 5), record(QStringLiteral("《beta》"), 6),
                                      record(QStringLiteral("《》"), 7), record(QStringLiteral("《Rashomon》"), 8)});
    addMentions(QStringLiteral("b"), {record(QStringLiteral("《kokoro》"), 1)});
    addMentions(QStringLiteral("gone"), {record(QStringLiteral("《Ghost》"), 1)});
    // An empty, a null and a malformed value must add nothing and must not stop the count.
    addRawResource(QStringLiteral("b"), QStringLiteral(""));
    addRawResource(QStringLiteral("b"), std::nullopt);
    addRawResource(QStringLiteral("b"), QStringLiteral("[{]"));
    // Kokoro, Sanshiro, Botchan, Mon and Rashomon: no row yet.
    EXPECT_EQ(computeUncheckedBookMentionCount(db, kGraphUser), 5) << "Kokoro counts once across two books";

    db.setMentionedBookStatus(kGraphUser, QStringLiteral("sanshiro"), QStringLiteral("Sanshiro"), QStringLiteral("favored"));
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("botchan"), QStringLiteral("Botchan"), QStringLiteral("dismissed"));
    db.saveMentionedBookRecommendation(kGraphUser, QStringLiteral("mon"), QStringLiteral("Mon"), QStringLiteral("Worth it"));
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("rashomon"), QStringLiteral("Rashomon"), QStringLiteral("active"));
    // A favoured or dismissed status or a saved recommendation makes a title checked, while the
    // status active does not. So 5 falls by three to 2.
    EXPECT_EQ(computeUncheckedBookMentionCount(db, kGraphUser), 2) << "Kokoro and the active Rashomon";
}

// Step values worked out by hand from the rules: centre pull 0.002, repulsion
// 3600/q with q ≥ 64, damping 0.86^dt before the springs (rest length 130,
// stiffness 0.03), speed cap 18, clamp to [24, 1976].
Model twoNodes(const QPointF &a, const QPointF &b, bool edge)
{
    Model model;
    Model::Rows rows;
    // The rows are made by hand, so these tests need no database.
    Book first;
    first.uuid = QStringLiteral("a");
    first.title = QStringLiteral("A");
    first.createdAt = kDay0;
    Book second = first;
    second.uuid = QStringLiteral("b");
    second.title = QStringLiteral("B");
    rows.books = {first, second};
    // A mention of B in book a matches the title of the second book, so it becomes an edge between
    // the two nodes and adds no third one.
    if (edge) {
        ChapterResource resource;
        resource.bookUuid = QStringLiteral("a");
        resource.chapterPath = QStringLiteral("c.xhtml");
        resource.resourceValue = BookMentionRecord::listToJsonText({GraphWorld::record(QStringLiteral("《B》"))});
        rows.resources = {resource};
    }
    rows.now = kDay0;
    model.load(rows, false);
    // Loading places the nodes itself, so the wanted positions can only be set afterwards. Index 0
    // is A and index 1 is B.
    model.nodes()[0].position = a;
    model.nodes()[1].position = b;
    return model;
}

TEST(ConnectionGraphStep, TwoLinkedNodesAtDtOneAndTwoAndAHalf)
{
    // Two step lengths are needed to show that damping is a power of dt and not a product. At dt 1
    // the speed of A is -0.2236 - 0.9 = -1.1236. At 2.5 it is -0.65 * 0.6859 - 2.25, about -2.696,
    // which moves A to about 943.26.
    for (const double dt : {1.0, 2.5}) {
        Model model = twoNodes(QPointF(950, 1000), QPointF(1050, 1000), true);
        ASSERT_EQ(model.edges().size(), 1u);
        model.step(dt);
        // Centre pull +0.1, repulsion −0.36 → force −0.26 on A (mirrored on B).
        const double damped = -0.26 * dt * std::pow(0.86, dt);
        // Spring at length 100: (100 − 130)·0.03·dt = −0.9·dt along A→B.
        const double vA = damped - 0.9 * dt;
        EXPECT_NEAR(model.nodes()[0].velocity.x(), vA, 1e-12) << dt;
        EXPECT_NEAR(model.nodes()[1].velocity.x(), -vA, 1e-12) << dt;
        EXPECT_NEAR(model.nodes()[0].position.x(), 950 + vA * dt, 1e-9) << dt;
        EXPECT_NEAR(model.nodes()[1].position.x(), 1050 - vA * dt, 1e-9) << dt;
        EXPECT_DOUBLE_EQ(model.nodes()[0].position.y(), 1000);
    }
}

TEST(ConnectionGraphStep, FloorCapClampAndTheDraggedNode)
{
    // The nodes are 4 apart, so the squared distance of 16 is raised to 64 and the divisor for the
    // direction is 8, not 4. The speed would be -24.19 and is cut to -18.
    Model model = twoNodes(QPointF(1000, 1000), QPointF(1004, 1000), false);
    model.step(1);
    // q floored to 64: force = (−4/8)·3600/64 = −28.125 (+ centre pull 0).
    const QPointF raw(-28.125 * 0.86, 0);
    EXPECT_NEAR(model.nodes()[0].velocity.x(), -18, 1e-9) << "capped at 18 from " << raw.x();
    EXPECT_NEAR(model.nodes()[0].position.x(), 982, 1e-9);

    // The same push applies near the wall. At the capped speed of -18 the node would go from 30 to
    // 12, so it is stopped at 24.
    Model edge = twoNodes(QPointF(30, 1000), QPointF(34, 1000), false);
    // A speed other than zero shows that the dragged node is neither moved nor damped: both its
    // position and this value must come out unchanged.
    edge.nodes()[1].velocity = QPointF(5, 5);
    edge.setDraggedNode(1);
    edge.step(1);
    EXPECT_DOUBLE_EQ(edge.nodes()[0].position.x(), 24) << "clamped to the world's margin";
    EXPECT_EQ(edge.nodes()[1].position, QPointF(34, 1000)) << "the dragged node stays";
    EXPECT_EQ(edge.nodes()[1].velocity, QPointF(5, 5));

    Model idle = twoNodes(QPointF(900, 1000), QPointF(1100, 1000), false);
    const auto before = idle.nodes()[0].position;
    // A step of zero or negative length must do nothing at all.
    idle.step(0);
    idle.step(-1);
    EXPECT_EQ(idle.nodes()[0].position, before);
}

TEST(ConnectionGraphStep, TheWorldsEdgeStopsTheSpeedAcrossIt)
{
    // One node alone: only the centre pull, 0.002 · (1000 − x).
    struct Case
    {
        QPointF position;
        QPointF velocity;
        QPointF expectedPosition;
        QPointF expectedVelocity;
    };
    // From x = 25 at −10: (−10 + 1.95)·0.86 = −6.92 would reach 18.08.
    const double inward = (5 + 990 * 0.002) * 0.86; // +6.0028 from x = 10
    const Case cases[] = {
        {{25, 1000}, {-10, 3}, {24, 1000 + 3 * 0.86}, {0, 3 * 0.86}},
        {{1975, 1000}, {10, 0}, {1976, 1000}, {0, 0}},
        {{1000, 1975}, {0, 10}, {1000, 1976}, {0, 0}},
        // Left outside by a drag (which allows 10): brought in, its speed inwards kept.
        {{10, 1000}, {5, 0}, {24, 1000}, {inward, 0}},
    };
    for (const Case &c : cases) {
        Model model = twoNodes(c.position, c.position, false);
        // The helper makes two nodes; the second goes before the step so that it cannot push the
        // first. There is no edge that could still refer to it.
        model.nodes().pop_back();
        model.nodes()[0].velocity = c.velocity;
        model.step(1);
        EXPECT_NEAR(model.nodes()[0].position.x(), c.expectedPosition.x(), 1e-9) << c.position.x();
        EXPECT_NEAR(model.nodes()[0].position.y(), c.expectedPosition.y(), 1e-9) << c.position.x();
        EXPECT_NEAR(model.nodes()[0].velocity.x(), c.expectedVelocity.x(), 1e-9) << c.position.x();
        EXPECT_NEAR(model.nodes()[0].velocity.y(), c.expectedVelocity.y(), 1e-9) << c.position.x();
    }
}

TEST(ConnectionGraphStep, ACrowdAlongTheEdgeKeepsNoSpeedIntoIt)
{
    // 400 books push each other out to the world's edge; the ones held
    // there used to keep up to 18 units of speed into it, so the energy
    // never fell.
    Model model;
    Model::Rows rows;
    for (int i = 0; i < 400; ++i) {
        Book book;
        book.uuid = QStringLiteral("b%1").arg(i);
        book.title = QStringLiteral("Book %1").arg(i);
        book.createdAt = kDay0;
        rows.books.push_back(book);
    }
    rows.now = kDay0;
    model.load(rows, false);
    for (int i = 0; i < 300; ++i)
        model.step(1);
    int held = 0;
    for (const auto &node : model.nodes()) {
        const QPointF p = node.position;
        const QPointF v = node.velocity;
        // Exact comparison works here because a clamped coordinate is set to the limit itself and
        // not computed close to it.
        if (p.x() == Model::kWallLow || p.x() == Model::kWallHigh || p.y() == Model::kWallLow
            || p.y() == Model::kWallHigh)
            ++held;
        // At a wall a speed of zero or one pointing inwards is allowed; only a speed further
        // outwards is wrong.
        EXPECT_FALSE((p.x() == Model::kWallLow && v.x() < 0) || (p.x() == Model::kWallHigh && v.x() > 0)
                     || (p.y() == Model::kWallLow && v.y() < 0) || (p.y() == Model::kWallHigh && v.y() > 0))
            << node.id.toStdString();
    }
    // Without this the check above could pass simply because no node ever came to a wall.
    EXPECT_GT(held, 20) << "the crowd does reach the edge";
}

TEST(ConnectionGraphStep, ACoincidentPairSeparates)
{
    Model model = twoNodes(QPointF(1000, 1000), QPointF(1000, 1000), false);
    model.step(1);
    // Lower index: pushed along the angle 2π·0/2, i.e. +x; force 0.01/8·3600/64.
    EXPECT_NEAR(model.nodes()[0].velocity.x(), 0.01 / 8 * 3600 / 64 * 0.86, 1e-12);
    EXPECT_NEAR(model.nodes()[1].velocity.x(), -0.01 / 8 * 3600 / 64 * 0.86, 1e-12);
    for (int i = 0; i < 300; ++i)
        model.step(1);
    // The lower index was pushed towards +x, so the difference is taken without an absolute value:
    // the order has to hold as well as the distance.
    EXPECT_GT(model.nodes()[0].position.x() - model.nodes()[1].position.x(), 50);
}

// The factor is the elapsed milliseconds over 16.7. A first frame without a previous time counts
// as 1, a long pause is cut to 4 (200 / 16.7 would be about 12), and a clock that went backwards
// gives 0, which step ignores.
TEST(ConnectionGraphTick, FrameFactor)
{
    EXPECT_DOUBLE_EQ(Model::tickFactor(std::nullopt), 1.0);
    EXPECT_NEAR(Model::tickFactor(17), 17 / 16.7, 1e-12);
    EXPECT_DOUBLE_EQ(Model::tickFactor(200), 4.0);
    EXPECT_DOUBLE_EQ(Model::tickFactor(0), 0.0);
    EXPECT_DOUBLE_EQ(Model::tickFactor(-5), 0.0);
}

TEST(ConnectionGraphFit, BoxScaleAndCentre)
{
    Model empty;
    // Without nodes the centre of the world, (1000, 1000), is put at the centre of the view at
    // scale 1.
    const QTransform centred = empty.fitTransform(QSizeF(800, 600));
    EXPECT_EQ(centred.map(QPointF(1000, 1000)), QPointF(400, 300));
    EXPECT_DOUBLE_EQ(centred.m11(), 1.0);

    Model one = twoNodes(QPointF(500, 700), QPointF(500, 700), false);
    one.nodes().pop_back();
    // A lone point counts as a 100 × 100 box: min(720/100, 520/100) → clamped to 2.
    QTransform fit = one.fitTransform(QSizeF(800, 600));
    EXPECT_DOUBLE_EQ(fit.m11(), 2.0);
    EXPECT_EQ(fit.map(QPointF(500, 700)), QPointF(400, 300));
    // A tiny viewport uses 20 units: 20/100.
    fit = one.fitTransform(QSizeF(50, 50));
    EXPECT_DOUBLE_EQ(fit.m11(), 0.2);

    Model two = twoNodes(QPointF(100, 100), QPointF(1900, 1100), false);
    fit = two.fitTransform(QSizeF(1000, 600));
    // The box is 1800 by 1000 and the view less its margins 920 by 520. The width decides, with
    // 0.511 against 0.52, so that both directions fit.
    EXPECT_DOUBLE_EQ(fit.m11(), std::min(920.0 / 1800, 520.0 / 1000));
    EXPECT_EQ(fit.map(QPointF(1000, 600)), QPointF(500, 300));
}

TEST(ConnectionGraphHits, NearestNodeAndClampedEdges)
{
    Model model = twoNodes(QPointF(1000, 1000), QPointF(1100, 1000), true);
    const double r0 = model.radius(0);
    // A node can be hit up to 8 units beyond its radius. The two points lie just inside and just
    // outside that limit.
    EXPECT_EQ(model.nodeAt(QPointF(1000 + r0 + 7.9, 1000)), 0);
    EXPECT_EQ(model.nodeAt(QPointF(1000 + r0 + 8.1, 1000)), -1);
    Model close = twoNodes(QPointF(1000, 1000), QPointF(1020, 1000), false);
    // Both nodes are within reach at 1011, at distances of 11 and 9, so the first match in the
    // list would be the wrong one. At 1009 the distances swap.
    EXPECT_EQ(close.nodeAt(QPointF(1011, 1000)), 1) << "the nearer of two in reach";
    EXPECT_EQ(close.nodeAt(QPointF(1009, 1000)), 0);
    // For an edge the reach is 8 units from the line.
    EXPECT_EQ(model.edgeAt(QPointF(1050, 1007.9)), 0);
    EXPECT_EQ(model.edgeAt(QPointF(1050, 1008.1)), -1);
    EXPECT_EQ(model.edgeAt(QPointF(1106, 1000)), 0) << "past the end: the distance to the end point";
    // The end is at 1100, so 1106 is 6 past it and still hits, while 1109 is 9 past it and misses.
    EXPECT_EQ(model.edgeAt(QPointF(1109, 1000)), -1);

    // Hidden by playback: neither hit.
    model.nodes()[1].importedDate = kDay0.addDays(2);
    model.setPlaybackDate(kDay0.addDays(1));
    EXPECT_FALSE(model.isNodeVisible(1));
    EXPECT_EQ(model.nodeAt(QPointF(1100, 1000)), -1);
    EXPECT_EQ(model.edgeAt(QPointF(1050, 1000)), -1);
    EXPECT_EQ(model.nodeAt(QPointF(1000, 1000)), 0);
}

TEST_F(GraphWorld, PlaybackRangeAndVisibility)
{
    Model none;
    // A model without nodes has no dates, so callers must expect an empty range and an empty date.
    EXPECT_FALSE(none.playbackRange());
    EXPECT_FALSE(none.dateAtProgress(0.5));

    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    Model single;
    single.load(rows(), false);
    ASSERT_TRUE(single.playbackRange());
    EXPECT_EQ(single.playbackRange()->start, kDay0.addDays(-1)) << "a single date spans one day";
    EXPECT_EQ(single.playbackRange()->end, kDay0);

    addBook(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("epub"), kDay0.addDays(10));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《X》"), 1, kDay0.addDays(4))});
    Model model;
    model.load(rows(), false);
    ASSERT_TRUE(model.playbackRange());
    // The range runs from the earliest date to the latest, days 0 and 10. X on day 4 lies inside
    // and does not change it.
    EXPECT_EQ(model.playbackRange()->start, kDay0);
    EXPECT_EQ(model.playbackRange()->end, kDay0.addDays(10));
    // Progress is linear in time: half of ten days is day 5.
    EXPECT_EQ(*model.dateAtProgress(0.5), kDay0.addDays(5));
    EXPECT_EQ(*model.effectiveDate(), kDay0.addDays(10)) << "idle: the end";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(model.isNodeVisible(i));
    // The limit is inclusive, so X, dated day 4, is visible on day 4 and hidden on day 3. Its edge
    // follows it both times.
    model.setPlaybackDate(kDay0.addDays(4));
    EXPECT_TRUE(model.isNodeVisible(0));
    EXPECT_FALSE(model.isNodeVisible(1));
    EXPECT_TRUE(model.isNodeVisible(2)) << "X first seen on day 4";
    EXPECT_TRUE(model.isEdgeVisible(0));
    model.setPlaybackDate(kDay0.addDays(3));
    EXPECT_FALSE(model.isNodeVisible(2));
    EXPECT_FALSE(model.isEdgeVisible(0));
}

// Dates in local time compare as instants with a playback date in UTC,
// also where the local day and the UTC day differ; a date changed after it
// was read counts with its new value.
TEST(ConnectionGraphPlayback, LocalDatesAtADayBoundaryCompareAsInstants)
{
    const QByteArray savedZone = qgetenv("TZ");
    // An unset variable and an empty one read the same through qgetenv, so whether it was set is
    // kept apart for the restore at the end.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "America/New_York"); // UTC−5 in winter, −4 from 10 March 2024
    // Makes the C library take up the new zone.
    tzset();

    struct Case
    {
        const char *name;
        QDateTime nodeDate;
        QDateTime playback;
        bool visible;
    };
    // The local dates are built after the zone was changed, because their UTC instants depend on
    // it.
    const QDateTime midnight(QDate(2024, 1, 2), QTime(0, 0), Qt::LocalTime); // 05:00 UTC
    const QDateTime midnightUtc(QDate(2024, 1, 2), QTime(5, 0), Qt::UTC);
    const QDateTime summer(QDate(2024, 3, 11), QTime(0, 0), Qt::LocalTime); // 04:00 UTC
    const QDateTime summerUtc(QDate(2024, 3, 11), QTime(4, 0), Qt::UTC);
    const Case cases[] = {
        {"local midnight, the same instant in UTC", midnight, midnightUtc, true},
        {"local midnight, a millisecond before in UTC", midnight, midnightUtc.addMSecs(-1), false},
        {"local midnight, the UTC midnight before it", midnight, QDateTime(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC),
         false},
        {"UTC date, local playback at the same instant", midnightUtc, midnight, true},
        {"UTC date, local playback a millisecond before", midnightUtc, midnight.addMSecs(-1), false},
        {"daylight saving time, the same instant", summer, summerUtc, true},
        {"daylight saving time, a millisecond before", summer, summerUtc.addMSecs(-1), false},
    };
    for (const Case &c : cases) {
        // Node A is dated 1 January 2024, before all these playback dates, so the result for the
        // edge depends on node B alone.
        Model model = twoNodes(QPointF(1000, 1000), QPointF(1100, 1000), true);
        model.nodes()[1].importedDate = c.nodeDate;
        model.setPlaybackDate(c.playback);
        EXPECT_EQ(model.isNodeVisible(1), c.visible) << c.name;
        EXPECT_EQ(model.isEdgeVisible(0), c.visible) << c.name << ": the edge to it";
        EXPECT_EQ(model.nodeAt(QPointF(1100, 1000)), c.visible ? 1 : -1) << c.name;
        // Read once; moved a day later, it is hidden at the same playback date.
        model.nodes()[1].importedDate = c.nodeDate.addDays(1);
        EXPECT_FALSE(model.isNodeVisible(1)) << c.name << ": moved a day later";
    }

    // Puts the zone back for tests that run later in the same process. The loop uses EXPECT and
    // not ASSERT, so a failed case still gets here.
    if (hadZone)
        qputenv("TZ", savedZone);
    else
        qunsetenv("TZ");
    tzset();
}

TEST_F(GraphWorld, TheCommandLineGraphPrintsTheStepsOfTheModel)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "quorvel-bookctl not built";
    addBook(QStringLiteral("a"), QStringLiteral("Alpha"));
    addBook(QStringLiteral("b"), QStringLiteral("Beta"), QStringLiteral("pdf"));
    addMentions(QStringLiteral("a"), {record(QStringLiteral("《Beta》"), 1), record(QStringLiteral("《Emma》"), 2, kDay0.addDays(2))});
    db.setMentionedBookStatus(kGraphUser, QStringLiteral("emma"), QStringLiteral("Emma"), QStringLiteral("favored"));
    addMentions(QStringLiteral("b"), {record(QStringLiteral("《Dune》"), 1)});

    QProcess process;
    // The program opens the same library file that the fixture has just filled.
    process.start(tool, {QStringLiteral("graph"), QStringLiteral("--documents"), dir.path(), QStringLiteral("--user"),
                         kGraphUser, QStringLiteral("--steps"), QStringLiteral("3")});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const auto out = nlohmann::json::parse(process.readAllStandardOutput().toStdString());

    Model model;
    // The expected graph is computed here from the same rows, with three steps of length 1 to
    // match the argument. Because placement is seeded, two processes can reach the same positions.
    model.load(Model::readRows(db, kGraphUser), false);
    for (int i = 0; i < 3; ++i)
        model.step(1);
    ASSERT_EQ(out["nodes"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto &node = out["nodes"][i];
        EXPECT_EQ(node["id"], model.nodes()[i].id.toStdString());
        // The program prints two decimals, so the model's value is rounded the same way first.
        EXPECT_DOUBLE_EQ(node["x"].get<double>(), std::round(model.nodes()[i].position.x() * 100) / 100);
        EXPECT_DOUBLE_EQ(node["y"].get<double>(), std::round(model.nodes()[i].position.y() * 100) / 100);
    }
    EXPECT_EQ(out["nodes"][2]["label"], "Emma");
    EXPECT_EQ(out["nodes"][2]["kind"], "mention");
    EXPECT_EQ(out["nodes"][2]["favored"], true);
    // Beta is a book with one occurrence: 5.5 + 0.45 = 5.95.
    EXPECT_EQ(out["nodes"][1]["radius"], 5.95);
    // Alpha to Beta, Alpha to Emma and Beta to Dune.
    ASSERT_EQ(out["edges"].size(), 3u);
    EXPECT_EQ(out["edges"][0]["from"], "book:a");
    EXPECT_EQ(out["edges"][0]["to"], "book:b");
    EXPECT_EQ(out["edges"][0]["count"], 1);
    EXPECT_EQ(out["edges"][0]["firstSeen"], "2024-01-01T00:00:00.000Z");
    // Emma has a status row and Beta is a library book, which leaves one title.
    EXPECT_EQ(out["unchecked"], 1) << "Dune only";

    QProcess favored;
    favored.start(tool, {QStringLiteral("graph"), QStringLiteral("--documents"), dir.path(), QStringLiteral("--user"),
                         kGraphUser, QStringLiteral("--favored-only")});
    ASSERT_TRUE(favored.waitForFinished(30000));
    ASSERT_EQ(favored.exitCode(), 0) << favored.readAllStandardError().toStdString();
    const auto only = nlohmann::json::parse(favored.readAllStandardOutput().toStdString());
    Model placed;
    // Loaded with the favoured filter, as the program is. Placement depends on the number of
    // nodes, so the four-node model from above would give other positions.
    placed.load(Model::readRows(db, kGraphUser), true);
    std::vector<std::string> shown;
    for (const auto &node : only["nodes"])
        shown.push_back(node["id"].get<std::string>());
    EXPECT_EQ(shown, (std::vector<std::string>{"book:a", "book:b", "mention:emma"})) << "Dune is not favoured";
    // No steps: the seeded placement of three nodes.
    EXPECT_DOUBLE_EQ(only["nodes"][2]["x"].get<double>(), std::round(placed.nodes()[2].position.x() * 100) / 100);
    // Only the edge to Dune is gone. The link between the two books stays, although neither is
    // favoured.
    ASSERT_EQ(only["edges"].size(), 2u);
    EXPECT_EQ(only["edges"][1]["to"], "mention:emma");
    EXPECT_EQ(only["unchecked"], 1) << "the count does not follow the graph's mode";
}

} // namespace
