// quorvel-bookctl highlights: add, list and remove a book's highlights
// through the window's highlight store, as the reader does.
//
//   highlights add BOOK_UUID START_NODE:OFFSET END_NODE:OFFSET
//                  [--color 0xAARRGGBB] [--note TEXT] [--text TEXT]
//   highlights list BOOK_UUID
//   highlights remove ID CONTENT_ID
//   (each with [--documents DIR] [--user ID])
//
// Every form prints the book's highlights afterwards, one JSON object per
// line in reading order.

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "l10n/app_localizations.h"
#include "reader_stores/highlight_manager.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

// Parses highlight commands, applies them through HighlightManager and prints the affected book's
// highlights. runHighlights strips the options, opens the database and initialises the store
// before any action uses it. Adding turns two NODE:OFFSET texts into Position values and takes the
// content id from the start node; removing first finds the row, which names the book to print.
// printBook joins two sources: database rows tell which contents the book has and hold the
// location data, while the store supplies the highlights themselves.
struct Position
{
    QString nodeId;
    int offset = 0;
};

// "NODE:OFFSET"; the node id may itself hold ":".
std::optional<Position> parsePosition(const QString &text)
{
    // The last colon separates the offset, so "a:b_12:5" splits into node "a:b_12" and offset 5.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // Refuses both a missing colon (-1) and an empty node id (0).
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const int offset = text.mid(colon + 1).toInt(&ok);
    // An empty offset, as in "a_12:", fails in toInt and is refused along with negative ones.
    if (!ok || offset < 0)
        return std::nullopt;
    return Position{text.left(colon), offset};
}

// "0xAARRGGBB" or a decimal ARGB value.
std::optional<quint32> parseColor(const QString &text)
{
    bool ok = false;
    const bool hex = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    // Parsed into 64 bits so that a value too large for a colour is still seen as such:
    // 0x1FFFFFFFF parses, exceeds 0xFFFFFFFF and is refused rather than cut down to 32 bits.
    const qulonglong value = hex ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    if (!ok || value > 0xFFFFFFFFull)
        return std::nullopt;
    return quint32(value);
}

// Tells null from empty: a null QString becomes nullopt, while an empty one that is not null stays
// a value.
std::optional<QString> optionalText(const QString &text)
{
    return text.isNull() ? std::nullopt : std::optional<QString>(text);
}

nlohmann::ordered_json jsonText(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

// Prints the book's highlights, every content of it, in reading order.
void printBook(AppDatabase &db, const HighlightManager &store, const QString &bookUuid)
{
    QStringList contentIds;
    QHash<QString, std::optional<QString>> locations;
    // Filters by the store's own user id, so the rows and the store's highlights belong to the
    // same user.
    const auto rows = db.select(db.highlightSyncRecords(),
                                Where::eq(QStringLiteral("user_id"), store.userId())
                                    && Where::eq(QStringLiteral("book_uuid"), bookUuid)
                                    && Where::eq(QStringLiteral("is_deleted"), false));
    for (const HighlightSyncRecord &row : rows) {
        // The store's highlights carry no location data: the row does.
        locations.insert(row.uuid, row.locationData);
        if (!row.contentId)
            continue;
        // Different raw ids can clean to the same id. Collecting each cleaned id once keeps the
        // store from being asked twice for one content, which would print its highlights twice.
        const QString cleaned = HighlightManager::cleanContentId(*row.contentId);
        if (!contentIds.contains(cleaned))
            contentIds << cleaned;
    }
    QList<std::pair<QString, Highlight>> all;
    for (const QString &contentId : contentIds) {
        for (const Highlight &h : store.getHighlights(contentId, bookUuid))
            all.append({contentId, h});
    }
    // The highlights were gathered content by content, so they are sorted again as one list. The
    // stable sort leaves highlights that compare equal in the order they were gathered.
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
        return HighlightManager::compareHighlightsByPosition(a.second, b.second) < 0;
    });
    for (const auto &[contentId, h] : all) {
        nlohmann::ordered_json out;
        out["id"] = h.id.toStdString();
        out["contentId"] = contentId.toStdString();
        out["startNodeId"] = h.startNodeId.toStdString();
        out["startOffset"] = h.startOffset;
        out["endNodeId"] = h.endNodeId.toStdString();
        out["endOffset"] = h.endOffset;
        // Padded to eight digits so the alpha byte is kept even when zero: 0x80ff00 prints as
        // 0x0080FF00. The prefix is joined after upper-casing, which would otherwise turn it into
        // "0X".
        out["color"] = (QStringLiteral("0x") + QStringLiteral("%1").arg(h.color, 8, 16, QLatin1Char('0')).toUpper()).toStdString();
        out["note"] = jsonText(h.note);
        out["text"] = jsonText(h.text);
        // A highlight without a matching row gets the default value, an empty optional, and prints
        // as null.
        out["locationData"] = jsonText(locations.value(h.id));
        bookctl::printJson(out);
    }
}

// Drops the exit code of fail and answers 2, so callers can tell wrong usage from an operation
// that failed.
int usageError(const QString &text)
{
    bookctl::fail(text);
    return 2;
}

} // namespace

int runHighlights(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString user = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    const QString colorText = bookctl::takeOption(args, QStringLiteral("--color"));
    const QString note = bookctl::takeOption(args, QStringLiteral("--note"));
    const QString text = bookctl::takeOption(args, QStringLiteral("--text"));
    if (!bookctl::onlyOperandsLeft(args))
        return 2;
    if (args.isEmpty())
        return usageError(QStringLiteral("highlights needs add, list or remove"));
    // Taken before the try block because the catch below picks its message by the action. From
    // here on args holds the operands of that action alone.
    const QString action = args.takeFirst();

    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo::exists(file))
        return bookctl::fail(bookctl::noLibraryAt(file));

    try {
        AppDatabase db(QueryExecutor::forFile(file));
        HighlightManager store;
        // Must finish before the store is used: the actions below and printBook rely on its user
        // id and its highlights.
        waitForTask(store.init(&db, user));

        if (action == QLatin1String("add")) {
            if (args.size() != 3)
                return usageError(QStringLiteral("highlights add BOOK_UUID START_NODE:OFFSET END_NODE:OFFSET"));
            const QString book = args.at(0);
            const std::optional<Position> start = parsePosition(args.at(1));
            const std::optional<Position> end = parsePosition(args.at(2));
            if (!start || !end)
                return usageError(QStringLiteral("a position is NODE_ID:OFFSET"));
            // The store orders positions by the paragraph number: an id
            // without one would read as paragraph 0 and merge with others.
            const auto paragraphCut = [](const QString &nodeId) -> qsizetype {
                const qsizetype cut = nodeId.lastIndexOf(QLatin1Char('_'));
                bool number = false;
                const int paragraph = cut > 0 ? nodeId.mid(cut + 1).toInt(&number) : -1;
                return number && paragraph >= 0 ? cut : -1;
            };
            const qsizetype cut = paragraphCut(start->nodeId);
            if (cut <= 0 || paragraphCut(end->nodeId) <= 0)
                return usageError(QStringLiteral("a node id is CHAPTER_PATH_NUMBER"));
            // Starts from the default, so an empty optional after parsing can mean only that the
            // given colour was not readable.
            std::optional<quint32> color = HighlightManager::kDefaultColor;
            if (!colorText.isEmpty())
                color = parseColor(colorText);
            if (!color)
                return usageError(QStringLiteral("a colour is 0xAARRGGBB"));
            store.addHighlight(start->nodeId.left(cut), start->nodeId, start->offset, end->nodeId, end->offset, *color,
                               book, optionalText(text), std::nullopt, optionalText(note));
            printBook(db, store, book);
            return 0;
        }
        if (action == QLatin1String("list")) {
            if (args.size() != 1)
                return usageError(QStringLiteral("highlights list BOOK_UUID"));
            printBook(db, store, args.at(0));
            return 0;
        }
        if (action == QLatin1String("remove")) {
            if (args.size() != 2)
                return usageError(QStringLiteral("highlights remove ID CONTENT_ID"));
            // Looked up before the removal for two reasons: an unknown or already deleted id is
            // reported as an error, and the row supplies the book UUID that the operands lack.
            const auto row = db.selectSingleOrNull(db.highlightSyncRecords(),
                                                   Where::eq(QStringLiteral("uuid"), args.at(0))
                                                       && Where::eq(QStringLiteral("user_id"), store.userId())
                                                       && Where::eq(QStringLiteral("is_deleted"), false));
            if (!row)
                return bookctl::fail(QStringLiteral("no highlight %1 of user %2").arg(args.at(0), store.userId()));
            store.removeHighlight(args.at(0), args.at(1));
            // A row without a book UUID has no book to list; the command then prints no highlights
            // and still returns 0.
            if (row->bookUuid)
                printBook(db, store, *row->bookUuid);
            return 0;
        }
        return usageError(QStringLiteral("unknown highlights action: %1").arg(action));
    } catch (const std::exception &error) {
        const AppLocalizations &l10n = AppLocalizations::english();
        // Adding and removing have their own message; for list or an unknown action the text
        // passed on is empty.
        const QString what = action == QLatin1String("add")      ? l10n.saveFailedHighlight()
                             : action == QLatin1String("remove") ? l10n.deleteFailedHighlight()
                                                                 : QString();
        return bookctl::fail(bookctl::failureOf(error, what, QStringLiteral("Failed to change highlights: ")));
    }
}
