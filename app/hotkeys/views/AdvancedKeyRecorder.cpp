/*
 * Takes one key combination from the monitors and hands it on after a short delay. startMonitoring
 * installs the monitors, and the first accepted key or modifier tap clears isRecording_, so
 * nothing more is taken until monitoring starts again. deliverLater then posts one task that shows
 * the combination and a delayed one that stops the monitors and calls onKeyRecorded_. Monitors and
 * tasks hold alive_ weakly.
 */
#include "app/hotkeys/views/AdvancedKeyRecorder.h"

#include "platform/dispatch/MainQueue.h"

#include <chrono>

namespace tarnwick::hotkeys_page {

using namespace std::chrono_literals;

namespace {
platform::Clock::TimePoint now()
{
    return platform::MainQueue::shared().clock()->now();
}
} // namespace

AdvancedKeyRecorder::AdvancedKeyRecorder(bool allowModifierOnly, Sources sources, std::function<void()> onCancel,
                                         std::function<void(const KeyCombination&)> onKeyRecorded)
    : allowModifierOnly_(allowModifierOnly), sources_(std::move(sources)), onCancel_(std::move(onCancel)),
      onKeyRecorded_(std::move(onKeyRecorded)), alive_(std::make_shared<AdvancedKeyRecorder*>(this))
{
}

AdvancedKeyRecorder::~AdvancedKeyRecorder()
{
    // Goes first, so a monitor callback or queued task finds an expired pointer instead of a
    // recorder being torn down.
    alive_.reset();
    stopMonitoring();
}

void AdvancedKeyRecorder::startMonitoring()
{
    lastModifierKeyCode_.reset();
    lastModifierPressTime_.reset();
    isRecording_ = true;
    std::weak_ptr<AdvancedKeyRecorder*> weak = alive_;
    if (sources_.installKeyMonitor)
        localEventMonitor_ = sources_.installKeyMonitor([weak](const KeyPress& press) {
            auto alive = weak.lock();
            return alive && (*alive)->handleLocalKeyDown(press);
        });
    if (!allowModifierOnly_)
        return;
    auto onFlags = [weak](const platform::FlagsChangedEvent& event) {
        if (auto alive = weak.lock())
            (*alive)->handleFlagsChanged(event);
    };
    if (sources_.localFlags)
        localFlagsMonitor_ = sources_.localFlags->addMonitor(onFlags);
    // Modifier taps only: key-downs typed into other applications never reach the recorder.
    if (sources_.globalFlags)
        globalEventMonitor_ = sources_.globalFlags->addMonitor(onFlags);
}

void AdvancedKeyRecorder::stopMonitoring()
{
    localEventMonitor_.reset();
    localFlagsMonitor_.reset();
    globalEventMonitor_.reset();
    lastModifierKeyCode_.reset();
    lastModifierPressTime_.reset();
    isRecording_ = false;
}

void AdvancedKeyRecorder::cancel()
{
    stopMonitoring();
    if (onCancel_)
        onCancel_();
}

bool AdvancedKeyRecorder::handleLocalKeyDown(const KeyPress& press)
{
    // Escape is tested before its modifiers are looked at, so no combination with it gets recorded
    // here. Other keys are consumed too, even in the pause after one was taken.
    if (press.keyCode == kEscapeKeyCode) {
        cancel();
        return true;
    }
    handleKeyDown(press);
    return true;
}

void AdvancedKeyRecorder::handleKeyDown(const KeyPress& press)
{
    if (!isRecording_)
        return;
    const KeyCombination combination{press.keyCode, press.modifierFlags & kDeviceIndependentFlagsMask};
    // Ends the recording before the modifiers are let go, so releasing Command after Command+K is
    // not taken for a tap, and a second key within the 100 ms is ignored.
    isRecording_ = false;
    lastModifierKeyCode_.reset();
    lastModifierPressTime_.reset();
    deliverLater(combination, 100ms);
}

void AdvancedKeyRecorder::handleFlagsChanged(const platform::FlagsChangedEvent& event)
{
    if (!allowModifierOnly_ || !isRecording_)
        return;
    // While any of bits 16 to 31 is set a modifier counts as held, and each such event restarts
    // the timing with its own key. Only the event that clears them all can end a tap.
    if (event.modifierFlags & 0xFFFF0000) {
        lastModifierKeyCode_ = event.keyCode;
        lastModifierPressTime_ = now();
        return;
    }
    if (!lastModifierKeyCode_ || !lastModifierPressTime_)
        return;
    const double elapsed = std::chrono::duration<double>(now() - *lastModifierPressTime_).count();
    const std::uint32_t keyCode = *lastModifierKeyCode_;
    lastModifierKeyCode_.reset();
    lastModifierPressTime_.reset();
    // Pressed at 10.0 s and released at 11.9 s gives 1.9, a tap; released at 12.0 s gives 2.0,
    // which is dropped while recording goes on.
    if (elapsed >= kLongestModifierHoldSeconds)
        return;
    isRecording_ = false;
    deliverLater(KeyCombination{keyCode, 0}, 150ms);
}

void AdvancedKeyRecorder::deliverLater(const KeyCombination& combination, platform::Clock::Duration delay)
{
    std::weak_ptr<AdvancedKeyRecorder*> weak = alive_;
    auto& queue = platform::MainQueue::shared();
    queue.post([weak, combination] {
        if (auto alive = weak.lock()) {
            (*alive)->recordedCombination_ = combination;
            if ((*alive)->onChange_)
                (*alive)->onChange_();
        }
    });
    queue.postAfter(delay, [weak, combination] {
        auto alive = weak.lock();
        if (!alive)
            return;
        AdvancedKeyRecorder* self = *alive;
        // A recorder its caller has taken away (after a cancel) delivers nothing: it is gone.
        self->stopMonitoring();
        if (self->onKeyRecorded_)
            self->onKeyRecorded_(combination);
    });
}

} // namespace tarnwick::hotkeys_page
