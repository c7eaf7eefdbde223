// Actions on one preset in a small and in a large library, with every component the application
// builds at start that follows the presets: the application's store, the main window open over it,
// the status item shown with its menu open, the Focus publication (started, with its own reader of
// the store), the Wyrlo presets contract for paired applications (started; its publication a moment
// after each change, read on its own queue and sent from the main one, is waited for within the
// action), and the apply engine with the companion-dock
// (Pelloray) integration over a Dock that takes every write. Select picks another row of the main
// window (its editor is rebuilt); create goes through the main window's create sheet (open it, type
// the name, press Create); rename, duplicate and delete through the same paths as before; move
// takes the copy one place up after a delete has left a gap above it (as any delete does); apply
// through the row's apply, as a click does, until the engine has answered. Each action is timed
// with everything the main loop runs after it (the list and the status menu following the save,
// the Focus hand-off, the Wyrlo publication, Qt's own events), in main-thread CPU time and in wall
// time; the Focus list, written on its own thread, is waited for between actions, outside the times.
//
// Each size runs in a process of its own, so neither pays the other's cold start (loading Qt's
// and the store's code, first allocations); the smaller library goes first and second in turn
// and the medians of the per-process medians are compared. Ten processes a size by default: with
// two, one busy moment of the machine in either process decided the verdict. Each edit's CPU time at the large
// size over its time at the small size is its ratio; the last line is the largest.
//
//   tw_bench_presets [small large rounds processes]     (default 10 10000 25 10)
//   tw_bench_presets --one SIZE ROUNDS                 one size in this process
//
// With TW_BENCH_PRESETS_MARKS set, the --one run prints to standard error one line per edit,
// "<edit> <start> <end>" in CLOCK_MONOTONIC nanoseconds, to pick the edits out of a profile
// recorded with `perf record -k CLOCK_MONOTONIC`.
#include "app/apply/DockApplyEngine.h"
#include "app/appsettings/AppSettings.h"
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentView.h"
#include "app/pelloray/PellorayServices.h"
#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "app/provider/views/WyrloConsentWindowController.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/QtStatusBar.h"
#include "app/store/PersistenceController.h"
#include "app/system/focus/FocusModeCoordinator.h"
#include "bench/support/ChildRun.h"
#include "core/pelloray/TarnwickIntegration.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/hotkeys/KeyCodes.h"
#include "platform/log/Console.h"

#include <QApplication>
#include <QAction>
#include <QMenu>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 7> kEdits{"select", "create", "rename", "duplicate", "move", "delete", "apply"};
enum Edit : std::size_t { kSelect, kCreate, kRename, kDuplicate, kMove, kDelete, kApply };

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The status menu's shortcut texts, from the shortcut manager, as the application reads them.
class Shortcuts final : public ShortcutLookup {
public:
    explicit Shortcuts(ShortcutManager& manager) : manager_(manager) {}
    std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid& presetID) override
    {
        auto shortcut = manager_.shortcutForPreset(presetID);
        if (!shortcut)
            return std::nullopt;
        return PresetShortcut{platform::keyDisplayName(shortcut->key), shortcut->modifiers,
                              shortcut->presetName.value_or("")};
    }

private:
    ShortcutManager& manager_;
};

class AcceptingDock final : public DockBackend {
public:
    std::optional<std::string> bundledDockutil() override { return std::string("/bundle/dockutil"); }
    bool writeUsingDockutil(const std::vector<std::string>&, const std::vector<DockItemDescriptor>&, const std::string&,
                            const std::string&) override
    {
        return true;
    }
    bool restartAfterWrite(docktiles::WriteMethod, const std::string&) override { return true; }
    std::optional<std::string> exportPreferences() override { return std::string(); }
};

class NoLockDock final : public LockDockControl {
public:
    void startMonitoring() override {}
    void stopMonitoring() override {}
    void changeLockedDisplay(const std::string&) override {}
    void relocateDockToLockedDisplay() override {}
    void scheduleAutoRelocateIfNeeded(const std::string&) override {}
};

class NoActions final : public AppActionRunner {
public:
    void executeActionsForPreset(const std::string&, const std::vector<std::string>&,
                                 const std::optional<platform::Uuid>&) override {}
};

// Runs the main queue and Qt's events until neither has anything left.
void settle()
{
    for (int turn = 0; turn < 100; ++turn) {
        const std::size_t ran = platform::MainQueue::shared().drain();
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        if (ran == 0 && !platform::MainQueue::shared().hasWork())
            return;
    }
}

struct EditTimes {
    std::array<double, kEdits.size()> cpu{};
    std::array<double, kEdits.size()> wall{};
};

// The median time of each edit over `rounds` rounds in a fresh library of `size` presets.
EditTimes measure(int size, int rounds)
{
    char home[] = "/tmp/tarnwick-bench-presets-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    setenv("HOME", home, 1);
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    {
        PersistenceController seeding(false);
        auto& context = seeding.container().viewContext();
        for (int i = 0; i < size; ++i) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(platform::Uuid::generate());
            preset->setName("Preset " + std::to_string(i));
            preset->setOrder(static_cast<std::int16_t>(i + 1));
            preset->setCreatedAt(platform::dateFromReferenceSeconds(1000 + i));
            preset->setApps(std::string(R"(["file:\/\/\/Applications\/Safari.app\/","tarnwick-spacer-1"])"));
        }
        if (!context.save()) {
            std::fprintf(stderr, "seeding %d presets failed\n", size);
            std::exit(1);
        }
    }
    std::array<std::vector<double>, kEdits.size()> cpu, wall;
    {
        // The application's stack, as at start-up (the Focus publication reads through it).
        auto& context = PersistenceController::shared().container().viewContext();
        context.setPendingChangesScheduler(
            [](std::function<void()> work) { platform::MainQueue::shared().post(std::move(work)); });
        auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
        ShortcutManager shortcuts(registrar);
        AdvancedHotkeyManager advanced(registrar);
        DockPresetManager presets(context, false, presetHotkeysRemover(shortcuts, advanced));
        AppSettings settings(platform::UserDefaults::standard());

        // The apply engine with the companion-dock integration; its cooldown on a clock of its own,
        // moved past it before each apply.
        auto engineClock = std::make_shared<platform::VirtualClock>();
        DockApplyEnvironment environment;
        environment.presets = &presets;
        environment.settings = &settings;
        environment.dock = std::make_shared<AcceptingDock>();
        environment.lockDock = std::make_shared<NoLockDock>();
        environment.actions = std::make_shared<NoActions>();
        environment.pelloray = std::make_shared<PellorayServices>(TarnwickIntegration::shared());
        environment.clock = engineClock;
        DockApplyEngine::resetShared(environment);

        // The Focus publication as the application starts it; requests and wakes are not part of
        // the edits.
        FocusModeCoordinator::Dependencies focusDeps;
        focusDeps.presetApplier = [](const platform::Uuid&) { return false; };
        focusDeps.refreshPresets = [] {};
        focusDeps.distributedCenter = std::make_shared<platform::LocalDistributedNotificationCenter>(&platform::MainQueue::shared());
        platform::NotificationCenter wakes;
        focusDeps.workspaceCenter = &wakes;
        auto focus = std::make_shared<FocusModeCoordinator>(std::move(focusDeps));
        focus->start();

        // The presets contract for paired applications (Wyrlo), made and started as the application
        // does; its publication a moment after each change follows a clock of its own, moved past
        // that moment after each action, so the publication is part of the action's time.
        auto wyrloClock = std::make_shared<platform::VirtualClock>();
        WyrloIntegrationService::Dependencies wyrloDeps;
        wyrloDeps.consent = &WyrloConsentWindowController::shared();
        wyrloDeps.clock = wyrloClock;
        auto wyrlo = WyrloIntegrationService::create(std::move(wyrloDeps));
        WyrloIntegrationService::setShared(wyrlo);
        bool wyrloStarted = false;
        wyrlo->start([&] { wyrloStarted = true; });
        if (!platform::MainQueue::shared().runUntil([&] { return wyrloStarted; }, std::chrono::seconds(60))) {
            std::fprintf(stderr, "the Wyrlo services did not start at %d presets\n", size);
            std::exit(1);
        }

        // The status item with its menu, following the view context's saves.
        ShellServices shell;
        shell.shortcuts = std::make_shared<Shortcuts>(shortcuts);
        MenuBarManager::Dependencies deps;
        deps.settings = &settings;
        MenuBarManager menuBar(shell, deps);
        menuBar.setStatusBar(std::make_shared<QtStatusBar>([&](const StatusMenuItem& item) { menuBar.perform(item); }));
        menuBar.setViewContext(&context);
        menuBar.observeContextSaves();
        menuBar.showStatusItem();

        // The main window, with the application's services (its applies go to the engine on the
        // pool, as a click's do).
        MainWindowServices services = MainWindowServices::applicationServices();
        services.presets = &presets;
        services.shortcutForPreset = [&](const platform::Uuid& id) { return shortcuts.shortcutForPreset(id); };
        services.console = [](const std::string&) {};
        ContentView view(context, services);
        view.resize(1000, 700);
        view.show();
        settle();
        ContentModel& model = view.model();
        QMenu* statusMenu = QtStatusBar::currentMenu();
        // Past the first twenty, the presets are rows of the "More Presets" submenu.
        qsizetype rows = 0;
        for (QAction* action : statusMenu ? statusMenu->actions() : QList<QAction*>())
            rows += action->menu() ? action->menu()->actions().size() : 1;
        if (!statusMenu || rows < size) {
            std::fprintf(stderr, "the status menu lacks presets at %d presets\n", size);
            std::exit(1);
        }
        // The menu stays open through the edits: the rows it shows follow each save.
        statusMenu->popup(QPoint(0, 0));
        settle();
        if (!statusMenu->isVisible()) {
            std::fprintf(stderr, "the status menu did not open at %d presets\n", size);
            std::exit(1);
        }
        // The Focus publication of one action is written before the next begins (the notifications
        // that ask for it run first).
        auto quiet = [&] {
            settle();
            focus->waitForPublication();
            settle();
        };
        quiet();

        const bool marks = std::getenv("TW_BENCH_PRESETS_MARKS") != nullptr;
        auto monotonic = [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
        };
        auto timed = [&](std::size_t edit, auto&& run, std::function<bool()> done = nullptr) {
            const long long mark = marks ? monotonic() : 0;
            const std::int64_t revision = wyrlo->revision();
            const double cpuStart = threadCpuMicroseconds();
            const auto start = Clock::now();
            run();
            settle();
            // An action answered from another thread: the main queue runs until the answer is in
            // (the engine's thread waits on it in turn).
            if (done && !platform::MainQueue::shared().runUntil(done, std::chrono::seconds(60))) {
                std::fprintf(stderr, "no answer to %s at %d presets\n", kEdits[edit], size);
                std::exit(1);
            }
            settle();
            // Every action but a selection may change what paired applications read: the
            // contract's publication, a moment later, is part of it, read on its own queue and
            // sent from the main one. Past the first presets the contract lists, an edit of the
            // last ones changes nothing they read, and nothing is sent.
            if (edit != kSelect) {
                wyrloClock->advance(PresetsContractServer::kPublishDelay);
                settle();
                wyrlo->waitForPresetsPublication();
                settle();
                if (size <= static_cast<int>(PresetsContractServer::kMaxSnapshotPresets) && wyrlo->revision() == revision) {
                    std::fprintf(stderr, "no Wyrlo publication after %s at %d presets\n", kEdits[edit], size);
                    std::exit(1);
                }
            }
            wall[edit].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            cpu[edit].push_back(threadCpuMicroseconds() - cpuStart);
            if (marks)
                std::fprintf(stderr, "%s %lld %lld\n", kEdits[edit], mark, monotonic());
            quiet();
        };
        for (int round = 0; round < rounds; ++round) {
            const std::string name = "Bench " + std::to_string(round);
            std::shared_ptr<DockPreset> created, copy;
            // Another row of the window, each round the other of two near the top.
            const auto selected = model.list().presets()[static_cast<std::size_t>(round % 2)];
            timed(kSelect, [&] { model.selectPreset(*selected); });
            timed(kCreate, [&] {
                model.showCreateSheet();
                model.setCreatePresetName(name);
                model.submitCreateSheet();
            });
            for (const auto& preset : model.list().presets())
                if (preset->name() == name)
                    created = preset;
            if (!created) {
                std::fprintf(stderr, "the create failed at %d presets\n", size);
                std::exit(1);
            }
            timed(kRename, [&] { presets.renamePreset(*created->id(), name + " renamed"); });
            timed(kDuplicate, [&] { copy = model.duplicatePreset(*created); });
            if (!copy) {
                std::fprintf(stderr, "the duplicate failed at %d presets\n", size);
                std::exit(1);
            }
            // A preset put first and deleted again: the move below finds a gap above it, as after
            // any delete.
            if (auto first = presets.createPreset(name + " first")) {
                model.movePresets({static_cast<int>(model.list().presets().size()) - 1}, 0);
                (void)context.save();
                presets.deletePreset(*first->id());
            }
            quiet();
            // The copy is last: one place up, saved as the delayed reorder save does.
            const int last = static_cast<int>(model.list().presets().size()) - 1;
            timed(kMove, [&] {
                model.movePresets({last}, last - 1);
                (void)context.save();
            });
            timed(kDelete, [&] { presets.deletePreset(*copy->id()); });
            // The row applied becomes the selection once the engine has answered.
            engineClock->advance(DockApplyEngine::kCooldown + std::chrono::seconds(1));
            model.clearSelection();
            settle();
            timed(kApply, [&] { model.applyPresetFromList(*selected); },
                  [&] { return model.selectedPresetID() == selected->objectID(); });
            presets.deletePreset(*created->id());
            quiet();
        }
        focus->stop();
        DockApplyEngine::resetShared();
        context.setPendingChangesScheduler(nullptr);
    }
    platform::UserDefaults::setStandardDomain(std::nullopt);
    std::filesystem::remove_all(home);
    EditTimes times;
    for (std::size_t i = 0; i < kEdits.size(); ++i) {
        times.cpu[i] = median(cpu[i]);
        times.wall[i] = median(wall[i]);
    }
    return times;
}

// One size in this process: prints "edit cpu wall" lines.
int measureHere(int size, int rounds)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int argc = 1;
    char name[] = "tw_bench_presets";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // The edits' own console lines are not part of the report.
    platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    const EditTimes times = measure(size, rounds);
    for (std::size_t i = 0; i < kEdits.size(); ++i)
        std::printf("%s %.1f %.1f\n", kEdits[i], times.cpu[i], times.wall[i]);
    return 0;
}

EditTimes parse(const std::string& output)
{
    EditTimes times;
    std::istringstream in(output);
    std::string edit;
    double cpu = 0, wall = 0;
    while (in >> edit >> cpu >> wall)
        for (std::size_t i = 0; i < kEdits.size(); ++i)
            if (edit == kEdits[i]) {
                times.cpu[i] = cpu;
                times.wall[i] = wall;
            }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--one") == 0)
        return argc > 3 ? measureHere(std::atoi(argv[2]), std::atoi(argv[3])) : 2;
    const int small = argc > 1 ? std::atoi(argv[1]) : 10;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 25;
    const int processes = argc > 4 ? std::max(1, std::atoi(argv[4])) : 10;

    std::array<std::vector<double>, kEdits.size()> fewCpu, manyCpu, fewWall, manyWall;
    for (int p = 0; p < processes; ++p) {
        // Both orders in turn: the small library first, then the large one first.
        const std::array<int, 2> order = p % 2 == 0 ? std::array<int, 2>{small, large} : std::array<int, 2>{large, small};
        for (int size : order) {
            const auto output = bench::runSelf({"--one", std::to_string(size), std::to_string(rounds)});
            if (!output) {
                std::fprintf(stderr, "tw_bench_presets: the run at %d presets failed\n", size);
                return 1;
            }
            const EditTimes times = parse(*output);
            for (std::size_t i = 0; i < kEdits.size(); ++i) {
                (size == small ? fewCpu : manyCpu)[i].push_back(times.cpu[i]);
                (size == small ? fewWall : manyWall)[i].push_back(times.wall[i]);
            }
        }
    }
    double worst = 0;
    std::printf("action    presets  CPU us  wall us   presets  CPU us  wall us   ratio (CPU)  verdict (goal %s 1.5)\n",
                "\u2264");
    for (std::size_t i = 0; i < kEdits.size(); ++i) {
        const double few = median(fewCpu[i]), many = median(manyCpu[i]);
        const double ratio = few > 0 ? many / few : 0;
        worst = std::max(worst, ratio);
        std::printf("%-9s %7d %7.0f %8.0f   %7d %7.0f %8.0f   %-11.2f  %s\n", kEdits[i], small, few, median(fewWall[i]),
                    large, many, median(manyWall[i]), ratio, ratio <= 1.5 ? "meets" : "fails");
    }
    tarnwick::bench::printRatioLine("presets", worst, 1.5,
                                    "the same action in a library of 10 presets, main-thread CPU, with the main window, "
                                    "the status menu, the Focus publication, the Wyrlo presets contract and the apply "
                                    "engine with the Pelloray integration, each size in its own process (largest of the "
                                    "seven actions)");
    return 0;
}
