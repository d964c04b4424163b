/*
 * Decides whether a top-level window can have a translucent background and sets the widget up to
 * match. On the xcb platform it asks the X server whether the compositor's selection has an owner;
 * elsewhere the answer is yes. Nothing is cached, so a compositor that starts or stops later does
 * not change a window already set up.
 */
#include "platform/window_compositing.h"

#include <QGuiApplication>
#include <QWidget>

#if __has_include(<xcb/xcb.h>)
#define QUORVEL_HAVE_XCB 1
#include <QByteArray>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

#ifdef QUORVEL_HAVE_XCB
bool x11CompositorRuns()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The default screen's number is the one of the display name.
    int screen = 0;
    const QByteArray display = qgetenv("DISPLAY");
    // Dots before the colon belong to the host name, so ":0.1" gives screen 1 while ":0" keeps 0.
    if (const qsizetype dot = display.lastIndexOf('.'); dot > display.lastIndexOf(':'))
        screen = std::atoi(display.constData() + dot + 1);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    // The 1 means only-if-exists: the question must not create the atom, and an unknown name comes
    // back as XCB_ATOM_NONE.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_ATOM_NONE)
        return false; // nobody ever claimed it
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    if (!owner)
        return false;
    const bool owned = owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}
#endif

} // namespace

bool WindowCompositing::isAvailable()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
#ifdef QUORVEL_HAVE_XCB
        return x11CompositorRuns();
#else
        // Without the xcb headers the selection cannot be asked for, so the opaque look is chosen.
        return false;
#endif
    }
    return true;
}

bool WindowCompositing::makeTranslucentIfPossible(QWidget *window)
{
    const bool translucent = isAvailable();
    window->setAttribute(Qt::WA_TranslucentBackground, translucent);
    if (!translucent)
        window->setAutoFillBackground(true);
    return translucent;
}
