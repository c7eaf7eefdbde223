// Opening the settings window at each category (the view, its sidebar and the page, which is
// built afresh on every change of category), shown and laid out offscreen, against showing a
// bare window with one label. One run each; the ratio is reported as a counter.
//
//   settings_open_ms   one open at every category, averaged per category
//   bare_window_ms     one window with one label
//   ratio              settings_open_ms / bare_window_ms
#include "app/main/SettingsPages.h"
#include "app/settings/SettingsView.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/appsettings/AppSettings.h"
#include "app/store/PersistenceController.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

double showAndClose(QMainWindow* window)
{
    const auto start = Clock::now();
    window->resize(960, 680);
    window->show();
    QApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ms;
}

void BM_OpenSettingsAtEachCategory(benchmark::State& state)
{
    platform::setConsoleSink([](platform::ConsoleStream, std::string_view) {});
    testing::TempDir home{"tarnwick-bench-settings"};
    testing::ScopedEnv homeEnv{"HOME", home.path().string()};
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    registerSettingsPages(settings::SettingsPageRegistry::shared());
    PersistenceController store{false};
    AppSettings settings{platform::UserDefaults("com.ovrin.Tarnwick")};
    settings::SettingsPageContext page;
    page.settings = &settings;
    page.context = &store.container().viewContext();
    double settingsMs = 0, bareMs = 0;
    for (auto _ : state) {
        for (auto category : settings::allSettingsCategories()) {
            const auto start = Clock::now();
            auto* window = new QMainWindow;
            window->setCentralWidget(new settings::SettingsView(page, category));
            const double build = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            settingsMs += build + showAndClose(window);
        }
        settingsMs /= double(settings::kSettingsCategoryCount);
        const auto start = Clock::now();
        auto* bare = new QMainWindow;
        bare->setCentralWidget(new QLabel("Tarnwick"));
        const double build = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bareMs = build + showAndClose(bare);
    }
    state.counters["settings_open_ms"] = settingsMs;
    state.counters["bare_window_ms"] = bareMs;
    state.counters["ratio"] = bareMs > 0 ? settingsMs / bareMs : 0;
    if (bareMs > 0)
        std::printf("settings open / bare window: %.2fx\n", settingsMs / bareMs);
    platform::UserDefaults::setStandardDomain(std::nullopt);
}
BENCHMARK(BM_OpenSettingsAtEachCategory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The application lives on main's stack: a static one would be destroyed after Qt's own globals.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
