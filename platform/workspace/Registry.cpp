/*
 * Keeps a JSON array of bundle paths in the user's caches directory. Reading is lenient and gives
 * an empty list when the file cannot be used; adding rereads the file, drops entries whose
 * directory is gone, trims the oldest and writes the whole list back.
 */
#include "platform/workspace/Registry.h"

#include "platform/foundation/UserFiles.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tarnwick::platform::registry {

namespace fs = std::filesystem;

namespace {
// The registry lists bundle paths; far fewer than this many bytes of them.
constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;
// It never grows past this many entries.
constexpr std::size_t kMostEntries = 512;
} // namespace

fs::path file()
{
    return paths::cachesDir() / "com.apple.LaunchServices" / "registered-applications.json";
}

std::vector<std::string> read()
{
    const std::string text = readWholeFile(file(), {.maxBytes = kMaxRegistryBytes}).value_or("");
    // With exceptions turned off, broken or empty text parses to a discarded value, which is no
    // array.
    auto json = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> paths;
    if (json.is_array())
        for (const auto& entry : json)
            if (entry.is_string())
                paths.push_back(entry.get<std::string>());
    return paths;
}

void add(const fs::path& bundle)
{
    std::string path = bundle.lexically_normal().string();
    // Normalising keeps a closing slash, so "/a/B.app/" would be stored beside "/a/B.app"; the
    // root "/" stays as it is.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto entries = read();
    if (std::find(entries.begin(), entries.end(), path) != entries.end())
        return;
    entries.push_back(path);
    // Bundles that are gone leave the registry.
    std::erase_if(entries, [](const std::string& p) {
        std::error_code ec;
        return !fs::is_directory(p, ec);
    });
    // New paths go to the end, so the front holds the oldest: of 513 entries the first is dropped.
    if (entries.size() > kMostEntries)
        entries.erase(entries.begin(), entries.end() - kMostEntries);
    std::error_code ec;
    fs::create_directories(file().parent_path(), ec);
    (void)writeFileAtomically(file(), nlohmann::json(entries).dump() + "\n");
}

} // namespace tarnwick::platform::registry
