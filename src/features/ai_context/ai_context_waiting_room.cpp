/*
 * Keeps the picked annotations in two containers that must hold the same ids: _ids gives the
 * order, _items the content. Each method that adds or removes an id updates both before it emits
 * changed(). Once followAnnotations() has been given a database, a write to its annotations table
 * schedules _refreshFromAnnotations(), which reads the rows again and brings the items in line.
 */
#include "features/ai_context/ai_context_waiting_room.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"

#include <QTimer>

AIContextWaitingRoom::AIContextWaitingRoom(QObject *parent)
    : QObject(parent)
{
}

bool AIContextWaitingRoom::contains(const QString &annotationId) const
{
    return _items.contains(annotationId);
}

std::vector<AIContextAnnotationItem> AIContextWaitingRoom::items() const
{
    std::vector<AIContextAnnotationItem> result;
    result.reserve(size_t(_ids.size()));
    for (const QString &id : _ids)
        result.push_back(_items.value(id));
    return result;
}

std::optional<AIContextAnnotationItem> AIContextWaitingRoom::item(const QString &annotationId) const
{
    const auto it = _items.constFind(annotationId);
    if (it == _items.constEnd())
        return std::nullopt;
    return *it;
}

int AIContextWaitingRoom::addAnnotations(const std::vector<AIContextAnnotationItem> &items)
{
    if (items.empty())
        return 0;
    int added = 0;
    for (const AIContextAnnotationItem &item : items) {
        // Tested before the insert, so an id that occurs twice in one call is listed and counted
        // once, and its later item wins.
        if (!_items.contains(item.annotationId)) {
            _ids.append(item.annotationId);
            ++added;
        }
        _items.insert(item.annotationId, item);
    }
    emit changed();
    return added;
}

void AIContextWaitingRoom::removeAnnotations(const QStringList &annotationIds)
{
    bool removed = false;
    for (const QString &id : annotationIds) {
        // Unknown or repeated ids remove nothing here, so _ids is searched only for ids it holds.
        if (_items.remove(id) > 0) {
            _ids.removeOne(id);
            removed = true;
        }
    }
    if (removed)
        emit changed();
}

void AIContextWaitingRoom::removeAnnotation(const QString &annotationId)
{
    removeAnnotations({annotationId});
}

void AIContextWaitingRoom::clear()
{
    if (_ids.isEmpty())
        return;
    _ids.clear();
    _items.clear();
    emit changed();
}

void AIContextWaitingRoom::followAnnotations(AppDatabase *database)
{
    // Dropping the old connection first keeps a repeated call from leaving two connections, or one
    // to the former database.
    QObject::disconnect(_annotationWrites);
    _database = database;
    if (!database)
        return;
    const QString table = database->annotations().actualTableName();
    // One read for a burst of writes, a turn later (after the writer's call).
    _annotationWrites = connect(database, &AppDatabase::tablesUpdated, this, [this, table](const QSet<QString> &tables) {
        // While a refresh is pending, further writes need none of their own: three writes in one
        // turn lead to one read.
        if (!tables.contains(table) || _refreshScheduled || _ids.isEmpty())
            return;
        _refreshScheduled = true;
        QTimer::singleShot(0, this, &AIContextWaitingRoom::_refreshFromAnnotations);
    });
}

void AIContextWaitingRoom::_refreshFromAnnotations()
{
    // Reset before anything can return, since a flag left set would block later refreshes.
    _refreshScheduled = false;
    // Following may have stopped, or the database been destroyed, between scheduling and this
    // call.
    if (!_database)
        return;
    bool changedAny = false;
    // Loops over a copy because deleted annotations are taken out of _ids on the way.
    for (const QString &id : QStringList(_ids)) {
        std::optional<Annotation> row;
        try {
            row = _database->selectSingleOrNull(_database->annotations(), Where::eq(QStringLiteral("id"), id));
        } catch (const std::exception &e) {
            // What cannot be read now is kept as it was.
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to read the annotations in the AI context: ") +
                                             QString::fromUtf8(e.what());
            return;
        }
        if (!row || row->isDeleted) {
            _items.remove(id);
            _ids.removeOne(id);
            changedAny = true;
            continue;
        }
        AIContextAnnotationItem &item = _items[id];
        // Only the two texts are compared and refreshed; the book's title and author stay as they
        // were picked. A write that leaves both texts alone causes no signal.
        if (item.highlightedText != row->highlightedText || item.noteContent != row->noteContent) {
            item.highlightedText = row->highlightedText;
            item.noteContent = row->noteContent;
            changedAny = true;
        }
    }
    if (changedAny)
        emit changed();
}
