#include "platform/input/X11EventTap.h"

#include "platform/displays/X11Connection.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace {
struct BarrierLine {
    int x1, y1, x2, y2;
    int allowed; // directions in which the pointer may cross: out of the region
};

// The four edges of a region, each letting the pointer leave but not enter.
std::vector<BarrierLine> fence(const DisplayRect& r)
{
    int left = static_cast<int>(std::lround(r.minX())), right = static_cast<int>(std::lround(r.maxX()));
    int top = static_cast<int>(std::lround(r.minY())), bottom = static_cast<int>(std::lround(r.maxY()));
    return {
        {left, top, right, top, BarrierNegativeY},
        {left, bottom, right, bottom, BarrierPositiveY},
        {left, top, left, bottom, BarrierNegativeX},
        {right, top, right, bottom, BarrierPositiveX},
    };
}
} // namespace

struct X11EventTap::Barrier {
    PointerBarrier id;
    BarrierLine line;

    // Where a pointer held at `held` would have entered the region: the first pixel inside,
    // across this edge. Deltas are no guide: a push against the screen edge reports the whole
    // delta although the pointer could only have moved a few pixels.
    DisplayPoint entry(DisplayPoint held) const
    {
        auto clampTo = [](double v, int lo, int hi) { return std::clamp(v, double(lo), double(std::max(lo, hi - 1))); };
        switch (line.allowed) {
        case BarrierNegativeY: // top edge
            return {clampTo(held.x, line.x1, line.x2), double(line.y1)};
        case BarrierPositiveY: // bottom edge
            return {clampTo(held.x, line.x1, line.x2), double(line.y1 - 1)};
        case BarrierNegativeX: // left edge
            return {double(line.x1), clampTo(held.y, line.y1, line.y2)};
        default: // right edge
            return {double(line.x1 - 1), clampTo(held.y, line.y1, line.y2)};
        }
    }
};

std::unique_ptr<X11EventTap> X11EventTap::create(const std::string& displayName, PointerEventMask mask,
                                                 Callback callback)
{
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    Display* dpy = connection->display();
    int event = 0, error = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(dpy, &event, &error))
        return nullptr;
    XFixesQueryVersion(dpy, &major, &minor);
    if (major < 5)
        return nullptr;
    int xiOpcode = 0;
    if (!XQueryExtension(dpy, "XInputExtension", &xiOpcode, &event, &error))
        return nullptr;
    major = 2;
    minor = 3;
    if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 3))
        return nullptr;

    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_BarrierHit);
    XIEventMask selection{XIAllMasterDevices, sizeof(bits), bits};
    XISelectEvents(dpy, DefaultRootWindow(dpy), &selection, 1);
    XSync(dpy, False);

    std::unique_ptr<X11EventTap> tap(new X11EventTap(std::move(connection), xiOpcode, mask, std::move(callback)));
    if (::pipe2(tap->wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    tap->thread_ = std::thread([t = tap.get()] { t->run(); });
    return tap;
}

X11EventTap::X11EventTap(std::unique_ptr<X11Connection> connection, int xiOpcode, PointerEventMask mask,
                         Callback callback)
    : connection_(std::move(connection)), xiOpcode_(xiOpcode), mask_(mask), callback_(std::move(callback))
{
}

X11EventTap::~X11EventTap()
{
    stopping_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard guard(lock_);
        enabled_ = false;
        rebuildBarriers();
    }
    for (int fd : wakePipe_) {
        if (fd >= 0)
            ::close(fd);
    }
}

void X11EventTap::setEnabled(bool enabled)
{
    std::lock_guard guard(lock_);
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    rebuildBarriers();
}

bool X11EventTap::isEnabled() const
{
    std::lock_guard guard(lock_);
    return enabled_;
}

bool X11EventTap::isValid() const
{
    return !connection_->isBroken();
}

void X11EventTap::setWatchedRegions(std::vector<DisplayRect> regions)
{
    std::lock_guard guard(lock_);
    if (regions == regions_)
        return;
    regions_ = std::move(regions);
    rebuildBarriers();
}

void X11EventTap::rebuildBarriers()
{
    if (connection_->isBroken())
        return;
    Display* dpy = connection_->display();
    for (const auto& barrier : barriers_)
        XFixesDestroyPointerBarrier(dpy, barrier.id);
    barriers_.clear();
    if (enabled_) {
        for (const auto& region : regions_) {
            if (region.width <= 0 || region.height <= 0)
                continue;
            for (const auto& l : fence(region)) {
                barriers_.push_back({XFixesCreatePointerBarrier(dpy, DefaultRootWindow(dpy), l.x1, l.y1, l.x2, l.y2,
                                                                l.allowed, 0, nullptr),
                                     l});
            }
        }
    }
    // The barriers are in place when this returns; events read meanwhile wait in Xlib's queue,
    // so the event thread is woken to look there.
    XSync(dpy, False);
    wake();
}

void X11EventTap::wake()
{
    if (wakePipe_[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(wakePipe_[1], &byte, 1);
    }
}

void X11EventTap::run()
{
    Display* dpy = connection_->display();
    while (!stopping_ && !connection_->isBroken()) {
        pollfd fds[2] = {{connection_->fileDescriptor(), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        ::poll(fds, 2, -1);
        char drain[64];
        while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
        }
        std::lock_guard guard(lock_);
        while (!stopping_ && !connection_->isBroken() && XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != xiOpcode_ || !XGetEventData(dpy, cookie))
                continue;
            if (cookie->evtype == XI_BarrierHit) {
                const auto* hit = static_cast<const XIBarrierEvent*>(cookie->data);
                auto barrier = std::find_if(barriers_.begin(), barriers_.end(),
                                            [&](const Barrier& b) { return b.id == hit->barrier; });
                // A hit after a release is the move passing through; it was decided already.
                bool released = hit->flags & XIBarrierPointerReleased;
                if (barrier != barriers_.end() && enabled_ && !released
                    && (mask_ & pointerEventMaskBit(pointerevent::mouseMoved))) {
                    PointerEvent attempted{pointerevent::mouseMoved, barrier->entry({hit->root_x, hit->root_y}), 0};
                    if (callback_(attempted)) {
                        XIBarrierReleasePointer(dpy, hit->deviceid, hit->barrier, hit->eventid);
                        XFlush(dpy);
                    }
                }
            }
            XFreeEventData(dpy, cookie);
        }
    }
}

} // namespace tarnwick::platform
