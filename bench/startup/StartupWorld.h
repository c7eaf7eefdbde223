#pragma once
// What the start-up benchmarks share: an emulated Mac with stored presets, a private Xvfb with the
// stand-in menu bar, and a user who clicks a program's status item and chooses its menu's last row.
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/TempDir.h"
#include "tests/support/mac/EmulatedMac.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace tarnwick::bench {

using Clock = std::chrono::steady_clock;

inline pid_t spawn(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

// SIGTERM, then SIGKILL when it has not ended within ten seconds.
inline void end(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return;
        }
        ::poll(nullptr, 0, 5);
    }
}

// A private Xvfb, so the tray selection belongs to this benchmark's menu bar alone; -noreset, as
// the programs timed connect one after another and a resetting server refuses them for a moment.
class PrivateDisplay {
public:
    PrivateDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        pid_ = spawnXvfb({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty())
            throw std::runtime_error("Xvfb did not start");
        name_ = ":" + number;
    }
    ~PrivateDisplay() { end(pid_); }
    const std::string& name() const { return name_; }

private:
    // Found on PATH, with the pipe's writing end inherited.
    static pid_t spawnXvfb(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed)
            throw std::runtime_error("cannot start Xvfb");
        return pid;
    }
    pid_t pid_ = 0;
    std::string name_;
};

// The X side of a user: clicks a status item and sees the popup menus that map.
class Pointer {
public:
    explicit Pointer(const std::string& display)
    {
        display_ = XOpenDisplay(display.c_str());
        if (!display_)
            throw std::runtime_error("cannot open the display " + display);
        root_ = DefaultRootWindow(display_);
        pidAtom_ = XInternAtom(display_, "_NET_WM_PID", False);
        typeAtom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False);
        tooltipAtom_ = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
        // Every top-level window that maps: a popup menu is an override-redirect child of the
        // root (the tray icon itself maps inside the menu bar's strip).
        XSelectInput(display_, root_, SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~Pointer() { XCloseDisplay(display_); }
    int fd() const { return ConnectionNumber(display_); }

    void click(int x, int y, unsigned button)
    {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        // Away from the item at once: resting there would bring up its tooltip.
        XTestFakeMotionEvent(display_, -1, 0, 0, CurrentTime);
        XFlush(display_);
    }

    // The height of the tallest window of `pid` other than a tooltip that mapped as a child of
    // the root since the last forget(), as it stands now (0: none): the process shows no other
    // window, so it is its menu. A menu opened before its rows were in grows as they come.
    int menuHeightOf(pid_t pid)
    {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MapNotify) {
                const Window window = event.xmap.window;
                if (cardinal(window, pidAtom_, XA_CARDINAL) != static_cast<unsigned long>(pid)
                    || cardinal(window, typeAtom_, XA_ATOM) == tooltipAtom_)
                    continue;
                XWindowAttributes attributes;
                if (XGetWindowAttributes(display_, window, &attributes))
                    menus_[window] = attributes.height;
            } else if (event.type == ConfigureNotify) {
                if (auto menu = menus_.find(event.xconfigure.window); menu != menus_.end())
                    menu->second = event.xconfigure.height;
            } else if (event.type == UnmapNotify) {
                menus_.erase(event.xunmap.window);
            }
        }
        int tallest = 0;
        for (const auto& [window, height] : menus_)
            tallest = std::max(tallest, height);
        return tallest;
    }

    void pressKey(KeySym key)
    {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XFlush(display_);
    }

    // Drops the events and the menus of windows seen so far.
    void forget()
    {
        menus_.clear();
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

private:
    unsigned long cardinal(Window window, Atom property, Atom type) const
    {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        unsigned long value = 0;
        if (XGetWindowProperty(display_, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data)
                == Success
            && data && count >= 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    Atom pidAtom_ = 0, typeAtom_ = 0, tooltipAtom_ = 0;
    std::map<Window, int> menus_;
};

// One start of a program: to its status item, and to its menu open after a click on the item.
struct Start {
    double toItem = 0;
    double toMenu = 0;
    double clickToMenu = 0; // from the click on the item
    int menuHeight = 0;
};

// One emulated Mac with `presets` stored presets, a display and the stand-in menu bar on it.
class World {
public:
    explicit World(int presets, const std::string& appMode = {})
    {
        seed(presets, appMode);
        menuBar_ = spawn({(testing::libexecDir() / "SystemUIServer").string()});
        if (!waitFor([&] { return std::filesystem::exists(stateFile()); }, std::chrono::seconds(20)))
            throw std::runtime_error("the stand-in menu bar did not start");
        watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(watch_, stateFile().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~World()
    {
        ::close(watch_);
        end(menuBar_);
    }

    const testing::EmulatedMac& mac() const { return mac_; }

    // Starts `argv`, clicks its status item with `button` as soon as it is in the menu bar (or
    // `clickAfter` later), waits for its menu to show at least `height` pixels of rows (any height
    // when 0) and chooses its last row with Up and Return: the time runs until the menu closes,
    // and the program must then quit (it is ended otherwise).
    Start startAndOpenMenu(const std::vector<std::string>& argv, unsigned button, int height = 0,
                           std::chrono::milliseconds clickAfter = std::chrono::milliseconds(0))
    {
        pointer_.forget();
        Start times;
        const auto start = Clock::now();
        const pid_t pid = spawn(argv);
        std::optional<nlohmann::json> item;
        const bool shown = waitFor([&] { return (item = itemOf(pid)).has_value(); }, std::chrono::seconds(120));
        times.toItem = std::chrono::duration<double>(Clock::now() - start).count();
        int menu = 0;
        Clock::time_point clicked;
        if (shown) {
            if (clickAfter.count() > 0)
                ::poll(nullptr, 0, static_cast<int>(clickAfter.count()));
            clicked = Clock::now();
            pointer_.click((*item)["x"].get<int>() + (*item)["width"].get<int>() / 2,
                           (*item)["y"].get<int>() + (*item)["height"].get<int>() / 2, button);
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            while ((menu = pointer_.menuHeightOf(pid)) < std::max(height, 1) && Clock::now() < deadline) {
                pollfd fd{pointer_.fd(), POLLIN, 0};
                ::poll(&fd, 1, 50);
            }
            times.menuHeight = menu;
            // Keys that come before the menu holds the keyboard are lost, so they are pressed
            // again while it stays open. Up goes to the last row only from none: a pair that
            // selected it also chose it.
            while (menu >= std::max(height, 1) && Clock::now() < deadline) {
                pointer_.pressKey(XK_Up);
                pointer_.pressKey(XK_Return);
                pollfd fd{pointer_.fd(), POLLIN, 0};
                ::poll(&fd, 1, 50);
                menu = pointer_.menuHeightOf(pid);
            }
            times.toMenu = std::chrono::duration<double>(Clock::now() - start).count();
            times.clickToMenu = std::chrono::duration<double>(Clock::now() - clicked).count();
        }
        const bool quit = shown && times.menuHeight >= std::max(height, 1) && menu == 0
                       && endedWithin(pid, std::chrono::seconds(20));
        if (!quit)
            end(pid);
        if (!shown)
            throw std::runtime_error(argv[0] + " showed no status item");
        if (times.menuHeight < std::max(height, 1))
            throw std::runtime_error(argv[0] + " opened no menu of " + std::to_string(height) + " pixels");
        if (!quit)
            throw std::runtime_error(argv[0] + "'s menu did not have its last row, Quit, when it opened");
        return times;
    }

private:
    static bool endedWithin(pid_t pid, std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (::waitpid(pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return false;
            ::poll(nullptr, 0, 5);
        }
        return true;
    }

    void seed(int presets, const std::string& appMode)
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        if (!appMode.empty())
            platform::UserDefaults::standard().set("appMode", appMode);
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        const std::string apps = "[\"" + mac_.appURL("Safari") + "\",\"tarnwick-spacer-1\",\"" + mac_.appURL("Mail") + "\"]";
        for (int i = 0; i < presets; ++i) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(platform::Uuid::generate());
            preset->setName("Preset " + std::to_string(i));
            preset->setOrder(static_cast<std::int16_t>(i + 1));
            preset->setCreatedAt(platform::dateFromReferenceSeconds(700000000.0 + i));
            preset->setApps(apps);
        }
        if (!context.save())
            throw std::runtime_error("seeding failed");
        platform::UserDefaults::setStandardDomain(std::nullopt);
    }

    std::filesystem::path stateFile() const
    {
        return mac_.home() / "Library/Caches/com.apple.systemuiserver/stand-in-state.json";
    }

    std::optional<nlohmann::json> itemOf(pid_t pid) const
    {
        auto state = nlohmann::json::parse(testing::readFile(stateFile()), nullptr, false);
        if (!state.is_object())
            return std::nullopt;
        for (const auto& item : state.value("items", nlohmann::json::array()))
            if (item.value("pid", 0L) == pid && item.value("width", 0) > 0)
                return item;
        return std::nullopt;
    }

    // Checks after each change of the menu bar's folder (and at least every 50 ms).
    template<class Condition>
    bool waitFor(Condition condition, std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (!condition()) {
            if (Clock::now() > deadline)
                return false;
            pollfd fd{watch_, POLLIN, 0};
            if (::poll(&fd, watch_ >= 0 ? 1 : 0, 50) > 0) {
                char buffer[4096];
                while (::read(watch_, buffer, sizeof buffer) > 0) {
                }
            }
        }
        return true;
    }

    testing::EmulatedMac mac_;
    PrivateDisplay display_;
    testing::ScopedEnv displayEnv_{"DISPLAY", display_.name()};
    testing::ScopedEnv qpa_{"QT_QPA_PLATFORM", "xcb"};
    Pointer pointer_{display_.name()};
    pid_t menuBar_ = 0;
    int watch_ = -1;
};

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}


} // namespace tarnwick::bench
