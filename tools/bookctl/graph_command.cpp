// quorvel-bookctl graph [--documents DIR] [--user ID] [--favored-only] [--steps N]
//
// Builds the library's connection graph as the library screen shows it,
// with every book visible (no library filter), runs N layout steps of
// dt = 1 from the seeded placement and prints the nodes, the edges and the
// number of unchecked mentioned titles. Coordinates are rounded to 0.01.

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "features/book_mentions/book_connection_graph_model.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <exception>

namespace {

// Loads one user's books and mentions into the graph model, advances its layout and prints the
// result as a single JSON object. runGraph checks the arguments before it touches the database,
// then reads the rows, loads the model, steps it and only then reads positions, since stepping
// comes before the coordinates are taken. The rows outlive the load because the unchecked count is
// computed from them and not from the model. The helpers here bring numbers and dates into a fixed
// form for the output.
double graphCommandRound(double value)
{
    // Scaling by 100 keeps two decimals: 12.3456 becomes 1234.56, rounds to 1235 and prints as
    // 12.35.
    return std::round(value * 100.0) / 100.0;
}

// Dates are put into UTC, so the text does not depend on the machine's time zone: 10:00 at +02:00
// prints as 08:00:00.000Z. An invalid date gives an empty string, not null.
QString graphCommandDate(const QDateTime &date)
{
    return date.isValid() ? date.toUTC().toString(Qt::ISODateWithMs) : QString();
}

} // namespace

int runGraph(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    const bool favoredOnly = bookctl::takeFlag(args, QStringLiteral("--favored-only"));
    const QString stepsText = bookctl::takeOption(args, QStringLiteral("--steps"), QStringLiteral("0"));
    if (!bookctl::onlyOperandsLeft(args) || !args.isEmpty())
        return 2;
    bool ok = false;
    const int steps = stepsText.toInt(&ok);
    // toInt clears ok for empty text, trailing letters and values beyond int, so "10x" is refused
    // instead of running as 10. Zero is valid and prints the placement as loaded.
    if (!ok || steps < 0)
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo(file).isFile())
        return bookctl::fail(bookctl::noLibraryAt(file));
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        BookConnectionGraphModel model;
        BookConnectionGraphModel::Rows rows = BookConnectionGraphModel::readRows(db, userId);
        model.load(rows, favoredOnly);
        for (int i = 0; i < steps; ++i)
            model.step(1.0);
        nlohmann::ordered_json nodes = nlohmann::ordered_json::array();
        for (const BookConnectionGraphModel::GraphNode &node : model.nodes()) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            entry["id"] = node.id.toStdString();
            entry["label"] = node.label.toStdString();
            entry["kind"] = node.isBook() ? "book" : "mention";
            entry["occurrences"] = node.occurrences.size();
            entry["radius"] = graphCommandRound(BookConnectionGraphModel::radiusOf(node));
            // Book nodes and mention nodes keep their favored state in different fields; the kind
            // decides which one is read.
            entry["favored"] = node.isBook() ? node.isFavoredBook : node.isFavored;
            entry["x"] = graphCommandRound(node.position.x());
            entry["y"] = graphCommandRound(node.position.y());
            nodes.push_back(entry);
        }
        nlohmann::ordered_json edges = nlohmann::ordered_json::array();
        for (const BookConnectionGraphModel::GraphEdge &edge : model.edges()) {
            nlohmann::ordered_json entry = nlohmann::ordered_json::object();
            // An edge stores its ends as indexes into nodes(). The ids are printed instead, so a
            // reader of the JSON can match them with the "id" of a node without relying on array
            // order.
            entry["from"] = model.nodes()[size_t(edge.from)].id.toStdString();
            entry["to"] = model.nodes()[size_t(edge.to)].id.toStdString();
            entry["count"] = edge.count;
            entry["firstSeen"] = graphCommandDate(edge.firstSeen).toStdString();
            edges.push_back(entry);
        }
        nlohmann::ordered_json out = nlohmann::ordered_json::object();
        out["nodes"] = nodes;
        out["edges"] = edges;
        out["unchecked"] = computeUncheckedBookMentionCount(rows.books, rows.resources, rows.mentionedBooks);
        bookctl::printJson(out);
        return 0;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e);
    }
    return bookctl::fail(failure);
}
