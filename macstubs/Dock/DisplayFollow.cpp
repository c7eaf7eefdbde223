#include "DisplayFollow.h"

#include "platform/paths/Paths.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace tarnwick::dockkit {

namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(10);

struct Monitor {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool primary = false;
    bool operator==(const Monitor&) const = default;
    bool contains(int px, int py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

std::vector<Monitor> readMonitors(Display* dpy)
{
    std::vector<Monitor> monitors;
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    for (int i = 0; i < count; ++i) {
        Monitor m;
        if (char* name = XGetAtomName(dpy, info[i].name)) {
            m.name = name;
            XFree(name);
        }
        m.x = info[i].x;
        m.y = info[i].y;
        m.width = info[i].width;
        m.height = info[i].height;
        m.primary = info[i].primary;
        monitors.push_back(m);
    }
    if (info)
        XRRFreeMonitors(info);
    return monitors;
}

// The display the Dock starts on: where the window system puts its primary screen.
std::optional<Monitor> mainMonitor(const std::vector<Monitor>& monitors)
{
    for (const auto& m : monitors) {
        if (m.primary)
            return m;
    }
    for (const auto& m : monitors) {
        if (m.contains(0, 0))
            return m;
    }
    if (monitors.empty())
        return std::nullopt;
    return monitors.front();
}

bool atDockEdge(const Monitor& m, const std::string& orientation, int px, int py)
{
    if (orientation == "left")
        return px == m.x;
    if (orientation == "right")
        return px == m.x + m.width - 1;
    return py == m.y + m.height - 1;
}

void publish(const Monitor& m)
{
    auto file = DisplayFollow::stateFile();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    auto temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << "{\"pid\": " << ::getpid() << ", \"display\": \"" << m.name << "\", \"frame\": {\"x\": " << m.x
            << ", \"y\": " << m.y << ", \"width\": " << m.width << ", \"height\": " << m.height << "}}\n";
    }
    std::filesystem::rename(temporary, file, ec);
}

} // namespace

DisplayFollow::DisplayFollow(std::string orientation, int windowWidth, int windowHeight, MoveHandler move)
    : orientation_(std::move(orientation)), windowWidth_(windowWidth), windowHeight_(windowHeight),
      move_(std::move(move))
{
    thread_ = std::thread([this] { run(); });
}

DisplayFollow::~DisplayFollow()
{
    stopping_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::filesystem::path DisplayFollow::stateFile()
{
    return platform::paths::libraryDir() / "Caches" / "com.apple.dock" / "stand-in-display.json";
}

void DisplayFollow::run()
{
    // A window Qt draws elsewhere (offscreen) is on no X display to follow.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform) != "xcb")
        return;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return;
    Window rootWindow = DefaultRootWindow(dpy);
    // Pointer motion over the desktop, with the server's own times: a rest at the edge is seen
    // even when this thread was kept from running while it happened.
    int xiOpcode = 0, event = 0, error = 0;
    bool motionEvents = XQueryExtension(dpy, "XInputExtension", &xiOpcode, &event, &error);
    if (motionEvents) {
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_Motion);
        XIEventMask selection{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(dpy, rootWindow, &selection, 1);
        XFlush(dpy);
    }

    auto current = mainMonitor(readMonitors(dpy));
    if (current)
        publish(*current);

    auto follow = [&](const Monitor& m) {
        int x = m.x + (m.width - windowWidth_) / 2, y = m.y + m.height - windowHeight_;
        if (orientation_ == "left" || orientation_ == "right") {
            x = orientation_ == "left" ? m.x : m.x + m.width - windowWidth_;
            y = m.y + (m.height - windowHeight_) / 2;
        }
        move_(x, y);
        current = m;
        publish(m);
    };
    // The other display whose Dock edge the pointer is at, if any.
    auto edgeOfOtherDisplay = [&](const std::vector<Monitor>& monitors, int px, int py) -> std::optional<Monitor> {
        for (const auto& m : monitors) {
            if (!m.contains(px, py))
                continue;
            if ((current && m.name == current->name) || !atDockEdge(m, orientation_, px, py))
                return std::nullopt;
            return m;
        }
        return std::nullopt;
    };

    std::optional<Monitor> resting; // sampled: the display whose edge holds the pointer
    auto restingSince = std::chrono::steady_clock::now();
    std::optional<Monitor> arrived; // from motion events: where the pointer came to the edge
    Time arrivedAt = 0;
    while (!stopping_) {
        pollfd fds{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fds, 1, static_cast<int>(kSampleInterval.count()));
        auto monitors = readMonitors(dpy);

        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.xcookie.type != GenericEvent || e.xcookie.extension != xiOpcode || !XGetEventData(dpy, &e.xcookie))
                continue;
            if (e.xcookie.evtype == XI_Motion) {
                const auto* motion = static_cast<const XIDeviceEvent*>(e.xcookie.data);
                auto at = edgeOfOtherDisplay(monitors, int(motion->root_x), int(motion->root_y));
                if (at && (!arrived || arrived->name != at->name)) {
                    arrived = at;
                    arrivedAt = motion->time;
                } else if (!at && arrived) {
                    if (motion->time - arrivedAt >= Time(restTime.count()))
                        follow(*arrived);
                    arrived.reset();
                }
            }
            XFreeEventData(dpy, &e.xcookie);
        }

        Window root = None, child = None;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(dpy, rootWindow, &root, &child, &px, &py, &wx, &wy, &buttons))
            continue;
        auto under = edgeOfOtherDisplay(monitors, px, py);
        if (!under) {
            resting.reset();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (!resting || resting->name != under->name) {
            resting = under;
            restingSince = now;
            continue;
        }
        if (now - restingSince >= restTime) {
            follow(*under);
            resting.reset();
            arrived.reset();
        }
    }
    XCloseDisplay(dpy);
}

} // namespace tarnwick::dockkit
