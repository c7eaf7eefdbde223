#include "platform/displays/X11Connection.h"

#include <X11/Xlib.h>

#include <mutex>

namespace tarnwick::platform {

namespace {
int ignoreProtocolError(Display*, XErrorEvent*)
{
    return 0;
}

void prepareXlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreProtocolError);
    });
}
} // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName)
{
    prepareXlib();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display)
        return nullptr;
    std::unique_ptr<X11Connection> connection(new X11Connection(display));
    XSetIOErrorExitHandler(display, &X11Connection::onIOError, connection.get());
    return connection;
}

X11Connection::X11Connection(Display* display) : display_(display) {}

X11Connection::~X11Connection()
{
    // A broken connection only needs its memory freed; XCloseDisplay skips the dead socket.
    XCloseDisplay(display_);
}

int X11Connection::fileDescriptor() const
{
    return ConnectionNumber(display_);
}

void X11Connection::onIOError(Display*, void* self)
{
    // Returning (instead of exiting, the default) leaves the connection marked dead in Xlib.
    static_cast<X11Connection*>(self)->broken_.store(true);
}

} // namespace tarnwick::platform
