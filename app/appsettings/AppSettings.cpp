/*
 * Holds the application's settings in memory and keeps the user defaults in step with them. One
 * table gives each key its stored name, reading rule and default, and the constructor reads the
 * stored values through it. A change made with assign is type-checked, announced, stored in
 * memory, written to the defaults and then passed to whichever collaborator in AppSettingsServices
 * acts on that key. mutex_ guards values and services; collaborators are called on copies, outside
 * the lock. The two Pelloray switches exclude each other, so turning one on takes the other
 * through the same steps to off.
 */
#include "app/appsettings/AppSettings.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/plist/PlistValue.h"

#include <stdexcept>

namespace tarnwick {

using platform::PlistValue;

namespace {

// How the value stored under a key is read when the settings are made.
enum class Reading {
    boolean,    // the defaults' Boolean reading (absent: false; numbers and "YES"-like strings count)
    stringList, // an array of strings only; anything else: the empty list
    string,     // a string, or a number's decimal text; anything else: the default
    typed,      // only a value of the setting's own type; anything else: the default
};

// The alternative held by defaultValue also fixes the setting's type: assign rejects a value with
// another variant index, and the typed reading uses it to decide what it accepts.
struct Setting {
    std::string_view name;
    Reading reading;
    AppSettings::Value defaultValue;
};

using K = AppSettings::Key;

// Rows must stand in the order of the Key enumerators, since setting() uses the enumerator as the
// index. A forgotten last row still compiles and leaves an entry with an empty name. Text defaults
// are spelled std::string(...) because a bare literal can select bool under older variant rules.
const std::array<Setting, AppSettings::kKeyCount>& settingTable()
{
    using Strings = std::vector<std::string>;
    // Kept alive through exit() like the settings object, whose late users still look up key names
    // here.
    static const platform::NoDestructor<std::array<Setting, AppSettings::kKeyCount>> table(std::array<Setting, AppSettings::kKeyCount>{{
        {"closeOtherApps", Reading::boolean, false},
        {"excludedApps", Reading::stringList, Strings{}},
        {"excludedPresetIds", Reading::stringList, Strings{}},
        {"launchAtLogin", Reading::boolean, false},
        {"menuBarLogo", Reading::string, std::string("logo-no-bg")},
        {"useDockutil", Reading::boolean, true},
        {"appMode", Reading::string, std::string("menuBarOnly")},
        {"showMainWindowOnLaunch", Reading::typed, true},
        {"startupPresetID", Reading::string, std::string()},
        {"autoSaveCurrentDockToLastPreset", Reading::typed, false},
        {"askBeforeSwitchingPresetsWithHotkeys", Reading::typed, false},
        {"useLightweightBrowserLaunching", Reading::typed, true},
        {"closeBrowsersBeforeSwitching", Reading::typed, false},
        {"integrateWithPelloray", Reading::typed, false},
        {"pellorayWyrloEnabled", Reading::typed, false},
        {"hidePellorayCTA", Reading::typed, false},
        {"scopeTimeoutSeconds", Reading::typed, 3.0},
        {"multiPressWindowMs", Reading::typed, 0.5},
        {"showScopeModeIndicator", Reading::typed, true},
        {"skipApplyIfSamePreset", Reading::typed, false},
        {"lastContextEnabled", Reading::typed, false},
        {"lastContextPromptOnSwitch", Reading::typed, true},
        {"lastContextShowIncomingContext", Reading::typed, true},
        {"lastContextAutoCloseEnabled", Reading::typed, true},
        {"lastContextAutoCloseSeconds", Reading::typed, 30.0},
        {"lastContextAutoFocusStatus", Reading::typed, true},
        {"lockDockEnabled", Reading::typed, false},
        {"lockDockDisplayUUID", Reading::string, std::string()},
        {"lockDockAutoRelocate", Reading::typed, false},
    }});
    return *table;
}

const Setting& setting(K key) { return settingTable().at(static_cast<std::size_t>(key)); }

// The final std::get assumes a string list, so a new alternative in Value needs its own branch
// above it or it throws std::bad_variant_access.
PlistValue toPlist(const AppSettings::Value& value)
{
    if (auto* b = std::get_if<bool>(&value))
        return PlistValue(*b);
    if (auto* d = std::get_if<double>(&value))
        return PlistValue(*d);
    if (auto* s = std::get_if<std::string>(&value))
        return PlistValue(*s);
    platform::PlistArray array;
    for (const auto& s : std::get<std::vector<std::string>>(value))
        array.emplace_back(s);
    return PlistValue(std::move(array));
}

} // namespace

std::string_view AppSettings::keyName(Key key) { return setting(key).name; }

AppSettings::Value AppSettings::defaultValue(Key key) { return setting(key).defaultValue; }

// Only lockDock is supplied here. The other services start out default-initialised, which is why
// the observers test each one before using it.
AppSettings& AppSettings::shared()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<AppSettings> settings(platform::UserDefaults::standard(),
                                                        AppSettingsServices{.lockDock = LockDockControl::sharedMonitor()});
    return *settings;
}

AppSettings::AppSettings(platform::UserDefaults defaults, AppSettingsServices services)
    : defaults_(std::move(defaults)), services_(std::move(services))
{
    // The one key written at start, so that readers of the defaults see dockutil on by default.
    const std::string useDockutil(keyName(Key::useDockutil));
    // Must run before the loop below: the boolean reading turns an absent key into false and never
    // consults the table, so useDockutil would load as false despite its default of true.
    if (!defaults_.objectForKey(useDockutil))
        defaults_.set(useDockutil, PlistValue(true));
    // Loading runs no observer, so a stored lockDockEnabled of true does not start monitoring from
    // here.
    for (std::size_t i = 0; i < kKeyCount; ++i)
        values_[i] = readStored(static_cast<Key>(i));
}

// Strictness depends on the row. A stored "YES" turns closeOtherApps on through the boolean
// reading, but leaves skipApplyIfSamePreset at its default of false, because the typed reading
// wants a real Boolean.
AppSettings::Value AppSettings::readStored(Key key) const
{
    const Setting& s = setting(key);
    const std::string name(s.name);
    switch (s.reading) {
    case Reading::boolean:
        return defaults_.boolForKey(name);
    case Reading::stringList:
        return defaults_.stringArrayForKey(name).value_or(std::vector<std::string>{});
    case Reading::string:
        // Tests presence, not content: a stored empty string is returned as it is and does not
        // bring back the default.
        if (auto text = defaults_.stringForKey(name))
            return *text;
        return s.defaultValue;
    case Reading::typed:
        break;
    }
    auto stored = defaults_.objectForKey(name);
    if (!stored)
        return s.defaultValue;
    if (std::holds_alternative<bool>(s.defaultValue) && stored->isBoolean())
        return *stored->boolean();
    if (std::holds_alternative<double>(s.defaultValue)) {
        if (stored->isReal())
            return *stored->real();
        // A whole number may be stored as an integer, so 45 for lastContextAutoCloseSeconds is
        // read as 45.0 instead of falling back to 30.0.
        if (auto i = stored->integer())
            return static_cast<double>(*i);
    }
    return s.defaultValue;
}

// Replaces the whole set, so a caller that wants to keep lockDock must pass it again. Nothing is
// replayed to the new services; they hear of later changes only.
void AppSettings::setServices(AppSettingsServices services)
{
    std::lock_guard lock(mutex_);
    services_ = std::move(services);
}

AppSettingsServices AppSettings::services() const
{
    std::lock_guard lock(mutex_);
    return services_;
}

AppSettings::Value AppSettings::value(Key key) const
{
    std::lock_guard lock(mutex_);
    return values_.at(static_cast<std::size_t>(key));
}

// The type check comes first, so a rejected value changes nothing. There is no test for equality:
// assigning the current value again still announces it, writes it and runs the observer.
void AppSettings::assign(Key key, Value value)
{
    if (value.index() != setting(key).defaultValue.index())
        throw std::invalid_argument("AppSettings: wrong value type for " + std::string(keyName(key)));
    Value previous = this->value(key);
    store(key, std::move(value));
    runObserver(key, previous);
}

// Changes memory only; the caller must follow with runObserver to persist the value and trigger
// its effects.
void AppSettings::store(Key key, Value value)
{
    // Posted before mutex_ is taken, so no subscriber runs under the lock; one that reads the
    // setting during the post still gets the old value.
    changes_.post(std::string(keyName(key)));
    std::lock_guard lock(mutex_);
    values_.at(static_cast<std::size_t>(key)) = std::move(value);
}

// DockApplyEngine::shouldCloseOtherApps reads excludedPresetIds straight from the defaults, so a
// change reaches it through this write, not through values_.
void AppSettings::writeBack(Key key, const Value& value) const { defaults_.set(std::string(keyName(key)), toPlist(value)); }

// Must be called without mutex_ held, since value() and services() both lock it. The value is
// written before any collaborator is called, and keys without a case are only written.
void AppSettings::runObserver(Key key, const Value& previous)
{
    const Value current = value(key);
    writeBack(key, current);
    const AppSettingsServices svc = services();
    switch (key) {
    case Key::launchAtLogin:
        if (svc.presence)
            svc.presence->updateLoginItem(std::get<bool>(current));
        break;
    case Key::appMode:
        if (svc.presence)
            svc.presence->applyAppMode(std::get<std::string>(current));
        break;
    case Key::menuBarLogo:
    case Key::showScopeModeIndicator:
        if (svc.presence)
            platform::MainQueue::shared().post([presence = svc.presence] { presence->refreshMenuBarAppearance(); });
        break;
    case Key::integrateWithPelloray:
    case Key::pellorayWyrloEnabled:
        switchPellorayTransport(key);
        break;
    case Key::scopeTimeoutSeconds:
        if (svc.hotkeyTimings)
            svc.hotkeyTimings->setScopeTimeoutSeconds(std::get<double>(current));
        break;
    case Key::multiPressWindowMs:
        if (svc.hotkeyTimings)
            svc.hotkeyTimings->setMultiPressWindowMs(std::get<double>(current));
        break;
    case Key::lockDockEnabled:
        if (svc.lockDock) {
            if (std::get<bool>(current))
                svc.lockDock->startMonitoring();
            else
                svc.lockDock->stopMonitoring();
        }
        break;
    case Key::lockDockDisplayUUID: {
        // With the lock off, the new display is stored and nothing else happens.
        if (!lockDockEnabled() || !svc.lockDock)
            break;
        const auto& uuid = std::get<std::string>(current);
        svc.lockDock->changeLockedDisplay(uuid);
        // Choosing the same display again still reaches changeLockedDisplay but does not move the
        // Dock. This is the one case that needs the previous value.
        if (uuid != std::get<std::string>(previous))
            platform::MainQueue::shared().post([lockDock = svc.lockDock] { lockDock->relocateDockToLockedDisplay(); });
        break;
    }
    default:
        break;
    }
}

// Keeps at most one switch on. If Wyrlo is on and integrateWithPelloray is turned on, Wyrlo is
// stored as false and its observer re-enters here; that inner call finds its own key off, skips
// the block and sets legacy, which the outer call then sets again.
void AppSettings::switchPellorayTransport(Key key)
{
    const Key other = key == Key::integrateWithPelloray ? Key::pellorayWyrloEnabled : Key::integrateWithPelloray;
    const bool on = flag(key);
    const AppSettingsServices svc = services();
    // Applies only to integrateWithPelloray going off, including when the inner call switches it
    // off because Wyrlo was turned on.
    if (key == Key::integrateWithPelloray && !on && svc.pelloray)
        svc.pelloray->stopPeriodicRefresh();
    if (on && flag(other) && !isSwitchingPellorayTransport_) {
        isSwitchingPellorayTransport_ = true;
        const Value previous = value(other);
        store(other, false);
        runObserver(other, previous);
        isSwitchingPellorayTransport_ = false;
    }
    // Read after the other switch has been settled. With both off the transport is legacy.
    if (svc.pelloray)
        svc.pelloray->setTransport(pellorayWyrloEnabled() ? PellorayTransport::wyrlo : PellorayTransport::legacy);
}

} // namespace tarnwick
