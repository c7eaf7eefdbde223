#pragma once
// The X11 event tap (see EventTap.h): pointer barriers along the edges of every watched region,
// each blocking motion into the region, and a thread with its own connection that turns
// XInput 2 barrier-hit events into callback calls.
#include "platform/input/EventTap.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick::platform {

class X11Connection;

class X11EventTap final : public EventTap {
public:
    // None without a connection, XFixes 5 (barriers) or XInput 2.3 (barrier events).
    static std::unique_ptr<X11EventTap> create(const std::string& displayName, PointerEventMask mask,
                                               Callback callback);
    ~X11EventTap() override;

    void setEnabled(bool enabled) override;
    bool isEnabled() const override;
    bool isValid() const override;
    void setWatchedRegions(std::vector<DisplayRect> regions) override;

private:
    X11EventTap(std::unique_ptr<X11Connection> connection, int xiOpcode, PointerEventMask mask, Callback callback);
    void rebuildBarriers();
    void run();
    void wake();

    std::unique_ptr<X11Connection> connection_;
    int xiOpcode_;
    PointerEventMask mask_;
    Callback callback_;
    mutable std::recursive_mutex lock_; // guards the connection and everything below
    bool enabled_ = true;
    std::vector<DisplayRect> regions_;
    struct Barrier;
    std::vector<Barrier> barriers_;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace tarnwick::platform
