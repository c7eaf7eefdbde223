#pragma once
// The presets contract as Tarnwick serves it to the applications that hold a saved grant: the
// snapshot they read or follow, the switch to a preset through the apply engine, and the
// "changed" event sent a moment after the presets or the applied preset change.
//
// Main thread. WyrloIntegrationService owns it alone and hands it the provider whose servers
// carry the events; results of work started here come back on the main queue and find the
// server through a weak reference. The event's snapshot is read and encoded on a serial queue of
// its own, through a context of its own, so an edit costs the main thread the same in a library
// of any size; changes that come while it works come to one event, and a snapshot equal to the
// one last sent is not sent again (nor is the revision moved).
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DelayedWork.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"
#include "wyrlo/contracts/TarnwickWyrloContract/TarnwickWyrlo.h"
#include "wyrlo/provider/WyrloProvider.h"
#include "wyrlo/transport/WyrloRuntime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class DockPreset;
struct DockItemDescriptor;
namespace platform {
class ManagedObjectContext;
}

class PresetsContractServer final : public std::enable_shared_from_this<PresetsContractServer> {
public:
    // `id` is the preset asked for (names are not unique); `name` is for messages.
    using ApplyRunner = std::function<void(std::vector<std::string> apps, std::vector<DockItemDescriptor> items,
                                           std::string name, platform::Uuid id, std::function<void()> done)>;

    // Where the presets, the applied preset and the apply engine are reached.
    struct PresetSources {
        // The first presets in the store's order, at most `limit` of them.
        std::function<std::vector<std::shared_ptr<DockPreset>>(std::size_t limit)> fetchFirstPresets;
        std::function<std::shared_ptr<DockPreset>(const platform::Uuid&)> fetchPresetByID;
        // The store's main context, whose saves trigger an event. The event's snapshot is read from
        // its store through a context of the event's own queue.
        std::function<platform::ManagedObjectContext*()> presetContext;
        std::function<std::optional<platform::Uuid>()> lastAppliedID;
        std::function<double()> secondsSinceLastApply;
        // `done` may run on any thread.
        ApplyRunner runApply;
    };

    struct Dependencies : PresetSources {
        platform::NotificationCenter* notificationCenter = nullptr;
        platform::MainQueue* mainQueue = nullptr;
        // The clock of the debounce.
        std::shared_ptr<platform::Clock> clock;
        // Called after a published value (calls, revision, apply in progress) changed.
        std::function<void()> changed;
    };

    static constexpr std::size_t kMaxSnapshotPresets = 200;
    static constexpr auto kPublishDelay = std::chrono::milliseconds(250);
    static constexpr double kApplySpacingSeconds = 4.0;

    static std::shared_ptr<PresetsContractServer> create(Dependencies dependencies);
    ~PresetsContractServer();

    // The provider whose servers carry the events.
    void setProvider(std::shared_ptr<wyrlo::WyrloProvider> provider) { provider_ = std::move(provider); }
    // For good: no event is sent any more and the observers go.
    void stop();

    // The handler's body: the answer, or a WyrloError / decoding failure.
    wyrlo::JSONValue handleRequest(const wyrlo::JSONValue& payload, const std::string& action);
    wyrlo::ApplyPresetResult applyPreset(const platform::Uuid& id);
    wyrlo::TarnwickPresetsSnapshot presetsSnapshot() { return snapshotFitting(0); }
    // Sends the event after kPublishDelay; a later call restarts the wait.
    void schedulePublish();
    // Blocks until the event's snapshot asked for so far is read and handed to the main queue.
    void waitForPublication();
    // Presets saved or changed, and a preset applied, schedule the event (once).
    void installObservers();

    std::int64_t callCount() const { return callCount_; }
    std::int64_t revision() const { return revision_; }
    bool applyInProgress() const { return applyInProgress_; }
    const platform::Uuid& sessionID() const { return sessionID_; }

private:
    explicit PresetsContractServer(Dependencies dependencies);
    struct Publication;

    void applyFinished();
    void publishNow();
    void published(std::int64_t revision, wyrlo::JSONValue payload);
    // The snapshot, cut so that it fits one message with `reserve` bytes to spare.
    wyrlo::TarnwickPresetsSnapshot snapshotFitting(std::size_t reserve);

    Dependencies deps_;
    platform::Logger logger_{"com.ovrin.tarnwick", "Wyrlo"};
    std::shared_ptr<wyrlo::WyrloProvider> provider_;
    bool stopped_ = false;
    std::int64_t callCount_ = 0;
    platform::Uuid sessionID_ = platform::Uuid::generate();
    std::int64_t revision_ = 0;
    bool applyInProgress_ = false;
    platform::DelayedWork publishTimer_;
    std::uint64_t publishToken_ = 0;
    wyrlo::SpawnedWork publishWork_;
    std::vector<platform::ObserverToken> observers_;
    std::shared_ptr<Publication> publication_;
    // The app lists' counts as the main thread's reads last found them.
    std::unordered_map<std::string, std::int64_t> appCounts_;
};

} // namespace tarnwick
