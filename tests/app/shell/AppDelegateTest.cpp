// Start-up, quit and the application end, with every outside component recorded in one journal.
// Time runs on a virtual clock, so the 0.1-second status item and the 1.5-second quit limit are
// checked without waiting.
#include "app/shell/AppDelegate.h"
#include "platform/log/LogStore.h"
#include "tests/app/dock/ConsoleCapture.h"
#include "tests/app/shell/ShellDoubles.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::testing;
using namespace std::chrono_literals;

namespace {

// One recorder for every service the delegate calls.
class Recorder final : public CrashReporter,
                       public StoreMaintenance,
                       public LastContextWindows,
                       public StartupPresetControl,
                       public FocusModeControl,
                       public IntentServices,
                       public LockDockStartup,
                       public PellorayDocks,
                       public AppPresence {
public:
    // Holds the journal by reference, so the journal must outlive the recorder. The queries
    // isPending, checkAccessibilityPermissions and isInitialized write no line, which keeps them
    // out of the exact journal lists in the tests.
    explicit Recorder(Journal& j) : j_(j) {}
    void start() override { j_.add("start"); } // crash reporter, startup preset and Focus share it
    void cleanUpCustomAppIconLibrary() override { j_.add("cleanUpCustomAppIconLibrary"); }
    void observeDatabaseEvents() override { j_.add("observeDatabaseEvents"); }
    void startObserving() override { j_.add("lastContext.startObserving"); }
    void stop() override { j_.add("stop"); }
    bool isPending() const override { return pending; }
    void logAvailableIntents() override { j_.add("logAvailableIntents"); }
    void registerActivities() override { j_.add("registerActivities"); }
    // Completes inside the call, so whatever the delegate hangs on the completion is in the
    // journal without another queue turn.
    void updateAvailableDisplays(std::function<void()> completion) override
    {
        j_.add("updateAvailableDisplays");
        completion();
    }
    void changeLockedDisplay(const std::string& uuid) override { j_.add("changeLockedDisplay " + uuid); }
    bool checkAccessibilityPermissions() override { return trusted; }
    void startMonitoring() override { j_.add("lockDock.startMonitoring"); }
    void stopMonitoring() override { j_.add("lockDock.stopMonitoring"); }
    bool isInitialized() const override { return lockDockExists; }
    void applyPellorayIntegration(const std::string& name) override { j_.add("applyPellorayIntegration " + name); }
    void setActivationPolicy(ActivationPolicy p) override
    {
        AppPresence::setActivationPolicy(p);
        j_.add(p == ActivationPolicy::regular ? "policy regular" : "policy accessory");
    }

    // Answers to the delegate's questions, set by the tests. As they stand, no startup preset is
    // pending, accessibility is granted and Lock Dock has not been created.
    bool pending = false;
    bool trusted = true;
    bool lockDockExists = false;

private:
    Journal& j_;
};

// A Wyrlo service whose start and stop take the time they are told on the virtual main queue.
class TimedService final : public WyrloService {
public:
    TimedService(std::string name, Journal& j, platform::MainQueue& q) : name_(std::move(name)), j_(j), q_(q) {}
    // Start takes no time: done runs before the call returns. Only stop has a settable duration.
    void start(std::function<void()> done) override
    {
        j_.add(name_ + ".start");
        done();
    }
    void stop(std::shared_ptr<CancellationFlag> flag, std::function<void()> done) override
    {
        j_.add(name_ + ".stop");
        // Kept only for the tests to look at. The service does not read it, so cancelling does not
        // shorten a stop.
        cancellation = flag;
        // Even a stop time of zero goes through the queue, so done is left to a queue turn. The
        // block holds a bare this, and the service must still exist when it runs.
        if (stopTime)
            q_.postAfter(*stopTime, [this, done] {
                j_.add(name_ + ".stopped");
                done();
            });
    }
    // None: the stop never ends, whatever the cancellation says.
    std::optional<platform::Clock::Duration> stopTime = std::chrono::milliseconds(0);
    std::shared_ptr<CancellationFlag> cancellation;

private:
    std::string name_;
    Journal& j_;
    platform::MainQueue& q_;
};

// Builds the real AppDelegate and MenuBarManager over doubles that write to one shared journal, so
// a test can compare the order of steps across components and not just within one.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest()
    {
        services.crashReporter = recorder;
        services.storeMaintenance = recorder;
        services.lastContext = recorder;
        services.startupPreset = recorder;
        services.focusMode = recorder;
        services.intents = recorder;
        services.lockDock = recorder;
        services.pelloray = recorder;
        services.presence = recorder;
        services.presetProvider = provider;
        services.pellorayConsumer = consumer;

        MenuBarManager::Dependencies menuDeps;
        menuDeps.settings = &settings;
        menuDeps.mainQueue = &main.queue;
        // The services have to be filled in before this point, because the manager and later the
        // delegate are both built from them.
        menuBar = std::make_unique<MenuBarManager>(services, menuDeps);
        menuBar->setStatusBar(std::make_shared<RecordingStatusBar>(journal));
        menuBar->setWindows(std::make_shared<RecordingWindows>(journal));

        AppDelegate::Dependencies deps;
        deps.settings = &settings;
        deps.menuBar = menuBar.get();
        deps.mainQueue = &main.queue;
        deps.viewContext = [this] { return &store.container().viewContext(); };
        deps.becomeApplicationDelegate = [this] { journal.add("becomeApplicationDelegate"); };
        // The final answer to a quit is only a journal line here, so the test process lives on and
        // can check what follows.
        deps.replyTerminateNow = [this] { journal.add("terminate now"); };
        // Reads lastApplied at the time of the call, so a test can name a preset after the
        // delegate was built.
        deps.lastAppliedPresetName = [this] { return lastApplied; };
        delegate = std::make_unique<AppDelegate>(services, deps);
    }

    std::vector<std::string> delegateLog() const
    {
        std::vector<std::string> lines;
        for (const auto& e : platform::LogStore(platform::LogScope::currentProcess).entries({}))
            if (e.category == "AppDelegate")
                lines.push_back(e.message);
        return lines;
    }

    // Members are constructed in this order and destroyed in reverse. The home comes before the
    // store and the settings, the journal and the queue before the doubles that refer to them, and
    // the delegate is destroyed first, before the menuBar it points to.
    ShellHome home;
    PersistenceController store{false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    VirtualMain main;
    Journal journal;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(journal);
    std::shared_ptr<TimedService> provider = std::make_shared<TimedService>("provider", journal, main.queue);
    std::shared_ptr<TimedService> consumer = std::make_shared<TimedService>("consumer", journal, main.queue);
    ShellServices services;
    std::optional<std::string> lastApplied;
    std::unique_ptr<MenuBarManager> menuBar;
    std::unique_ptr<AppDelegate> delegate;
};

// Builds the launch notification. With nullopt the key is left out altogether, which is a
// different case from false: the delegate takes a missing key as a default launch.
platform::Notification launch(std::optional<bool> isDefault)
{
    platform::Notification n{"NSApplicationDidFinishLaunchingNotification", {}, {}};
    if (isDefault)
        n.userInfo.set(AppDelegate::kLaunchIsDefaultLaunchKey, *isDefault);
    return n;
}

TEST_F(AppDelegateTest, StartUpRunsEveryStepInOrder)
{
    settings.setAppMode("withDockIcon");
    settings.setShowMainWindowOnLaunch(true);
    settings.setLockDockEnabled(true);
    settings.setLockDockDisplayUUID("37D8832A-2D66-02CA-B9F7-8F30A301B230");
    ConsoleCapture console;
    delegate->startApplication(launch(std::nullopt));
    // Taken before the queue is drained, so this list holds just the steps that run inside
    // startApplication. The three start lines look alike and are told apart by their position.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{
                                  "start",                         // crash reporter
                                  "becomeApplicationDelegate",
                                  "cleanUpCustomAppIconLibrary",
                                  "observeDatabaseEvents",
                                  "lastContext.startObserving",
                                  "start",                         // startup preset
                                  "start",                         // Focus
                                  "policy regular",
                                  "logAvailableIntents",
                                  "registerActivities",
                                  "updateAvailableDisplays",
                                  "changeLockedDisplay 37D8832A-2D66-02CA-B9F7-8F30A301B230",
                                  "lockDock.startMonitoring",
                              }));
    EXPECT_EQ(delegate->viewContext(), &store.container().viewContext());
    EXPECT_EQ(menuBar->viewContext(), &store.container().viewContext());
    main.queue.drain();
    // Deferred to the main queue: the status item, the main window, the menu, then the Wyrlo
    // starts.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"status item created", "image dock.rectangle", "showApp",
                                                        "menu", "provider.start", "consumer.start"}));
    EXPECT_TRUE(console.contains("Setting activation policy to regular (with menu bar)"));
    // The main-window message comes before the Lock Dock one, although the window itself appears
    // only after the drain: the decision is made at once and the showing is deferred.
    EXPECT_EQ(delegateLog(), (std::vector<std::string>{
                                 "App launched - registering App Intents",
                                 "Setting up NSUserActivity for shortcuts and Siri integration",
                                 "App did finish launching. Programmatically showing main app window.",
                                 "Starting Lock Dock monitoring (enabled in settings)",
                             }));
}

TEST_F(AppDelegateTest, AppModeDecidesPolicyAndStatusItem)
{
    struct Case {
        std::string mode;
        std::string line;
        std::string policy;
        // Status items alive right after the start-up's own main-queue turn, and 0.1 s later.
        int atOnce;
        int later;
    };
    // MenuBarOnly differs from menuBarOnly in one capital letter and counts as unknown, so modes
    // are matched by exact case. It gets the same accessory policy, but its status item is there
    // at once, where menuBarOnly waits 0.1 seconds.
    const std::vector<Case> cases{
        {"dockAppOnly", "Setting activation policy to regular (dock app only mode)", "policy regular", 0, 0},
        {"withDockIcon", "Setting activation policy to regular (with menu bar)", "policy regular", 1, 1},
        {"menuBarOnly", "Setting activation policy to accessory (menu bar only)", "policy accessory", 0, 1},
        {"MenuBarOnly", "Unknown app mode, defaulting to menu bar only", "policy accessory", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto bar = std::make_shared<RecordingStatusBar>(journal);
        menuBar->setStatusBar(bar);
        // Clears the status item and the queued work left by the previous case, since the cases
        // share one menuBar and one delegate.
        menuBar->hideStatusItem();
        main.queue.drain();
        settings.setAppMode(c.mode);
        ConsoleCapture console;
        journal.take();
        delegate->startApplication(launch(true));
        main.queue.drain();
        EXPECT_TRUE(console.contains(c.line));
        EXPECT_EQ(journal.count(c.policy), 1u);
        EXPECT_EQ(bar->alive, c.atOnce);
        // Tests both sides of the limit: for menuBarOnly there are 0 items at 99 ms and 1 at 100
        // ms.
        main.clock->advance(99ms);
        main.queue.drain();
        EXPECT_EQ(bar->alive, c.atOnce);
        main.clock->advance(1ms);
        main.queue.drain();
        EXPECT_EQ(bar->alive, c.later);
    }
}

// The Wyrlo services start after the status item has its menu; with no status item, at once; not
// at all once quitting began before the item showed.
TEST_F(AppDelegateTest, WyrloStartsAfterTheStatusMenu)
{
    struct Case {
        std::string mode;
        bool quitFirst;
        // The status item's, its menu's and the services' lines, in their order.
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"menuBarOnly", false, {"status item created", "image dock.rectangle", "menu", "provider.start", "consumer.start"}},
        {"withDockIcon", false, {"status item created", "image dock.rectangle", "menu", "provider.start", "consumer.start"}},
        {"dockAppOnly", false, {"provider.start", "consumer.start"}},
        {"menuBarOnly", true, {"status item created", "image dock.rectangle", "menu"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + (c.quitFirst ? " quitting" : ""));
        menuBar->hideStatusItem();
        main.queue.drain();
        settings.setAppMode(c.mode);
        // A new delegate for each case, so that a termination begun in one cannot carry over into
        // another. It gets no callbacks for becoming the application delegate, for the quit answer
        // or for the last preset, and start-up has to do without them.
        auto fresh = std::make_unique<AppDelegate>(services, AppDelegate::Dependencies{
                                                                 .settings = &settings,
                                                                 .menuBar = menuBar.get(),
                                                                 .mainQueue = &main.queue,
                                                                 .viewContext = [this] { return &store.container().viewContext(); },
                                                             });
        fresh->startApplication(launch(false));
        if (c.quitFirst) {
            // Quitting begins after startApplication but before its deferred work has run. The
            // status item and its menu still appear, but the Wyrlo services are not started.
            fresh->beginTermination();
            menuBar->hideStatusItem();
        }
        // Drops the lines written inside startApplication. Among them is
        // lastContext.startObserving, which the filter below would otherwise keep because it
        // contains .start.
        journal.take();
        main.queue.drain();
        main.clock->advance(100ms);
        main.queue.drain();
        auto lines = journal.take();
        // Keeps the three status item lines and anything with .start in it. The recorder's plain
        // start has no dot and is removed.
        std::erase_if(lines, [](const std::string& line) {
            return line != "status item created" && line != "image dock.rectangle" && line != "menu"
                && line.find(".start") == std::string::npos;
        });
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(AppDelegateTest, BackgroundLaunchDoesNotShowTheMainWindow)
{
    // The setting is on, so only the launch kind can keep the window away; further down the
    // setting is off and the launch is a default one.
    settings.setShowMainWindowOnLaunch(true);
    delegate->startApplication(launch(false));
    main.queue.drain();
    EXPECT_EQ(journal.count("showApp"), 0u);
    auto log = delegateLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Background launch - not showing main app window."), log.end());

    // A launch entry that is not a Boolean counts as a default launch.
    platform::Notification odd = launch(std::nullopt);
    odd.userInfo.set(AppDelegate::kLaunchIsDefaultLaunchKey, std::string("no"));
    EXPECT_TRUE(AppDelegate::isDefaultLaunch(odd));
    EXPECT_FALSE(AppDelegate::isDefaultLaunch(launch(false)));

    settings.setShowMainWindowOnLaunch(false);
    journal.take();
    delegate->startApplication(launch(true));
    main.queue.drain();
    EXPECT_EQ(journal.count("showApp"), 0u);
}

TEST_F(AppDelegateTest, LockDockWithoutAccessibilityOnlyLogs)
{
    settings.setLockDockEnabled(true);
    recorder->trusted = false;
    delegate->startApplication(launch(true));
    main.queue.drain();
    EXPECT_EQ(journal.count("lockDock.startMonitoring"), 0u);
    EXPECT_EQ(journal.count("updateAvailableDisplays"), 1u);
    // Searching from position 0 makes rfind a test for the prefix: npos means that the line does
    // not begin with it.
    for (const auto& line : journal.lines())
        EXPECT_EQ(line.rfind("changeLockedDisplay", 0), std::string::npos) << "empty display UUID changes nothing";
    auto log = delegateLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "Lock Dock enabled but accessibility permissions not granted"),
              log.end());
}

TEST_F(AppDelegateTest, TwoQuitRequestsMakeOneShutdownThatEndsWhenBothStopsHaveEnded)
{
    // Unequal stops show that the answer waits for the slower one: the consumer ends at 50 ms, the
    // provider at 200 ms, and the reply follows the provider.
    provider->stopTime = 200ms;
    consumer->stopTime = 50ms;
    EXPECT_EQ(delegate->beginTermination(), AppDelegate::TerminateReply::later);
    EXPECT_EQ(delegate->beginTermination(), AppDelegate::TerminateReply::later);
    main.queue.drain();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"provider.stop", "consumer.stop"}));
    main.advance(190ms);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"consumer.stopped"}));
    main.advance(10ms);
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"provider.stopped", "terminate now"}));
    EXPECT_FALSE(provider->cancellation->isCancelled());
    // This carries the clock to 2200 ms, past the 1.5-second limit, so a limit timer still alive
    // would answer a second time.
    main.advance(2000ms);
    EXPECT_TRUE(journal.take().empty()) << "the cancelled timer never answers again";
}

TEST_F(AppDelegateTest, AStopThatNeverEndsIsAbandonedAfterOnePointFiveSeconds)
{
    // Only the consumer hangs; the provider stops with its default of 0 ms. One missing stop is
    // thus enough to hold the answer until the limit.
    consumer->stopTime = std::nullopt;
    delegate->beginTermination();
    main.advance(1490ms);
    EXPECT_EQ(journal.count("terminate now"), 0u);
    EXPECT_FALSE(consumer->cancellation->isCancelled());
    // At 1490 ms there is no answer yet; these 10 ms reach 1500 ms, where the flag is cancelled
    // and the answer goes out without the consumer's done.
    main.advance(10ms);
    EXPECT_EQ(journal.count("terminate now"), 1u);
    EXPECT_TRUE(consumer->cancellation->isCancelled());
}

TEST_F(AppDelegateTest, ApplicationEndStopsWithoutCreatingLockDock)
{
    delegate->prepareForExit();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"stop", "stop"})); // Focus, startup preset
    // Whether Lock Dock exists decides the first line: with false there is no Lock Dock line at
    // all, with true stopMonitoring comes ahead of the two plain stops.
    recorder->lockDockExists = true;
    delegate->prepareForExit();
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"lockDock.stopMonitoring", "stop", "stop"}));
}

TEST_F(AppDelegateTest, PelloraySessionChangeReappliesOnlyTheDocksOfTheLastPreset)
{
    delegate->startApplication(launch(true));
    main.queue.drain();
    journal.take();
    // Posts and then drains, so both an immediate and a queued reaction are in the journal when
    // the caller looks. Without the drain an empty journal would prove little.
    auto post = [&] {
        platform::NotificationCenter::defaultCenter().post(AppDelegate::kPelloray5SessionChangedNotification);
        main.queue.drain();
    };
    post();
    EXPECT_TRUE(journal.take().empty()) << "no preset applied yet";
    lastApplied = "Work";
    recorder->pending = true;
    post();
    EXPECT_TRUE(journal.take().empty()) << "the startup preset will apply the docks itself";
    recorder->pending = false;
    post();
    // A preset is known and none is pending, so both conditions hold. The exact list also shows
    // that no other recorded service is called.
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"applyPellorayIntegration Work"}));
}

TEST_F(AppDelegateTest, ReopenShowsTheMainWindow)
{
    // The delegate shows the window itself and returns false, and it does so without having been
    // started.
    EXPECT_FALSE(delegate->shouldHandleReopen());
    EXPECT_EQ(journal.take(), (std::vector<std::string>{"showApp"}));
    EXPECT_FALSE(AppDelegate::shouldTerminateAfterLastWindowClosed());
}

} // namespace
