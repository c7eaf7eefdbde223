// The main window over a small and a large library: from making the window to its first paint,
// and the slowest step of scrolling the preset list from top to bottom in twenty steps, each
// step painted. Offscreen. Prints each time at both sizes, the ratio large/small of the first
// show, and the large library's first show against its goal.
//
//   tw_bench_mainwindow_window [small large]     (default 10 10000)
#include "app/hotkeys/AdvancedHotkeyManager.h"
#include "app/hotkeys/ShortcutManager.h"
#include "app/mainwindow/ContentView.h"
#include "app/mainwindow/PresetListView.h"
#include "app/hotkeys/HotkeyStartup.h"
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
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
#include <filesystem>
#include <string>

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
    QApplication app(argc, argv);
    const int small = argc > 1 ? std::atoi(argv[1]) : 10;
    const int large = argc > 2 ? std::atoi(argv[2]) : 10000;
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    const Times few = measure(small);
    const Times many = measure(large);
    std::printf("first show   %6d presets %8.1f ms   %6d presets %8.1f ms   ratio %.2f\n", small, few.firstShowMs, large,
                many.firstShowMs, many.firstShowMs / few.firstShowMs);
    std::printf("scroll step  %6d presets %8.1f ms   %6d presets %8.1f ms   (slowest of twenty)\n", small,
                few.worstScrollStepMs, large, many.worstScrollStepMs);
    std::printf("main window first show at %d presets %.0f ms (goal <= 1000 ms)\n", large, many.firstShowMs);
    tarnwick::bench::printRatioLine("mainwindow window", few.firstShowMs > 0 ? many.firstShowMs / few.firstShowMs : 0, 1.5,
                                    "the first show of the same window over 10 presets");
    return 0;
}
