// Opening the settings window at each category (the view, its sidebar and the page, which is
// built afresh on every change of category), shown and laid out offscreen, against showing a
// bare window holding as many plain labels as that window has widgets: the least a window of
// that size costs Qt. The two alternate, category by category; the ratio is a counter.
//
//   settings_open_ms   one open at every category, averaged per category
//   bare_window_ms     the bare window of each category, averaged
//   widgets            the widgets of a settings window, averaged
//   ratio              settings_open_ms / bare_window_ms (goal: at most 3)
#include "app/main/SettingsPages.h"
#include "app/settings/SettingsView.h"
#include "app/ui/SettingsPageRegistry.h"
#include "app/appsettings/AppSettings.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "platform/log/Console.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QVBoxLayout>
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
    double settingsMs = 0, bareMs = 0, widgets = 0;
    for (auto _ : state) {
        for (auto category : settings::allSettingsCategories()) {
            auto start = Clock::now();
            auto* window = new QMainWindow;
            window->setCentralWidget(new settings::SettingsView(page, category));
            double build = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const auto count = window->findChildren<QWidget*>().size();
            settingsMs += build + showAndClose(window);
            widgets += static_cast<double>(count);

            start = Clock::now();
            auto* bare = new QMainWindow;
            auto* labels = new QWidget;
            auto* column = new QVBoxLayout(labels);
            for (qsizetype i = 0; i < count; ++i)
                column->addWidget(new QLabel(QString("Label %1").arg(i)));
            bare->setCentralWidget(labels);
            build = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            bareMs += build + showAndClose(bare);
        }
        settingsMs /= double(settings::kSettingsCategoryCount);
        bareMs /= double(settings::kSettingsCategoryCount);
        widgets /= double(settings::kSettingsCategoryCount);
    }
    state.counters["settings_open_ms"] = settingsMs;
    state.counters["bare_window_ms"] = bareMs;
    state.counters["widgets"] = widgets;
    state.counters["ratio"] = bareMs > 0 ? settingsMs / bareMs : 0;
    platform::UserDefaults::setStandardDomain(std::nullopt);
}
BENCHMARK(BM_OpenSettingsAtEachCategory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// The application lives on main's stack: a static one would be destroyed after Qt's own globals.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    return tarnwick::bench::runWithRatioLine(argc, argv, "settings", "ratio", 3,
                                             "a bare window holding as many plain labels as the settings window "
                                             "has widgets");
}
