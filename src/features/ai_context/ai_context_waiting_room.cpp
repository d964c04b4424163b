#include "features/ai_context/ai_context_waiting_room.h"

AIContextWaitingRoom::AIContextWaitingRoom(QObject *parent)
    : QObject(parent)
{
}

void AIContextWaitingRoom::add(const QString &uuid)
{
    if (_uuids.contains(uuid))
        return;
    _uuids.append(uuid);
    emit changed();
}

void AIContextWaitingRoom::remove(const QString &uuid)
{
    if (_uuids.removeAll(uuid) > 0)
        emit changed();
}

void AIContextWaitingRoom::clear()
{
    if (_uuids.isEmpty())
        return;
    _uuids.clear();
    emit changed();
}
