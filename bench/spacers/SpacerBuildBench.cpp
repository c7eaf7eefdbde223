// Creating one designed spacer in an emulated Mac. The compiler run dominates a create; what is
// measured against it is the builder's own work: rendering the 1024-pixel design, writing the
// ten PNG images and the other files, and making the ICNS file (the stand-in iconutil).
//
//   render_ms              rendering the design
//   files_ms               PNG images, Info.plist, metadata and folder work (the create's time
//                          outside any external program)
//   iconutil_ms            the ICNS file
//   compile_ms             the compiler run
//   builder_to_compiler    (render + files + iconutil) / compile (goal: at most half)
#include "app/spacers/CustomSpaceService.h"
#include "app/spacers/SpacerIconRenderer.h"
#include "bench/support/RatioReporter.h"
#include "tests/support/mac/EmulatedMac.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <mutex>

using namespace tarnwick;
using Clock = std::chrono::steady_clock;

namespace {

// The real runner, timing each program by its base name.
class TimingRunner final : public platform::ProcessRunner {
public:
    platform::ProcessResult run(const platform::ProcessRequest& request) const override
    {
        const auto start = Clock::now();
        auto result = ProcessRunner::run(request);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::lock_guard lock(mutex_);
        seconds_[request.program.filename().string()] += seconds;
        return result;
    }
    std::map<std::string, double> take() const
    {
        std::lock_guard lock(mutex_);
        return std::exchange(seconds_, {});
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, double> seconds_;
};

void BM_CreateDesignedSpacer(benchmark::State& state)
{
    testing::EmulatedMac mac{{.startDock = false}};
    auto runner = std::make_shared<TimingRunner>();
    spacers::CustomSpaceService service({.runner = runner});
    spacers::SpacerDesign design;
    design.iconText = "Dev\nTools";
    design.textBorderPreset = spacers::TextBorderPreset::thin;
    spacers::CustomSpaceMetadata metadata;
    metadata.iconMode = spacers::CustomSpaceIconMode::create;

    double render = 0, files = 0, iconutil = 0, compile = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const QImage icon = spacers::renderIconImage(design);
        const auto rendered = Clock::now();
        auto url = service.createCustomSpace("Dev Tools", icon, metadata, std::nullopt);
        const auto created = Clock::now();
        if (!url) {
            state.SkipWithError(url.error().description().c_str());
            break;
        }
        state.PauseTiming();
        (void)service.deleteCustomSpace(url->string());
        state.ResumeTiming();
        double external = 0;
        for (const auto& [program, seconds] : runner->take()) {
            external += seconds;
            if (program == "iconutil")
                iconutil += seconds;
            if (program == "clang++")
                compile += seconds;
        }
        render += std::chrono::duration<double>(rendered - start).count();
        files += std::chrono::duration<double>(created - rendered).count() - external;
    }
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["render_ms"] = render / n * 1000;
        state.counters["files_ms"] = files / n * 1000;
        state.counters["iconutil_ms"] = iconutil / n * 1000;
        state.counters["compile_ms"] = compile / n * 1000;
        state.counters["builder_to_compiler"] = compile > 0 ? (render + files + iconutil) / compile : 0;
    }
}
BENCHMARK(BM_CreateDesignedSpacer)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return tarnwick::bench::runWithRatioLine(argc, argv, "spacers", "builder_to_compiler", 0.5,
                                   "the compiler run of the same create");
}
