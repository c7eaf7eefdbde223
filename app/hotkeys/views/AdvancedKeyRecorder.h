#pragma once
// The advanced key recorder's working state, without its card: takes one key combination from
// this application's key-downs, or (when allowed) a modifier key tapped alone, and hands it on
// after a short pause in which the card shows it. Escape from our own windows cancels. Modifier
// taps also come from the global modifier monitor, which sees no other keys, so nothing typed
// into another application can be recorded. Timing follows the main queue's clock.
#include "app/hotkeys/HotkeyModel.h"
#include "app/hotkeys/views/HotkeysPageModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/hotkeys/FlagsChangedSource.h"

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::hotkeys_page {

class AdvancedKeyRecorder {
public:
    struct Sources {
        // This application's key-downs.
        KeyMonitorInstaller installKeyMonitor;
        // This application's modifier presses and releases.
        std::shared_ptr<platform::FlagsChangedSource> localFlags;
        // Modifier presses and releases everywhere (the modifier monitor); may be none.
        std::shared_ptr<platform::FlagsChangedSource> globalFlags;
    };

    static constexpr double kLongestModifierHoldSeconds = 2.0;

    AdvancedKeyRecorder(bool allowModifierOnly, Sources sources, std::function<void()> onCancel,
                        std::function<void(const KeyCombination&)> onKeyRecorded);
    ~AdvancedKeyRecorder();
    AdvancedKeyRecorder(const AdvancedKeyRecorder&) = delete;
    AdvancedKeyRecorder& operator=(const AdvancedKeyRecorder&) = delete;

    // Runs when recordedCombination changes.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    void startMonitoring();
    // Removes the monitors and stops recording; harmless twice.
    void stopMonitoring();
    // The Cancel button, Escape and a click on the backdrop.
    void cancel();

    // The local key monitor's handler: true when the key is consumed.
    bool handleLocalKeyDown(const KeyPress& press);
    void handleKeyDown(const KeyPress& press);
    void handleFlagsChanged(const platform::FlagsChangedEvent& event);

    bool allowModifierOnly() const { return allowModifierOnly_; }
    bool isRecording() const { return isRecording_; }
    bool isMonitoring() const { return localEventMonitor_ || localFlagsMonitor_ || globalEventMonitor_; }
    bool hasGlobalMonitor() const { return globalEventMonitor_ != nullptr; }
    const std::optional<KeyCombination>& recordedCombination() const { return recordedCombination_; }

private:
    void deliverLater(const KeyCombination& combination, platform::Clock::Duration delay);

    bool allowModifierOnly_;
    Sources sources_;
    std::function<void()> onCancel_;
    std::function<void(const KeyCombination&)> onKeyRecorded_;
    std::function<void()> onChange_;

    std::unique_ptr<KeyMonitor> localEventMonitor_;
    std::unique_ptr<platform::FlagsChangedSource::Monitor> localFlagsMonitor_;
    std::unique_ptr<platform::FlagsChangedSource::Monitor> globalEventMonitor_;
    std::optional<KeyCombination> recordedCombination_;

    std::optional<std::uint32_t> lastModifierKeyCode_;
    std::optional<platform::Clock::TimePoint> lastModifierPressTime_;
    bool isRecording_ = true;
    std::shared_ptr<AdvancedKeyRecorder*> alive_;
};

} // namespace tarnwick::hotkeys_page
