#include "RunningApps.h"

#include "platform/foundation/Url.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace tarnwick::dockkit {

namespace fs = std::filesystem;

fs::path runningAppsFolder()
{
    return platform::paths::libraryDir() / "Caches" / "com.apple.dock" / "running";
}

namespace {

std::optional<RunningApp> readEntry(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = json.find(key);
        return it != json.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    auto pid = json.find("pid");
    auto bundleURL = text("bundleURL");
    auto identifier = text("bundleIdentifier");
    auto name = text("name");
    auto endpoint = text("endpoint");
    if (pid == json.end() || !pid->is_number_integer() || !bundleURL || !identifier || !name || !endpoint)
        return std::nullopt;
    RunningApp app{pid->get<pid_t>(), *bundleURL, *identifier, *name, *endpoint};
    if (app.pid <= 0 || file.stem() != std::to_string(app.pid))
        return std::nullopt;
    // Alive, and running the bundle's own executable.
    auto url = platform::Url::parse(app.bundleURL);
    if (!url || !url->isFileURL())
        return std::nullopt;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(app.pid) + "/exe", ec);
    if (ec)
        return std::nullopt;
    const std::string macos = (url->filePath() / "Contents/MacOS").string() + "/";
    if (!exe.string().starts_with(macos))
        return std::nullopt;
    return app;
}

} // namespace

std::vector<RunningApp> readRunningApps(const fs::path& folder)
{
    std::vector<RunningApp> apps;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".json" || !entry.is_regular_file(ec))
            continue;
        if (auto app = readEntry(entry.path()))
            apps.push_back(std::move(*app));
    }
    std::sort(apps.begin(), apps.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return apps;
}

std::vector<RunningApp> withoutPersistentTile(const std::vector<RunningApp>& apps, const DockState& state)
{
    std::vector<RunningApp> out;
    for (const auto& app : apps) {
        const bool kept = std::any_of(state.tiles.begin(), state.tiles.end(), [&](const DockStateTile& tile) {
            return tile.section == "apps" &&
                   ((tile.bundleIdentifier && *tile.bundleIdentifier == app.bundleIdentifier) ||
                    (tile.url && *tile.url == app.bundleURL));
        });
        if (!kept)
            out.push_back(app);
    }
    return out;
}

} // namespace tarnwick::dockkit
