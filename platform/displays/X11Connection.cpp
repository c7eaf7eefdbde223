#include "platform/displays/X11Connection.h"
#include "platform/foundation/NoDestructor.h"

#include <X11/Xlib.h>

#include <map>
#include <mutex>

namespace tarnwick::platform {

namespace {
std::mutex errorsMutex;
// The last protocol error of each open connection, until syncAndTakeError reads it.
std::map<Display*, int>& lastErrors()
{
    static platform::NoDestructor<std::map<Display*, int>> errors;
    return *errors;
}

int ignoreProtocolError(Display* display, XErrorEvent* event)
{
    std::lock_guard lock(errorsMutex);
    lastErrors()[display] = event->error_code;
    return 0;
}

// Xlib's default I/O error handler ends the process before the connection's exit handler
// (below) could mark it broken; this one only returns.
int reportIOError(Display*)
{
    return 0;
}

void prepareXlib()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(ignoreProtocolError);
        XSetIOErrorHandler(reportIOError);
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
    // A broken connection is left open: after an I/O error met on another thread Xlib may still
    // hold the connection's lock, and XCloseDisplay would wait for it forever. Its memory is the
    // only cost, once per lost server.
    if (!isBroken())
        XCloseDisplay(display_);
    std::lock_guard lock(errorsMutex);
    lastErrors().erase(display_);
}

int X11Connection::syncAndTakeError()
{
    if (!isBroken())
        XSync(display_, False);
    std::lock_guard lock(errorsMutex);
    auto found = lastErrors().find(display_);
    if (found == lastErrors().end())
        return 0;
    int code = found->second;
    lastErrors().erase(found);
    return code;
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
