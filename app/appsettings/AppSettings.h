#pragma once
// Every user preference of the application, over the standard user defaults. Each setting is
// stored under a key equal to its name; the object reads every key once when it is made, and
// every assignment writes the key back (also when the value did not change) and then runs the
// setting's side effect. Values written into the defaults by others later are not read back.
//
// Observers (changes()) hear of an assignment before the value changes, on the assigning
// thread; the notification's name is the setting's key. Values may be read from any thread.
// Side effects that touch the interface hop to the main queue themselves.
#include "app/appsettings/AppSettingsServices.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarnwick {

class AppSettings {
public:
    enum class Key : std::size_t {
        closeOtherApps,
        excludedApps,
        excludedPresetIds,
        launchAtLogin,
        menuBarLogo,
        useDockutil,
        appMode,
        showMainWindowOnLaunch,
        startupPresetID,
        autoSaveCurrentDockToLastPreset,
        askBeforeSwitchingPresetsWithHotkeys,
        useLightweightBrowserLaunching,
        closeBrowsersBeforeSwitching,
        integrateWithPelloray,
        pellorayWyrloEnabled,
        hidePellorayCTA,
        scopeTimeoutSeconds,
        multiPressWindowMs,
        showScopeModeIndicator,
        skipApplyIfSamePreset,
        lastContextEnabled,
        lastContextPromptOnSwitch,
        lastContextShowIncomingContext,
        lastContextAutoCloseEnabled,
        lastContextAutoCloseSeconds,
        lastContextAutoFocusStatus,
        lockDockEnabled,
        lockDockDisplayUUID,
        lockDockAutoRelocate,
    };
    static constexpr std::size_t kKeyCount = static_cast<std::size_t>(Key::lockDockAutoRelocate) + 1;

    using Value = std::variant<bool, double, std::string, std::vector<std::string>>;

    // The defaults key (the setting's name).
    static std::string_view keyName(Key key);
    static Value defaultValue(Key key);

    // The process's settings over UserDefaults::standard(), made once on first use, with the
    // shared Lock Dock monitor and no other services until setServices() installs them.
    static AppSettings& shared();

    // Reads every key of `defaults` (writing "useDockutil" = true first when it holds nothing).
    explicit AppSettings(platform::UserDefaults defaults, AppSettingsServices services = {});
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    void setServices(AppSettingsServices services);

    // Announces each assignment before the value changes.
    platform::NotificationCenter& changes() { return changes_; }

    // Generic access, by key; the value must have the setting's type.
    Value value(Key key) const;
    void assign(Key key, Value value);

    bool closeOtherApps() const { return flag(Key::closeOtherApps); }
    void setCloseOtherApps(bool v) { assign(Key::closeOtherApps, v); }
    std::vector<std::string> excludedApps() const { return strings(Key::excludedApps); }
    void setExcludedApps(std::vector<std::string> v) { assign(Key::excludedApps, std::move(v)); }
    std::vector<std::string> excludedPresetIds() const { return strings(Key::excludedPresetIds); }
    void setExcludedPresetIds(std::vector<std::string> v) { assign(Key::excludedPresetIds, std::move(v)); }
    bool launchAtLogin() const { return flag(Key::launchAtLogin); }
    void setLaunchAtLogin(bool v) { assign(Key::launchAtLogin, v); }
    std::string menuBarLogo() const { return text(Key::menuBarLogo); }
    void setMenuBarLogo(std::string v) { assign(Key::menuBarLogo, std::move(v)); }
    bool useDockutil() const { return flag(Key::useDockutil); }
    void setUseDockutil(bool v) { assign(Key::useDockutil, v); }
    // "menuBarOnly", "withDockIcon" or "dockAppOnly"; other texts mean "menuBarOnly" to readers.
    std::string appMode() const { return text(Key::appMode); }
    void setAppMode(std::string v) { assign(Key::appMode, std::move(v)); }
    bool showMainWindowOnLaunch() const { return flag(Key::showMainWindowOnLaunch); }
    void setShowMainWindowOnLaunch(bool v) { assign(Key::showMainWindowOnLaunch, v); }
    // A preset's UUID text, or "" for none.
    std::string startupPresetID() const { return text(Key::startupPresetID); }
    void setStartupPresetID(std::string v) { assign(Key::startupPresetID, std::move(v)); }
    bool autoSaveCurrentDockToLastPreset() const { return flag(Key::autoSaveCurrentDockToLastPreset); }
    void setAutoSaveCurrentDockToLastPreset(bool v) { assign(Key::autoSaveCurrentDockToLastPreset, v); }
    bool askBeforeSwitchingPresetsWithHotkeys() const { return flag(Key::askBeforeSwitchingPresetsWithHotkeys); }
    void setAskBeforeSwitchingPresetsWithHotkeys(bool v) { assign(Key::askBeforeSwitchingPresetsWithHotkeys, v); }
    bool useLightweightBrowserLaunching() const { return flag(Key::useLightweightBrowserLaunching); }
    void setUseLightweightBrowserLaunching(bool v) { assign(Key::useLightweightBrowserLaunching, v); }
    bool closeBrowsersBeforeSwitching() const { return flag(Key::closeBrowsersBeforeSwitching); }
    void setCloseBrowsersBeforeSwitching(bool v) { assign(Key::closeBrowsersBeforeSwitching, v); }
    // The two companion-dock transports exclude each other: turning one on turns the other off.
    bool integrateWithPelloray() const { return flag(Key::integrateWithPelloray); }
    void setIntegrateWithPelloray(bool v) { assign(Key::integrateWithPelloray, v); }
    bool pellorayWyrloEnabled() const { return flag(Key::pellorayWyrloEnabled); }
    void setPellorayWyrloEnabled(bool v) { assign(Key::pellorayWyrloEnabled, v); }
    bool hidePellorayCTA() const { return flag(Key::hidePellorayCTA); }
    void setHidePellorayCTA(bool v) { assign(Key::hidePellorayCTA, v); }
    double scopeTimeoutSeconds() const { return number(Key::scopeTimeoutSeconds); }
    void setScopeTimeoutSeconds(double v) { assign(Key::scopeTimeoutSeconds, v); }
    // Stored as 0.5 by default despite the name; the hotkey manager interprets it.
    double multiPressWindowMs() const { return number(Key::multiPressWindowMs); }
    void setMultiPressWindowMs(double v) { assign(Key::multiPressWindowMs, v); }
    bool showScopeModeIndicator() const { return flag(Key::showScopeModeIndicator); }
    void setShowScopeModeIndicator(bool v) { assign(Key::showScopeModeIndicator, v); }
    bool skipApplyIfSamePreset() const { return flag(Key::skipApplyIfSamePreset); }
    void setSkipApplyIfSamePreset(bool v) { assign(Key::skipApplyIfSamePreset, v); }
    bool lastContextEnabled() const { return flag(Key::lastContextEnabled); }
    void setLastContextEnabled(bool v) { assign(Key::lastContextEnabled, v); }
    bool lastContextPromptOnSwitch() const { return flag(Key::lastContextPromptOnSwitch); }
    void setLastContextPromptOnSwitch(bool v) { assign(Key::lastContextPromptOnSwitch, v); }
    bool lastContextShowIncomingContext() const { return flag(Key::lastContextShowIncomingContext); }
    void setLastContextShowIncomingContext(bool v) { assign(Key::lastContextShowIncomingContext, v); }
    bool lastContextAutoCloseEnabled() const { return flag(Key::lastContextAutoCloseEnabled); }
    void setLastContextAutoCloseEnabled(bool v) { assign(Key::lastContextAutoCloseEnabled, v); }
    double lastContextAutoCloseSeconds() const { return number(Key::lastContextAutoCloseSeconds); }
    void setLastContextAutoCloseSeconds(double v) { assign(Key::lastContextAutoCloseSeconds, v); }
    bool lastContextAutoFocusStatus() const { return flag(Key::lastContextAutoFocusStatus); }
    void setLastContextAutoFocusStatus(bool v) { assign(Key::lastContextAutoFocusStatus, v); }
    bool lockDockEnabled() const { return flag(Key::lockDockEnabled); }
    void setLockDockEnabled(bool v) { assign(Key::lockDockEnabled, v); }
    // A display's UUID text, or "".
    std::string lockDockDisplayUUID() const { return text(Key::lockDockDisplayUUID); }
    void setLockDockDisplayUUID(std::string v) { assign(Key::lockDockDisplayUUID, std::move(v)); }
    bool lockDockAutoRelocate() const { return flag(Key::lockDockAutoRelocate); }
    void setLockDockAutoRelocate(bool v) { assign(Key::lockDockAutoRelocate, v); }

private:
    bool flag(Key key) const { return std::get<bool>(value(key)); }
    double number(Key key) const { return std::get<double>(value(key)); }
    std::string text(Key key) const { return std::get<std::string>(value(key)); }
    std::vector<std::string> strings(Key key) const { return std::get<std::vector<std::string>>(value(key)); }

    Value readStored(Key key) const;
    void writeBack(Key key, const Value& value) const;
    // Stores the value (announcing it first) and runs the setting's observer.
    void store(Key key, Value value);
    void runObserver(Key key, const Value& previous);
    void switchPellorayTransport(Key key);
    AppSettingsServices services() const;

    platform::UserDefaults defaults_;
    platform::NotificationCenter changes_;
    mutable std::mutex mutex_;
    std::array<Value, kKeyCount> values_;
    AppSettingsServices services_;
    // Guards the transport switch against re-entry; never stored.
    bool isSwitchingPellorayTransport_ = false;
};

} // namespace tarnwick
