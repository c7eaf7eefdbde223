// The main window over a small and a large library: from making the window to its first paint,
// and the slowest step of scrolling the preset list from top to bottom in twenty steps, each
// step painted. Offscreen. Each size runs in a process of its own, so neither pays the other's
// cold start (Qt's and the store's code loaded, fonts and styles read: the first show of a
// program); each size runs `processes` times, the small library first and second in turn, and
// the medians are compared. Prints each time at both sizes, the ratio large/small of the first
// show, and the large library's first show against its goal.
//
//   tw_bench_mainwindow_window [small large processes]     (default 10 10000 6)
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/PresetListView.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "bench/support/ChildRun.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Uuid.h"
#include "platform/hotkeys/FakeHotkeyRegistrar.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

struct Times {
    double firstShowMs = 0;
    double worstScrollStepMs = 0;
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

Times measure(int size)
{
    char home[] = "/tmp/tarnwick-bench-window-XXXXXX";
    if (!mkdtemp(home)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    setenv("HOME", home, 1);
    Times times;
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
    {
        // A fresh stack, as at start-up: nothing of the library in memory yet.
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        auto registrar = std::make_shared<platform::FakeHotkeyRegistrar>();
        ShortcutManager shortcuts(registrar);
        AdvancedHotkeyManager advanced(registrar);
        DockPresetManager presets(context, false, presetHotkeysRemover(shortcuts, advanced));
        MainWindowServices services;
        services.presets = &presets;
        services.secondsSinceLastApply = [] { return 1e9; };
        services.shortcutForPreset = [&](const platform::Uuid& id) { return shortcuts.shortcutForPreset(id); };

        const auto start = Clock::now();
        ContentView view(context, services);
        view.resize(1000, 700);
        view.show();
        QApplication::processEvents();
        view.list()->viewport()->repaint();
        times.firstShowMs = ms(Clock::now() - start);

        auto* bar = view.list()->verticalScrollBar();
        for (int step = 1; step <= 20; ++step) {
            const auto stepStart = Clock::now();
            bar->setValue(bar->maximum() * step / 20);
            QApplication::processEvents();
            view.list()->viewport()->repaint();
            times.worstScrollStepMs = std::max(times.worstScrollStepMs, ms(Clock::now() - stepStart));
        }
        platform::MainQueue::shared().drain();
    }
    std::filesystem::remove_all(home);
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc > 2 && std::strcmp(argv[1], "--one") == 0) {
        QApplication app(argc, argv);
        platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
        const Times times = measure(std::atoi(argv[2]));
        std::printf("%.3f %.3f\n", times.firstShowMs, times.worstScrollStepMs);
        return 0;
    }
    const int small = argc > 1 ? std::atoi(argv[1]) : 10;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    const int processes = argc > 3 ? std::max(1, std::atoi(argv[3])) : 6;
    std::vector<double> fewShow, manyShow, fewScroll, manyScroll;
    for (int p = 0; p < processes; ++p) {
        const int first = p % 2 == 0 ? small : large;
        for (int size : {first, first == small ? large : small}) {
            const auto output = tarnwick::bench::runSelf({"--one", std::to_string(size)});
            Times times;
            std::istringstream in(output.value_or(""));
            if (!output || !(in >> times.firstShowMs >> times.worstScrollStepMs)) {
                std::fprintf(stderr, "tw_bench_mainwindow_window: the run at %d presets failed\n", size);
                return 1;
            }
            (size == small ? fewShow : manyShow).push_back(times.firstShowMs);
            (size == small ? fewScroll : manyScroll).push_back(times.worstScrollStepMs);
        }
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const Times few{median(fewShow), median(fewScroll)};
    const Times many{median(manyShow), median(manyScroll)};
    std::printf("first show   %6d presets %8.1f ms   %6d presets %8.1f ms   ratio %.2f   (medians of %d processes each)\n",
                small, few.firstShowMs, large, many.firstShowMs, many.firstShowMs / few.firstShowMs, processes);
    std::printf("scroll step  %6d presets %8.1f ms   %6d presets %8.1f ms   (slowest of twenty)\n", small,
                few.worstScrollStepMs, large, many.worstScrollStepMs);
    std::printf("main window first show at %d presets %.0f ms (goal <= 1000 ms)\n", large, many.firstShowMs);
    tarnwick::bench::printRatioLine("mainwindow window", few.firstShowMs > 0 ? many.firstShowMs / few.firstShowMs : 0, 1.5,
                                    "the first show of the same window over 10 presets, each size in its own process");
    return 0;
}
