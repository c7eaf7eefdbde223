#pragma once
// Applies the chosen startup preset ("startupPresetID") once after launch. A run on the main
// queue: when the preset needs the Pelloray integration it waits for it (at most 60 seconds,
// looking again every 0.25 seconds), gives way as soon as another apply was accepted or the
// setting changed, and applies with the cooldown bypassed, expecting the apply revision of
// launch, so a request that anything else overtook is refused by the apply coordinator.
//
// Each failure is told once, through `message` (and the log, category "StartupPreset"):
//   M1 the preset is unavailable, M2 Pelloray was not ready, M3 the apply failed.
//
// The collaborators are replaceable functions, all run on the main queue; the asynchronous ones
// (apply, pause) call their completion on the main queue.
#include "app/ports/ShellServices.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Uuid.h"
#include "platform/log/Logger.h"
#include "platform/notify/NotificationCenter.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

namespace platform {
class MainQueue;
}

class StartupPresetCoordinator final : public StartupPresetControl {
public:
    static constexpr const char* kUnavailableMessage =
        "The startup preset is unavailable. Choose another preset or None in General settings. Your current layout was kept.";
    static constexpr const char* kPellorayNotReadyMessage =
        "The startup preset was skipped because Pelloray was not ready. Open Pelloray and select the preset manually to try again.";
    static constexpr const char* kApplyFailedMessage =
        "Tarnwick could not activate the startup preset. Select it manually to try again.";
    // Posted (object: none) whenever `message` is set, for the settings row that shows it.
    static constexpr const char* kMessageChangedNotification = "StartupPresetCoordinator.messageChanged";
    static constexpr std::chrono::milliseconds kPauseInterval{250};

    struct Preset {
        platform::Uuid id;
        std::string name;
        bool requiresPelloray = false;
    };

    // A run; cancelled by stop().
    struct Task {
        bool cancelled = false;
        bool finished = false;
    };

    struct Collaborators {
        std::function<std::string()> selection;
        std::function<std::optional<Preset>(const platform::Uuid&)> resolve;
        std::function<bool()> integrationReady;
        std::function<std::uint64_t()> revision;
        // Applies the preset expecting the revision; the completion gets whether it was accepted.
        std::function<void(const platform::Uuid&, std::uint64_t, std::function<void(bool)>)> apply;
        // Waits one interval; the completion gets false when the task was cancelled meanwhile.
        std::function<void(std::shared_ptr<Task>, std::function<void(bool)>)> pause;
        std::function<platform::Clock::TimePoint()> now;
    };

    // The shared instance with the default collaborators.
    static StartupPresetCoordinator& shared();
    // Collaborators left empty take the defaults below.
    explicit StartupPresetCoordinator(Collaborators collaborators = {}, platform::MainQueue* mainQueue = nullptr);
    ~StartupPresetCoordinator() override;

    // StartupPresetControl.
    void start() override { startRun(); }
    void stop() override;
    bool isPending() const override { return isPending_; }

    // Starts the run once; the running task, or none when there is nothing to do.
    std::shared_ptr<Task> startRun();
    bool didStart() const { return didStart_; }
    const std::optional<std::string>& message() const { return message_; }
    void setMessage(std::string text);
    void clearMessage() { message_.reset(); }
    platform::NotificationCenter& changes() { return changes_; }

    double timeout = 60.0;

    // The defaults.
    static std::optional<Preset> resolvePreset(const platform::Uuid& id);
    static void applyPreset(const platform::Uuid& id, std::uint64_t revision, std::function<void(bool)> completion);

private:
    void pass(std::shared_ptr<Task> task, std::string selection, std::uint64_t revision, platform::Clock::TimePoint deadline);
    void finish(const std::shared_ptr<Task>& task);
    // Steps 1 to 3 of a pass: whether the run may go on.
    bool stillWanted(const std::shared_ptr<Task>& task, const std::string& selection, std::uint64_t revision) const;
    platform::MainQueue& mainQueue() const;

    Collaborators c_;
    platform::MainQueue* mainQueue_;
    std::optional<std::string> message_;
    bool isPending_ = false;
    bool didStart_ = false;
    std::shared_ptr<Task> task_;
    platform::NotificationCenter changes_;
    platform::Logger logger_{"StartupPreset", platform::LogPrivacy::publicValues};
    std::shared_ptr<StartupPresetCoordinator*> alive_;
};

} // namespace tarnwick
