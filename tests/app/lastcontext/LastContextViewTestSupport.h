/*
 * Runs the window manager against the Qt presenter while a test still controls the countdown.
 * QtPanelsOnVirtualTime forwards panel requests to Qt but answers timer requests with a
 * ClockTimer. QtLastContextWorld first builds an ordinary world, then swaps in a manager that uses
 * this presenter, and makes the virtual clock the shared one until teardown. A QApplication has to
 * exist before a panel is opened.
 */
#pragma once
// The Last Context world with real Qt panels (their countdown timers still on the virtual clock).
#include "app/lastcontextui/LastContextPanel.h"
#include "tests/app/lastcontext/LastContextTestSupport.h"

#include <QApplication>
#include <QIcon>

namespace tarnwick::testing {

class QtPanelsOnVirtualTime final : public LastContextPresenter {
public:
    // `symbols`: the symbols the popup shows (none by default; the application gives the bundle's).
    explicit QtPanelsOnVirtualTime(platform::VirtualClock& clock,
                                   LastContextSymbolLookup symbols = [](const std::string&) { return QIcon(); })
        : clock_(clock), qt_(std::move(symbols))
    {
    }
    std::unique_ptr<LastContextPanelHost> makePanel(bool allowsKey, LastContextViewModel& viewModel,
                                                    LastContextCallbacks callbacks) override
    {
        ++panelsMade;
        return qt_.makePanel(allowsKey, viewModel, std::move(callbacks));
    }
    std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::chrono::milliseconds interval,
                                                        std::function<void()> tick) override
    {
        return std::make_unique<ClockTimer>(clock_, interval, std::move(tick));
    }
    int panelsMade = 0;

private:
    platform::VirtualClock& clock_;
    QtLastContextPresenter qt_;
};

struct QtLastContextWorld {
    // Declared before presenter, whose initialiser dereferences this world's clock.
    LastContextWorld world;
    std::shared_ptr<QtPanelsOnVirtualTime> presenter;

    explicit QtLastContextWorld(LastContextSymbolLookup symbols = [](const std::string&) { return QIcon(); })
        : presenter(std::make_shared<QtPanelsOnVirtualTime>(*world.clock, std::move(symbols)))
    {
        LastContextWindowManager::Environment env;
        env.presenter = presenter;
        env.clock = world.clock;
        env.presets = [this]() -> DockPresetManager& { return world.presets; };
        env.settings = [this]() -> AppSettings& { return world.settings; };
        env.reduceMotion = [] { return true; };
        env.center = &world.center;
        // Drops the manager that used the fake panels; the presets, settings, clock and
        // notification centre remain the same objects.
        world.manager = std::make_unique<LastContextWindowManager>(std::move(env));
        // The age badge reads the shared clock.
        platform::Clock::setShared(world.clock);
    }
    ~QtLastContextWorld()
    {
        // Reset by hand because world would otherwise destroy the manager only after this body,
        // when the shared clock has been taken away and no more events are processed.
        world.manager.reset();
        platform::Clock::setShared(nullptr);
        QApplication::processEvents(); // panels handed to deleteLater
    }
    LastContextWindowManager& manager() { return *world.manager; }
    LastContextPanel* panel() { return lastContextPanelOf(world.manager->panel()); }
    // Null while there is no Qt panel, so callers can test for a closed popup.
    LastContextPopupView* view() { return panel() ? panel()->view() : nullptr; }
    // Lets queued redraws and focus changes run.
    static void settle()
    {
        // Handling one event may queue another, such as a repaint after a focus change, so a
        // single pass might not be enough.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
};

} // namespace tarnwick::testing
