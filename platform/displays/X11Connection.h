#pragma once
// One Xlib connection owned by one component. Xlib is made thread-safe before the first
// connection opens, protocol errors (such as an output that vanished between two requests) are
// reported through return values instead of ending the process, and a connection whose server
// goes away is marked broken instead of ending the process.
#include <atomic>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace tarnwick::platform {

class X11Connection {
public:
    // Connects to `displayName` ($DISPLAY when empty); none when no server answers.
    static std::unique_ptr<X11Connection> open(const std::string& displayName);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    Display* display() const { return display_; }
    // The server closed the connection (or died); no further request may be made.
    bool isBroken() const { return broken_.load(); }
    int fileDescriptor() const;
    // Waits until the server has handled every request sent so far and gives the code of the
    // last protocol error they caused since the previous call (0: none), such as BadAccess for a
    // key that another client grabbed first.
    int syncAndTakeError();

private:
    explicit X11Connection(Display* display);
    static void onIOError(Display* display, void* self);
    Display* display_;
    std::atomic<bool> broken_{false};
};

} // namespace tarnwick::platform
