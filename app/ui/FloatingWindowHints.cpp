/*
 * Sets two window states in two ways: it writes them into the window's property, which a window
 * manager reads when the window is mapped, then asks for them by a message to the root window, the
 * way a mapped window changes its state.
 */
#include "app/ui/FloatingWindowHints.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnwick {

void keepAboveOnEveryDesktop(QWidget* window)
{
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display())
        return;
    Display* display = x11->display();
    const Window id = static_cast<Window>(window->winId());
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    Atom values[2] = {above, sticky};
    // For format 32 Xlib reads an array of C longs, even where a long has 64 bits; Atom has that
    // size.
    XChangeProperty(display, id, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values), 2);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = id;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = static_cast<long>(above);
    event.xclient.data.l[2] = static_cast<long>(sticky);
    event.xclient.data.l[3] = 1;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Xlib buffers its requests, so without this both could wait for a later call to send them.
    XFlush(display);
}

} // namespace tarnwick
