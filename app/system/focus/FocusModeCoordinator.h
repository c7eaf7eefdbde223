#pragma once
// FocusModeCoordinator: keeps "presets.json" in the application group current for the Focus
// extension and applies the requests the extension leaves in "latest-request.json", each at most
// once (the last applied id is kept in the user defaults, across runs).
//
// Driven by three notifications, each handled in a main-queue task that re-checks the coordinator
// is still alive: the extension's distributed notification (process the request), the preset
// store's change notification (publish, then process) and the workspace's wake notification
// (refresh the store's context, publish, then process). Requests are processed on the main
// thread; the list is read, sorted, encoded and written on a serial queue of its own, so an edit
// costs the main thread the same in a library of any size. Preset changes in one turn of the main
// queue, and those made while a publication is under way, come to one publication, and a list
// equal to the one last written is not written again. Start and wake always write (the file may
// be stale or gone); stop writes what is pending before it returns, and a publication cut short
// by the process's end leaves the previous file whole (it is replaced atomically) until the next
// start writes it.
#include "app/ports/ShellServices.h"
#include "core/focus/FocusModeSharedStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/log/Logger.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/NotificationCenter.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tarnwick {

namespace platform {
class MainQueue;
}

class FocusModeCoordinator final : public FocusModeControl,
                                   public std::enable_shared_from_this<FocusModeCoordinator> {
public:
    static constexpr const char* lastProcessedRequestIDKey = "Tarnwick.focusMode.lastProcessedRequestID.v2";
    // A request belongs to the moment its Focus turned on: one older than this, or dated further
    // ahead than the clock skew allows, is never applied (it would switch the Dock, forced and
    // closing applications, long after the Focus changed).
    static constexpr std::chrono::minutes maxRequestAge{10};
    static constexpr std::chrono::minutes maxRequestLead{1};

    struct Dependencies {
        // The shared folder; FocusModeSharedStore::make when empty.
        std::function<Expected<FocusModeSharedStore, FocusModeSharedStoreError>()> storeProvider;
        // Where the last processed id is kept; the standard defaults when empty.
        std::optional<platform::UserDefaults> userDefaults;
        // The raw preset list, called on the publication's queue (never the main thread); when
        // empty, the stored presets with an id and a name, read through a context of its own.
        std::function<std::vector<FocusPresetDescriptor>()> presetProvider;
        // Applies one stored preset by id; true when the apply engine took the request. The
        // preset store and the apply engine's worker when empty: it returns before the apply ends.
        std::function<bool(const platform::Uuid&)> presetApplier;
        // Refreshes the preset store's objects after a wake; the store's when empty.
        std::function<void()> refreshPresets;
        // The centres; the process's own when empty.
        std::shared_ptr<platform::DistributedNotificationCenter> distributedCenter;
        platform::NotificationCenter* notificationCenter = nullptr;
        platform::NotificationCenter* workspaceCenter = nullptr;
        // Where observer work runs; MainQueue::shared() when empty.
        platform::MainQueue* mainQueue = nullptr;
        // Dates of snapshots and the age limit of requests; Clock::shared() when empty.
        std::shared_ptr<platform::Clock> clock;
    };

    // The process's coordinator over the preset store, the apply engine and the session bus.
    static std::shared_ptr<FocusModeCoordinator> shared();

    explicit FocusModeCoordinator(Dependencies dependencies);
    // Waits for a publication under way; one asked for in this turn and not handed off is dropped.
    ~FocusModeCoordinator() override;

    // Registers the observers, publishes once and processes once; nothing while started.
    void start() override;
    // Removes the observers and waits for the pending publication to be written; tasks they
    // already queued still run.
    void stop() override;
    bool isStarted() const { return isStarted_; }

    // Asks for "presets.json" to be written from the current presets, off the main thread; an
    // unchanged list writes nothing. Failures are logged.
    void publishFocusPresets();
    // Blocks until every publication asked for so far is written (or has failed).
    void waitForPublication();
    // Applies "latest-request.json" unless its id was applied already; failures are logged.
    void processLatestFocusRequest();

    static const platform::Logger& logger();

private:
    void observe(platform::NotificationCenter& center, const std::string& name,
                 std::vector<void (FocusModeCoordinator::*)()> steps, platform::ObserverToken& token);
    void runSteps(std::vector<void (FocusModeCoordinator::*)()> steps);
    void refreshPresets();
    // Hands the publication asked for in this turn to the publication's queue.
    void handOffPublication();
    // A publication that writes even an unchanged list.
    void republishFocusPresets();

    struct Publication;
    Dependencies deps_;
    std::shared_ptr<Publication> publication_;
    // A hand-off is queued on the main queue: later requests of this turn join it.
    bool handOffQueued_ = false;
    platform::ObserverToken distributedObserver_;
    platform::ObserverToken presetObserver_;
    platform::ObserverToken wakeObserver_;
    bool isStarted_ = false;
};

} // namespace tarnwick
