#pragma once
// Input over X11: event taps from XFixes pointer barriers with XInput 2.3 barrier events, the
// pointer and warps from core requests, synthetic moves from XTest, the cursor from XFixes, and
// application windows from the top-level windows whose _NET_WM_PID names the process.
//
// X11 events carry no source user data, so synthetic moves cannot be marked; they are absolute
// moves, which pointer barriers never hold, so a tap never sees them.
#include "platform/input/InputServer.h"

#include <memory>
#include <string>

namespace tarnwick::platform {

class X11InputServer final : public InputServer {
public:
    // Connects to `displayName` ($DISPLAY when empty); without a connection nothing can be read
    // or made.
    explicit X11InputServer(std::string displayName = {});
    ~X11InputServer() override;
    X11InputServer(const X11InputServer&) = delete;
    X11InputServer& operator=(const X11InputServer&) = delete;

    bool isConnected() const;

    std::unique_ptr<EventTap> createEventTap(PointerEventMask mask, EventTap::Callback callback) override;
    std::optional<DisplayPoint> pointerLocation() override;
    void warpPointer(DisplayPoint point) override;
    bool postMouseMoved(DisplayPoint point, std::int64_t sourceUserData) override;
    void hideCursor() override;
    void showCursor() override;
    std::optional<std::vector<DisplayPoint>> windowPositions(pid_t pid) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tarnwick::platform
