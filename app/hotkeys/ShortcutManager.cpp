/*
 * Keeps key combinations bound to presets and to app actions, and carries out what a press asks
 * for. Two maps of live registrations are the working state; every change to them is written whole
 * to UserDefaults and announced, and at launch the stored entries go back through the same
 * setters. A preset press goes from lookup, through an optional confirmation, to an apply on a
 * pool thread. The update action goes the other way: it waits out a running apply, pauses, then
 * reads the Dock and stores it in the preset last applied. Deferred work reaches the manager
 * through a weak handle that the destructor empties.
 */
#include "app/hotkeys/ShortcutManager.h"

#include "app/dock/ApplyOutcome.h"
#include "app/dock/ApplyWait.h"
#include "app/dock/DockManager.h"
#include "app/presets/AppNoteManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/PresetApplyState.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/log/Console.h"
#include "platform/objectstore/ObjectStoreError.h"
#include "platform/usernotifications/UserNotificationCenter.h"

#include <cmath>
#include <limits>

namespace tarnwick {

using namespace platform;

namespace {

void say(const std::string& line)
{
    console(line, ConsoleStream::standardOutput);
}

// "key": a number that converts exactly to an unsigned 32-bit value.
std::optional<std::uint32_t> storedKey(const PlistValue* value)
{
    // A missing entry and an unusable one give the same empty result, so callers need just one
    // check.
    if (!value)
        return std::nullopt;
    // The range is tested before the cast, because narrowing would wrap: 4294967296 would
    // otherwise turn into key 0.
    if (auto integer = value->unsignedInteger(); integer && *integer <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(*integer);
    // Accepts a number stored as a real if it is whole and in range: 9.0 gives 9, while 9.5 and
    // -1.0 give nothing. NaN fails the first comparison. The upper bound can be inclusive because
    // a double holds 4294967295 exactly.
    if (auto real = value->real(); real && value->isReal() && *real >= 0 && *real <= 4294967295.0
                                   && std::floor(*real) == *real)
        return static_cast<std::uint32_t>(*real);
    return std::nullopt;
}

// "modifiers": a number that converts to an unsigned word.
std::optional<std::uint64_t> storedModifiers(const PlistValue* value)
{
    if (!value)
        return std::nullopt;
    if (auto integer = value->unsignedInteger())
        return *integer;
    // The bound is 2^64 and strict, since a double cannot hold 2^64 - 1 and would round it up to
    // 2^64. Casting 2^64 itself to a 64-bit integer is undefined, so it has to be turned away
    // before the cast.
    if (auto real = value->real(); real && value->isReal() && *real >= 0 && *real < 18446744073709551616.0
                                   && std::floor(*real) == *real)
        return static_cast<std::uint64_t>(*real);
    return std::nullopt;
}

// A saved entry's key and modifiers, when it is a dictionary holding both and the key is one we know.
std::optional<std::pair<std::uint32_t, std::uint64_t>> storedShortcut(const PlistValue& entry)
{
    if (!entry.isDictionary())
        return std::nullopt;
    const auto key = storedKey(entry.find("key"));
    const auto modifiers = storedModifiers(entry.find("modifiers"));
    // Modifiers of 0 pass, as only their presence is tested; the key must also be a known one.
    if (!key || !modifiers || !isKnownKeyCode(*key))
        return std::nullopt;
    return std::pair{*key, *modifiers};
}

// Writes the form that storedShortcut reads back, so the two must keep the same field names and
// number types.
PlistDictionary storedRecord(const HotkeyRegistration& hotKey)
{
    PlistDictionary record;
    record.emplace("modifiers", hotKey.modifiers());
    // An unknown key code is left out rather than stored. Such a record holds modifiers alone, and
    // the next load reports it as incomplete and skips it.
    if (isKnownKeyCode(hotKey.keyCode()))
        record.emplace("key", hotKey.keyCode());
    return record;
}

} // namespace

// The returned text is the dictionary key under which an action's shortcut is stored, so changing
// it makes entries already saved unrecognisable at the next load.
std::string_view rawValue(ShortcutAction action)
{
    switch (action) {
    case ShortcutAction::updateLastAppliedPreset:
        return "updateLastAppliedPreset";
    }
    return {};
}

// Inverts rawValue by trying each listed action, so the spelling lives in one place. A new action
// must be in kAllShortcutActions as well, or its stored entry is rejected at load. The match is
// exact, including case.
std::optional<ShortcutAction> shortcutAction(std::string_view text)
{
    for (ShortcutAction action : kAllShortcutActions)
        if (rawValue(action) == text)
            return action;
    return std::nullopt;
}

HotkeyPresetSwitchConfirmationContent::HotkeyPresetSwitchConfirmationContent(const std::string& presetName)
    : messageText("Switch to " + presetName + "?")
    , informativeText("This hotkey will apply the \"" + presetName + "\" preset and update your Dock.")
{
}

namespace {

// Holds the process-wide confirmation behind a function so that it is built on first use,
// whichever caller comes first.
PresetSwitchConfirmation& defaultConfirmation()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<PresetSwitchConfirmation> confirmation;
    return *confirmation;
}

} // namespace

// The stored confirmation is looked up when an alert is due, not when a manager is built, so one
// installed later still takes effect. A manager whose environment brings its own never consults
// it.
void setDefaultPresetSwitchConfirmation(PresetSwitchConfirmation confirmation)
{
    defaultConfirmation() = std::move(confirmation);
}

// The null registrar makes the constructor take HotkeyRegistrar::shared() and keep it. A different
// shared registrar therefore has to be installed before the first call here.
ShortcutManager& ShortcutManager::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<ShortcutManager> instance(nullptr, ShortcutManagerEnvironment{.restoreStoredShortcuts = true, .requestAuthorization = true});
    return *instance;
}

void ShortcutManager::requestNotificationAuthorization()
{
    // The answer is only logged. The handler captures nothing, so it may arrive after the manager
    // has ended.
    notices().requestAuthorization([](bool granted, std::optional<std::string> error) {
        if (error)
            say("Error requesting notification permissions: " + *error);
        else
            say(granted ? "Notification permissions granted" : "Notification permissions denied");
    });
}

ShortcutManager::ShortcutManager(std::shared_ptr<HotkeyRegistrar> registrar, ShortcutManagerEnvironment environment)
    : registrar_(registrar ? std::move(registrar) : HotkeyRegistrar::shared())
    , environment_(std::move(environment))
    , alive_(std::make_shared<ShortcutManager*>(this))
{
    std::weak_ptr<ShortcutManager*> weak = alive_;
    // Restoring is queued, so the stored shortcuts are not yet in the maps when the constructor
    // returns. If the manager ends before the queue gets to this task, the lock fails and nothing
    // is loaded.
    if (environment_.restoreStoredShortcuts) {
        MainQueue::shared().post([weak] {
            if (auto self = weak.lock()) {
                (*self)->loadPresetShortcuts();
                (*self)->loadActionShortcuts();
            }
        });
    }
    if (environment_.requestAuthorization)
        requestNotificationAuthorization();
    // Subscribed whatever the environment flags say, so each manager instance answers switch
    // requests, including one that restores nothing.
    switchRequestObserver_ = NotificationCenter::defaultCenter().addObserver(
        kAdvancedHotkeySwitchRequestNotification, [weak](const Notification& notification) {
            if (auto self = weak.lock())
                (*self)->handleAdvancedHotkeySwitchRequest(notification);
        });
}

// The subscription goes first so that no new request comes in, then the handle, which turns queued
// tasks, timers and key handlers into no-ops. Both happen before the members they would use are
// destroyed.
ShortcutManager::~ShortcutManager()
{
    switchRequestObserver_.reset();
    alive_.reset();
}

// The four accessors from here on choose between the environment's object and the shared one at
// each call. The shared object is thus touched only when needed, and an injected one must outlive
// the manager.
DockPresetManager& ShortcutManager::presets() const
{
    return environment_.presets ? *environment_.presets : DockPresetManager::shared();
}

AppNoteManager& ShortcutManager::notes() const
{
    return environment_.notes ? *environment_.notes : AppNoteManager::shared();
}

AppSettings& ShortcutManager::settings() const
{
    return environment_.settings ? *environment_.settings : AppSettings::shared();
}

UserNotificationCenter& ShortcutManager::notices() const
{
    return environment_.notices ? *environment_.notices : UserNotificationCenter::current();
}

HotkeyRegistration ShortcutManager::registerFor(std::uint32_t key, std::uint64_t modifiers,
                                                std::function<void()> onPress)
{
    return registrar_->registerHotkey(key, modifiers, std::move(onPress));
}

// ---- Registries ------------------------------------------------------------------------------

bool ShortcutManager::setPresetShortcut(const Uuid& presetID, std::uint32_t key, std::uint64_t modifiers)
{
    // The old registration is destroyed before the new one is requested, so a preset never holds
    // two at once and can be given its own combination again. Store and observers are updated here
    // too, which means that replacing a shortcut saves and announces twice.
    if (hotKeys_.erase(presetID) > 0) {
        savePresetShortcuts();
        postShortcutsDidChange();
    }
    std::weak_ptr<ShortcutManager*> weak = alive_;
    // The handler carries the identifier, not the preset or its name, so a press after a rename or
    // a deletion looks up the current state.
    HotkeyRegistration hotKey = registerFor(key, modifiers, [weak, presetID] {
        if (auto self = weak.lock())
            (*self)->switchToPreset(presetID);
    });
    // Read before the registration is moved into the map. A registration that did not become
    // active is kept and saved all the same: false tells the caller that the keys do not work now,
    // and the next launch tries them again.
    const bool live = hotKey.isActive();
    hotKeys_.insert_or_assign(presetID, std::move(hotKey));
    savePresetShortcuts();
    postShortcutsDidChange();
    return live;
}

void ShortcutManager::removePresetShortcut(const Uuid& presetID)
{
    // Removing a shortcut that does not exist neither writes the store nor notifies observers.
    if (hotKeys_.erase(presetID) == 0)
        return;
    savePresetShortcuts();
    postShortcutsDidChange();
}

bool ShortcutManager::setActionShortcut(ShortcutAction action, std::uint32_t key, std::uint64_t modifiers)
{
    // Follows the same order as setPresetShortcut: drop the old registration, save, register, save
    // again, and keep the entry even when it is not active.
    if (actionHotKeys_.erase(action) > 0) {
        saveActionShortcuts();
        postShortcutsDidChange();
    }
    std::weak_ptr<ShortcutManager*> weak = alive_;
    // The handler does not look at the action, so every action registered here runs the Dock
    // update. An action with another purpose needs its own branch.
    HotkeyRegistration hotKey = registerFor(key, modifiers, [weak] {
        if (auto self = weak.lock())
            (*self)->updateLastAppliedPresetFromDock();
    });
    const bool live = hotKey.isActive();
    actionHotKeys_.insert_or_assign(action, std::move(hotKey));
    saveActionShortcuts();
    postShortcutsDidChange();
    return live;
}

void ShortcutManager::removeActionShortcut(ShortcutAction action)
{
    if (actionHotKeys_.erase(action) == 0)
        return;
    saveActionShortcuts();
    postShortcutsDidChange();
}

// An empty result means no shortcut or an unknown key code. A shortcut whose preset is gone or
// unnamed is still returned, with an empty presetName.
std::optional<PresetShortcutInfo> ShortcutManager::shortcutForPreset(const Uuid& presetID)
{
    auto found = hotKeys_.find(presetID);
    if (found == hotKeys_.end() || !isKnownKeyCode(found->second.keyCode()))
        return std::nullopt;
    PresetShortcutInfo info{found->second.keyCode(), found->second.modifiers(), std::nullopt};
    if (auto preset = presets().fetchPresetByID(presetID))
        info.presetName = preset->name();
    return info;
}

// ---- Storage ---------------------------------------------------------------------------------

void ShortcutManager::savePresetShortcuts()
{
    // Rebuilt from the whole map on each save and set in one go, so the stored value mirrors the
    // map and removed entries disappear without a separate delete.
    PlistDictionary stored;
    for (const auto& [presetID, hotKey] : hotKeys_)
        stored.emplace(presetID.string(), storedRecord(hotKey));
    UserDefaults::standard().set(userDefaultsKey, stored);
}

void ShortcutManager::saveActionShortcuts()
{
    PlistDictionary stored;
    for (const auto& [action, hotKey] : actionHotKeys_)
        stored.emplace(std::string(rawValue(action)), storedRecord(hotKey));
    UserDefaults::standard().set(actionShortcutsKey, stored);
}

void ShortcutManager::loadPresetShortcuts()
{
    auto stored = UserDefaults::standard().objectForKey(userDefaultsKey);
    if (!stored || !stored->dictionary())
        return;
    // A copy: every registration below rewrites the stored value.
    const PlistDictionary entries = *stored->dictionary();
    for (const auto& [text, value] : entries) {
        auto presetID = Uuid::parse(text);
        if (!presetID) {
            say("Invalid UUID string in saved shortcuts: " + text);
            continue;
        }
        auto preset = presets().fetchPresetByID(*presetID);
        // Unnamed presets are skipped as well as missing ones, matching switchToPreset, which
        // would refuse them at the press.
        if (!preset || !preset->name()) {
            say("Could not find preset or preset name for ID: " + presetID->string() + ". Skipping shortcut.");
            continue;
        }
        // One entry that is not a dictionary is skipped alone; it never disables the others.
        const auto stored = storedShortcut(value);
        if (!stored) {
            say("Missing key or modifier for preset ID " + presetID->string() + ". Shortcut might be incomplete.");
            continue;
        }
        // Goes through the public setter, so a restored shortcut gets the same handler as a new
        // one. The result is ignored: an inactive combination stays listed.
        setPresetShortcut(*presetID, stored->first, stored->second);
    }
}

void ShortcutManager::loadActionShortcuts()
{
    auto stored = UserDefaults::standard().objectForKey(actionShortcutsKey);
    if (!stored || !stored->dictionary())
        return;
    // Copied for the same reason as in loadPresetShortcuts: setActionShortcut saves on each pass
    // while this loop is still reading.
    const PlistDictionary entries = *stored->dictionary();
    for (const auto& [text, value] : entries) {
        auto action = shortcutAction(text);
        if (!action) {
            say("Invalid action string in saved action shortcuts: " + text);
            continue;
        }
        const auto stored = storedShortcut(value);
        if (!stored) {
            say("Missing key or modifier for action " + text + ". Shortcut might be incomplete.");
            continue;
        }
        setActionShortcut(*action, stored->first, stored->second);
    }
}

void ShortcutManager::postShortcutsDidChange()
{
    // Queued, so observers run in a later main-queue task and not in the middle of the caller's
    // change. Nothing of the manager is captured, so the announcement goes out even if the manager
    // has ended by then.
    MainQueue::shared().post([] { NotificationCenter::defaultCenter().post(kShortcutsDidChangeNotification); });
}

// ---- Switching -------------------------------------------------------------------------------

void ShortcutManager::handleAdvancedHotkeySwitchRequest(const Notification& notification)
{
    // A notification without a Uuid under this key is ignored silently.
    if (const Uuid* id = notification.userInfo.get<Uuid>("presetID"))
        switchToPreset(*id);
}

// Key handlers and advanced-hotkey requests meet here. The name is read at the press, so the alert
// and the log show the current one.
void ShortcutManager::switchToPreset(const Uuid& presetID)
{
    auto preset = presets().fetchPresetByID(presetID);
    if (!preset || !preset->name()) {
        say("Error: Cannot switch to preset. Preset or name not found for ID: " + presetID.string());
        return;
    }
    const std::string name = *preset->name();
    say("Switching to preset ID: " + presetID.string() + ", Current Name: '" + name + "'");
    // Read at each press, so changing the setting applies to the next press without registering
    // anything again.
    if (settings().askBeforeSwitchingPresetsWithHotkeys())
        confirmPresetSwitch(name, presetID);
    else
        applyPresetFromHotkey(name, presetID);
}

void ShortcutManager::confirmPresetSwitch(const std::string& presetName, const Uuid& presetID)
{
    std::weak_ptr<ShortcutManager*> weak = alive_;
    // The alert gets a main-queue task of its own, so the key handler returns without waiting for
    // the user's answer.
    MainQueue::shared().post([weak, presetName, presetID] {
        auto self = weak.lock();
        if (!self)
            return;
        ShortcutManager& manager = **self;
        // The identifier serves as a busy mark for any preset, not just the same one: with the
        // alert for A open, a press for B is dropped, not queued behind it.
        if (manager.confirmationAlertPresetID_)
            return; // an alert is on screen: this request is dropped
        manager.confirmationAlertPresetID_ = presetID;
        const HotkeyPresetSwitchConfirmationContent content(presetName);
        const auto& confirm = manager.environment_.confirm ? manager.environment_.confirm : defaultConfirmation();
        // A confirmation that tests false counts as a refusal, so without one nothing is applied.
        const bool confirmed = confirm && confirm(content);
        // The manager may have ended while the alert ran.
        if (!weak.lock())
            return;
        // Cleared on yes and no alike; otherwise every later confirmed switch would be dropped.
        manager.confirmationAlertPresetID_.reset();
        if (confirmed)
            manager.applyPresetFromHotkey(presetName, presetID);
    });
}

void ShortcutManager::applyPresetFromHotkey(const std::string& presetName, const Uuid& presetID)
{
    // Names are not unique: the apply carries the preset itself, read here on the main thread.
    auto preset = presets().fetchPresetByID(presetID);
    // Looked up again because the preset may have been deleted while the alert was open.
    if (!preset) {
        say("Error: Cannot switch to preset. Preset or name not found for ID: " + presetID.string());
        return;
    }
    ApplyRequest request;
    // Everything the apply needs is copied into the request here, so the pool thread works on
    // descriptors and never touches the preset object.
    request.presetName = preset->name().value_or(presetName);
    request.apps = presets().decodeApps(*preset);
    for (const auto& stack : preset->folderStacksArray())
        request.dockItems.push_back(DockManager::makeDockItemDescriptor(*stack));
    // Hotkey applies respect the cooldown, which is why the completion below has to handle that
    // outcome.
    request.bypassCooldown = false;
    request.presetId = presetID;
    say("Applying preset: " + request.presetName);
    // An injected apply receives the complete request and replaces the rest: no pool thread and no
    // cooldown notice.
    if (environment_.apply) {
        environment_.apply(std::move(request));
        return;
    }
    // A press held back by the cooldown changes nothing on screen: the notice says why.
    std::weak_ptr<ShortcutManager*> weak = alive_;
    // Only the cooldown is reported from here; other outcomes pass without a notice from this
    // handler.
    ApplyCompletion told = [weak](const ApplyOutcome& outcome) {
        if (outcome.result != ApplyResult::cooldown)
            return;
        if (auto self = weak.lock())
            (*self)->showUserNotice("Preset Not Applied", cooldownMessage(outcome.cooldownRemaining));
    };
    ThreadPool::shared().post([request = std::move(request), told = std::move(told)] {
        DockManager::applyPreset(request.apps, request.dockItems, request.presetName, request.bypassCooldown, 0, true,
                                 request.presetId, told);
    });
}

// ---- Saving the Dock into the last applied preset --------------------------------------------

void ShortcutManager::updateLastAppliedPresetFromDock()
{
    // While an apply writes the Dock, the Dock shows its preset before the record names it:
    // the press waits for the apply to end, so the preset it names is the one on the Dock.
    whenNoApplyRuns([this] {
        // Tested before the lookup, since an unrecorded apply leaves a record that names an
        // earlier preset.
        if (refuseUnrecordedApply())
            return;
        // This lookup only decides whether to go on, and gives the user an immediate notice if
        // there is nothing to update. The preset that gets written is chosen again after the
        // delay.
        if (auto target = lastAppliedPreset()) {
            const std::string name = target->second;
            // The seconds are spelled out in the text and do not follow kUpdateDelay, so change
            // the two together.
            say("Updating preset '" + name + "' from current dock state in 3.5 seconds...");
            std::weak_ptr<ShortcutManager*> weak = alive_;
            MainQueue::shared().postAfter(kUpdateDelay, [weak] {
                if (auto self = weak.lock())
                    (*self)->saveDockIntoLastAppliedPreset();
            });
        }
    });
}

// True means that the caller must stop and that the user has already been told why.
bool ShortcutManager::refuseUnrecordedApply()
{
    const bool unrecorded =
        environment_.lastApplyUnrecorded ? environment_.lastApplyUnrecorded() : DockManager::lastApplyUnrecorded();
    if (!unrecorded)
        return false;
    say("The last apply could not be recorded; the current dock state was not saved");
    showUserNotice("Preset Not Updated", "Tarnwick could not record the last preset it applied, so it cannot tell which "
                                         "preset the Dock shows. Apply a preset, then use this shortcut to update it.");
    return true;
}

std::optional<std::pair<std::shared_ptr<DockPreset>, std::string>> ShortcutManager::lastAppliedPreset()
{
    const PresetApplyState state(UserDefaults::standard());
    const auto lastName = state.lastAppliedName();
    // The name decides whether there is a record at all: an identifier without a name counts as no
    // applied preset.
    if (!lastName) {
        say("No last applied preset found");
        showUserNotice("No Preset to Update",
                       "No recently applied preset found. Apply a preset first, then use this shortcut to update it.");
        return std::nullopt;
    }
    // The recorded id names the preset itself; the name is only a fallback for older records.
    const auto lastID = state.lastAppliedID();
    // A recorded identifier is final. If its preset was deleted and another one now has the same
    // name, the result is "not found", so the namesake is not overwritten.
    auto preset = lastID ? presets().fetchPresetByID(*lastID) : presets().fetchPresetByName(*lastName);
    if (!preset) {
        say("Could not find preset: " + *lastName);
        showUserNotice("Preset Not Found", "Could not find preset '" + *lastName + "'. It may have been deleted.");
        return std::nullopt;
    }
    return std::pair{preset, preset->name().value_or(*lastName)};
}

void ShortcutManager::saveDockIntoLastAppliedPreset()
{
    // Chosen now, not at the press: an apply since then put another preset on the Dock. The
    // record and the Dock are read under the Dock-write lock, so they belong together.
    ApplyWait::readDockToStore(
        alive_,
        [this]() -> std::function<void()> {
            // Asked again because another apply may have run since the press. An empty function
            // tells the caller that there is nothing to store.
            if (refuseUnrecordedApply())
                return {};
            auto target = lastAppliedPreset();
            if (!target)
                return {};
            auto dock = environment_.readDock ? environment_.readDock() : DockManager::readCurrentDock();
            // The preset and the Dock contents move into the returned step together, so storing
            // uses exactly the pair read here and does not read the Dock a second time.
            return [this, target = std::move(*target), dock = std::move(dock)] {
                storeDockInPreset(target.first, target.second, dock);
            };
        },
        applyWaitHandlers());
}

void ShortcutManager::whenNoApplyRuns(std::function<void()> then)
{
    ApplyWait::whenNoApplyRuns(alive_, std::move(then), applyWaitHandlers());
}

ApplyWait::Handlers ShortcutManager::applyWaitHandlers()
{
    // Shared by the wait at the press and the read after the delay, so both report in the same
    // words. The log lines come before the lock, so they appear even when the manager has ended;
    // only the notices need it.
    ApplyWait::Handlers handlers;
    handlers.waiting = [](const std::string& running) {
        say("Waiting for the apply of '" + running + "' to finish before saving the current dock state...");
    };
    std::weak_ptr<ShortcutManager*> weak = alive_;
    handlers.gaveUp = [weak](const std::string& running) {
        // A write that holds the Dock past the limit: the Dock may show any part of it.
        say("The apply of '" + running + "' has not finished; the current dock state was not saved");
        if (auto self = weak.lock())
            (*self)->showUserNotice("Preset Not Updated",
                                    "'" + running
                                        + "' is still being applied, or its apply did not finish. Apply a preset, then "
                                          "use this shortcut to update it.");
    };
    handlers.refused = [weak](const std::string& why) {
        say("The current dock state was not saved: " + why);
        if (auto self = weak.lock())
            (*self)->showUserNotice("Preset Not Updated", why);
    };
    return handlers;
}

void ShortcutManager::rebuildPresetFromDock(const std::shared_ptr<DockPreset>& preset, const std::string& presetName)
{
    // The direct route for a caller that has already chosen the preset: it neither waits for a
    // running apply nor checks whether the last one was recorded.
    storeDockInPreset(preset, presetName, environment_.readDock ? environment_.readDock() : DockManager::readCurrentDock());
}

void ShortcutManager::storeDockInPreset(const std::shared_ptr<DockPreset>& preset, const std::string& presetName,
                                        const Expected<CurrentDockSnapshot, DockReadError>& dock)
{
    const std::string failedTitle = "Update Failed";
    auto failedBody = [&](const std::string& why) { return "Failed to update preset '" + presetName + "': " + why; };

    // One read for both halves: a Dock that cannot be read changes nothing.
    if (!dock) {
        say("Failed to read the current dock: " + dock.error().message());
        showUserNotice(failedTitle, failedBody(dock.error().message()));
        return;
    }
    // Only a Dock with neither apps nor items is ignored, which keeps the preset's contents
    // instead of emptying them. With 0 apps and 2 items the update goes ahead and the preset's app
    // list becomes empty.
    if (dock->apps.empty() && dock->items.empty()) {
        say("No items found in current dock");
        return;
    }
    say("Reading dock state: found " + std::to_string(dock->apps.size()) + " apps and "
        + std::to_string(dock->items.size()) + " dock items");
    // The caller has held this object since before the Dock was read, and it may have been deleted
    // meanwhile, so this is tested before anything is written to it.
    if (preset->isDeleted() || !preset->managedObjectContext()) {
        say("Could not find preset: " + presetName);
        showUserNotice("Preset Not Found", "Could not find preset '" + presetName + "'. It may have been deleted.");
        return;
    }

    // The capture every path shares: every link as the Dock holds it.
    std::vector<std::string> unusable;
    const auto items = DockManager::presetItemsFromDock(dock->items, &unusable);
    for (const auto& type : unusable)
        if (!DockManager::isPresetTileType(type)) // a folder, file or link lacking its URL goes silently
            say("Unknown item type: unknown");
    // Applications and items in one save: a failure leaves the preset as it was.
    try {
        presets().updatePresetContents(*preset, dock->apps, items);
    } catch (const ObjectStoreError& error) {
        // Rolled back so that the failed edits do not linger in the shared context and get written
        // by a later, unrelated save. The console gets the detailed description, the notice the
        // localized one.
        presets().context().rollback();
        say("Failed to save preset updates: " + error.description());
        showUserNotice(failedTitle, failedBody(error.localizedDescription));
        return;
    } catch (const std::exception& error) {
        presets().context().rollback();
        say(std::string("Failed to save preset updates: ") + error.what());
        showUserNotice(failedTitle, failedBody(error.what()));
        return;
    }
    // A separate step, because the contents are already saved: a failure here is logged and rolled
    // back, yet the update still counts as successful and is announced below.
    try {
        notes().cleanupOrphanedNotes(*preset, dock->apps, presets().context());
    } catch (const ObjectStoreError& error) {
        presets().context().rollback();
        say("Failed to clean up orphaned app notes: " + error.description());
    } catch (const std::exception& error) {
        presets().context().rollback();
        say(std::string("Failed to clean up orphaned app notes: ") + error.what());
    }
    say("Successfully updated preset '" + presetName + "' from current dock state");
    showUserNotice("Preset Updated", "Successfully updated '" + presetName + "' with current dock state");
    NotificationCenter::defaultCenter().post(DockPresetManager::kPresetsDidChangeNotification);
}

void ShortcutManager::showUserNotice(const std::string& title, const std::string& body)
{
    UserNotificationRequest request;
    // A fresh identifier for each notice keeps a new one from replacing an earlier one that is
    // still showing.
    request.identifier = kNoticeIdentifierPrefix + Uuid::generate().string();
    request.content.title = title;
    request.content.body = body;
    request.content.defaultSound = true;
    // Captures nothing, so the result can arrive after the manager has ended.
    notices().add(std::move(request), [](std::optional<std::string> error) {
        if (error)
            say("Error showing notification: " + *error);
    });
}

} // namespace tarnwick
