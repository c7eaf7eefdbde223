#pragma once
// What LastContextWindowManager needs of the screen: one floating panel of either variant and a
// repeating timer. The Qt presenter (app/lastcontextui) draws them; tests use a fake panel and
// timers on a VirtualClock, so the manager's logic runs without a screen.
#include "app/lastcontext/LastContextViewModel.h"

#include <chrono>
#include <functional>
#include <memory>

namespace tarnwick {

// The four things the popup view reports.
struct LastContextCallbacks {
    std::function<void()> onClose;
    std::function<void()> onSave;
    std::function<void()> onPauseAutoClose;
    std::function<void()> onResumeAutoClose;
};

// One panel. Destroying it closes it at once.
class LastContextPanelHost {
public:
    virtual ~LastContextPanelHost() = default;
    // The key-taking variant (prompt, editor); false for the non-activating one.
    virtual bool allowsKey() const = 0;
    virtual bool isShown() const = 0;
    // Top right of the visible frame of the screen under the pointer; left where it is when
    // there is no screen.
    virtual void moveToPointerScreen() = 0;
    // Hidden: fades and slides in (at once under reduced motion). Shown: brought to the front,
    // and made key with the application activated when `activate`.
    virtual void show(bool activate, bool reduceMotion) = 0;
    // Fades out (at once under reduced motion), then runs `done`, which may replace the panel.
    virtual void hide(bool reduceMotion, std::function<void()> done) = 0;
};

// Destroying it stops it; it may be destroyed from inside its own tick.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

class LastContextPresenter {
public:
    virtual ~LastContextPresenter() = default;
    // A new, hidden panel whose content shows `viewModel` and reports through `callbacks`.
    virtual std::unique_ptr<LastContextPanelHost> makePanel(bool allowsKey, LastContextViewModel& viewModel,
                                                            LastContextCallbacks callbacks) = 0;
    // Calls `tick` on the main thread every `interval` until the timer is destroyed.
    virtual std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::chrono::milliseconds interval,
                                                                std::function<void()> tick) = 0;
};

} // namespace tarnwick
