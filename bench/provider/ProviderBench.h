#pragma once
// What the provider benchmarks share: a home of their own, a library of stored presets, and the
// provider's dependencies over that library.
#include "app/presets/DockPresetManager.h"
#include "app/provider/WyrloIntegrationService.h"
#include "core/model/DockPreset.h"
#include "platform/foundation/Uuid.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarnwick::bench {

// A fresh folder made HOME for the benchmark's lifetime, removed with it.
class BenchHome {
public:
    BenchHome()
    {
        char path[] = "/tmp/tarnwick-bench-XXXXXX";
        if (!mkdtemp(path))
            throw std::runtime_error("no temporary folder");
        path_ = path;
        setenv("HOME", path, 1);
    }
    ~BenchHome() { std::filesystem::remove_all(path_); }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// `count` presets of three apps each, saved.
template<class Context>
void seedPresets(Context& context, int count)
{
    for (int i = 0; i < count; ++i) {
        auto p = context.template insertNewObject<DockPreset>();
        p->setId(platform::Uuid::generate());
        p->setName("Preset " + std::to_string(i));
        p->setOrder(static_cast<std::int16_t>(i % 30000));
        p->setApps(std::string(R"(["file:///Applications/Safari.app/","tarnwick-spacer-1","file:///Applications/Mail.app/"])"));
        p->setCreatedAt(std::chrono::system_clock::now());
    }
    (void)context.save();
}

// The provider's dependencies over `presets`, with `store` holding its grants.
template<class Context>
WyrloIntegrationService::Dependencies providerDependencies(DockPresetManager& presets, Context& context,
                                                           std::shared_ptr<wyrlo::IntegrationStore> store)
{
    WyrloIntegrationService::Dependencies deps;
    deps.store = std::move(store);
    deps.fetchFirstPresets = [&presets](std::size_t limit) { return presets.fetchFirstPresets(limit); };
    deps.fetchPresetByID = [&presets](const platform::Uuid& id) { return presets.fetchPresetByID(id); };
    deps.presetContext = [&context] { return &context; };
    deps.lastAppliedID = [] { return std::optional<platform::Uuid>(); };
    deps.findMivorel = [] { return wyrlo::IntegrationDiscovery::Installation{}; };
    deps.bundleID = "com.ovrin.Tarnwick";
    return deps;
}

} // namespace tarnwick::bench
