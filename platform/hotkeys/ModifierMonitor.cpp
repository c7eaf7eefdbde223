#include "platform/hotkeys/ModifierMonitor.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/displays/X11Connection.h"
#include "platform/hotkeys/KeyCodes.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::platform {

namespace {

// The flag a held modifier key sets; Caps Lock (57) sets its flag only while locked.
std::optional<std::uint64_t> heldFlag(std::uint32_t keyCode)
{
    auto flag = modifierFlagForKeyCode(keyCode);
    if (flag == modifier_flags::kCapsLock)
        return 0;
    return flag;
}

} // namespace

struct ModifierMonitor::State {
    std::unique_ptr<X11Connection> connection;
    // Every Xlib call of ours is made under it.
    std::mutex mutex;
    Window root = 0;
    int xiOpcode = 0;
    int xkbEventBase = -1;
    bool selected = false;
    // The modifier keys down, by key code.
    std::set<std::uint32_t> held;
    // Another key went down while a modifier key was held, since the last event delivered.
    bool otherKeyWhileHeld = false;
    // Caps Lock as XKB locks it, followed through the event stream: a state query would answer
    // for the moment it is read, after later keys.
    bool capsLocked = false;
    // Whether the Caps Lock press now held found the lock on (its release then unlocks it).
    bool capsPressFoundLocked = false;
    std::atomic<bool> stopping{false};
    int wake[2] = {-1, -1};
    std::thread reader;

    ~State()
    {
        for (int fd : wake)
            if (fd >= 0)
                ::close(fd);
    }

    void wakeReader() const
    {
        char byte = 1;
        [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
    }

    void select(bool on)
    {
        std::lock_guard lock(mutex);
        if (connection->isBroken() || selected == on)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (on) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(connection->display(), root, &mask, 1);
        connection->syncAndTakeError();
        selected = on;
        // Keys held while nobody listened are unknown: start from none.
        held.clear();
        otherKeyWhileHeld = false;
        XkbStateRec xkb{};
        if (on && XkbGetState(connection->display(), XkbUseCoreKbd, &xkb) == Success)
            capsLocked = (xkb.locked_mods & LockMask) != 0;
        wakeReader();
    }

    // The event of one raw key press or release, when it changes a modifier key's state.
    std::optional<FlagsChangedEvent> reduce(unsigned xKeycode, bool press)
    {
        auto keyCode = keyCodeForXKeycode(xKeycode);
        if (!keyCode || !heldFlag(*keyCode)) {
            // Only that some key went down is kept, never which.
            if (press && !held.empty())
                otherKeyWhileHeld = true;
            return std::nullopt;
        }
        // A press of a key that is down repeats it; a release of a key that is up (XTest can
        // deliver one release twice) changes nothing.
        if (press ? !held.insert(*keyCode).second : held.erase(*keyCode) == 0)
            return std::nullopt;
        // The raw event comes before XKB's state notification for it: Caps Lock's own event
        // takes the lock as XKB's LockMods sets it (on at the press that finds it off, off at
        // the release after the press that found it on).
        if (*keyCode == 57) {
            if (press) {
                capsPressFoundLocked = capsLocked;
                capsLocked = true;
            } else if (capsPressFoundLocked) {
                capsLocked = false;
            }
        }
        std::uint64_t flags = capsLocked ? modifier_flags::kCapsLock : 0;
        for (std::uint32_t code : held)
            flags |= *heldFlag(code);
        return FlagsChangedEvent{*keyCode, flags, std::exchange(otherKeyWhileHeld, false)};
    }

    void readEvents(const std::weak_ptr<ModifierMonitor>& owner)
    {
        Display* display = connection->display();
        const int fd = connection->fileDescriptor();
        while (!stopping.load()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            char buffer[64];
            while (::read(wake[0], buffer, sizeof buffer) > 0) {
            }
            if (stopping.load())
                return;
            std::vector<FlagsChangedEvent> events;
            bool broken = false;
            {
                std::lock_guard lock(mutex);
                while (!connection->isBroken() && XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == xkbEventBase) {
                        const auto* xkb = reinterpret_cast<const XkbEvent*>(&event);
                        if (xkb->any.xkb_type == XkbStateNotify)
                            capsLocked = (xkb->state.locked_mods & LockMask) != 0;
                        continue;
                    }
                    XGenericEventCookie* cookie = &event.xcookie;
                    if (cookie->type != GenericEvent || cookie->extension != xiOpcode)
                        continue;
                    if (cookie->evtype != XI_RawKeyPress && cookie->evtype != XI_RawKeyRelease)
                        continue;
                    if (!XGetEventData(display, cookie))
                        continue;
                    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                    const unsigned keycode = static_cast<unsigned>(raw->detail);
                    const bool press = cookie->evtype == XI_RawKeyPress;
                    XFreeEventData(display, cookie);
                    if (auto reduced = reduce(keycode, press))
                        events.push_back(*reduced);
                }
                broken = connection->isBroken() || (fds[0].revents & (POLLHUP | POLLERR)) != 0;
            }
            for (const auto& event : events) {
                MainQueue::shared().post([owner, event] {
                    if (auto monitor = owner.lock())
                        monitor->deliver(event);
                });
            }
            if (broken)
                return;
        }
    }
};

std::shared_ptr<ModifierMonitor> ModifierMonitor::open(const std::string& displayName)
{
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    Display* display = connection->display();
    int opcode = 0, firstEvent = 0, firstError = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &firstEvent, &firstError))
        return nullptr;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
        return nullptr;
    int xkbOpcode = 0, xkbEventBase = 0, xkbErrorBase = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion;
    const bool xkb = XkbQueryExtension(display, &xkbOpcode, &xkbEventBase, &xkbErrorBase, &xkbMajor, &xkbMinor);
    if (xkb)
        XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
    auto state = std::make_shared<State>();
    state->xkbEventBase = xkb ? xkbEventBase : -1;
    if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    state->connection = std::move(connection);
    state->root = DefaultRootWindow(display);
    state->xiOpcode = opcode;
    auto monitor = std::shared_ptr<ModifierMonitor>(new ModifierMonitor(state));
    state->reader = std::thread([state, owner = std::weak_ptr<ModifierMonitor>(monitor)] { state->readEvents(owner); });
    return monitor;
}

ModifierMonitor::ModifierMonitor(std::shared_ptr<State> state) : state_(std::move(state)) {}

ModifierMonitor::~ModifierMonitor()
{
    state_->stopping.store(true);
    state_->wakeReader();
    if (state_->reader.joinable()) {
        if (state_->reader.get_id() == std::this_thread::get_id())
            state_->reader.detach();
        else
            state_->reader.join();
    }
}

void ModifierMonitor::monitoringStarted()
{
    state_->select(true);
}

void ModifierMonitor::monitoringStopped()
{
    state_->select(false);
}

} // namespace tarnwick::platform
