#pragma once
// The flags-changed events of this application's own windows: an application event filter that
// turns each press and release of a modifier key into an event carrying the modifier flags as
// they are after the change (an X key event carries the state before it), and passes the key
// event on. On X11 the raw monitor of other applications (platform ModifierMonitor) sees our
// windows too, so this source is the fallback where that monitor is missing.
#include "platform/hotkeys/FlagsChangedSource.h"
#include "platform/hotkeys/X11ModifierMap.h"

#include <memory>
#include <optional>
#include <set>

class QCoreApplication;
class QKeyEvent;

namespace tarnwick {

class LocalFlagsChangedSource final : public platform::FlagsChangedSource {
public:
    // Filters the events of `application` (the running one when null) until destroyed. The
    // modifier map is $DISPLAY's server's as it is installed (the common one without a server).
    static std::shared_ptr<LocalFlagsChangedSource> install(QCoreApplication* application = nullptr);
    ~LocalFlagsChangedSource() override;

    // The event a key event makes; none for keys other than the nine modifier keys and for
    // auto-repeats. A press of another key while a modifier key is held marks the next event.
    std::optional<platform::FlagsChangedEvent> reduce(const QKeyEvent& event);

private:
    class Filter;
    LocalFlagsChangedSource() = default;
    void handle(const QKeyEvent& event);

    std::unique_ptr<Filter> filter_;
    // Whether the Caps Lock press now held turned the lock on (its release then keeps it on).
    bool capsLockTurnedOn_ = false;
    platform::X11ModifierMasks masks_;
    // The modifier keys down, by key code, and whether another key went down meanwhile.
    std::set<std::uint32_t> held_;
    bool otherKeyWhileHeld_ = false;
};

} // namespace tarnwick
