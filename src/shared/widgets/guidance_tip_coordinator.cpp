/*
 * Decides, for one window, which registered targets show a tip and where the bubble goes. add()
 * only records a target; update() makes the choice. It gathers the targets on screen in reading
 * order, picks at most one target and place per task by rank, then gives every registered target
 * its rectangle or a null one. The rectangles share the overlay host's coordinates, so they can be
 * compared across targets.
 */
#include "shared/widgets/guidance_tip_coordinator.h"

#include "shared/widgets/guidance_target.h"

#include <QScopedValueRollback>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace {

const char *const kCoordinatorName = "guidanceTipCoordinator";

} // namespace

GuidanceTipCoordinator::GuidanceTipCoordinator(QWidget *window)
    : QObject(window)
{
    setObjectName(QLatin1String(kCoordinatorName));
}

GuidanceTipCoordinator *GuidanceTipCoordinator::of(QWidget *window)
{
    if (!window)
        return nullptr;
    // Found by name first, then confirmed with dynamic_cast, since this class has no Q_OBJECT and
    // qobject_cast needs it.
    for (QObject *child : window->children()) {
        if (child->objectName() == QLatin1String(kCoordinatorName))
            if (auto *coordinator = dynamic_cast<GuidanceTipCoordinator *>(child))
                return coordinator;
    }
    return new GuidanceTipCoordinator(window);
}

void GuidanceTipCoordinator::add(GuidanceTarget *target)
{
    if (target && !_targets.contains(target))
        _targets << target;
}

void GuidanceTipCoordinator::remove(GuidanceTarget *target)
{
    _targets.removeAll(target);
    // The removed target may have held its task's tip, so the choice is made again and another can
    // take over.
    update();
}

void GuidanceTipCoordinator::update()
{
    // Showing or hiding a tip never moves a target, but a tip shown on one
    // target's notice must not ask again while this runs.
    if (_updating)
        return;
    const QScopedValueRollback<bool> guard(_updating, true);
    // Targets destroyed since the last run leave null pointers here, and the loops below
    // dereference without a check.
    _targets.removeAll(nullptr);

    QList<GuidanceTarget *> onScreen;
    for (const QPointer<GuidanceTarget> &target : std::as_const(_targets))
        if (target->_isOnScreen())
            onScreen << target.data();
    // Top to bottom, then left to right, in the window.
    std::stable_sort(onScreen.begin(), onScreen.end(), [](GuidanceTarget *a, GuidanceTarget *b) {
        const QRect ra = a->_rectInHost(), rb = b->_rectInHost();
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });

    struct Choice
    {
        GuidanceTarget *target = nullptr;
        QRect box;
    };
    QList<Choice> chosen;
    QList<GuidanceTaskId> tasks;
    for (GuidanceTarget *target : std::as_const(onScreen))
        if (target->_wantsTip() && !tasks.contains(target->task()))
            tasks << target->task();
    for (const GuidanceTaskId task : std::as_const(tasks)) {
        // A control wholly in view before one the list cuts; of those, a
        // place that covers no other control before one that does.
        std::optional<Choice> best;
        // One above the worst rank, 3 (cut by its clip and covering another control), so the first
        // place found is taken.
        int bestRank = 4;
        for (GuidanceTarget *target : std::as_const(onScreen)) {
            if (target->task() != task || !target->_wantsTip())
                continue;
            const int cut = target->_isWhollyInView() ? 0 : 2;
            for (const QRect &box : target->_tipPlaces()) {
                const bool coversAnother = std::any_of(onScreen.begin(), onScreen.end(), [&](GuidanceTarget *other) {
                    return other != target && other->_rectInHost().intersects(box);
                });
                const int rank = cut + (coversAnother ? 1 : 0);
                // Strictly less, so on equal rank the earlier target wins, and within a target the
                // earlier place. A cut target with a free place (2) loses to a later whole one
                // that covers another (1).
                if (rank < bestRank) {
                    bestRank = rank;
                    best = Choice{target, box};
                }
            }
            if (bestRank == 0)
                break;
        }
        if (best)
            chosen << *best;
    }
    // Goes over the registered targets, not just those on screen, so that a tip left from an
    // earlier run is hidden.
    for (const QPointer<GuidanceTarget> &target : std::as_const(_targets)) {
        const auto it = std::find_if(chosen.begin(), chosen.end(),
                                     [&](const Choice &c) { return c.target == target.data(); });
        target->_showTipAt(it == chosen.end() ? QRect() : it->box);
    }
}
