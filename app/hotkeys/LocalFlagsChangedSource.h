#pragma once
// The flags-changed events of this application's own windows: an application event filter that
// turns each press and release of a modifier key into an event carrying the modifier flags as
// they are after the change (an X key event carries the state before it), and passes the key
// event on. On X11 the raw monitor of other applications (platform ModifierMonitor) sees our
// windows too, so this source is the fallback where that monitor is missing.
#include "platform/hotkeys/FlagsChangedSource.h"

#include <memory>
#include <optional>

class QCoreApplication;
class QKeyEvent;

namespace tarnwick {

class LocalFlagsChangedSource final : public platform::FlagsChangedSource {
public:
    // Filters the events of `application` (the running one when null) until destroyed.
    static std::shared_ptr<LocalFlagsChangedSource> install(QCoreApplication* application = nullptr);
    ~LocalFlagsChangedSource() override;

    // The event a key event makes; none for keys other than the nine modifier keys and for
    // auto-repeats.
    std::optional<platform::FlagsChangedEvent> reduce(const QKeyEvent& event);

private:
    class Filter;
    LocalFlagsChangedSource() = default;
    void handle(const QKeyEvent& event);

    std::unique_ptr<Filter> filter_;
    // Whether the Caps Lock press now held turned the lock on (its release then keeps it on).
    bool capsLockTurnedOn_ = false;
};

} // namespace tarnwick
