/*
 * Pairs taps by book and time; a completed pair is forgotten, so a third quick tap starts afresh.
 */
#include "features/book_library/presentation/widgets/book_grid_double_click.h"

bool BookGridDoubleClick::registerTap(const QString &uuid, qint64 atMs)
{
    if (_lastUuid && *_lastUuid == uuid && atMs - _lastAtMs < kIntervalMs) {
        _lastUuid.reset();
        _lastAtMs = 0;
        return true;
    }
    _lastUuid = uuid;
    _lastAtMs = atMs;
    return false;
}
