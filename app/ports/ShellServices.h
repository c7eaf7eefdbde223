#pragma once
// The components that start-up, shutdown and the status menu reach but that live elsewhere
// (crash reporter, database alerts, Last Context, Focus, App Intents, startup preset, Lock Dock,
// the two Wyrlo services, the updater, preset shortcuts). Each is a small interface whose base
// class does nothing, so the shell runs before the component exists; the component derives from
// it and the application installs its instance in ShellServices; tests install recorders.
// AppDelegate::startApplication lists the order in which start-up reaches them.
#include "platform/foundation/Uuid.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Started first by AppDelegate::startApplication.
class CrashReporter {
public:
    virtual ~CrashReporter() = default;
    virtual void start() {}
};

// The one-time cleanup and the store's alerts, before the status menu reads the store.
class StoreMaintenance {
public:
    virtual ~StoreMaintenance() = default;
    virtual void cleanUpCustomAppIconLibrary() {}
    virtual void observeDatabaseEvents() {}
};

// The Last Context popup, observing from start-up on.
class LastContextWindows {
public:
    virtual ~LastContextWindows() = default;
    virtual void startObserving() {}
};

// The startup preset (start-up, application end, the Pelloray session rule).
class StartupPresetControl {
public:
    virtual ~StartupPresetControl() = default;
    virtual void start() {}
    virtual void stop() {}
    virtual bool isPending() const { return false; }
};

// The Focus bridge (start-up and application end).
class FocusModeControl {
public:
    virtual ~FocusModeControl() = default;
    virtual void start() {}
    virtual void stop() {}
};

// App Intents and user activities, registered once the activation policy is set.
class IntentServices {
public:
    virtual ~IntentServices() = default;
    virtual void logAvailableIntents() {}
    virtual void registerActivities() {}
};

// What start-up, the status menu and the application end ask of Lock Dock. The default answers
// as a Mac without the monitor: displays are "refreshed" at once and accessibility is refused.
class LockDockStartup {
public:
    virtual ~LockDockStartup() = default;
    // The completion runs on the main queue once the displays are fresh.
    virtual void updateAvailableDisplays(std::function<void()> completion);
    virtual void changeLockedDisplay(const std::string& displayUUID) {}
    virtual bool checkAccessibilityPermissions() { return false; }
    virtual void startMonitoring() {}
    virtual void stopMonitoring() {}
    virtual void relocateDockToLockedDisplay() {}
    // Whether the monitor exists; reading it never creates it.
    virtual bool isInitialized() const { return false; }

    // The application's LockDockMonitor, reached only when called (so holding this never
    // creates the monitor).
    static std::shared_ptr<LockDockStartup> sharedMonitor();
};

// Asked to stop; a stop may look at it and end early. Shared between the shutdown and the stops.
class CancellationFlag {
public:
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// One Wyrlo service (the preset provider or the Pelloray consumer). Both operations run on the
// main queue and call `done` there once, when they have ended.
class WyrloService {
public:
    virtual ~WyrloService() = default;
    virtual void start(std::function<void()> done) { done(); }
    virtual void stop(std::shared_ptr<CancellationFlag> cancellation, std::function<void()> done)
    {
        (void)cancellation;
        done();
    }
};

// The software updater behind "Check for Updates".
class UpdaterControl {
public:
    virtual ~UpdaterControl() = default;
    virtual bool canCheckForUpdates() const { return false; }
    virtual void checkForUpdates() {}
};

// The Pelloray bridge's re-apply on a session change.
class PellorayDocks {
public:
    virtual ~PellorayDocks() = default;
    virtual void applyPellorayIntegration(const std::string& presetName);
};

// A preset's single-press shortcut as the menus show it.
struct PresetShortcut {
    std::string keyText;          // the key's display text ("K", "1")
    std::uint64_t modifierFlags;  // platform::modifier_flags bits
    std::string presetName;
};

// The preset shortcuts (the hotkey component answers from ShortcutManager); the default knows none.
class ShortcutLookup {
public:
    virtual ~ShortcutLookup() = default;
    virtual std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid& presetID);
};

// The application's activation policy (shown in the Dock or menu bar only). The app-mode
// component shows the Dock tile; the shell only records the policy.
enum class ActivationPolicy { regular, accessory };

class AppPresence {
public:
    virtual ~AppPresence() = default;
    virtual void setActivationPolicy(ActivationPolicy policy) { policy_ = policy; }
    ActivationPolicy activationPolicy() const { return policy_; }

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

// The URLs the application is opened with (deep links and Wyrlo bootstrap URLs), routed by the
// deep-link component; the default ignores them.
class DeepLinkRouter {
public:
    virtual ~DeepLinkRouter() = default;
    virtual void openURLs(const std::vector<std::string>& urls) { (void)urls; }
};

struct ShellServices {
    std::shared_ptr<CrashReporter> crashReporter = std::make_shared<CrashReporter>();
    std::shared_ptr<StoreMaintenance> storeMaintenance = std::make_shared<StoreMaintenance>();
    std::shared_ptr<LastContextWindows> lastContext = std::make_shared<LastContextWindows>();
    std::shared_ptr<StartupPresetControl> startupPreset = std::make_shared<StartupPresetControl>();
    std::shared_ptr<FocusModeControl> focusMode = std::make_shared<FocusModeControl>();
    std::shared_ptr<IntentServices> intents = std::make_shared<IntentServices>();
    std::shared_ptr<LockDockStartup> lockDock = std::make_shared<LockDockStartup>();
    std::shared_ptr<WyrloService> presetProvider = std::make_shared<WyrloService>();
    std::shared_ptr<WyrloService> pellorayConsumer = std::make_shared<WyrloService>();
    std::shared_ptr<UpdaterControl> updater = std::make_shared<UpdaterControl>();
    std::shared_ptr<PellorayDocks> pelloray = std::make_shared<PellorayDocks>();
    std::shared_ptr<ShortcutLookup> shortcuts = std::make_shared<ShortcutLookup>();
    std::shared_ptr<AppPresence> presence = std::make_shared<AppPresence>();
    std::shared_ptr<DeepLinkRouter> deepLinks = std::make_shared<DeepLinkRouter>();
};

} // namespace tarnwick
