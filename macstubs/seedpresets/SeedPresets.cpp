// seed-presets [--home DIR] FILE.json: creates presets in the store of this HOME (an emulated
// Mac's; any other only when named by --home), in file order, and prints
// "<UUID> <name>" for each. The file:
//   [{"name": "Work", "apps": ["Safari", "spacer", "small-spacer", "Slack"], "folders": ["~/Downloads"],
//     "files": ["~/notes.txt"], "links": [{"url": "https://example.com/", "label": "Example"}]}]
// Applications are fixture bundles looked up by name under the system root, or bundle paths
// ("/..." or "~/..."); "spacer" and "small-spacer" become Dock spacers. An unknown application or a bad file exits 1 with nothing
// written.
#include "app/presets/DockPresetManager.h"
#include "app/store/PersistenceController.h"
#include "macstubs/support/EmulatedHome.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

// One preset parsed and checked in memory, with applications already resolved to URL strings or
// spacer names, so the store loop has nothing left to look up.
struct Seed {
    std::string name;
    std::vector<std::string> apps;
    // Holds files and links as well as folders, told apart by the descriptor's kind string. They
    // are appended as folders, then files, then links, whatever order the JSON keys have.
    std::vector<DockItemDescriptor> folders;
};

// The first hit wins, so a bundle in /Applications hides one of the same name in the later
// folders, and the home's own Applications folder comes last. ".app" is appended here, so "Safari"
// is sought as "Safari.app". The error_code overload of is_directory turns an unreadable folder
// into a miss instead of an exception.
std::optional<fs::path> findApplication(const std::string& name)
{
    for (const char* folder : {"/Applications", "/System/Applications", "/System/Applications/Utilities",
                               "/System/Library/CoreServices"}) {
        auto bundle = platform::paths::systemPath(folder) / (name + ".app");
        std::error_code ec;
        if (fs::is_directory(bundle, ec))
            return bundle;
    }
    auto own = platform::paths::home() / "Applications" / (name + ".app");
    std::error_code ec;
    if (fs::is_directory(own, ec))
        return own;
    return std::nullopt;
}

// Only a lone "~" or a leading "~/" is expanded; "~other/x" comes back unchanged. With a home of
// /tmp/mac/home, "~/notes.txt" loses its first character and becomes "/tmp/mac/home/notes.txt".
std::string expandHome(const std::string& path)
{
    if (path == "~" || path.rfind("~/", 0) == 0)
        return platform::paths::home().string() + path.substr(1);
    return path;
}

// Returns the exit status instead of exiting, so main can write "return fail(...)" and its locals
// are still destroyed.
int fail(const std::string& message)
{
    std::cerr << "seed-presets: " << message << "\n";
    return 1;
}

constexpr const char* kUsage = R"(usage: seed-presets [--home DIR] FILE.json

Creates the presets of FILE.json in the Tarnwick store of this HOME, in file order, and prints
"<UUID> <name>" for each. HOME must be an emulated Mac's (scripts/macenv); --home DIR names
another home folder to write for.

FILE.json holds an array of presets:
  [{"name": "Work", "apps": ["Safari", "spacer", "small-spacer", "Slack"],
    "folders": ["~/Downloads"], "files": ["~/notes.txt"],
    "links": [{"url": "https://example.com/", "label": "Example"}]}]
"apps" are fixture applications by name (looked up under the system root, TARNWICK_ROOT) or
bundle paths ("/..." or "~/..."); "spacer" and "small-spacer" are Dock spacers. Only "name" is
required. An unknown application or a bad file writes nothing and exits 1.
)";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    std::optional<std::string> explicitHome;
    if (argc == 4 && std::string(argv[1]) == "--home") {
        explicitHome = argv[2];
        // After the shift the file is argv[1] and argc is 2 in both accepted forms, so the code
        // below needs no second case. "--home DIR" without a file has argc 3, skips this block and
        // ends in the usage error.
        argv += 2;
        argc -= 2;
    }
    if (argc != 2)
        return fail("usage: seed-presets [--home DIR] FILE.json (--help says more)");
    // Must come before any path is expanded and before the store is opened, because with --home it
    // replaces HOME in this process's environment.
    if (auto problem = macstubs::chooseHome(explicitHome))
        return fail(*problem);
    auto text = platform::readWholeFile(argv[1], {.maxBytes = 16 * 1024 * 1024});
    if (!text)
        return fail(std::string("cannot read ") + argv[1]);
    // The false argument turns exceptions off, so a syntax error gives a discarded value to test
    // for. An empty array passes and creates no presets.
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_array())
        return fail("the file must hold a JSON array of presets");

    // The whole file is turned into seeds before the store is opened. Each early return in this
    // loop therefore leaves the store untouched, even when only the last entry is bad.
    std::vector<Seed> seeds;
    for (const auto& entry : json) {
        // contains() has to come first: operator[] on a const JSON object is undefined for a key
        // that is absent.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            return fail("every preset needs a \"name\"");
        Seed seed{entry["name"].get<std::string>(), {}, {}};
        // Both kinds of spacer share this counter, and it restarts for each preset. "spacer",
        // "small-spacer", "spacer" give tarnwick-spacer-1, tarnwick-small-spacer-2 and
        // tarnwick-spacer-3, so no two spacers of a preset have the same name.
        int spacers = 0;
        // A missing key falls back to an empty array, which makes the list optional. The folders,
        // files and links loops below rely on the same default.
        for (const auto& app : entry.value("apps", nlohmann::json::array())) {
            if (!app.is_string())
                return fail("applications are names");
            std::string name = app.get<std::string>();
            // The two spacer words are compared before any lookup, so a bundle that is really
            // called "spacer" can be given only by its path.
            if (name == "spacer") {
                seed.apps.push_back("tarnwick-spacer-" + std::to_string(++spacers));
            } else if (name == "small-spacer") {
                seed.apps.push_back("tarnwick-small-spacer-" + std::to_string(++spacers));
            } else if (name.rfind("/", 0) == 0 || name.rfind("~/", 0) == 0) {
                // A path is taken as given, without the directory check that findApplication makes
                // for a name.
                seed.apps.push_back(platform::Url::fileURL(expandHome(name), true).string());
            } else if (auto bundle = findApplication(name)) {
                seed.apps.push_back(platform::Url::fileURL(*bundle, true).string());
            } else {
                return fail("unknown application: " + name);
            }
        }
        for (const auto& folder : entry.value("folders", nlohmann::json::array())) {
            if (!folder.is_string())
                return fail("folders are paths");
            // A folder is described by its plain expanded path, while a file below is described by
            // its URL string, given both as the first and as the third argument.
            seed.folders.emplace_back(expandHome(folder.get<std::string>()), "folder", std::nullopt, std::nullopt,
                                      "stack", "grid", "name");
        }
        for (const auto& file : entry.value("files", nlohmann::json::array())) {
            if (!file.is_string())
                return fail("files are paths");
            const std::string path = expandHome(file.get<std::string>());
            seed.folders.emplace_back(platform::Url::fileURL(path, false).string(), "file",
                                      platform::Url::fileURL(path, false).string(), std::nullopt, "folder", "grid",
                                      "name");
        }
        for (const auto& link : entry.value("links", nlohmann::json::array())) {
            if (!link.is_object() || !link.contains("url") || !link["url"].is_string())
                return fail("links are {\"url\", \"label\"} objects");
            // The label is optional: if it is absent or not a string it stays empty, whereas a
            // missing url ends the run.
            std::optional<std::string> label;
            if (link.contains("label") && link["label"].is_string())
                label = link["label"].get<std::string>();
            seed.folders.emplace_back(std::nullopt, "url", link["url"].get<std::string>(), label, "folder", "grid",
                                      "name");
        }
        seeds.push_back(std::move(seed));
    }

    // Declared before the preset manager that works on its context, so it is destroyed after it.
    PersistenceController store(false);
    auto* context = store.safeViewContext();
    if (!context)
        return fail("the store cannot be opened");
    DockPresetManager presets(*context, false);
    // A failure in this loop ends the run after earlier seeds have been handled; the lines already
    // printed tell which ones.
    for (const Seed& seed : seeds) {
        auto preset = presets.createPreset(seed.name);
        if (!preset)
            return fail("cannot create preset " + seed.name);
        try {
            presets.updatePresetContents(*preset, seed.apps, seed.folders);
        } catch (const std::exception& error) {
            return fail("cannot save preset " + seed.name + ": " + error.what());
        }
        // Printed only after the contents were updated without an exception, so a line on stdout
        // stands for a preset that went through both steps.
        std::cout << preset->id()->string() << " " << seed.name << "\n";
    }
    return 0;
}
