// Edits of one preset in a small and in a large library: create, rename, duplicate, move one
// place, delete. The main window's model stays open over the store meanwhile, as in the
// application, so the list's following of each save is part of the edit. Each edit's median time
// at the large size over its time at the small size is its ratio; the last line is the largest.
//
//   tw_bench_presets [small large rounds]     (default 10 10000 25)
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentModel.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"
#include "platform/log/Console.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

constexpr std::array<const char*, 5> kEdits{"create", "rename", "duplicate", "move", "delete"};

double medianMicroseconds(std::vector<Clock::duration> times)
{
    std::sort(times.begin(), times.end());
    return std::chrono::duration<double, std::micro>(times[times.size() / 2]).count();
}

// The median time of each edit over `rounds` rounds in a fresh library of `size` presets.
std::array<double, kEdits.size()> measure(int size, int rounds)
{
    char home[] = "/tmp/tarnwick-bench-presets-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    setenv("HOME", home, 1);
    std::array<std::vector<Clock::duration>, kEdits.size()> times;
    {
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        context.setPendingChangesScheduler(
            [](std::function<void()> work) { platform::MainQueue::shared().post(std::move(work)); });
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
        auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
        ShortcutManager shortcuts(registrar);
        AdvancedHotkeyManager advanced(registrar);
        DockPresetManager presets(context, false, presetHotkeysRemover(shortcuts, advanced));
        MainWindowServices services;
        services.presets = &presets;
        services.secondsSinceLastApply = [] { return 1e9; };
        services.lastAppliedName = [] { return std::optional<std::string>(); };
        services.shortcutForPreset = [](const platform::Uuid&) { return std::optional<PresetShortcutInfo>(); };
        services.console = [](const std::string&) {};
        ContentModel model(context, services);
        platform::MainQueue::shared().drain();

        // Each edit with what the main loop runs after it (the list following the save).
        auto timed = [&](std::size_t edit, auto&& run) {
            const auto start = Clock::now();
            run();
            platform::MainQueue::shared().drain();
            times[edit].push_back(Clock::now() - start);
        };
        for (int round = 0; round < rounds; ++round) {
            const std::string name = "Bench " + std::to_string(round);
            std::shared_ptr<DockPreset> created, copy;
            timed(0, [&] { created = presets.createPreset(name); });
            timed(1, [&] { presets.renamePreset(*created->id(), name + " renamed"); });
            timed(2, [&] { copy = model.duplicatePreset(*created); });
            if (!created || !copy) {
                std::fprintf(stderr, "an edit failed at %d presets\n", size);
                std::exit(1);
            }
            // The copy is last: one place up, saved as the delayed reorder save does.
            const int last = static_cast<int>(model.list().presets().size()) - 1;
            timed(3, [&] {
                model.movePresets({last}, last - 1);
                (void)context.save();
            });
            timed(4, [&] { presets.deletePreset(*copy->id()); });
            presets.deletePreset(*created->id());
            platform::MainQueue::shared().drain();
        }
        context.setPendingChangesScheduler(nullptr);
    }
    std::filesystem::remove_all(home);
    std::array<double, kEdits.size()> medians{};
    for (std::size_t i = 0; i < kEdits.size(); ++i)
        medians[i] = medianMicroseconds(times[i]);
    return medians;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int small = argc > 1 ? std::atoi(argv[1]) : 10;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 25;
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    // The edits' own console lines are not part of the report.
    platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    const auto few = measure(small, rounds);
    const auto many = measure(large, rounds);
    double worst = 0;
    for (std::size_t i = 0; i < kEdits.size(); ++i) {
        const double ratio = many[i] / few[i];
        worst = std::max(worst, ratio);
        std::printf("%-9s %6d presets %9.0f us   %6d presets %9.0f us   ratio %.2f\n", kEdits[i], small, few[i], large,
                    many[i], ratio);
    }
    tarnwick::bench::printRatioLine("presets", worst, 1.5,
                                    "the same edit in a library of 10 presets (largest of the five edits)");
    return 0;
}
