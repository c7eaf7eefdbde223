#pragma once
// The test double of InputServer. It records what is done to the pointer and the cursor, keeps
// a pointer location that warps and passing moves change, and runs events through its taps the
// way the window system would: every enabled tap in turn, the newest first, until one drops the
// event. Synthetic moves run through the taps too, as posted events pass session taps on macOS.
// Every member is thread-safe.
#include "platform/input/InputServer.h"

#include <functional>
#include <map>
#include <mutex>

namespace tarnwick::platform {

struct PointerAction {
    enum class Kind { warp, post, hideCursor, showCursor };
    Kind kind = Kind::warp;
    DisplayPoint point;
    std::int64_t sourceUserData = 0;
    bool passed = false; // a posted move that no tap dropped
};

class FakeInputServer final : public InputServer {
public:
    FakeInputServer();
    ~FakeInputServer() override;

    void setTapsCanBeCreated(bool can);
    void setPointerLocation(std::optional<DisplayPoint> location);
    // An unreadable pointer still moves; only its location cannot be asked for.
    void setPointerReadable(bool readable);
    void setEventsCanBeCreated(bool can);
    void setWindowPositions(pid_t pid, std::optional<std::vector<DisplayPoint>> positions);
    // Called on the warping thread after each warp, for tests that need to hold a walk midway.
    void setWarpHook(std::function<void(DisplayPoint)> hook);

    // Runs an event through the enabled taps; none when one of them dropped it. A passing move
    // moves the pointer.
    std::optional<PointerEvent> sendEvent(const PointerEvent& event);
    // Makes every existing tap invalid, as when the system tears its port down.
    void invalidateTaps();

    std::vector<PointerAction> actions() const;
    void clearActions();
    // Taps that exist now (created and not yet destroyed), and how many of them are enabled.
    int tapCount() const;
    int enabledTapCount() const;
    // The watched regions of the enabled taps.
    std::vector<DisplayRect> watchedRegions() const;
    // Hides minus shows.
    int cursorHideLevel() const;

    std::unique_ptr<EventTap> createEventTap(PointerEventMask mask, EventTap::Callback callback) override;
    std::optional<DisplayPoint> pointerLocation() override;
    void warpPointer(DisplayPoint point) override;
    bool postMouseMoved(DisplayPoint point, std::int64_t sourceUserData) override;
    void hideCursor() override;
    void showCursor() override;
    std::optional<std::vector<DisplayPoint>> windowPositions(pid_t pid) override;

    class Tap;

private:
    friend class Tap;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
