// The stand-in Dock. At start it reads "persistent-apps" and "persistent-others" of the domain
// "com.apple.dock", publishes what it shows (see DockState.h) and then stays running until it is
// killed, as `killall Dock` does; the supervisor starts a fresh one, which reads the domain
// again. With a display it also shows its tiles in a window.
#include "DisplayFollow.h"
#include "DockContents.h"
#include "DockWindow.h"
#include "RunningApps.h"

#include "core/docktiles/DockTiles.h"
#include "macstubs/dockstate/DockState.h"
#include "platform/foundation/Text.h"
#include "platform/paths/Paths.h"
#include "platform/plist/Plist.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <X11/Xlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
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
    // Everything the Dock writes lies in its home: a home that has gone (an emulated Mac being
    // deleted) is never made again here.
    if (std::error_code homeError; !std::filesystem::is_directory(platform::paths::home(), homeError)) {
        std::fprintf(stderr, "Dock: no home folder at %s\n", platform::paths::home().c_str());
        return 1;
    }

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

    // Running applications announce themselves in a folder the Dock watches (inotify), and looks
    // at again every second for processes that ended without tidying up.
    const auto runningFolder = dockkit::runningAppsFolder();
    std::error_code ec;
    std::filesystem::create_directories(runningFolder, ec);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0)
        ::inotify_add_watch(watch, runningFolder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
    auto drainEvents = [watch] {
        char buffer[4096];
        while (watch >= 0 && ::read(watch, buffer, sizeof buffer) > 0) {
        }
    };
    auto running = [&state] {
        return dockkit::withoutPersistentTile(dockkit::readRunningApps(dockkit::runningAppsFolder()), state);
    };

    if (displayAvailable()) {
        QApplication app(argc, argv);
        dockkit::DockWindow window(state);
        bool shown = false;
        window.onFramesChanged = [&] {
            if (!shown)
                return;
            state.runningApplications = window.runningState();
            publish();
        };
        window.setRunningApps(running());
        window.show();
        dockkit::DisplayFollow follow(state.orientation, window.width(), window.height(), [&window](int x, int y) {
            QMetaObject::invokeMethod(&window, [&window, x, y] { window.move(x, y); });
        });
        auto refresh = [&] {
            drainEvents();
            window.setRunningApps(running());
        };
        std::unique_ptr<QSocketNotifier> notifier;
        if (watch >= 0) {
            notifier = std::make_unique<QSocketNotifier>(watch, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, refresh);
        }
        QTimer recheck;
        QObject::connect(&recheck, &QTimer::timeout, refresh);
        recheck.start(1000);
        // Published once the window is up, so a published state means a working Dock.
        QTimer::singleShot(0, [&] {
            shown = true;
            state.runningApplications = window.runningState();
            publish();
        });
        return app.exec();
    }
    std::vector<dockkit::DockStateRunningApp> published;
    auto publishRunning = [&] {
        std::vector<dockkit::DockStateRunningApp> now;
        for (const auto& app : running())
            now.push_back({app.pid, app.bundleIdentifier, app.name, std::nullopt});
        if (now == published)
            return;
        published = now;
        state.runningApplications = std::move(now);
        publish();
    };
    publish();
    publishRunning();
    while (true) {
        pollfd p{watch, POLLIN, 0};
        ::poll(&p, watch >= 0 ? 1 : 0, 1000);
        drainEvents();
        publishRunning();
    }
}
