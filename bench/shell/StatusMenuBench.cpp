// Building the status menu for 1,000 presets as the status item shows it: the presets read (id
// and name, in the menu's order), a row per preset with its shortcut, and the Qt menu of the
// tray icon filled with them. Against the least that shows the same menu: the same fetch and a
// plain QMenu given one action per row. Each runs on a fresh context, as at start-up, with a
// fresh menu; the two alternate, and the ratio of their summed times is the menu's cost over the
// floor (goal: at most 1.5); each goes first in every other pair. Offscreen.
#include "app/appsettings/AppSettings.h"
#include "app/shell/MenuBarManager.h"
#include "app/shellui/QtStatusBar.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "core/model/DockPreset.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// TW_BENCH_SHELL_PRESETS gives another size.
const int kPresets = std::getenv("TW_BENCH_SHELL_PRESETS") ? std::atoi(std::getenv("TW_BENCH_SHELL_PRESETS")) : 1000;

struct Store {
    testing::TempDir home{"tarnwick-bench-menu"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    Store()
    {
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        for (int i = 0; i < kPresets; ++i) {
            auto preset = context.insertNewObject<DockPreset>();
            preset->setId(platform::Uuid::generate());
            preset->setName("Preset " + std::to_string(i));
            preset->setOrder(static_cast<std::int16_t>(i % 100));
            preset->setApps(std::string(R"(["file:///Applications/Safari.app/","tarnwick-spacer-1"])"));
        }
        (void)context.save();
    }
};

// No preset has a shortcut: the lookup is made for every row all the same.
class NoShortcuts final : public ShortcutLookup {
public:
    std::optional<PresetShortcut> shortcutForPreset(const platform::Uuid&) override { return std::nullopt; }
};

void BM_StatusMenuAgainstPlainMenu(benchmark::State& state)
{
    Store store;
    auto previous = platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    AppSettings settings(platform::UserDefaults::standard());
    platform::MainQueue queue;
    MenuBarManager::Dependencies deps;
    deps.settings = &settings;
    deps.mainQueue = &queue;
    ShellServices services;
    services.shortcuts = std::make_shared<NoShortcuts>();
    MenuBarManager manager(services, deps);
    QtStatusBar bar([](const StatusMenuItem&) {});
    Clock::duration menuTime{}, floorTime{};
    auto floor = [&] {
        PersistenceController stack(false);
        const auto start = Clock::now();
        auto presets = stack.container().viewContext().fetch<DockPreset>(MenuBarManager::presetsRequest());
        QMenu menu;
        menu.addAction("Show App");
        menu.addSeparator();
        menu.addAction("Tarnwick Presets")->setEnabled(false);
        menu.addSeparator();
        for (const auto& p : *presets)
            if (p->id())
                QObject::connect(menu.addAction(QString::fromStdString(p->name().value_or(""))), &QAction::triggered,
                                 [] {});
        menu.addSeparator();
        for (const char* row : {"Relocate Locked Dock", "Check for Updates", "Settings", "Quit"})
            menu.addAction(row);
        floorTime += Clock::now() - start;
    };
    bool floorFirst = true;
    for (auto _ : state) {
        if (floorFirst)
            floor();
        {
            PersistenceController stack(false);
            manager.setViewContext(&stack.container().viewContext());
            const auto start = Clock::now();
            auto item = bar.createItem();
            StatusMenu menu = manager.buildMenu();
            const auto rows = menu.size();
            item->setMenu(std::move(menu));
            const auto took = Clock::now() - start;
            menuTime += took;
            state.SetIterationTime(std::chrono::duration<double>(took).count());
            // A large library's presets past the first twenty are rows of a submenu.
            qsizetype shown = 0;
            for (QAction* action : QtStatusBar::currentMenu()->actions())
                shown += action->menu() ? action->menu()->actions().size() : 1;
            if (rows != std::size_t(kPresets) + 9 || shown != kPresets + 9)
                state.SkipWithError("the menu lacks presets");
            item.reset();
            manager.setViewContext(nullptr);
        }
        if (!floorFirst)
            floor();
        floorFirst = !floorFirst;
    }
    state.counters["menu_ms"] = std::chrono::duration<double, std::milli>(menuTime).count() / double(state.iterations());
    state.counters["floor_ms"] = std::chrono::duration<double, std::milli>(floorTime).count() / double(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(menuTime) / std::chrono::duration<double>(floorTime);
    platform::setConsoleSink(previous);
}

} // namespace

BENCHMARK(BM_StatusMenuAgainstPlainMenu)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return tarnwick::bench::runWithRatioLine(argc, argv, "shell", "ratio", 1.5,
                                             "the same fetch and a plain Qt menu with as many rows");
}
