#include "platform/input/X11InputServer.h"

#include "platform/displays/X11Connection.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/input/X11EventTap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <cmath>
#include <mutex>

namespace tarnwick::platform {

namespace {
int toPixel(double v)
{
    return static_cast<int>(std::lround(v));
}

std::optional<pid_t> windowPid(Display* dpy, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data) {
        if (format == 32 && items == 1)
            pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
        XFree(data);
    }
    return pid;
}
} // namespace

struct X11InputServer::Impl {
    std::string displayName;
    std::mutex lock;
    std::unique_ptr<X11Connection> connection;
    bool hasXTest = false;
    bool hasXFixes = false;

    Display* dpy() const { return connection && !connection->isBroken() ? connection->display() : nullptr; }
};

X11InputServer::X11InputServer(std::string displayName) : impl_(std::make_unique<Impl>())
{
    impl_->displayName = std::move(displayName);
    impl_->connection = X11Connection::open(impl_->displayName);
    if (Display* dpy = impl_->dpy()) {
        int event = 0, error = 0, major = 0, minor = 0;
        impl_->hasXTest = XTestQueryExtension(dpy, &event, &error, &major, &minor);
        impl_->hasXFixes = XFixesQueryExtension(dpy, &event, &error);
        if (impl_->hasXFixes) {
            major = 4;
            minor = 0;
            XFixesQueryVersion(dpy, &major, &minor);
            impl_->hasXFixes = major >= 4;
        }
    }
}

X11InputServer::~X11InputServer() = default;

bool X11InputServer::isConnected() const
{
    return impl_->dpy() != nullptr;
}

std::unique_ptr<EventTap> X11InputServer::createEventTap(PointerEventMask mask, EventTap::Callback callback)
{
    return X11EventTap::create(impl_->displayName, mask, std::move(callback));
}

std::optional<DisplayPoint> X11InputServer::pointerLocation()
{
    std::lock_guard guard(impl_->lock);
    Display* dpy = impl_->dpy();
    if (!dpy)
        return std::nullopt;
    Window rootReturn = None, child = None;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &rootReturn, &child, &rootX, &rootY, &winX, &winY, &buttons))
        return std::nullopt;
    return DisplayPoint{double(rootX), double(rootY)};
}

void X11InputServer::warpPointer(DisplayPoint point)
{
    std::lock_guard guard(impl_->lock);
    if (Display* dpy = impl_->dpy()) {
        XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, toPixel(point.x), toPixel(point.y));
        XSync(dpy, False);
    }
}

bool X11InputServer::postMouseMoved(DisplayPoint point, std::int64_t)
{
    std::lock_guard guard(impl_->lock);
    Display* dpy = impl_->dpy();
    if (!dpy || !impl_->hasXTest)
        return false;
    XTestFakeMotionEvent(dpy, -1, toPixel(point.x), toPixel(point.y), CurrentTime);
    XSync(dpy, False);
    return true;
}

void X11InputServer::hideCursor()
{
    std::lock_guard guard(impl_->lock);
    if (Display* dpy = impl_->dpy(); dpy && impl_->hasXFixes) {
        XFixesHideCursor(dpy, DefaultRootWindow(dpy));
        XFlush(dpy);
    }
}

void X11InputServer::showCursor()
{
    std::lock_guard guard(impl_->lock);
    if (Display* dpy = impl_->dpy(); dpy && impl_->hasXFixes) {
        XFixesShowCursor(dpy, DefaultRootWindow(dpy));
        XFlush(dpy);
    }
}

std::optional<std::vector<DisplayPoint>> X11InputServer::windowPositions(pid_t pid)
{
    std::lock_guard guard(impl_->lock);
    Display* dpy = impl_->dpy();
    if (!dpy)
        return std::nullopt;
    Window root = DefaultRootWindow(dpy);
    Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
    if (pidAtom == None)
        return std::vector<DisplayPoint>{};

    auto children = [dpy](Window w) {
        Window rootReturn = None, parent = None, *list = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        if (XQueryTree(dpy, w, &rootReturn, &parent, &list, &count) && list) {
            result.assign(list, list + count);
            XFree(list);
        }
        return result;
    };
    auto isViewable = [dpy](Window w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
    };

    std::vector<DisplayPoint> positions;
    auto topLevels = children(root);
    // XQueryTree lists bottom to top; the accessibility API lists front to back.
    for (auto it = topLevels.rbegin(); it != topLevels.rend(); ++it) {
        // Without a window manager the client window is the top-level window; with one it is
        // the frame's child.
        std::vector<Window> candidates{*it};
        for (Window child : children(*it))
            candidates.push_back(child);
        for (Window w : candidates) {
            if (windowPid(dpy, w, pidAtom) != pid || !isViewable(w))
                continue;
            int x = 0, y = 0;
            Window unused = None;
            if (XTranslateCoordinates(dpy, w, root, 0, 0, &x, &y, &unused))
                positions.push_back({double(x), double(y)});
            break;
        }
    }
    return positions;
}

std::shared_ptr<InputServer> InputServer::system()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static const platform::NoDestructor<std::shared_ptr<InputServer>> server(std::make_shared<X11InputServer>());
    return *server;
}

} // namespace tarnwick::platform
