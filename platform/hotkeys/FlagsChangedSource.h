#pragma once
// Where flags-changed events come from: each press or release of a modifier key, with the key's
// code and the modifier flags as they are after the change, as NSEvent's flags-changed monitors
// deliver them. A monitor lives as long as its handle; handlers run on the main thread.
//
//   auto monitor = FlagsChangedSource::sharedGlobal()->addMonitor([](const FlagsChangedEvent& e) { ... });
//   monitor.reset();   // removed
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tarnwick::platform {

struct FlagsChangedEvent {
    std::uint32_t keyCode = 0;       // the modifier key's code (56 left Shift, ...)
    std::uint64_t modifierFlags = 0; // NSEvent modifier flags after the change
    // A key other than the nine modifier keys went down since the source's previous event while
    // a modifier key was held: the held modifier was used for that key, not tapped on its own.
    bool otherKeyDown = false;
    bool operator==(const FlagsChangedEvent&) const = default;
};

class FlagsChangedSource : public std::enable_shared_from_this<FlagsChangedSource> {
public:
    using Handler = std::function<void(const FlagsChangedEvent&)>;

    // Removes its monitor when destroyed. A handle that outlives its source removes nothing.
    class Monitor {
    public:
        ~Monitor();
        Monitor(const Monitor&) = delete;
        Monitor& operator=(const Monitor&) = delete;

    private:
        friend class FlagsChangedSource;
        Monitor(std::weak_ptr<FlagsChangedSource> source, std::uint64_t id) : source_(std::move(source)), id_(id) {}
        std::weak_ptr<FlagsChangedSource> source_;
        std::uint64_t id_;
    };

    virtual ~FlagsChangedSource() = default;

    // Adds a monitor; `handler` runs on the main thread for every event from now on.
    std::unique_ptr<Monitor> addMonitor(Handler handler);
    // How many monitors are in place.
    std::size_t monitorCount() const;

    // The process's monitors of other applications' events and of this application's own; none
    // where the system offers no such monitor (the default).
    static std::shared_ptr<FlagsChangedSource> sharedGlobal();
    static void setSharedGlobal(std::shared_ptr<FlagsChangedSource> source);
    static std::shared_ptr<FlagsChangedSource> sharedLocal();
    static void setSharedLocal(std::shared_ptr<FlagsChangedSource> source);

protected:
    // Runs every monitor's handler with the event (main thread).
    void deliver(const FlagsChangedEvent& event);
    // Called under no lock when the first monitor is added and when the last one is removed, so
    // a backend listens only while someone monitors.
    virtual void monitoringStarted() {}
    virtual void monitoringStopped() {}

private:
    void remove(std::uint64_t id);

    mutable std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers_;
    std::uint64_t nextId_ = 1;
};

// The test double: a test sends the events itself.
class FakeFlagsChangedSource final : public FlagsChangedSource {
public:
    void send(const FlagsChangedEvent& event) { deliver(event); }
};

} // namespace tarnwick::platform
