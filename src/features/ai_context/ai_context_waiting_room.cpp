#include "features/ai_context/ai_context_waiting_room.h"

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
