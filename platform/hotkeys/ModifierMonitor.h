#pragma once
// The flags-changed events of every application, over an X server: XInput 2 raw key events on
// the root window, which arrive whichever window has the focus (ours included). Each event is
// reduced at once to one of the nine modifier keys (left and right Shift, Command, Option,
// Control, and Caps Lock); every other key is dropped unread and never logged, except that its
// press while a modifier is held marks the next event (otherKeyDown). The flags are
// rebuilt from the modifier keys held plus XKB's locked Caps Lock; Num Lock never counts, as its
// bit would stay set and hide every tap. Listens only while a monitor is in place.
#include "platform/hotkeys/FlagsChangedSource.h"

#include <memory>
#include <string>

namespace tarnwick::platform {

class ModifierMonitor final : public FlagsChangedSource {
public:
    // Connects to `displayName` ($DISPLAY when empty); none without an X server or without
    // XInput 2.1 (raw events to every client).
    static std::shared_ptr<ModifierMonitor> open(const std::string& displayName = {});
    ~ModifierMonitor() override;

    struct State;

protected:
    void monitoringStarted() override;
    void monitoringStopped() override;

private:
    explicit ModifierMonitor(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::platform
