/*
 * Test doubles and a fixture that let popup behaviour be checked without windows or real waiting.
 * The window manager asks FakePresenter for panels and timers; each FakePanel appends what it is
 * told to do to a shared PanelLog, and a ClockTimer ticks when a test advances the virtual clock.
 * LastContextWorld ties these to the presets and settings through the manager's Environment, while
 * storedNote reads the database file by itself, so a test can tell a saved note from one held in
 * memory. Fades end only when a test calls finishFades.
 */
#pragma once
// One Last Context world: a private HOME with the real store file, the preset manager, the
// settings, a virtual clock, and a presenter whose panels record what the screen would show and
// whose timers run on that clock.
#include "app/lastcontext/LastContextWindowManager.h"
#include "app/presets/DockPresetManager.h"
#include "app/appsettings/AppSettings.h"
#include "core/model/DockPreset.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/notify/NotificationCenter.h"
#include "tests/app/presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarnwick::testing {

// What the fake panels did, in order ("make key", "show activate reduced", "hide animated", ...).
struct PanelLog {
    std::vector<std::string> events;
    int made = 0;
    // Fades that have not ended yet.
    std::vector<std::function<void()>> fading;
    void finishFades()
    {
        // Takes the whole list before running anything: a callback may hide another panel and
        // append to fading, which would upset a loop over that same vector. A fade added this way
        // waits for the next call.
        auto pending = std::move(fading);
        fading.clear();
        for (auto& done : pending)
            if (done)
                done();
    }
};

class FakePanel final : public LastContextPanelHost {
public:
    FakePanel(bool allowsKey, std::shared_ptr<PanelLog> log, LastContextCallbacks callbacks)
        : callbacks(std::move(callbacks)), allowsKey_(allowsKey), log_(std::move(log))
    {
        // The parameter log has been moved from by now, so the body has to use the member.
        log_->events.push_back(allowsKey ? "make key" : "make nonkey");
        ++log_->made;
    }
    // Logged so that tests can check whether an old panel goes before or after its successor is
    // made.
    ~FakePanel() override { log_->events.push_back("close panel"); }
    bool allowsKey() const override { return allowsKey_; }
    bool isShown() const override { return shown_; }
    void moveToPointerScreen() override { log_->events.push_back("move"); }
    void show(bool activate, bool reduceMotion) override
    {
        // show(true, true) logs "show activate reduced"; show(false, false) logs plain "show".
        log_->events.push_back(std::string("show") + (activate ? " activate" : "") + (reduceMotion ? " reduced" : ""));
        shown_ = true;
    }
    // The panel counts as hidden at once in both modes. With reduced motion done runs before hide
    // returns; otherwise it waits in the log for finishFades.
    void hide(bool reduceMotion, std::function<void()> done) override
    {
        log_->events.push_back(reduceMotion ? "hide reduced" : "hide animated");
        shown_ = false;
        if (reduceMotion) {
            if (done)
                done();
        } else {
            log_->fading.push_back(std::move(done));
        }
    }
    // Public so that a test can press the popup's buttons by calling them.
    LastContextCallbacks callbacks;

private:
    bool allowsKey_;
    bool shown_ = false;
    std::shared_ptr<PanelLog> log_;
};

class ClockTimer final : public RepeatingTimer {
public:
    ClockTimer(platform::VirtualClock& clock, std::chrono::milliseconds interval, std::function<void()> tick)
        : clock_(clock), interval_(interval), tick_(std::move(tick))
    {
        arm();
    }
    ~ClockTimer() override
    {
        *alive_ = false;
        // The flag is cleared as well as the work cancelled, so a callback that still runs returns
        // before it touches the destroyed timer.
        next_.cancel();
    }

private:
    void arm()
    {
        // Captures its own copy of the shared flag, which can still be read after the timer and
        // its members are gone.
        next_ = clock_.scheduleAfter(interval_, [this, alive = alive_] {
            if (!*alive)
                return;
            // The next tick is scheduled first, because after the tick has run no member may be
            // touched. If the tick destroys the timer, the destructor cancels this new work.
            arm();
            auto tick = tick_; // the tick may destroy this timer
            tick();
        });
    }
    platform::VirtualClock& clock_;
    std::chrono::milliseconds interval_;
    std::function<void()> tick_;
    platform::DelayedWork next_;
    // Initialised before the constructor body calls arm, although it is declared last.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakePresenter final : public LastContextPresenter {
public:
    explicit FakePresenter(platform::VirtualClock& clock) : clock_(clock) {}
    std::unique_ptr<LastContextPanelHost> makePanel(bool allowsKey, LastContextViewModel&,
                                                    LastContextCallbacks callbacks) override
    {
        return std::make_unique<FakePanel>(allowsKey, log, std::move(callbacks));
    }
    std::unique_ptr<RepeatingTimer> startRepeatingTimer(std::chrono::milliseconds interval,
                                                        std::function<void()> tick) override
    {
        ++timersStarted;
        return std::make_unique<ClockTimer>(clock_, interval, std::move(tick));
    }
    // Each panel holds this same log, so the entries outlive the panels that wrote them.
    std::shared_ptr<PanelLog> log = std::make_shared<PanelLog>();
    int timersStarted = 0;

private:
    platform::VirtualClock& clock_;
};

// Member order matters: the presets need the store's context and the presenter needs the clock.
// The manager comes last and so is destroyed first, while the objects its environment reaches
// still exist.
struct LastContextWorld {
    TestHome home;
    StoreStack store;
    DockPresetManager presets{store.context(), false};
    AppSettings settings{platform::UserDefaults::standard()};
    std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>(*clock);
    // When true, a hide completes inside the call and a follow-up popup appears at once. The
    // manager's lambda reads this at each use, so a test may change it midway.
    bool reduceMotion = true;
    platform::NotificationCenter center;
    std::unique_ptr<LastContextWindowManager> manager;

    LastContextWorld()
    {
        settings.setLastContextEnabled(true);
        LastContextWindowManager::Environment env;
        env.presenter = presenter;
        env.clock = clock;
        // The lambdas capture this, so the world has to stay at one address.
        env.presets = [this]() -> DockPresetManager& { return presets; };
        env.settings = [this]() -> AppSettings& { return settings; };
        env.reduceMotion = [this] { return reduceMotion; };
        env.center = &center;
        manager = std::make_unique<LastContextWindowManager>(std::move(env));
    }

    std::shared_ptr<DockPreset> preset(const std::string& name, std::optional<std::string> status = std::nullopt,
                                       std::optional<std::string> nextSteps = std::nullopt)
    {
        auto p = presets.createPreset(name);
        EXPECT_TRUE(p) << name;
        // Tests for presence, not content: a status of " \n" is stored and stamped like any other.
        if (status || nextSteps) {
            p->setLastContextStatus(status);
            p->setLastContextNextSteps(nextSteps);
            // Five minutes before the virtual present, so a stamp renewed by a later save can be
            // told from this one.
            p->setLastContextUpdatedAt(clock->wallNow() - std::chrono::minutes(5));
            EXPECT_TRUE(store.context().save());
        }
        return p;
    }

    void switchTo(const std::shared_ptr<DockPreset>& to, const std::shared_ptr<DockPreset>& from = nullptr)
    {
        manager->handlePresetSwitch(from ? from->id() : std::nullopt, from ? from->name() : std::nullopt, to->id(),
                                    to->name().value_or("Preset"));
    }

    LastContextViewModel& vm() { return manager->viewModel(); }
    // The cast holds only for panels made by FakePresenter, so it must not be used once
    // QtLastContextWorld has replaced the manager. A panel must exist, and the reference ends with
    // it.
    LastContextCallbacks& callbacks() { return static_cast<FakePanel*>(manager->panel())->callbacks; }
    void type(const std::string& text) { vm().setContextText(text); }
};

// The three note columns of a preset's row, read from the store file.
struct StoredNote {
    std::optional<std::string> status;
    std::optional<std::string> nextSteps;
    std::optional<double> updatedAt;
};

// Uses its own read-only connection and so sees only what has been committed. A missing preset
// fails the test and gives an empty note.
inline StoredNote storedNote(const std::string& presetName)
{
    StoredNote note;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(platform::paths::storeFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT ZLASTCONTEXTSTATUS, ZLASTCONTEXTNEXTSTEPS, ZLASTCONTEXTUPDATEDAT FROM "
                                 "ZDOCKPRESET WHERE ZNAME = ?",
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_bind_text(st, 1, presetName.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) -> std::optional<std::string> {
            // Keeps a NULL column apart from an empty string, which tests of cleared notes rely
            // on.
            if (sqlite3_column_type(st, i) == SQLITE_NULL)
                return std::nullopt;
            return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        };
        note.status = text(0);
        note.nextSteps = text(1);
        if (sqlite3_column_type(st, 2) != SQLITE_NULL)
            note.updatedAt = sqlite3_column_double(st, 2);
    } else {
        ADD_FAILURE() << "no preset " << presetName;
    }
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one open.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return note;
}

} // namespace tarnwick::testing
