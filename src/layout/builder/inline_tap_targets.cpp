/*
 * Scans ranges from the back; ends are exclusive, an empty id matches any range, and the result
 * points into the caller's list.
 */
#include "layout/builder/inline_tap_targets.h"

const InlineTapTargets::Range *InlineTapTargets::find(const QList<Range> &list, const QString &nodeId, int offset,
                                                      const QString &id)
{
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        if (it->nodeId == nodeId && offset >= it->start && offset < it->end && (id.isEmpty() || it->id == id))
            return &*it;
    }
    return nullptr;
}
