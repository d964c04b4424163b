#include "features/ai_context/waiting_room_embedding_controller.h"

QString WaitingRoomEmbeddingController::formatBytes(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    const double kb = double(bytes) / 1024.0;
    if (kb < 1024.0)
        return QString::number(kb, 'f', 1) + QStringLiteral(" KB");
    return QString::number(kb / 1024.0, 'f', 2) + QStringLiteral(" MB");
}
