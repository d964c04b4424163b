#pragma once

class QWidget;

// Translucent top-level windows (rounded frames, shadows) are drawn as
// such only when a compositing manager runs; without one (a plain window
// manager, Xvfb) the transparent parts come out black. On X11 a compositor
// owns the selection "_NET_WM_CM_S<screen>"; Wayland always composites;
// other platforms (offscreen) keep their alpha.
class WindowCompositing
{
public:
    static bool isAvailable();
    // Makes `window` translucent where that works and opaque with
    // `autoFillBackground` otherwise; answers whether it is translucent.
    static bool makeTranslucentIfPossible(QWidget *window);
};
