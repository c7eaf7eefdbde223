/*
 * Converts the Dock's state between its structs and a JSON document on disk. Writing builds the
 * whole document in memory, puts it in a temporary file and renames that over the target, so a
 * reader sees either the old state or the new one. Reading refuses a document without its
 * essential fields but fills in defaults for lesser ones. Both directions treat an optional text
 * alike: one that is not set has no key in the file, and a missing key is read back as not set.
 */
#include "macstubs/dockstate/DockState.h"

#include "platform/paths/Paths.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace tarnwick::dockkit {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns copies in their original order; a name that no tile carries gives an empty vector.
std::vector<DockStateTile> DockState::section(const std::string& name) const
{
    std::vector<DockStateTile> result;
    for (const auto& tile : tiles)
        if (tile.section == name)
            result.push_back(tile);
    return result;
}

fs::path dockStateFile()
{
    return platform::paths::libraryDir() / "Caches" / "com.apple.dock" / "stand-in-state.json";
}

// An empty string is still written, so it stays distinct from a value that is not set.
static void putOptional(json& j, const char* key, const std::optional<std::string>& value)
{
    if (value)
        j[key] = *value;
}

// A value of another type counts as missing, so get is only called on a string and a number under
// "label" cannot make it throw.
static std::optional<std::string> getOptional(const json& j, const char* key)
{
    auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool writeDockState(const DockState& state, const fs::path& file)
{
    json tiles = json::array();
    for (const auto& tile : state.tiles) {
        json t = {{"section", tile.section}, {"kind", tile.kind}, {"tileType", tile.tileType}};
        putOptional(t, "label", tile.label);
        putOptional(t, "url", tile.url);
        putOptional(t, "bundleIdentifier", tile.bundleIdentifier);
        putOptional(t, "displayAs", tile.displayAs);
        putOptional(t, "showAs", tile.showAs);
        putOptional(t, "arrangement", tile.arrangement);
        tiles.push_back(std::move(t));
    }
    json running = json::array();
    for (const auto& app : state.runningApplications) {
        json a = {{"pid", app.pid}, {"bundleIdentifier", app.bundleIdentifier}, {"label", app.label}};
        // No "frame" key is written for an application without one, which keeps it apart from a
        // frame of zeros.
        if (app.frame)
            a["frame"] = {{"x", app.frame->x}, {"y", app.frame->y}, {"width", app.frame->width},
                          {"height", app.frame->height}};
        running.push_back(std::move(a));
    }
    json doc = {{"pid", state.pid},
                {"startTime", state.startTime},
                {"startMonotonicNanoseconds", state.startMonotonicNanoseconds},
                {"orientation", state.orientation},
                {"tiles", std::move(tiles)},
                {"runningApplications", std::move(running)}};

    std::error_code ec;
    // The result is not examined here: if the folder could not be made, opening the temporary file
    // fails and the stream test below catches it.
    fs::create_directories(file.parent_path(), ec);
    const fs::path temporary = file.string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << doc.dump(2) << '\n';
        // Buffered output may fail only when it reaches the disk, so it is flushed before the
        // stream is tested. The enclosing block then closes the file before the rename.
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, file, ec);
    if (ec)
        fs::remove(temporary, ec);
    return !ec;
}

std::optional<DockState> readDockState(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    // With exceptions turned off, malformed JSON yields a discarded value, which the next test
    // turns into an empty result.
    json doc = json::parse(in, nullptr, false);
    // The order matters: contains guards each operator[], which on a non-const object would insert
    // a null for a missing key.
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("pid") || !doc["pid"].is_number_integer()
        || !doc.contains("tiles") || !doc["tiles"].is_array())
        return std::nullopt;
    DockState state;
    state.pid = doc["pid"].get<pid_t>();
    state.startTime = getOptional(doc, "startTime").value_or("");
    if (auto it = doc.find("startMonotonicNanoseconds"); it != doc.end() && it->is_number_integer())
        state.startMonotonicNanoseconds = it->get<std::int64_t>();
    state.orientation = getOptional(doc, "orientation").value_or("bottom");
    for (const auto& t : doc["tiles"]) {
        // One malformed tile rejects the whole state, whereas a malformed running application
        // further down is merely skipped.
        if (!t.is_object())
            return std::nullopt;
        DockStateTile tile;
        tile.section = getOptional(t, "section").value_or("");
        tile.kind = getOptional(t, "kind").value_or("");
        tile.tileType = getOptional(t, "tileType").value_or("");
        tile.label = getOptional(t, "label");
        tile.url = getOptional(t, "url");
        tile.bundleIdentifier = getOptional(t, "bundleIdentifier");
        tile.displayAs = getOptional(t, "displayAs");
        tile.showAs = getOptional(t, "showAs");
        tile.arrangement = getOptional(t, "arrangement");
        state.tiles.push_back(std::move(tile));
    }
    if (auto it = doc.find("runningApplications"); it != doc.end() && it->is_array())
        for (const auto& a : *it) {
            if (!a.is_object() || !a.contains("pid") || !a["pid"].is_number_integer())
                continue;
            DockStateRunningApp app;
            app.pid = a["pid"].get<pid_t>();
            app.bundleIdentifier = getOptional(a, "bundleIdentifier").value_or("");
            app.label = getOptional(a, "label").value_or("");
            if (auto f = a.find("frame"); f != a.end() && f->is_object()) {
                // A coordinate that is missing or not an integer becomes 0 and the frame is still
                // set: x 600 and y 740 alone give 600, 740, 0, 0.
                auto number = [&](const char* key) {
                    auto v = f->find(key);
                    return v != f->end() && v->is_number_integer() ? v->get<int>() : 0;
                };
                app.frame = DockStateRunningApp::Frame{number("x"), number("y"), number("width"), number("height")};
            }
            state.runningApplications.push_back(std::move(app));
        }
    return state;
}

} // namespace tarnwick::dockkit
