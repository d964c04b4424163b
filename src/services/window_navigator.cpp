/*
 * Finds a window's page stack from a widget in it by climbing the parents, and works out dialog
 * margins and width from one shared formula.
 */
#include "services/window_navigator.h"

#include <QWidget>

#include <algorithm>

WindowNavigator *WindowNavigator::of(const QWidget *widget)
{
    // The climb does not stop at a window, so a dialog's search goes on into its parent.
    for (QWidget *w = const_cast<QWidget *>(widget); w; w = w->parentWidget()) {
        if (auto *navigator = dynamic_cast<WindowNavigator *>(w))
            return navigator;
        // A dialog or overlay of the window: its window holds the navigator
        // as a direct child.
        if (w->isWindow()) {
            for (QWidget *child : w->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (auto *navigator = dynamic_cast<WindowNavigator *>(child))
                    return navigator;
            }
        }
    }
    return nullptr;
}

QMargins WindowNavigator::dialogInsets(int windowWidth)
{
    const int horizontal = windowWidth > 560 ? (windowWidth - 480) / 2 : 40;
    return QMargins(horizontal, 24, horizontal, 24);
}

int WindowNavigator::dialogWidth(int windowWidth)
{
    const QMargins insets = dialogInsets(windowWidth);
    // At 561 the margins round down to 40 each, leaving 481, which the clamp cuts to 480; below 80
    // the result is 0.
    return std::clamp(windowWidth - insets.left() - insets.right(), 0, 480);
}
