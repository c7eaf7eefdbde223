// The stand-in menu bar: owns the X system tray selection (_NET_SYSTEM_TRAY_S<screen>), docks the
// tray icons that ask for it into a 24-pixel strip along the top of the screen, right to left in
// the order they arrive (as menu extras sit on the Mac), and publishes what it shows to
// ~/Library/Caches/com.apple.systemuiserver/stand-in-state.json:
//   {"pid": ..., "items": [{"pid", "window", "x", "y", "width", "height"}]}   (root coordinates)
// The strip is kept out of the screen's visible frame, as the Mac's menu bar is: with no window
// manager to work it out from struts, the stand-in writes the root's _NET_WORKAREA itself (the
// area below the strip) and takes it back when it ends.
// Ends on SIGTERM or SIGINT, or when the display goes away.
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStripHeight = 24;
constexpr int kIconSize = 22;
constexpr int kIconGap = 6;
constexpr long kSystemTrayRequestDock = 0;
constexpr long kXEmbedEmbeddedNotify = 0;

// Set by a signal or by the loss of the tray selection; run() tests it between events.
volatile std::sig_atomic_t g_stop = 0;

// Only stores a flag, since Xlib and file calls are not allowed in a signal handler; the clean-up
// happens in main() once run() has returned.
void onSignal(int)
{
    g_stop = 1;
}

// A docked client window; pid is 0 if the window carries no usable _NET_WM_PID.
struct Icon {
    Window window;
    long pid;
};

// Holds the display connection and all tray state. start() must return true before run() is
// called; the destructor cleans up after either outcome. The first element of icons is the
// rightmost on screen, and dock() and forget() follow a change to the list with layout(), which
// also publishes it.
struct MenuBar {
    Display* display = nullptr;
    int screen = 0;
    Window root = 0;
    Window strip = 0;
    Atom trayOpcode = 0, xembed = 0, wmPid = 0, manager = 0, selection = 0, trayVisual = 0, orientation = 0;
    Atom workArea = 0;
    // True only while the root carries a work area written here, so that a window manager's own
    // value is not deleted.
    bool ownsWorkArea = false;
    std::vector<Icon> icons;

    // Goes by the property that a window manager following the EWMH convention sets on the root
    // window.
    bool windowManagerRuns() const
    {
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        const bool present = XGetWindowProperty(display, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                                &after, &data) == Success &&
                             data && count == 1;
        // Xlib can hand back a buffer even when the property holds no items, so freeing it does
        // not depend on the result.
        if (data)
            XFree(data);
        return present;
    }

    void reserveStrip()
    {
        workArea = XInternAtom(display, "_NET_WORKAREA", False);
        if (windowManagerRuns())
            return;
        // Xlib takes 32-bit property items as an array of long, even where long has 64 bits. On a
        // 1920x1080 screen the values are 0, 24, 1920, 1056.
        long area[4] = {0, kStripHeight, DisplayWidth(display, screen), DisplayHeight(display, screen) - kStripHeight};
        XChangeProperty(display, root, workArea, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(area),
                        4);
        ownsWorkArea = true;
    }

    void releaseStrip()
    {
        if (!ownsWorkArea)
            return;
        XDeleteProperty(display, root, workArea);
        XSync(display, False);
        ownsWorkArea = false;
    }

    long pidOf(Window w) const
    {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        long pid = 0;
        // The type, count and format are checked before the cast, as another client wrote this
        // property; a 32-bit item arrives in a long-sized slot.
        if (XGetWindowProperty(display, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
                Success &&
            data && count == 1 && format == 32)
            pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
        if (data)
            XFree(data);
        return pid;
    }

    // Places icons from the right edge leftwards, 28 pixels apart. On a 1920-pixel screen the
    // first sits at x 1892 and the second at 1864, both at y 1, which centres 22 pixels in 24.
    void layout()
    {
        int width = DisplayWidth(display, screen);
        int x = width - kIconGap;
        for (const Icon& icon : icons) {
            x -= kIconSize;
            XMoveResizeWindow(display, icon.window, x, (kStripHeight - kIconSize) / 2, kIconSize, kIconSize);
            x -= kIconGap;
        }
        // The server has to carry out the moves before publish() asks it for positions.
        XSync(display, False);
        publish();
    }

    void publish() const
    {
        nlohmann::json items = nlohmann::json::array();
        for (const Icon& icon : icons) {
            XWindowAttributes attributes;
            // A window that has just gone is left out of the file; its entry in icons stays until
            // the destroy event reaches forget().
            if (!XGetWindowAttributes(display, icon.window, &attributes))
                continue;
            int rx = 0, ry = 0;
            Window child;
            // The window's own x and y are relative to the strip, so its origin is translated to
            // root coordinates.
            XTranslateCoordinates(display, icon.window, root, 0, 0, &rx, &ry, &child);
            items.push_back({{"pid", icon.pid}, {"window", static_cast<unsigned long>(icon.window)}, {"x", rx},
                             {"y", ry}, {"width", attributes.width}, {"height", attributes.height}});
        }
        nlohmann::json state{{"pid", static_cast<long>(::getpid())}, {"items", items}};
        auto file = tarnwick::platform::paths::libraryDir() / "Caches" / "com.apple.systemuiserver" /
                    "stand-in-state.json";
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        // A failed write is only reported, and the tray keeps running; the next layout() tries
        // again.
        if (auto written = tarnwick::platform::writeFileAtomically(file, state.dump(2) + "\n"); !written)
            std::fprintf(stderr, "SystemUIServer: cannot publish state: %s\n", written.error().c_str());
    }

    void dock(Window window)
    {
        // A repeated request must not add a second entry, which would take up a second place in
        // the strip.
        if (std::any_of(icons.begin(), icons.end(), [&](const Icon& i) { return i.window == window; }))
            return;
        // Selected on the icon itself as well, because handle() acts on unmap and configure events
        // only when they are reported through the icon's window.
        XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
        XReparentWindow(display, window, strip, 0, 0);
        // Zero-initialised, so the XEMBED detail and version fields, l[2] and l[4], go out as 0.
        XEvent notify{};
        notify.xclient.type = ClientMessage;
        notify.xclient.window = window;
        notify.xclient.message_type = xembed;
        notify.xclient.format = 32;
        notify.xclient.data.l[0] = CurrentTime;
        notify.xclient.data.l[1] = kXEmbedEmbeddedNotify;
        notify.xclient.data.l[3] = static_cast<long>(strip);
        // With an empty event mask the server delivers the message to the client that created the
        // window.
        XSendEvent(display, window, False, NoEventMask, &notify);
        XMapRaised(display, window);
        // The front of the list is the right edge, so a newcomer takes the rightmost place and the
        // earlier icons move left.
        icons.insert(icons.begin(), Icon{window, pidOf(window)});
        layout();
    }

    // One departure can be reported twice, through the icon and through the strip. The second call
    // finds nothing to erase and skips the layout.
    void forget(Window window)
    {
        auto before = icons.size();
        icons.erase(std::remove_if(icons.begin(), icons.end(), [&](const Icon& i) { return i.window == window; }),
                    icons.end());
        if (icons.size() != before)
            layout();
    }

    // Builds the strip before claiming the selection, because a selection is owned by a window. On
    // a false return the destructor closes the connection, which also destroys the strip; the work
    // area is still untouched then.
    bool start()
    {
        display = XOpenDisplay(nullptr);
        if (!display) {
            std::fprintf(stderr, "SystemUIServer: cannot open the display\n");
            return false;
        }
        screen = DefaultScreen(display);
        root = RootWindow(display, screen);
        trayOpcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembed = XInternAtom(display, "_XEMBED", False);
        wmPid = XInternAtom(display, "_NET_WM_PID", False);
        manager = XInternAtom(display, "MANAGER", False);
        trayVisual = XInternAtom(display, "_NET_SYSTEM_TRAY_VISUAL", False);
        orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
        selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);

        XSetWindowAttributes attributes{};
        // Keeps a window manager from framing or moving the strip.
        attributes.override_redirect = True;
        attributes.background_pixel = 0xE8E8E8;
        // Reports when child windows, the docked icons, are destroyed or reparented.
        attributes.event_mask = SubstructureNotifyMask;
        strip = XCreateWindow(display, root, 0, 0, DisplayWidth(display, screen), kStripHeight, 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
        XStoreName(display, strip, "SystemUIServer");
        long pid = ::getpid();
        XChangeProperty(display, strip, wmPid, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        long visual = static_cast<long>(XVisualIDFromVisual(DefaultVisual(display, screen)));
        XChangeProperty(display, strip, trayVisual, XA_VISUALID, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&visual), 1);
        long horizontal = 0;
        XChangeProperty(display, strip, orientation, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&horizontal), 1);
        XMapRaised(display, strip);

        // Asked first, because claiming the selection would take it from a running tray without
        // any error.
        if (XGetSelectionOwner(display, selection) != None) {
            std::fprintf(stderr, "SystemUIServer: another system tray runs on this display\n");
            return false;
        }
        XSetSelectionOwner(display, selection, strip, CurrentTime);
        // The claim itself returns no verdict, so the owner is read back to learn whether it took
        // effect.
        if (XGetSelectionOwner(display, selection) != strip) {
            std::fprintf(stderr, "SystemUIServer: cannot own the system tray selection\n");
            return false;
        }
        // Clients that started before the tray wait for this MANAGER message, so it goes out only
        // once the selection is owned.
        XEvent announce{};
        announce.xclient.type = ClientMessage;
        announce.xclient.window = root;
        announce.xclient.message_type = manager;
        announce.xclient.format = 32;
        announce.xclient.data.l[0] = CurrentTime;
        announce.xclient.data.l[1] = static_cast<long>(selection);
        announce.xclient.data.l[2] = static_cast<long>(strip);
        XSendEvent(display, root, False, StructureNotifyMask, &announce);
        // Comes after the claim, so a start that loses to another tray does not alter the root's
        // work area.
        reserveStrip();
        XSync(display, False);
        // Readers find a state file with an empty item list before the first icon docks.
        publish();
        return true;
    }

    void handle(XEvent& event)
    {
        switch (event.type) {
        case ClientMessage:
            if (event.xclient.message_type == trayOpcode && event.xclient.data.l[1] == kSystemTrayRequestDock)
                dock(static_cast<Window>(event.xclient.data.l[2]));
            break;
        case DestroyNotify:
            forget(event.xdestroywindow.window);
            break;
        case ReparentNotify:
            // The reparenting done by dock() names the strip as parent and is ignored; any other
            // parent means the icon has left.
            if (event.xreparent.parent != strip)
                forget(event.xreparent.window);
            break;
        // xany.window is the window the event was selected on, so the strip's copies of these
        // events are skipped. layout() causes configure events itself, but a move to the same
        // place and size produces none, so this settles.
        case UnmapNotify:
        case ConfigureNotify:
            // Keep every icon at its place and size whatever it asks for.
            if (event.xany.window != strip &&
                std::any_of(icons.begin(), icons.end(), [&](const Icon& i) { return i.window == event.xany.window; }))
                layout();
            break;
        // Another client has taken over the tray, so the loop ends as it does on a signal, with
        // status 0.
        case SelectionClear:
            g_stop = 1;
            break;
        default:
            break;
        }
    }

    int run()
    {
        int fd = ConnectionNumber(display);
        while (!g_stop) {
            // Xlib may already have read events into its own queue, where poll() cannot see them,
            // so the queue is drained before waiting.
            while (XPending(display) && !g_stop) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
            pollfd p{fd, POLLIN, 0};
            // The timeout bounds the delay when a signal lands between the test of g_stop and the
            // wait. An interrupted poll() returns -1 and simply goes round the loop.
            if (::poll(&p, 1, 200) > 0 && (p.revents & (POLLHUP | POLLERR))) {
                ownsWorkArea = false; // nothing to take back on a display that is gone
                return 1;
            }
        }
        return 0;
    }

    ~MenuBar()
    {
        if (display) {
            // Deleting the property needs the connection, so it precedes the close.
            releaseStrip();
            XCloseDisplay(display);
        }
    }
};

// Replaces Xlib's default handler, which would end the process on the first BadWindow.
int ignoreErrors(Display*, XErrorEvent*)
{
    // Icons may disappear between an event and our answer to it.
    return 0;
}

} // namespace

int main()
{
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    XSetErrorHandler(ignoreErrors);
    MenuBar bar;
    // Returns before the removal below, so a second instance leaves the running tray's state file
    // in place.
    if (!bar.start())
        return 1;
    int status = bar.run();
    std::error_code ec;
    std::filesystem::remove(tarnwick::platform::paths::libraryDir() / "Caches" / "com.apple.systemuiserver" /
                                "stand-in-state.json",
                            ec);
    return status;
}
