#include "app/apply/DockApplyEngine.h"

#include "app/dock/DockManager.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/shell/AppSettings.h"
#include "core/model/PresetApplyState.h"
#include "core/model/PresetSwitchContext.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/log/Console.h"
#include "platform/notify/NotificationCenter.h"

#include <cstdio>
#include <limits>

namespace tarnwick {

using platform::console;
using platform::MainQueue;

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::min();

std::string oneDecimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

const platform::Logger& log() { return DockManager::logger(); }

PresetApplyState applyState() { return PresetApplyState(platform::UserDefaults::standard()); }

// A Boolean setting read straight from the standard defaults, as the command-line tool may have
// written it.
bool defaultsFlag(const std::string& key)
{
    auto defaults = platform::UserDefaults::standard();
    defaults.synchronize();
    return defaults.boolForKey(key);
}

} // namespace

DockApplyEngine& DockApplyEngine::shared()
{
    static DockApplyEngine engine;
    return engine;
}

DockApplyEngine::DockApplyEngine(DockApplyEnvironment environment)
    : environment_(std::move(environment)), lastApplyWall_(kNever), lastApplySteady_(kNever)
{
}

void DockApplyEngine::setEnvironment(DockApplyEnvironment environment) { environment_ = std::move(environment); }

DockPresetManager& DockApplyEngine::presets() const
{
    return environment_.presets ? *environment_.presets : DockPresetManager::shared();
}

AppNoteManager& DockApplyEngine::notes() const
{
    return environment_.notes ? *environment_.notes : AppNoteManager::shared();
}

AppSettings& DockApplyEngine::settings() const
{
    return environment_.settings ? *environment_.settings : AppSettings::shared();
}

DockBackend& DockApplyEngine::dock() const
{
    static DockBackend engineBackend;
    return environment_.dock ? *environment_.dock : engineBackend;
}

std::shared_ptr<platform::Clock> DockApplyEngine::clock() const
{
    return environment_.clock ? environment_.clock : platform::Clock::shared();
}

std::chrono::system_clock::time_point DockApplyEngine::lastApplyTime() const
{
    const std::int64_t ticks = lastApplyWall_.load();
    if (ticks == kNever)
        return std::chrono::system_clock::time_point::min();
    return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(ticks));
}

std::optional<platform::Uuid> DockApplyEngine::presetIdOnMain(const std::string& presetName)
{
    return MainQueue::shared().runSync([&]() -> std::optional<platform::Uuid> {
        auto preset = presets().fetchPresetByName(presetName);
        return preset ? preset->id() : std::nullopt;
    });
}

// ---- Entry and coordinator -----------------------------------------------------------------

bool DockApplyEngine::applyPreset(ApplyRequest request, std::uint64_t expectedRevision, bool force)
{
    const std::string name = request.presetName;
    auto submitted = coordinator_.submit(std::move(request), expectedRevision, force);
    using Outcome = DockApplyCoordinator<ApplyRequest>::Outcome;
    switch (submitted.outcome) {
    case Outcome::ignored:
        return false;
    case Outcome::coalesced:
        log().log("applyPreset COALESCED: duplicate request for '{}'", name);
        return true;
    case Outcome::queued:
        log().log("applyPreset QUEUED: '{}' will run after the active Dock mutation", name);
        return true;
    case Outcome::runNow:
        drainApplyQueue(std::move(*submitted.request));
        return true;
    }
    return true;
}

void DockApplyEngine::drainApplyQueue(ApplyRequest request)
{
    bool isFollowUp = false;
    std::optional<ApplyRequest> next = std::move(request);
    while (next) {
        performApply(*next, isFollowUp);
        next = coordinator_.finishPass();
        isFollowUp = true;
    }
}

bool DockApplyEngine::applyPresetByName(const std::string& name, bool bypassCooldown)
{
    struct Found {
        bool exists = false;
        std::vector<std::string> apps;
        std::vector<DockItemDescriptor> items;
    };
    Found found = MainQueue::shared().runSync([&] {
        Found f;
        auto preset = presets().fetchPresetByName(name);
        if (!preset)
            return f;
        f.exists = true;
        f.apps = presets().decodeApps(*preset);
        for (const auto& stack : preset->folderStacksArray())
            f.items.push_back(DockItemDescriptor::fromStoredItem(*stack));
        return f;
    });
    if (!found.exists) {
        // An unknown name would otherwise ask the writers for an empty Dock.
        console("❌ No preset named '" + name + "'; nothing was applied");
        log().error("applyPresetByName REFUSED: no preset named '{}'", name);
        return false;
    }
    console("Applying preset: " + name);
    console("Found " + std::to_string(found.apps.size()) + " apps");
    console("Found " + std::to_string(found.items.size()) + " dock items");
    return applyPreset({std::move(found.apps), std::move(found.items), name, bypassCooldown}, 0, true);
}

// ---- One apply -------------------------------------------------------------------------------

bool DockApplyEngine::isPellorayOnlyPreset(const std::string& presetName)
{
    return MainQueue::shared().runSync([&] {
        auto preset = presets().fetchPresetByName(presetName);
        return preset && preset->pellorayOnlyMode();
    });
}

void DockApplyEngine::performApply(const ApplyRequest& request, bool isFollowUp)
{
    const std::string& name = request.presetName;
    log().log("applyPreset '{}' apps={} items={} bypassCooldown={} thread={}", name, request.apps.size(),
              request.dockItems.size(), request.bypassCooldown,
              MainQueue::isMainThread() ? "main" : "background");

    // Cooldown, on the steady clock.
    if (const std::int64_t last = lastApplySteady_.load(); last != kNever) {
        const auto since = clock()->now() - platform::Clock::TimePoint(platform::Clock::Duration(last));
        const double elapsed = std::chrono::duration<double>(since).count();
        const double cooldown = DockManager::kApplyCooldownSeconds;
        if (elapsed < cooldown) {
            if (!isFollowUp && !request.bypassCooldown) {
                const std::string remaining = oneDecimal(cooldown - elapsed);
                console("Please wait " + remaining + " seconds before applying another preset");
                log().log("applyPreset SKIPPED: '{}' blocked by cooldown remaining={}s", name, remaining);
                return;
            }
            console("Bypassing apply cooldown for preset '" + name + "'");
            log().debug("applyPreset bypassing cooldown for '{}' elapsed={}s", name, oneDecimal(elapsed));
        }
    }

    // Skip-if-same.
    if (defaultsFlag(PresetApplyState::skipIfSamePresetKey)) {
        struct Stored {
            std::optional<platform::Uuid> id;
            bool pellorayOnly = false;
        };
        const Stored stored = MainQueue::shared().runSync([&] {
            auto preset = presets().fetchPresetByName(name);
            return preset ? Stored{preset->id(), preset->pellorayOnlyMode()} : Stored{};
        });
        const auto lastID = applyState().lastAppliedID();
        if (stored.id && lastID && *stored.id == *lastID) {
            bool skip = true;
            if (!stored.pellorayOnly) {
                auto live = dock().readCurrentDock();
                if (!live) {
                    console("Warning: could not verify dock state before skip. " + live.error().message());
                } else if (!PresetApplyState::appsMatch(live->apps, request.apps)) {
                    console("Dock no longer matches preset '" + name + "' — reapplying despite skip setting");
                    log().log("applyPreset: '{}' marked active but Dock contents differ (stale state) — reapplying "
                              "instead of skipping",
                              name);
                    skip = false;
                }
            }
            if (skip) {
                applyPellorayIntegration(name);
                console("Skipping preset apply - '" + name + "' is already the active preset (skip setting enabled)");
                log().log("applyPreset SKIPPED: '{}' already active (skipApplyIfSamePreset enabled) — Dock unchanged",
                          name);
                return;
            }
        }
    }

    // The preset being left, taken before anything is recorded.
    const PresetApplyState state = applyState();
    LastContextSwitchInfo context{state.lastAppliedName(), state.lastAppliedID(), name, presetIdOnMain(name)};

    if (isPellorayOnlyPreset(name)) {
        console("[Tarnwick] Pelloray-only mode active for '" + name + "' — skipping system dock changes");
        log().log("applyPreset: Pelloray-only mode for '{}' — skipping ALL system Dock changes by design", name);
        recordAppliedPreset(name);
        runPostApplyWork(name, request.apps, context);
        return;
    }

    std::optional<PendingDockAutoSave> pendingAutoSave;
    if (settings().autoSaveCurrentDockToLastPreset())
        pendingAutoSave = prepareAutoSave(context.previousPresetName, context.previousPresetId, name);

    bool written = false;
    if (!settings().useDockutil()) {
        console("User has disabled dockutil usage. Using defaults method.");
        log().info("applyPreset backend=defaults reason=userDisabledDockutil preset='{}'", name);
        written = dock().applyUsingDefaults(request.apps, request.dockItems, name);
    } else if (auto bundled = dock().bundledDockutil()) {
        console("dockutil found in the app bundle at " + *bundled + ". Applying preset using dockutil method.");
        log().info("applyPreset backend=dockutil source=bundle preset='{}'", name);
        written = dock().applyUsingDockutil(request.apps, request.dockItems, name, *bundled);
    } else if (auto installed = dock().locateDockutil()) {
        console("dockutil found at " + *installed + ". Applying preset using dockutil method.");
        log().info("applyPreset backend=dockutil source=system preset='{}'", name);
        written = dock().applyUsingDockutil(request.apps, request.dockItems, name, *installed);
    } else {
        console("dockutil not found. Applying preset using defaults method.");
        log().info("applyPreset backend=defaults reason=dockutilMissing preset='{}'", name);
        written = dock().applyUsingDefaults(request.apps, request.dockItems, name);
    }

    if (!written) {
        log().error("applyPreset FAILED: '{}' — state and post-apply work were not updated", name);
        return;
    }

    if (pendingAutoSave)
        persistAutoSaveOnMain(*pendingAutoSave, name);
    recordAppliedPreset(name);
    if (defaultsFlag("closeOtherApps")) {
        if (shouldCloseOtherApps(context.previousPresetId))
            closeAppsNotInPreset(request.apps);
        else
            console("Skipping app closure - leaving excluded preset: " + context.previousPresetName.value_or("unknown"));
    }
    runPostApplyWork(name, request.apps, context);
}

// ---- After the Dock was written ------------------------------------------------------------

void DockApplyEngine::recordAppliedPreset(const std::string& presetName)
{
    lastApplyWall_.store(clock()->wallNow().time_since_epoch().count());
    lastApplySteady_.store(clock()->now().time_since_epoch().count());
    applyState().recordSuccessfulApply(presetIdOnMain(presetName), presetName);
    platform::NotificationCenter::defaultCenter().post(DockManager::presetDidApplyNotification,
                                                       platform::UserInfo{{"presetName", presetName}});
}

void DockApplyEngine::runPostApplyWork(const std::string& presetName, const std::vector<std::string>& apps,
                                       const LastContextSwitchInfo& context)
{
    logAppActions(presetName, apps);
    platform::ThreadPool::shared().post([actions = environment_.actions, presetName, apps, context] {
        if (actions)
            actions->executeActionsForPreset(presetName, apps);
        MainQueue::shared().post([context] { postPresetSwitchContextRequest(context); });
    });
    applyPellorayIntegration(presetName);
    auto lockDock = environment_.lockDock ? environment_.lockDock : LockDockControl::sharedMonitor();
    lockDock->scheduleAutoRelocateIfNeeded("Preset switch");
}

void DockApplyEngine::logAppActions(const std::string& presetName, const std::vector<std::string>& apps)
{
    console("\n--- APP ACTION LOGGING ---");
    console("Preset: " + presetName);
    console("Checking actions for " + std::to_string(apps.size()) + " apps:");
    MainQueue::shared().runSync([&] { presets().logActionsForPreset(presetName, apps); });
    console("--- END ACTION LOGGING ---\n");
}

void DockApplyEngine::postPresetSwitchContextRequest(const LastContextSwitchInfo& context)
{
    platform::UserInfo info;
    info.set(LastContextNotificationKeys::newPresetName, context.newPresetName);
    if (context.newPresetId)
        info.set(LastContextNotificationKeys::newPresetID, *context.newPresetId);
    if (context.previousPresetName)
        info.set(LastContextNotificationKeys::previousPresetName, *context.previousPresetName);
    if (context.previousPresetId)
        info.set(LastContextNotificationKeys::previousPresetID, *context.previousPresetId);
    platform::NotificationCenter::defaultCenter().post(NotificationNames::tarnwickPresetSwitchContextRequested,
                                                       std::move(info));
}

std::optional<PellorayConfiguration> DockApplyEngine::pellorayConfigurationForPreset(const std::string& presetName)
{
    auto preset = presets().fetchPresetByName(presetName);
    if (!preset) {
        console("[Tarnwick] ⚠️ Cannot find preset '" + presetName + "' for Pelloray integration");
        return std::nullopt;
    }
    auto json = preset->pellorayConfig();
    return json ? PellorayConfiguration::decode(*json) : std::nullopt;
}

void DockApplyEngine::applyPellorayIntegration(const std::string& presetName)
{
    if (!settings().integrateWithPelloray() && !settings().pellorayWyrloEnabled()) {
        console("[Tarnwick] Pelloray integration disabled, skipping");
        return;
    }
    // A missing preset is reported by the lookup itself and ends here.
    bool found = false;
    auto configuration = MainQueue::shared().runSync([&]() -> std::optional<PellorayConfiguration> {
        found = static_cast<bool>(presets().fetchPresetByName(presetName));
        return pellorayConfigurationForPreset(presetName);
    });
    if (!found)
        return;
    if (!configuration) {
        console("[Tarnwick] No Pelloray configuration for preset '" + presetName + "'");
        return;
    }
    console("[Tarnwick] 📡 Applying Pelloray integration for preset '" + presetName + "'");
    console("[Tarnwick] - Showing " + std::to_string(configuration->visibleDockIds.size()) + " dock(s)");
    console("[Tarnwick] - Hiding " + std::to_string(configuration->hiddenDockIds.size()) + " dock(s)");
    if (environment_.pelloray)
        environment_.pelloray->apply(*configuration, "preset:" + presetName);
    console("[Tarnwick] ✅ Pelloray integration commands sent");
}

void DockApplyEngine::reapplyPellorayForLastAppliedPreset()
{
    if (auto name = applyState().lastAppliedName())
        applyPellorayIntegration(*name);
}

} // namespace tarnwick
