/*
 * Turns stored hotkeys into rows, key caps and texts, and carries a recorded key from the event
 * monitor into the two managers. A single press runs from startListening through
 * handleListenedKeyEvent to assignRecordedShortcut; an advanced one is opened by a record call and
 * ended by completeAdvancedRecording or cancelAdvancedRecording. Both paths hold back the app's
 * global hotkeys while recording and release them before registering; where registration is
 * checked, a failure puts the earlier key back. Widgets learn of changes through changed(), and
 * the monitor, observer and queued callbacks reach the page through the weak alive_ pointer.
 */
#include "app/hotkeys/views/HotkeysPageModel.h"

#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/hotkeys/KeyCodes.h"

#include <QString>

#include <cmath>
#include <cstdio>
#include <limits>

namespace tarnwick::hotkeys_page {

using platform::Uuid;
namespace flags = platform::modifier_flags;

namespace {

// Goes through QString so that letters outside ASCII are upper-cased too; a byte-wise toupper
// would miss them in UTF-8.
std::string upper(const std::string& text)
{
    return QString::fromStdString(text).toUpper().toStdString();
}

std::optional<long long> truncatedMillis(double seconds)
{
    const double millis = seconds * 1000.0;
    // Tests the product, not the input: a finite 1e306 already overflows to infinity once
    // multiplied by 1000.
    if (!std::isfinite(millis))
        return std::nullopt;
    // Truncates toward zero, so 0.0019 s (1.9 ms) gives 1. The limit below is written as 2^63 - 1,
    // but as a double it rounds to 2^63; hence >= at the top, where 2^63 does not fit, and < at
    // the bottom, where -2^63 does.
    const double truncated = std::trunc(millis);
    // The largest double below 2^63 is the last one that converts safely.
    if (truncated >= 9223372036854775807.0 || truncated < -9223372036854775807.0)
        return std::nullopt;
    return static_cast<long long>(truncated);
}

} // namespace

// The multi-press recorder alone accepts a bare modifier key. The leader is the fall-through case,
// so a target type added to the variant would get the leader's texts until it has its own branch.
AdvancedRecorderTexts recorderTexts(const AdvancedRecordingTarget& target)
{
    if (std::holds_alternative<SequenceActionTarget>(target))
        return {"Recording Action Key", "Press the key to trigger this preset after the leader key", false};
    if (std::holds_alternative<MultiPressTarget>(target))
        return {"Recording Multi-Press Key", "Press any key to detect multiple presses", true};
    return {"Recording Leader Key", "Press the key combination to enter scope mode", false};
}

std::string scopeTimeoutText(double seconds)
{
    // One decimal, rounded: 2.96 gives "3.0s". A value too long for the buffer is cut at 63
    // characters, as snprintf stays within the size it is given.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return std::string(buffer) + "s";
}

std::string multiPressWindowMillis(double seconds)
{
    auto millis = truncatedMillis(seconds);
    if (!millis)
        return "\u2014";
    // The longest long long takes 20 characters with its sign, so 32 bytes hold any value.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", *millis);
    return buffer;
}

// The unit is added only to a number; the dash stands alone.
std::string multiPressWindowText(double seconds)
{
    auto millis = truncatedMillis(seconds);
    return millis ? multiPressWindowMillis(seconds) + "ms" : "\u2014";
}

// Works on UTF-16 units. A character beyond U+FFFF is a surrogate pair in D800 to DFFF, below the
// dropped range, so it passes through whole.
std::string withoutPrivateUse(const std::string& text)
{
    QString result;
    for (const QChar c : QString::fromStdString(text))
        if (!(c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF))
            result += c;
    return result.toStdString();
}

std::vector<std::string> shortcutKeyCaps(const Shortcut& shortcut)
{
    std::vector<std::string> caps;
    if (shortcut.modifiers & flags::kCommand)
        caps.emplace_back("\u2318");
    if (shortcut.modifiers & flags::kOption)
        caps.emplace_back("\u2325");
    if (shortcut.modifiers & flags::kShift)
        caps.emplace_back("\u21E7");
    if (shortcut.modifiers & flags::kControl)
        caps.emplace_back("\u2303");
    // A name that is empty, or made up of private-use characters alone, adds no cap, so the result
    // may hold modifiers only or nothing.
    if (auto name = withoutPrivateUse(platform::keyDisplayName(shortcut.key)); !name.empty())
        caps.push_back(upper(name));
    return caps;
}

// Control comes before shift here and after it in shortcutKeyCaps: with both held this gives ⌃ ⇧,
// the other ⇧ ⌃. Sharing one routine would change what one of them shows.
std::vector<std::string> combinationKeyCaps(const KeyCombination& combination)
{
    std::vector<std::string> caps;
    const auto m = combination.modifierRawValue;
    if (m & flags::kCommand)
        caps.emplace_back("\u2318");
    if (m & flags::kOption)
        caps.emplace_back("\u2325");
    if (m & flags::kControl)
        caps.emplace_back("\u2303");
    if (m & flags::kShift)
        caps.emplace_back("\u21E7");
    if (auto name = withoutPrivateUse(platform::keyDisplayName(combination.carbonKeyCode)); !name.empty())
        caps.push_back(upper(name));
    return caps;
}

// Tells whether a configuration is complete enough to print: a sequence needs its action key, a
// multi-press needs a key and a count of at least 2. A multi-press with a key but a count of 1 is
// not shown.
bool isShowable(const PresetHotkeyConfiguration& c)
{
    switch (c.triggerType) {
    case HotkeyTriggerType::single:
        return false;
    case HotkeyTriggerType::sequence:
        return c.actionKey.has_value();
    case HotkeyTriggerType::multiPress:
        return c.multiPressKey && c.multiPressCount && *c.multiPressCount >= 2;
    }
    return false;
}

// Differs from isShowable for the single type: a single configuration that still carries an action
// key has no text to show but can be removed.
bool isRemovable(const PresetHotkeyConfiguration& c)
{
    if (c.triggerType == HotkeyTriggerType::multiPress)
        return c.multiPressKey && c.multiPressCount && *c.multiPressCount >= 2;
    return c.actionKey.has_value();
}

PresetRowContent presetRowContent(const std::optional<Shortcut>& shortcut,
                                  const std::optional<PresetHotkeyConfiguration>& configuration)
{
    PresetRowContent row;
    if (configuration) {
        row.triggerLabel = std::string(displayName(configuration->triggerType));
        row.triggerIsBadge = true;
        row.triggerIsBlue = configuration->triggerType != HotkeyTriggerType::single;
    } else {
        row.triggerLabel = "Single Press";
    }
    // A showable configuration wins over the shortcut, so a preset with both shows the
    // configuration's text and no caps. An incomplete configuration falls through to the caps.
    if (configuration && isShowable(*configuration))
        row.configurationText = withoutPrivateUse(configuration->displayString());
    else if (shortcut)
        row.keyCaps = shortcutKeyCaps(*shortcut);
    row.showsRemove = shortcut.has_value() || (configuration && isRemovable(*configuration));
    // Needs both to be absent, so an incomplete configuration without a shortcut, such as a
    // sequence lacking its action key, gets neither button.
    row.showsSetHotkey = !shortcut && !configuration;
    return row;
}

std::string recordingSubtitle(const std::optional<std::string>& presetName, const std::optional<std::string>& actionName)
{
    const std::string name = presetName ? *presetName : actionName ? *actionName : "Unknown";
    return "Press any key combination for \"" + name + "\"";
}

// ---- ConfigPanelModel ---------------------------------------------------------------------------

ConfigPanelModel::ConfigPanelModel(Uuid presetID, AdvancedHotkeyManager& manager, ShortcutManager& shortcuts)
    : presetID_(presetID), manager_(manager), shortcuts_(shortcuts)
{
}

// Returns a copy, so callers may go on using it after they change the manager's configurations.
std::optional<PresetHotkeyConfiguration> ConfigPanelModel::storedConfiguration() const
{
    auto& all = manager_.configurations();
    if (auto it = all.find(presetID_); it != all.end())
        return it->second;
    return std::nullopt;
}

// With nothing stored, the type and count already chosen stay as they are. A stored configuration
// without a count gives 2.
void ConfigPanelModel::appear()
{
    if (auto stored = storedConfiguration()) {
        selectedTriggerType_ = stored->triggerType;
        multiPressCount_ = stored->multiPressCount.value_or(2);
    }
}

void ConfigPanelModel::setTriggerType(HotkeyTriggerType type)
{
    if (type == selectedTriggerType_)
        return;
    // Sequence and multi-press change just the panel's choice here; their configuration is stored
    // once a key is recorded, in completeAdvancedRecording.
    selectedTriggerType_ = type;
    if (type == HotkeyTriggerType::single)
        manager_.removeConfiguration(presetID_);
}

void ConfigPanelModel::setMultiPressCount(std::int64_t count)
{
    if (count == multiPressCount_)
        return;
    // The count is remembered even when no multi-press configuration is stored and the method
    // stops below.
    multiPressCount_ = count;
    auto stored = storedConfiguration();
    if (!stored || stored->triggerType != HotkeyTriggerType::multiPress)
        return;
    // Built afresh with the multi-press fields, taking over the recorded key, so the user need not
    // record it again for a new count.
    PresetHotkeyConfiguration updated;
    updated.presetID = presetID_;
    updated.triggerType = HotkeyTriggerType::multiPress;
    updated.multiPressCount = count;
    updated.multiPressKey = stored->multiPressKey;
    // The callback captures the manager's pointer and the id, not this panel model, so it does not
    // depend on the panel staying open.
    ShortcutManager* shortcuts = &shortcuts_;
    manager_.setConfiguration(updated, [shortcuts, id = presetID_] { shortcuts->switchToPreset(id); });
}

// Either half is enough: a leader key without an action key, or an action key without a leader
// key.
bool ConfigPanelModel::showsSequencePreview(const std::optional<KeyCombination>& leaderKey) const
{
    auto stored = storedConfiguration();
    return leaderKey.has_value() || (stored && stored->actionKey);
}

bool ConfigPanelModel::showsMultiPressPreview() const
{
    auto stored = storedConfiguration();
    return stored && stored->multiPressKey;
}

std::string ConfigPanelModel::multiPressPreviewText(double windowSeconds) const
{
    auto millis = multiPressWindowMillis(windowSeconds);
    return "within " + millis + (millis == "\u2014" ? "" : "ms");
}

// ---- HotkeysPageModel ---------------------------------------------------------------------------

HotkeysPageModel::HotkeysPageModel(PageEnvironment environment)
    : shortcuts_(environment.shortcuts ? environment.shortcuts : &ShortcutManager::shared()),
      advanced_(environment.advanced ? environment.advanced : &AdvancedHotkeyManager::shared()),
      settings_(environment.settings ? environment.settings : &AppSettings::shared()),
      environment_(std::move(environment)), alive_(std::make_shared<HotkeysPageModel*>(this))
{
    // The initialisers above read `environment` before it is moved from, which holds only while
    // the header declares shortcuts_, advanced_ and settings_ ahead of environment_. Filling in
    // the default here lets reloadPresetsAndShortcuts call fetchPresets without a check.
    if (!environment_.fetchPresets)
        environment_.fetchPresets = [] { return DockPresetManager::shared().fetchAllPresets(); };
}

HotkeysPageModel::~HotkeysPageModel()
{
    // Dropped first, so that a callback running from here on finds the weak pointer expired.
    // disappear() can still call onChange_ if a key was being listened for, so what that function
    // uses must be alive at this point.
    alive_.reset();
    disappear();
}

void HotkeysPageModel::changed()
{
    if (onChange_)
        onChange_();
}

void HotkeysPageModel::appear()
{
    reloadPresetsAndShortcuts();
    leaderKey_ = advanced_->loadLeaderKey();
    // disappear() gives the hotkeys back but leaves an open advanced recorder's state in place.
    // Coming back with it open must hold them again; the empty check avoids a second set.
    if (showsAdvancedRecorder() && advancedSuspension_.empty())
        advancedSuspension_ = suspendGrabs();
    // Cleared first, so a second appear() without a disappear() does not leave each notification
    // observed twice.
    observers_.clear();
    std::weak_ptr<HotkeysPageModel*> weak = alive_;
    auto reload = [weak](const platform::Notification&) {
        auto run = [weak] {
            if (auto alive = weak.lock())
                (*alive)->reloadPresetsAndShortcuts();
        };
        // A notification may arrive off the main thread, where this state must not be touched; it
        // is then posted, and the weak pointer is checked when it runs.
        if (platform::MainQueue::isMainThread())
            run();
        else
            platform::MainQueue::shared().post(run);
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name : {ShortcutManager::kShortcutsDidChangeNotification,
                             DockPresetManager::kPresetsDidChangeNotification,
                             AdvancedHotkeyManager::kConfigurationsChangedNotification})
        observers_.push_back(center.addObserver(std::string(name), reload));
    changed();
}

void HotkeysPageModel::disappear()
{
    stopListening();
    // Off screen nothing records: the app's keys must not stay held back.
    advancedSuspension_.clear();
    observers_.clear();
}

void HotkeysPageModel::reloadPresetsAndShortcuts()
{
    // presets_ must be filled before reloadShortcuts, which looks up shortcuts by walking it.
    // Presets that are null or lack an id or a name are left out.
    presets_.clear();
    for (const auto& preset : environment_.fetchPresets()) {
        if (!preset)
            continue;
        auto id = preset->id();
        auto name = preset->name();
        if (id && name)
            presets_.push_back({*id, *name});
    }
    reloadShortcuts();
    reloadActionShortcuts();
    changed();
}

void HotkeysPageModel::reloadShortcuts()
{
    // Built aside and moved in whole, so entries of presets no longer listed disappear. A preset
    // without a shortcut has no entry.
    std::map<Uuid, Shortcut> map;
    for (const auto& preset : presets_)
        if (auto info = shortcuts_->shortcutForPreset(preset.id))
            map[preset.id] = {info->key, info->modifiers};
    shortcuts_map_ = std::move(map);
}

void HotkeysPageModel::reloadActionShortcuts()
{
    std::map<ShortcutAction, Shortcut> map;
    const auto& keys = shortcuts_->actionHotKeys();
    // A key code outside the known table is treated as no shortcut.
    if (auto it = keys.find(ShortcutAction::updateLastAppliedPreset);
        it != keys.end() && platform::isKnownKeyCode(it->second.keyCode()))
        map[ShortcutAction::updateLastAppliedPreset] = {it->second.keyCode(), it->second.modifiers()};
    actionShortcuts_ = std::move(map);
}

// Asks the manager on each call rather than a cached copy, unlike the shortcuts and the leader
// key.
std::optional<PresetHotkeyConfiguration> HotkeysPageModel::configuration(const Uuid& presetID) const
{
    auto& all = advanced_->configurations();
    if (auto it = all.find(presetID); it != all.end())
        return it->second;
    return std::nullopt;
}

void HotkeysPageModel::toggleExpanded(const Uuid& presetID)
{
    if (expandedPresetID_ == presetID)
        expandedPresetID_.reset();
    else
        expandedPresetID_ = presetID;
    changed();
}

// ---- Single-press recording ---------------------------------------------------------------------

void HotkeysPageModel::startListeningForPreset(const Uuid& presetID, const std::string& name)
{
    editingPresetID_ = presetID;
    editingPresetName_ = name;
    editingAction_.reset();
    startListening();
}

void HotkeysPageModel::startListeningForAction(ShortcutAction action)
{
    editingAction_ = action;
    // The preset fields must be cleared: assignRecordedShortcut tests them first, so leftovers
    // would send the action's key to a preset.
    editingPresetID_.reset();
    editingPresetName_.reset();
    startListening();
}

void HotkeysPageModel::startListening()
{
    // Ends any recording under way, so the old monitor and its suspensions are gone before new
    // ones are made.
    stopListening();
    if (!((editingPresetID_ && editingPresetName_) || editingAction_)) {
        changed();
        return;
    }
    if (environment_.installKeyMonitor) {
        std::weak_ptr<HotkeysPageModel*> weak = alive_;
        currentEventMonitor_ = environment_.installKeyMonitor([weak](const KeyPress& press) {
            auto alive = weak.lock();
            return alive && (*alive)->handleListenedKeyEvent(press);
        });
    }
    // Without an installer, or when it returns null, the page does not count as listening and the
    // app's hotkeys are not held back.
    isListeningForKey_ = currentEventMonitor_ != nullptr;
    if (isListeningForKey_)
        listeningSuspension_ = suspendGrabs();
    changed();
}

std::vector<std::unique_ptr<platform::HotkeyRegistrar::GrabSuspension>> HotkeysPageModel::suspendGrabs() const
{
    std::vector<std::unique_ptr<platform::HotkeyRegistrar::GrabSuspension>> out;
    out.push_back(shortcuts_->registrar().suspendGrabs());
    // The managers may share one registrar, which then needs a single suspension.
    if (&advanced_->registrar() != &shortcuts_->registrar())
        out.push_back(advanced_->registrar().suspendGrabs());
    return out;
}

void HotkeysPageModel::stopListening()
{
    // The earlier state is kept so that a call while idle, as from startListening or disappear(),
    // causes no redraw.
    const bool was = isListeningForKey_;
    currentEventMonitor_.reset();
    listeningSuspension_.clear();
    isListeningForKey_ = false;
    if (was)
        changed();
}

bool HotkeysPageModel::handleListenedKeyEvent(const KeyPress& press)
{
    if (!isListeningForKey_)
        return false;
    // Escape cancels whatever modifiers are held, so it cannot be recorded as a shortcut here.
    if (press.keyCode == kEscapeKeyCode) {
        finishListening();
        return true;
    }
    // Not swallowed: the key goes on to the window and listening continues.
    if (!platform::isKnownKeyCode(press.keyCode))
        return false;
    // Keeps the upper 16 of the low 32 bits: 0x100108 becomes 0x100000, dropping the
    // device-dependent part.
    const Shortcut shortcut{press.keyCode, press.modifierFlags & kDeviceIndependentFlagsMask};
    std::weak_ptr<HotkeysPageModel*> weak = alive_;
    // Posted, so that registering and a possible alert run after this key handler has returned.
    platform::MainQueue::shared().post([weak, shortcut] {
        if (auto alive = weak.lock())
            (*alive)->assignRecordedShortcut(shortcut);
    });
    return true;
}

void HotkeysPageModel::assignRecordedShortcut(const Shortcut& shortcut)
{
    // The app's keys are taken back first: the new one is registered among them.
    listeningSuspension_.clear();
    const std::string keyText = KeyCombination{shortcut.key, shortcut.modifiers}.displayString();
    if (editingPresetID_ && editingPresetName_) {
        const Uuid id = *editingPresetID_;
        // The old shortcut is copied out as plain values before the set call, which may change the
        // map the iterator points into.
        std::optional<Shortcut> previous;
        if (auto it = shortcuts_->hotKeys().find(id); it != shortcuts_->hotKeys().end())
            previous = Shortcut{it->second.keyCode(), it->second.modifiers()};
        if (!shortcuts_->setPresetShortcut(id, shortcut.key, shortcut.modifiers)) {
            // Kept, it would be shown but never fire: the preset keeps what it had.
            if (previous)
                shortcuts_->setPresetShortcut(id, previous->key, previous->modifiers);
            else
                shortcuts_->removePresetShortcut(id);
            unavailable(keyText);
        }
    } else if (editingAction_) {
        const ShortcutAction action = *editingAction_;
        // Same rollback as for a preset: restore the old shortcut, or remove the action's entry if
        // it had none.
        std::optional<Shortcut> previous;
        if (auto it = shortcuts_->actionHotKeys().find(action); it != shortcuts_->actionHotKeys().end())
            previous = Shortcut{it->second.keyCode(), it->second.modifiers()};
        if (!shortcuts_->setActionShortcut(action, shortcut.key, shortcut.modifiers)) {
            if (previous)
                shortcuts_->setActionShortcut(action, previous->key, previous->modifiers);
            else
                shortcuts_->removeActionShortcut(action);
            unavailable(keyText);
        }
    }
    // Runs after a refusal too, so the user has to start recording again to try another key.
    finishListening();
}

void HotkeysPageModel::finishListening()
{
    // If listening, this already notifies once with the editing fields still set; the call at the
    // end reports them cleared.
    stopListening();
    editingPresetID_.reset();
    editingPresetName_.reset();
    editingAction_.reset();
    changed();
}

void HotkeysPageModel::unavailable(const std::string& keyText)
{
    if (environment_.alert)
        environment_.alert(kUnavailableTitle,
                           withoutPrivateUse(keyText) + " is already in use. Choose another combination.");
}

// ---- Removing and clearing ----------------------------------------------------------------------

void HotkeysPageModel::removePresetHotkeys(const Uuid& presetID)
{
    // A preset may have both a plain shortcut and an advanced configuration; removing its hotkeys
    // drops both.
    shortcuts_->removePresetShortcut(presetID);
    advanced_->removeConfiguration(presetID);
    changed();
}

void HotkeysPageModel::removeActionShortcut(ShortcutAction action)
{
    // Does not notify by itself: actionShortcuts_ is refreshed by a reload, which appear() ties to
    // the shortcut-change notification.
    shortcuts_->removeActionShortcut(action);
}

void HotkeysPageModel::clearLeaderKey()
{
    // The page's own copy is cleared as well, since the redraw reads that and not the manager.
    leaderKey_.reset();
    advanced_->setLeaderKey(std::nullopt);
    changed();
}

// ---- Advanced recording -------------------------------------------------------------------------

void HotkeysPageModel::recordLeaderKey()
{
    // If a recorder is already open, its suspensions are kept and just the target changes. The two
    // record methods below do the same.
    if (advancedSuspension_.empty())
        advancedSuspension_ = suspendGrabs();
    advancedRecordingTarget_ = LeaderTarget{};
    isRecordingAdvancedKey_ = true;
    changed();
}

void HotkeysPageModel::recordSequenceActionKey(const Uuid& presetID)
{
    if (advancedSuspension_.empty())
        advancedSuspension_ = suspendGrabs();
    advancedRecordingTarget_ = SequenceActionTarget{presetID};
    isRecordingAdvancedKey_ = true;
    changed();
}

void HotkeysPageModel::recordMultiPressKey(const Uuid& presetID, std::int64_t count)
{
    if (advancedSuspension_.empty())
        advancedSuspension_ = suspendGrabs();
    // The count is fixed when the recorder opens and stored with the key on completion.
    advancedRecordingTarget_ = MultiPressTarget{presetID, count};
    isRecordingAdvancedKey_ = true;
    changed();
}

void HotkeysPageModel::cancelAdvancedRecording()
{
    advancedSuspension_.clear();
    isRecordingAdvancedKey_ = false;
    advancedRecordingTarget_.reset();
    changed();
}

std::function<void()> HotkeysPageModel::switchAction(const Uuid& presetID)
{
    // Captures the manager's pointer instead of `this`, because the manager is handed this
    // function and may call it after the page is gone.
    ShortcutManager* shortcuts = shortcuts_;
    return [shortcuts, presetID] { shortcuts->switchToPreset(presetID); };
}

void HotkeysPageModel::completeAdvancedRecording(const KeyCombination& combination,
                                                 const AdvancedRecordingTarget& target)
{
    advancedSuspension_.clear();
    if (std::holds_alternative<LeaderTarget>(target)) {
        const auto previous = advanced_->loadLeaderKey();
        leaderKey_ = combination;
        advanced_->setLeaderKey(combination);
        // setLeaderKey's result is not used; success is read from the hotkey it leaves behind,
        // which must exist and be active. Otherwise both the manager and the page's copy go back
        // to the previous key.
        if (!advanced_->leaderHotKey() || !advanced_->leaderHotKey()->isActive()) {
            advanced_->setLeaderKey(previous);
            leaderKey_ = previous;
            unavailable(combination.displayString());
        }
    } else if (auto* sequence = std::get_if<SequenceActionTarget>(&target)) {
        // A fresh configuration, so a count or key from an earlier multi-press setup is not
        // carried over.
        PresetHotkeyConfiguration configuration;
        configuration.presetID = sequence->presetID;
        configuration.triggerType = HotkeyTriggerType::sequence;
        configuration.actionKey = combination;
        advanced_->setConfiguration(configuration, switchAction(sequence->presetID));
    } else if (auto* multi = std::get_if<MultiPressTarget>(&target)) {
        const Uuid id = multi->presetID;
        // Must come before the local `configuration` below, which hides the member function of
        // that name. It is also the copy the rollback needs once the new configuration is set.
        const auto previous = configuration(id);
        PresetHotkeyConfiguration configuration;
        configuration.presetID = id;
        configuration.triggerType = HotkeyTriggerType::multiPress;
        configuration.multiPressCount = multi->count;
        configuration.multiPressKey = combination;
        advanced_->setConfiguration(configuration, switchAction(id));
        // A combination of modifiers alone skips this check and is kept as stored. For others, a
        // missing or inactive entry means the key could not be registered.
        if (!combination.isModifierOnly()) {
            auto& registered = advanced_->multiPressHotKeys();
            auto it = registered.find(id);
            if (it == registered.end() || !it->second.isActive()) {
                if (previous)
                    advanced_->setConfiguration(*previous, switchAction(id));
                else
                    advanced_->removeConfiguration(id);
                unavailable(combination.displayString());
            }
        }
    }
    isRecordingAdvancedKey_ = false;
    // `target` is a reference and may refer to advancedRecordingTarget_ itself, so the reset has
    // to follow its last use. The recorder closes whether or not the key was accepted.
    advancedRecordingTarget_.reset();
    changed();
}

} // namespace tarnwick::hotkeys_page
