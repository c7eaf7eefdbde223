/*
 * Turns key combinations into global hot keys by grabbing them on the X root window, so a press
 * arrives whichever window has the focus. A reader thread waits on the X connection, matches each
 * fresh press against the table of grabs and posts the matching id to the main queue, where the
 * handler is looked up and run. Callers and the reader share one state object, and its mutex
 * guards both the table and the connection. Suspending releases the grabs at the server but keeps
 * them in the table, so resuming can take them again.
 */
#include "platform/hotkeys/X11HotkeyRegistrar.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/displays/X11Connection.h"
#include "platform/hotkeys/X11ModifierMap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarnwick::platform {

// Shared by the registrar and its reader thread, which holds its own reference. The three modifier
// masks are written once, before the reader starts, so they are read without the mutex; grabs,
// suspended, nextId and keysDown are touched only under it.
struct X11HotkeyRegistrar::State {
    struct Grab {
        unsigned keycode = 0;
        unsigned mask = 0;
        Handler handler;
    };

    std::unique_ptr<X11Connection> connection;
    // Every Xlib call of ours, from the reader thread and from grab/ungrab, is made under it.
    mutable std::mutex mutex;
    Window root = 0;
    unsigned commandMask = 0;
    unsigned optionMask = 0;
    unsigned numLockMask = 0;
    std::map<std::uint64_t, Grab> grabs;
    // The grabs are released at the server (a recorder is reading the keys).
    bool suspended = false;
    // Ids are not reused, so a press still queued for a removed grab cannot run the handler of a
    // later one.
    std::uint64_t nextId = 1;
    // Keys pressed and not yet released: a press of a key that is down is an auto-repeat.
    std::set<unsigned> keysDown;
    std::atomic<bool> broken{false};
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
        // The pipe is non-blocking. If it is full the write fails harmlessly, because the bytes
        // already waiting will wake the reader.
        char byte = 1;
        [[maybe_unused]] auto n = ::write(wake[1], &byte, 1);
    }

    // Strips Caps Lock, Num Lock and mouse button bits from an event's state, so one stored mask
    // matches every grabbed variant: Shift with Caps Lock arrives as 3 and is compared as 1.
    unsigned relevantMask() const { return ShiftMask | ControlMask | commandMask | optionMask; }

    // Grabs every variant of the combination; false, holding none of them, when the server
    // refuses one (another client holds it). Called under the mutex.
    bool grabVariants(unsigned keycode, unsigned mask)
    {
        Display* display = connection->display();
        // Collects any earlier error first, so that the result read after the grabs belongs to
        // them alone.
        connection->syncAndTakeError();
        for (unsigned variant : variants(mask))
            XGrabKey(display, static_cast<int>(keycode), variant, root, False, GrabModeAsync, GrabModeAsync);
        const int error = connection->syncAndTakeError();
        // Syncing may have read events into Xlib's queue, which the reader's poll does not see.
        wakeReader();
        if (error == 0 && !connection->isBroken())
            return true;
        // Some variants may have been granted before the refusal. Releasing them all is harmless
        // for those not held, and grab has already ruled out a duplicate of our own.
        ungrabVariants(keycode, mask);
        return false;
    }

    void ungrabVariants(unsigned keycode, unsigned mask)
    {
        if (connection->isBroken())
            return;
        for (unsigned variant : variants(mask))
            XUngrabKey(connection->display(), static_cast<int>(keycode), variant, root);
        connection->syncAndTakeError();
        wakeReader();
    }

    // The variants grabbed for one combination: as pressed, with Caps Lock, with Num Lock, with both.
    std::vector<unsigned> variants(unsigned mask) const
    {
        // X matches a grab's modifiers exactly, so each lock state needs its own grab.
        // Shift+Control is 5; with Num Lock on bit 16 the list is 5, 7, 21, 23. Without a Num Lock
        // bit the last two would only repeat the first two.
        std::vector<unsigned> out{mask, mask | LockMask};
        if (numLockMask) {
            out.push_back(mask | numLockMask);
            out.push_back(mask | LockMask | numLockMask);
        }
        return out;
    }

    void readModifierMap()
    {
        const X11ModifierMasks masks = readX11ModifierMasks(connection->display());
        commandMask = masks.command;
        optionMask = masks.option;
        numLockMask = masks.numLock;
    }

    void readEvents(const std::shared_ptr<State>& self)
    {
        Display* display = connection->display();
        const int fd = connection->fileDescriptor();
        while (!stopping.load()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            char buffer[64];
            // Emptied before the X queue is read: a byte written after this point makes the next
            // poll return at once, so no queued event is left waiting.
            while (::read(wake[0], buffer, sizeof buffer) > 0) {
            }
            if (stopping.load())
                return;
            std::vector<std::uint64_t> pressed;
            {
                std::lock_guard lock(mutex);
                while (!connection->isBroken() && XPending(display) > 0) {
                    XEvent event;
                    XNextEvent(display, &event);
                    if (event.type == KeyRelease) {
                        keysDown.erase(event.xkey.keycode);
                    } else if (event.type == KeyPress) {
                        if (!keysDown.insert(event.xkey.keycode).second)
                            continue; // held down: the server repeats the press
                        const unsigned state = event.xkey.state & relevantMask();
                        // At most one grab matches, since grab refuses a second one with the same
                        // keycode and mask.
                        for (const auto& [id, grab] : grabs)
                            if (grab.keycode == event.xkey.keycode && grab.mask == state)
                                pressed.push_back(id);
                    }
                }
                if (connection->isBroken() || (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
                    broken.store(true);
                    // A lost connection is final: with the table empty, isLive turns false and
                    // presses already posted find no handler.
                    grabs.clear();
                }
            }
            for (std::uint64_t id : pressed) {
                // Looked up again on the main thread: a key released meanwhile stays silent.
                MainQueue::shared().post([weak = std::weak_ptr<State>(self), id] {
                    auto state = weak.lock();
                    if (!state)
                        return;
                    Handler handler;
                    {
                        std::lock_guard lock(state->mutex);
                        auto found = state->grabs.find(id);
                        if (found == state->grabs.end())
                            return;
                        // Copied out so that it runs without the mutex, which is not recursive: a
                        // handler may itself call grab or ungrab.
                        handler = found->second.handler;
                    }
                    if (handler)
                        handler();
                });
            }
            if (broken.load())
                return;
        }
    }
};

std::shared_ptr<X11HotkeyRegistrar> X11HotkeyRegistrar::open(const std::string& displayName)
{
    auto connection = X11Connection::open(displayName);
    if (!connection)
        return nullptr;
    auto state = std::make_shared<State>();
    if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return nullptr;
    state->connection = std::move(connection);
    Display* display = state->connection->display();
    state->root = DefaultRootWindow(display);
    state->readModifierMap();
    Bool supported = False;
    // Without detectable auto-repeat the server sends a release before each repeated press, which
    // would empty keysDown and make a held key fire again and again.
    XkbSetDetectableAutoRepeat(display, True, &supported);
    XSelectInput(display, state->root, 0);
    state->connection->syncAndTakeError();
    // Started last, because the setup above uses the connection and fills the state without the
    // mutex.
    state->reader = std::thread([state] { state->readEvents(state); });
    return std::shared_ptr<X11HotkeyRegistrar>(new X11HotkeyRegistrar(std::move(state)));
}

X11HotkeyRegistrar::X11HotkeyRegistrar(std::shared_ptr<State> state) : state_(std::move(state)) {}

X11HotkeyRegistrar::~X11HotkeyRegistrar()
{
    state_->stopping.store(true);
    // The reader polls without a timeout, so the flag alone would not end it and the join would
    // hang.
    state_->wakeReader();
    if (state_->reader.joinable())
        state_->reader.join();
    std::lock_guard lock(state_->mutex);
    if (!state_->connection->isBroken()) {
        for (const auto& [id, grab] : state_->grabs)
            for (unsigned mask : state_->variants(grab.mask))
                XUngrabKey(state_->connection->display(), static_cast<int>(grab.keycode), mask, state_->root);
        // Waits until the server has processed the releases, so the keys are free for other
        // clients when the destructor returns.
        XSync(state_->connection->display(), False);
    }
    state_->grabs.clear();
}

bool X11HotkeyRegistrar::isConnected() const
{
    return !state_->broken.load() && !state_->connection->isBroken();
}

std::optional<std::uint64_t> X11HotkeyRegistrar::grab(std::uint32_t keyCode, std::uint64_t modifiers,
                                                      Handler onKeyDown)
{
    // Key code 0 has evdev code 30 and so X keycode 38.
    auto keycode = xKeycodeForKeyCode(keyCode);
    if (!keycode)
        return std::nullopt;
    State& s = *state_;
    unsigned mask = 0;
    if (modifiers & modifier_flags::kShift)
        mask |= ShiftMask;
    if (modifiers & modifier_flags::kControl)
        mask |= ControlMask;
    if (modifiers & modifier_flags::kOption) {
        // A zero mask means no modifier bit carries this key. Going on would grab the combination
        // without it, turning Option+A into plain A.
        if (!s.optionMask)
            return std::nullopt;
        mask |= s.optionMask;
    }
    if (modifiers & modifier_flags::kCommand) {
        if (!s.commandMask)
            return std::nullopt;
        mask |= s.commandMask;
    }

    std::lock_guard lock(s.mutex);
    if (s.broken.load() || s.connection->isBroken())
        return std::nullopt;
    for (const auto& [id, grab] : s.grabs)
        if (grab.keycode == *keycode && grab.mask == mask)
            return std::nullopt; // this process holds it already
    // Taken even while suspended, so that a key another client holds is refused now; then held
    // back until the suspension ends.
    if (!s.grabVariants(*keycode, mask))
        return std::nullopt;
    if (s.suspended)
        s.ungrabVariants(*keycode, mask);
    const std::uint64_t id = s.nextId++;
    s.grabs.emplace(id, State::Grab{*keycode, mask, std::move(onKeyDown)});
    return id;
}

void X11HotkeyRegistrar::ungrab(std::uint64_t id)
{
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    auto found = s.grabs.find(id);
    if (found == s.grabs.end())
        return;
    // While suspended the server holds nothing for this id, so only the table entry has to go.
    if (!s.broken.load() && !s.suspended)
        s.ungrabVariants(found->second.keycode, found->second.mask);
    s.grabs.erase(found);
}

void X11HotkeyRegistrar::setGrabsSuspended(bool suspended)
{
    State& s = *state_;
    std::lock_guard lock(s.mutex);
    if (s.suspended == suspended)
        return;
    // Recorded before the connection check, so the flag follows the caller even when there is no
    // server to tell.
    s.suspended = suspended;
    if (s.broken.load() || s.connection->isBroken())
        return;
    for (auto it = s.grabs.begin(); it != s.grabs.end();) {
        if (suspended) {
            s.ungrabVariants(it->second.keycode, it->second.mask);
            ++it;
        } else if (s.grabVariants(it->second.keycode, it->second.mask)) {
            ++it;
        } else {
            it = s.grabs.erase(it); // another client took it meanwhile: inert from now on
        }
    }
}

bool X11HotkeyRegistrar::isLive(std::uint64_t id) const
{
    std::lock_guard lock(state_->mutex);
    // A suspended grab still counts as live; one lost when resuming does not, as its entry was
    // erased.
    return !state_->broken.load() && state_->grabs.contains(id);
}

} // namespace tarnwick::platform
