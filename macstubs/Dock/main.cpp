// The stand-in Dock. At start it reads "persistent-apps" and "persistent-others" of the domain
// "com.apple.dock", publishes what it shows (see DockState.h) and then stays running until it is
// killed, as `killall Dock` does; the supervisor starts a fresh one, which reads the domain
// again. With a display it also shows its tiles in a window.
#include "DisplayFollow.h"
#include "DockContents.h"
#include "DockWindow.h"

#include "core/docktiles/DockTiles.h"
#include "macstubs/dockstate/DockState.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <QApplication>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

using namespace tarnwick;

namespace {

std::string isoTime(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

bool isSet(const char* name)
{
    const char* v = std::getenv(name);
    return v && *v;
}

// A window only where Qt can open one: a chosen Qt platform (offscreen included), Wayland, or an
// X display that answers. Qt aborts on a display it cannot reach, and a Dock that dies at once
// would only be restarted over and over.
bool displayAvailable()
{
    if (isSet("QT_QPA_PLATFORM") || isSet("WAYLAND_DISPLAY"))
        return true;
    if (!isSet("DISPLAY"))
        return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const auto monotonicStart = std::chrono::steady_clock::now();
    const auto wallStart = std::chrono::system_clock::now();

    platform::PlistValue domain;
    const auto file = platform::paths::preferencesFile(docktiles::kDockDomain);
    if (std::filesystem::exists(file)) {
        auto read = platform::Plist::readFile(file);
        if (read)
            domain = std::move(*read);
        else
            // A damaged domain shows an empty Dock, as the system's Dock starts with its
            // defaults; the message never echoes the file's raw bytes.
            std::fprintf(stderr, "Dock: %s\n", platform::escapedControlCharacters(read.error().message()).c_str());
    }

    dockkit::DockState state = dockkit::dockContents(domain);
    state.pid = ::getpid();
    state.startTime = isoTime(wallStart);
    state.startMonotonicNanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(monotonicStart.time_since_epoch()).count();
    auto publish = [&state] {
        if (!dockkit::writeDockState(state))
            std::fprintf(stderr, "Dock: could not write %s\n", dockkit::dockStateFile().c_str());
    };

    if (displayAvailable()) {
        QApplication app(argc, argv);
        dockkit::DockWindow window(state);
        window.show();
        dockkit::DisplayFollow follow(state.orientation, window.width(), window.height(), [&window](int x, int y) {
            QMetaObject::invokeMethod(&window, [&window, x, y] { window.move(x, y); });
        });
        // Published once the window is up, so a published state means a working Dock.
        publish();
        return app.exec();
    }
    publish();
    while (true)
        ::pause();
}
