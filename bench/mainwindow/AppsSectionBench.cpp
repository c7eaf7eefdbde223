// The editor's Apps section over a preset of 200 applications: from opening the editor until
// every row shows its name and icon, against reading the same 200 icons alone through the icon
// loader. The counter "ratio" is the section over the icons alone (goal: at most twice).
#include <benchmark/benchmark.h>

#include "app/mainwindow/EditPresetView.h"
#include "app/mainwindow/IconLoader.h"
#include "app/store/PersistenceController.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Uuid.h"

#include <QApplication>
#include <QImage>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace tarnwick;
namespace fs = std::filesystem;

// Compares a whole editor view with bare icon loading over the same generated bundles. Setup
// writes the bundles to a temporary home and stores their URLs in one preset. Each iteration then
// builds a new view, waits for its rows, and afterwards loads every bundle's icon directly. Both
// halves finish through waitUntil, because results arrive while the event loop runs on this
// thread. The two durations are summed separately, and main prints their ratio.
constexpr int kApps = 200;

// Writes a minimal bundle: a property list naming AppIcon and a PNG of that name. With 200
// applications i % 360 never wraps, so each icon gets a hue of its own.
fs::path makeBundle(const fs::path& folder, int i)
{
    const fs::path bundle = folder / ("App " + std::to_string(i) + ".app");
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << "<key>CFBundleIconFile</key><string>AppIcon</string></dict></plist>\n";
    QImage icon(128, 128, QImage::Format_ARGB32);
    icon.fill(QColor::fromHsv(i % 360, 200, 220));
    icon.save(QString::fromStdString((bundle / "Contents/Resources/AppIcon.png").string()), "PNG");
    return bundle;
}

// Checks done between rounds of event handling of about 5 ms each. There is no time limit, so the
// events processed here must be what makes done true.
void waitUntil(const std::function<bool()>& done)
{
    while (!done())
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_AppsSectionAgainstIcons(benchmark::State& state)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char home[] = "/tmp/tarnwick-bench-XXXXXX";
    if (!mkdtemp(home)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    // HOME changes before the store is opened, and the block below closes the store before the
    // folder is removed.
    setenv("HOME", home, 1);
    {
        std::vector<fs::path> bundles;
        std::vector<std::string> entries;
        for (int i = 0; i < kApps; ++i) {
            bundles.push_back(makeBundle(fs::path(home) / "Applications", i));
            entries.push_back(platform::Url::fileURL(bundles.back(), true).string());
        }
        PersistenceController stack(false);
        auto& context = stack.container().viewContext();
        auto preset = context.insertNewObject<DockPreset>();
        preset->setId(platform::Uuid::generate());
        preset->setName("Many");
        // The applications are stored as one JSON array of URL strings, in the order of bundles.
        preset->setApps(*platform::json::encodeEscapingSlashes(platform::json::Value(entries)));
        (void)context.save();

        using Clock = std::chrono::steady_clock;
        Clock::duration section{}, icons{};
        for (auto _ : state) {
            auto start = Clock::now();
            {
                EditPresetView view(preset, context, MainWindowServices{});
                view.resize(900, 700);
                waitUntil([&] {
                    for (auto* row : view.appRows())
                        if (!row->model().isLoaded())
                            return false;
                    // With no rows yet the loop above finds nothing unloaded, so the count is what
                    // stops the wait from ending too early.
                    return view.appRows().size() == entries.size();
                });
            }
            // Taken after the view's block closes, so the section's time includes destroying the
            // view.
            auto middle = Clock::now();
            QObject receiver;
            int arrived = 0;
            for (const auto& bundle : bundles)
                IconLoader::load(bundle, &receiver, [&arrived](const QIcon&) { ++arrived; });
            // The callbacks write to arrived by reference, so all 200 must have run before this
            // iteration's locals go away.
            waitUntil([&] { return arrived == kApps; });
            auto end = Clock::now();
            section += middle - start;
            icons += end - middle;
        }
        state.counters["ratio"] = std::chrono::duration<double>(section).count() / std::chrono::duration<double>(icons).count();
    }
    fs::remove_all(home);
}
BENCHMARK(BM_AppsSectionAgainstIcons)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    // The last argument 0 keeps a platform the caller has chosen; QApplication reads the variable
    // when constructed, so this comes first.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    platform::UserDefaults::setStandardDomain("com.ovrin.Tarnwick");
    return tarnwick::bench::runWithRatioLine(argc, argv, "mainwindow apps", "ratio", 2,
                                   "loading the same 200 icons through the icon loader alone");
}
