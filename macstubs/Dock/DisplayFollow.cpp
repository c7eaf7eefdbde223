#include "DisplayFollow.h"

#include "platform/paths/Paths.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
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
    auto current = mainMonitor(readMonitors(dpy));
    if (current)
        publish(*current);

    std::optional<Monitor> resting; // the other display whose edge holds the pointer
    auto restingSince = std::chrono::steady_clock::now();
    while (!stopping_) {
        std::this_thread::sleep_for(kSampleInterval);
        Window root = None, child = None;
        int px = 0, py = 0, wx = 0, wy = 0;
        unsigned int buttons = 0;
        if (!XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &px, &py, &wx, &wy, &buttons))
            continue;
        auto monitors = readMonitors(dpy);
        std::optional<Monitor> under;
        for (const auto& m : monitors) {
            if (m.contains(px, py)) {
                under = m;
                break;
            }
        }
        if (!under || (current && under->name == current->name) || !atDockEdge(*under, orientation_, px, py)) {
            resting.reset();
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (!resting || resting->name != under->name) {
            resting = under;
            restingSince = now;
            continue;
        }
        if (now - restingSince < restTime)
            continue;

        const Monitor& m = *under;
        int x = m.x + (m.width - windowWidth_) / 2, y = m.y + m.height - windowHeight_;
        if (orientation_ == "left" || orientation_ == "right") {
            x = orientation_ == "left" ? m.x : m.x + m.width - windowWidth_;
            y = m.y + (m.height - windowHeight_) / 2;
        }
        move_(x, y);
        current = m;
        resting.reset();
        publish(m);
    }
    XCloseDisplay(dpy);
}

} // namespace tarnwick::dockkit
