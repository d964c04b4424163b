/*
 * Keeps one user's highlights in memory, grouped by book and content, and writes each change to
 * the database before changing the memory copy. Loading sets the database and user that the other
 * operations work with, so it has to come first. Adding and recolouring share one path: plan a
 * merged range from the cache, build a new record, then commit the removals and the new row
 * together. Note and text edits change the existing row instead. Table updates that arrive while
 * the manager is not writing itself schedule a reload, and each change ends by raising the
 * revision.
 */
#include "reader_stores/highlight_manager.h"

#include <QScopedValueRollback>
#include <QTimer>

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "epub/reader_utils.h"

#include <QDateTime>

#include <algorithm>

namespace {

// Used both as the load filter and as the type of new records; if the two differed, a new
// highlight would be gone after the next load.
const QString kHighlightType = QStringLiteral("highlight");

// Colours are stored as the decimal ARGB integer; anything else loads as 0
// (fully transparent).
quint32 parseColor(const std::optional<QString> &text)
{
    if (!text)
        return 0;
    bool ok = false;
    // Parsed as 64 bits because opaque colours exceed a signed 32-bit integer: "4294901760" gives
    // 0xFFFF0000. The cast wraps negative numbers, so "-65536" gives the same colour.
    const qint64 number = text->trimmed().toLongLong(&ok);
    return ok ? quint32(number) : 0;
}

bool hasText(const std::optional<QString> &text)
{
    // A note or text of blanks only counts as absent, which decides whether it is joined in a
    // merge or replaces a stored text.
    return text && !text->trimmed().isEmpty();
}

} // namespace

// What an add will do: the merged range, the highlights it absorbs and the
// resulting note. Planned from the cache before anything is written.
struct HighlightManager::AddPlan
{
    // The cache key the plan was made from; the commit changes the list under this same key.
    QString key;
    QString startNodeId;
    int startOffset = 0;
    QString endNodeId;
    int endOffset = 0;
    QStringList absorbedIds; // in list order
    std::optional<QString> note;
};

HighlightManager::HighlightManager(QObject *parent)
    : QObject(parent)
{
}

int HighlightManager::compareNodeIds(const QString &a, const QString &b)
{
    // The leading :: picks the free function; without it the name would resolve to this member and
    // recurse without end.
    return ::compareNodeIds(a, b);
}

int HighlightManager::comparePosition(const QString &nodeA, int offsetA, const QString &nodeB, int offsetB)
{
    // Offsets only mean something within one node, so they are compared just when the node ids
    // rank equal.
    const int byNode = ::compareNodeIds(nodeA, nodeB);
    if (byNode != 0)
        return byNode;
    return offsetA < offsetB ? -1 : (offsetA > offsetB ? 1 : 0);
}

int HighlightManager::compareHighlightsByPosition(const Highlight &a, const Highlight &b)
{
    // Looks at the start positions only; two highlights that start together compare as 0 whatever
    // their ends.
    return comparePosition(a.startNodeId, a.startOffset, b.startNodeId, b.startOffset);
}

QString HighlightManager::cleanContentId(const QString &contentId)
{
    // Cuts from the first marker on, so "ch1_chunk_0" and "ch1_chunk_3" both become "ch1" and
    // share one list of highlights.
    const qsizetype chunk = contentId.indexOf(QStringLiteral("_chunk_"));
    return chunk < 0 ? contentId : contentId.left(chunk);
}

QString HighlightManager::cacheKey(const QString &contentId, const std::optional<QString> &bookUuid)
{
    // Book "b1" with content "ch1_chunk_2" gives "b1::ch1"; a missing and an empty book id both
    // give plain "ch1".
    const QString cleaned = cleanContentId(contentId);
    if (!bookUuid || bookUuid->isEmpty())
        return cleaned;
    return *bookUuid + QStringLiteral("::") + cleaned;
}

void HighlightManager::_bumpRevision()
{
    // Callers change the cache first and call this last, so slots that read highlights during the
    // signals see the new state.
    ++_revision;
    emit revisionChanged(_revision);
    emit changed();
}

QCoro::Task<> HighlightManager::init(AppDatabase *database, const QString &userId)
{
    // The load runs to its end without suspending; the co_return below is what makes this function
    // a coroutine.
    _load(database, userId);
    co_return;
}

// Reads into a local map and assigns the members only at the end, so a select that throws leaves
// the old cache, user and database in place.
void HighlightManager::_load(AppDatabase *database, const QString &userId)
{
    // A blank user id becomes "guest", and the trimmed form is what later queries and new records
    // use.
    const QString effective = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    QHash<QString, QList<Highlight>> loaded;
    if (database) {
        // Rows come in rowid order, which becomes the list order: it decides how notes are joined
        // in a merge and how highlights with equal starts are sorted.
        const auto rows = database->select(database->highlightSyncRecords(),
                                           Where::eq(QStringLiteral("user_id"), effective)
                                               && Where::eq(QStringLiteral("is_deleted"), false)
                                               && Where::eq(QStringLiteral("type"), kHighlightType),
                                           QStringLiteral("rowid ASC"));
        for (const HighlightSyncRecord &row : rows) {
            // Without a content id there is no key to file the row under, so it is left out of the
            // cache.
            if (!row.contentId)
                continue;
            loaded[cacheKey(*row.contentId, row.bookUuid)].append(Highlight{
                row.uuid,
                row.startNodeId.value_or(QString()),
                int(row.startOffset.value_or(0)),
                row.endNodeId.value_or(QString()),
                int(row.endOffset.value_or(0)),
                parseColor(row.color),
                row.noteContent,
                row.highlightedText,
            });
        }
    }
    // Reconnects only when the database object changes. A reload on the same one keeps its
    // connection, as a second would make the slot run twice for each update.
    if (_database != database) {
        QObject::disconnect(_elsewhere);
        if (database) {
            const QString table = database->highlightSyncRecords().actualTableName();
            _elsewhere = connect(database, &AppDatabase::tablesUpdated, this,
                                 [this, table](const QSet<QString> &tables) {
                                     // The manager's own writes are put into the cache directly
                                     // and need no reload. The scheduled flag folds a burst of
                                     // updates into one reload.
                                     if (_writing || !tables.contains(table) || _reloadScheduled)
                                         return;
                                     _reloadScheduled = true;
                                     // Waits for the event loop, so the reload runs after the
                                     // current notification has returned. It uses the database and
                                     // user set at that time, not those at scheduling.
                                     QTimer::singleShot(0, this, [this] {
                                         _reloadScheduled = false;
                                         try {
                                             _load(_database, _userId);
                                         } catch (const std::exception &e) {
                                             // An exception must not escape into the Qt event
                                             // loop. The previous highlights stay cached, since
                                             // the load assigns them last.
                                             qCWarning(lcReader).noquote()
                                                 << QStringLiteral("Failed to reload highlights: ")
                                                        + QString::fromUtf8(e.what());
                                         }
                                     });
                                 });
        }
    }
    _database = database;
    _userId = effective;
    _cache = std::move(loaded);
    _bumpRevision();
}

QList<Highlight> HighlightManager::getHighlights(const QString &contentId,
                                                 const std::optional<QString> &bookUuid) const
{
    // Sorting works on a copy, so the cached list keeps its own order; an unknown key gives an
    // empty list.
    QList<Highlight> list = _cache.value(cacheKey(contentId, bookUuid));
    std::stable_sort(list.begin(), list.end(),
                     [](const Highlight &a, const Highlight &b) { return compareHighlightsByPosition(a, b) < 0; });
    return list;
}

// Works out the merge from the cached list alone and changes nothing, so a plan can be dropped
// without effect.
HighlightManager::AddPlan HighlightManager::_planAdd(const QString &key, const QString &startNodeId, int startOffset,
                                                     const QString &endNodeId, int endOffset, const QString &skipId,
                                                     const std::optional<QString> &note) const
{
    AddPlan plan;
    plan.key = key;
    plan.startNodeId = startNodeId;
    plan.startOffset = startOffset;
    plan.endNodeId = endNodeId;
    plan.endOffset = endOffset;
    // A selection dragged backwards arrives with its end first: 9 to 4 in one node becomes 4 to 9.
    // The overlap tests below need this order.
    if (comparePosition(startNodeId, startOffset, endNodeId, endOffset) > 0) {
        std::swap(plan.startNodeId, plan.endNodeId);
        std::swap(plan.startOffset, plan.endOffset);
    }
    // Overlap is tested against the new range, not the growing merged one.
    const QString newStartNode = plan.startNodeId;
    const int newStart = plan.startOffset;
    const QString newEndNode = plan.endNodeId;
    const int newEnd = plan.endOffset;

    QStringList notes;
    for (const Highlight &h : _cache.value(key)) {
        // Recolouring plans over the range of an existing highlight, which would otherwise absorb
        // itself and have its note joined twice.
        if (h.id == skipId)
            continue;
        QString hStartNode = h.startNodeId;
        int hStart = h.startOffset;
        QString hEndNode = h.endNodeId;
        int hEnd = h.endOffset;
        // Stored ranges may be reversed too; the local copies are put in order and the cached
        // highlight is left as it is.
        if (comparePosition(hStartNode, hStart, hEndNode, hEnd) > 0) {
            std::swap(hStartNode, hEndNode);
            std::swap(hStart, hEnd);
        }
        // Ranges that only touch do not overlap.
        const bool overlaps = comparePosition(hEndNode, hEnd, newStartNode, newStart) > 0
                              && comparePosition(hStartNode, hStart, newEndNode, newEnd) < 0;
        if (!overlaps)
            continue;
        // Widens the plan to cover the absorbed range. Adding 5–10 over stored 3–6 and 9–14 gives
        // 3–14, while a stored 1–4 stays separate because it does not reach the new range.
        if (comparePosition(hStartNode, hStart, plan.startNodeId, plan.startOffset) < 0) {
            plan.startNodeId = hStartNode;
            plan.startOffset = hStart;
        }
        if (comparePosition(hEndNode, hEnd, plan.endNodeId, plan.endOffset) > 0) {
            plan.endNodeId = hEndNode;
            plan.endOffset = hEnd;
        }
        // Blank notes are skipped here so that the joined note has no empty sections, but their
        // highlights are still absorbed.
        if (hasText(h.note))
            notes << *h.note;
        plan.absorbedIds << h.id;
    }
    // With no absorbed note the given one passes through unchanged, even when null. Otherwise it
    // goes last: absorbed "a" and "b" with new "c" are joined in that order, a blank line between
    // each.
    if (notes.isEmpty()) {
        plan.note = note;
    } else {
        if (hasText(note))
            notes << *note;
        plan.note = notes.join(QStringLiteral("\n\n"));
    }
    return plan;
}

// Builds the row for a plan under a fresh uuid, even when it replaces existing highlights; range
// and note come from the plan, the rest from the caller.
HighlightSyncRecord HighlightManager::_newRecord(const AddPlan &plan, const QString &cleanedContentId, quint32 color,
                                                 const std::optional<QString> &bookUuid,
                                                 const std::optional<QString> &text,
                                                 const std::optional<QString> &locationData,
                                                 std::optional<int> pageNumber) const
{
    const QDateTime now = QDateTime::currentDateTime();
    HighlightSyncRecord record;
    record.uuid = UuidUtils::v4();
    record.userId = _userId;
    record.bookUuid = bookUuid;
    if (pageNumber)
        record.pageNumber = qint64(*pageNumber);
    record.contentId = cleanedContentId;
    record.type = kHighlightType;
    // Written as a decimal number, the form parseColor reads back on the next load.
    record.color = QString::number(color);
    record.highlightedText = text;
    record.noteContent = plan.note;
    record.startNodeId = plan.startNodeId;
    record.startOffset = qint64(plan.startOffset);
    record.endNodeId = plan.endNodeId;
    record.endOffset = qint64(plan.endOffset);
    record.locationData = locationData;
    record.createdAt = now;
    record.updateTime = now;
    record.isDeleted = false;
    return record;
}

void HighlightManager::_commitAdd(const AddPlan &plan, const HighlightSyncRecord &record, const QString &removedId)
{
    // The absorbed highlights, their notes and the merged one are one
    // change: a failure anywhere keeps every old highlight in place.
    const QScopedValueRollback<bool> writing(_writing, true);
    // If this throws, the cache code below is not reached and the writing flag is restored on the
    // way out, so memory still matches the stored rows.
    _database->transaction([&] {
        if (!removedId.isEmpty())
            _database->softDeleteHighlightSyncRecord(removedId, _userId);
        for (const QString &id : plan.absorbedIds)
            _database->softDeleteHighlightSyncRecord(id, _userId);
        _database->upsertHighlightSyncRecord(record);
    });

    QList<Highlight> list = _cache.value(plan.key);
    // Drops the same ids that were marked deleted above; for a plain add removedId is empty and
    // only the absorbed ones go.
    list.removeIf([&](const Highlight &h) { return h.id == removedId || plan.absorbedIds.contains(h.id); });
    list.append(Highlight{record.uuid, plan.startNodeId, plan.startOffset, plan.endNodeId, plan.endOffset,
                          parseColor(record.color), plan.note, record.highlightedText});
    // Also creates the list when this is the first highlight under the key.
    _cache.insert(plan.key, list);
    _bumpRevision();
    qCInfo(lcReader).noquote() << QStringLiteral("Highlight added/merged: id=%1, contentId=%2, range=(%3:%4)-(%5:%6)")
                                      .arg(record.uuid, record.contentId.value_or(QString()), plan.startNodeId)
                                      .arg(plan.startOffset)
                                      .arg(plan.endNodeId)
                                      .arg(plan.endOffset);
}

std::optional<QString> HighlightManager::addHighlight(const QString &contentId, const QString &startNodeId,
                                                      int startOffset, const QString &endNodeId, int endOffset,
                                                      quint32 color, const std::optional<QString> &bookUuid,
                                                      const std::optional<QString> &text,
                                                      const std::optional<QString> &locationData,
                                                      const std::optional<QString> &note,
                                                      std::optional<int> pageNumber)
{
    // Before a load with a database there is nowhere to store the highlight, so the caller gets no
    // id.
    if (!_database)
        return std::nullopt;
    const QString cleaned = cleanContentId(contentId);
    // The empty skip id means no existing highlight is exempt from merging.
    const AddPlan plan = _planAdd(cacheKey(cleaned, bookUuid), startNodeId, startOffset, endNodeId,
                                  endOffset, QString(), note);
    const HighlightSyncRecord record = _newRecord(plan, cleaned, color, bookUuid, text, locationData, pageNumber);
    _commitAdd(plan, record, QString());
    return record.uuid;
}

std::optional<HighlightSyncRecord> HighlightManager::_row(const QString &id)
{
    // Needs a non-null database, which callers check first. Rows marked deleted are found as well,
    // so a caller that minds must test isDeleted.
    return _database->selectSingleOrNull(_database->highlightSyncRecords(),
                                         Where::eq(QStringLiteral("uuid"), id)
                                             && Where::eq(QStringLiteral("user_id"), _userId));
}

// Applies one edit twice, to the stored row and to its cached copy; both functions must set the
// same value or the two drift apart until the next load.
void HighlightManager::_updateRow(const QString &id, const QString &contentId,
                                  const std::function<void(HighlightSyncRecord &)> &changeRow,
                                  const std::function<void(Highlight &)> &changeCached)
{
    if (!_database)
        return;
    std::optional<HighlightSyncRecord> row = _row(id);
    if (!row)
        return;
    // Edits the full row just read, so the columns the caller does not touch are written back with
    // their values.
    changeRow(*row);
    row->updateTime = QDateTime::currentDateTime();
    const QScopedValueRollback<bool> writing(_writing, true);
    _database->upsertHighlightSyncRecord(*row);
    // The book id comes from the row because callers pass only the content id, and the cache key
    // needs both.
    if (const auto it = _cache.find(cacheKey(contentId, row->bookUuid)); it != _cache.end()) {
        for (Highlight &h : *it) {
            if (h.id == id)
                changeCached(h);
        }
    }
    _bumpRevision();
}

void HighlightManager::updateHighlightNote(const QString &id, const QString &contentId,
                                           const std::optional<QString> &note)
{
    // Both lambdas run before _updateRow returns, so capturing the note by reference is enough. A
    // null note clears the stored one.
    _updateRow(
        id, contentId, [&](HighlightSyncRecord &row) { row.noteContent = note; }, [&](Highlight &h) { h.note = note; });
}

void HighlightManager::updateHighlightText(const QString &id, const QString &contentId,
                                           const std::optional<QString> &text)
{
    _updateRow(
        id, contentId, [&](HighlightSyncRecord &row) { row.highlightedText = text; },
        [&](Highlight &h) { h.text = text; });
}

void HighlightManager::removeHighlight(const QString &id, const QString &contentId)
{
    if (!_database)
        return;
    // Read for its book id, without which the cache key of a highlight in a book cannot be built.
    const std::optional<HighlightSyncRecord> row = _row(id);
    // By id also when no row was found: a pulled or foreign row may still
    // need its deletion marked.
    const QScopedValueRollback<bool> writing(_writing, true);
    _database->softDeleteHighlightSyncRecord(id, _userId);
    const QString key = cacheKey(contentId, row ? row->bookUuid : std::nullopt);
    if (const auto it = _cache.find(key); it != _cache.end())
        it->removeIf([&](const Highlight &h) { return h.id == id; });
    _bumpRevision();
}

// Replaces the highlight by a new one in the new colour, so the old id is no longer valid and the
// caller must go on with the returned one.
std::optional<QString> HighlightManager::recolorHighlight(const QString &id, const QString &contentId, quint32 color,
                                                          const std::optional<QString> &text)
{
    if (!_database)
        return std::nullopt;
    const std::optional<HighlightSyncRecord> row = _row(id);
    // A missing or deleted highlight is not brought back by recolouring; the caller gets no id.
    if (!row || row->isDeleted)
        return std::nullopt;
    const QString cleaned = cleanContentId(contentId);
    // A null or blank text keeps the stored one.
    const std::optional<QString> newText = hasText(text) ? text : row->highlightedText;
    // The range is taken from the stored row and planned like a new add, so other highlights
    // overlapping it are absorbed. The row's own note is passed as the new note and ends up last.
    const AddPlan plan = _planAdd(cacheKey(cleaned, row->bookUuid), row->startNodeId.value_or(QString()),
                                  int(row->startOffset.value_or(0)), row->endNodeId.value_or(QString()),
                                  int(row->endOffset.value_or(0)), id, row->noteContent);
    std::optional<int> pageNumber;
    if (row->pageNumber)
        pageNumber = int(*row->pageNumber);
    // Book, location data and page number carry over from the old row, while the uuid and both
    // times are new.
    const HighlightSyncRecord record =
        _newRecord(plan, cleaned, color, row->bookUuid, newText, row->locationData, pageNumber);
    // The old highlight is deleted in the same transaction that stores its replacement, so a
    // failure leaves it with its old colour.
    _commitAdd(plan, record, id);
    return record.uuid;
}
