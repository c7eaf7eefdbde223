// focus: the stand-in of the system's Focus modes and their Focus filters.
//
//   focus status                      the active Focus, or "Off"
//   focus on MODE | off               turns a Focus on or off (see below)
//   focus filters MODE                the filters of a mode, one a line: "<extension>: <title>"
//   focus add-filter MODE EXTENSION [--set NAME=VALUE]...
//                                     adds (or replaces) the mode's filter of that extension and
//                                     prints its display representation
//   focus remove-filter MODE EXTENSION
//   focus options EXTENSION           the values the parameter's picker offers, one a line
//
// EXTENSION is the bundle identifier of an extension in Contents/PlugIns/*.appex of an installed
// or running application, or the path of an .appex (kept with the filter). An extension runs as
// <appex>/Contents/MacOS/<CFBundleExecutable> OPERATION with the parameters as a JSON object on
// stdin and its answer as JSON on stdout (exit 1 with {"error": ...}); it is killed after 10 s.
//
// Changing the Focus performs the filters of the mode left with their parameters unset (the
// system's deactivation), then those of the mode entered with theirs. A failing filter is
// reported on stderr as "focus: <filter title> failed: <error>"; the mode changes anyway. Each
// change emits com.apple.Focus.StateChanged(s mode, b active) on /com/apple/Focus (session bus).
//
// State: ~/Library/DoNotDisturb/DB/stand-in-state.json, read and replaced under an flock.
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/plist/AtomicFile.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace tarnwick;

namespace {

const std::vector<std::string> kModes = {"Do Not Disturb", "Personal", "Sleep", "Work"};
constexpr std::chrono::seconds kExtensionTimeLimit{10};

[[noreturn]] void die(const std::string& message, int status = 1)
{
    std::cerr << "focus: " << message << "\n";
    std::exit(status);
}

fs::path stateDir() { return platform::paths::home() / "Library" / "DoNotDisturb" / "DB"; }
fs::path stateFile() { return stateDir() / "stand-in-state.json"; }

// Holds the state's lock for the whole command, so two commands never interleave.
class StateLock {
public:
    StateLock()
    {
        fs::create_directories(stateDir());
        fd_ = ::open((stateDir() / "stand-in-state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || ::flock(fd_, LOCK_EX) != 0)
            die("cannot lock the Focus state");
    }
    ~StateLock() { ::close(fd_); }

private:
    int fd_ = -1;
};

Json loadState()
{
    Json state = Json::object();
    if (auto text = platform::readWholeFile(stateFile(), {.maxBytes = 1024 * 1024})) {
        state = Json::parse(*text, nullptr, false);
        if (state.is_discarded() || !state.is_object())
            die("the Focus state is damaged: " + stateFile().string());
    }
    if (!state.contains("active"))
        state["active"] = nullptr;
    if (!state.contains("modes") || !state["modes"].is_object())
        state["modes"] = Json::object();
    for (const auto& mode : kModes)
        if (!state["modes"].contains(mode))
            state["modes"][mode] = Json{{"filters", Json::array()}};
    return state;
}

void saveState(const Json& state)
{
    auto written = platform::writeFileAtomically(stateFile(), state.dump(2) + "\n");
    if (!written)
        die("cannot save the Focus state: " + written.error());
}

const std::string& checkedMode(const std::string& mode)
{
    for (const auto& m : kModes)
        if (m == mode)
            return m;
    die("no Focus named \"" + mode + "\"");
}

// --- Extensions ---

struct Extension {
    std::string identifier;
    fs::path appex;
};

std::optional<Extension> extensionAt(const fs::path& appex)
{
    auto bundle = platform::Bundle::atPath(appex);
    if (!bundle)
        return std::nullopt;
    auto identifier = bundle->bundleIdentifier();
    if (!identifier)
        return std::nullopt;
    return Extension{*identifier, fs::absolute(appex)};
}

void collectApplications(const fs::path& folder, int depth, std::vector<fs::path>& out)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".app")
            out.push_back(entry.path());
        else if (depth > 1 && entry.is_directory(ec))
            collectApplications(entry.path(), depth - 1, out);
    }
}

// The extension with this bundle identifier in the PlugIns of a running or installed application.
std::optional<Extension> findExtension(const std::string& identifier)
{
    std::vector<fs::path> apps;
    for (const auto& running : platform::Workspace::shared().runningApplications())
        apps.push_back(running.bundle().bundlePath());
    for (const auto& folder : {platform::paths::systemPath("/Applications"), platform::paths::systemPath("/System/Applications"),
                               platform::paths::home() / "Applications"})
        collectApplications(folder, 2, apps);
    for (const auto& app : apps) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(app / "Contents" / "PlugIns", ec)) {
            if (entry.path().extension() != ".appex")
                continue;
            auto extension = extensionAt(entry.path());
            if (extension && extension->identifier == identifier)
                return extension;
        }
    }
    return std::nullopt;
}

Extension resolveExtension(const std::string& argument)
{
    if (argument.find('/') != std::string::npos || fs::path(argument).extension() == ".appex") {
        auto extension = extensionAt(argument);
        if (!extension)
            die("no extension at " + argument);
        return *extension;
    }
    auto extension = findExtension(argument);
    if (!extension)
        die("no extension \"" + argument + "\" in the installed or running applications");
    return *extension;
}

// The answer of one operation, or the error the extension (or the run) gave.
struct Answer {
    std::optional<Json> value;
    std::string error;
};

Answer runExtension(const fs::path& appex, const std::string& operation, const Json& parameters)
{
    auto bundle = platform::Bundle::atPath(appex);
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable)
        return {std::nullopt, "the extension has no executable"};
    platform::ProcessRequest request;
    request.program = *executable;
    request.args = {operation};
    request.stdinText = parameters.dump();
    request.timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(kExtensionTimeLimit);
    request.interruptDelay = std::chrono::milliseconds(0);
    request.killDelay = std::chrono::milliseconds(100);
    auto result = platform::ProcessRunner().run(request);
    if (!result.started())
        return {std::nullopt, *result.startError};
    if (result.timedOut)
        return {std::nullopt, "timed out after 10 seconds"};
    Json answer = Json::parse(result.out, nullptr, false);
    if (result.exitStatus != 0) {
        if (!answer.is_discarded() && answer.is_object() && answer.contains("error") && answer["error"].is_string())
            return {std::nullopt, answer["error"].get<std::string>()};
        return {std::nullopt, "exited with status " + std::to_string(result.exitStatus)};
    }
    if (answer.is_discarded())
        return {std::nullopt, "answered with something that is not JSON"};
    return {answer, {}};
}

std::string filterTitle(const Json& filter)
{
    auto answer = runExtension(filter.at("appex").get<std::string>(), "display", filter.value("parameters", Json::object()));
    if (answer.value && answer.value->contains("title") && (*answer.value)["title"].is_string())
        return (*answer.value)["title"].get<std::string>();
    return filter.at("extension").get<std::string>();
}

// Performs every filter of `mode`; `activating` false runs them with their parameters unset.
void performFilters(const Json& state, const std::string& mode, bool activating)
{
    for (const auto& filter : state["modes"][mode]["filters"]) {
        const Json parameters = activating ? filter.value("parameters", Json::object()) : Json::object();
        auto answer = runExtension(filter.at("appex").get<std::string>(), "perform", parameters);
        if (!answer.value)
            std::cerr << "focus: " << filterTitle(filter) << " failed: " << answer.error << "\n";
    }
}

void emitStateChanged(const std::string& mode, bool active)
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto object = sdbus::createObject(*connection, "/com/apple/Focus");
        auto signal = object->createSignal("com.apple.Focus", "StateChanged");
        signal << mode << active;
        object->emitSignal(signal);
    } catch (const sdbus::Error&) {
        // No session bus: nobody to tell.
    }
}

void changeFocus(Json& state, const std::optional<std::string>& entering)
{
    std::optional<std::string> leaving;
    if (state["active"].is_string())
        leaving = state["active"].get<std::string>();
    if (leaving == entering)
        return;
    if (leaving)
        performFilters(state, *leaving, false);
    if (entering)
        performFilters(state, *entering, true);
    state["active"] = entering ? Json(*entering) : Json(nullptr);
    saveState(state);
    if (leaving)
        emitStateChanged(*leaving, false);
    if (entering)
        emitStateChanged(*entering, true);
}

int usage()
{
    std::cerr << "usage: focus status | on MODE | off | filters MODE | options EXTENSION\n"
                 "       focus add-filter MODE EXTENSION [--set NAME=VALUE]... | remove-filter MODE EXTENSION\n";
    return 64;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    const std::string command = args[0];
    StateLock lock;
    Json state = loadState();

    if (command == "status" && args.size() == 1) {
        std::cout << (state["active"].is_string() ? state["active"].get<std::string>() : "Off") << "\n";
        return 0;
    }
    if (command == "on" && args.size() == 2) {
        changeFocus(state, checkedMode(args[1]));
        return 0;
    }
    if (command == "off" && args.size() == 1) {
        changeFocus(state, std::nullopt);
        return 0;
    }
    if (command == "filters" && args.size() == 2) {
        for (const auto& filter : state["modes"][checkedMode(args[1])]["filters"])
            std::cout << filter.at("extension").get<std::string>() << ": " << filterTitle(filter) << "\n";
        return 0;
    }
    if (command == "options" && args.size() == 2) {
        auto extension = resolveExtension(args[1]);
        auto answer = runExtension(extension.appex, "options", Json::object());
        if (!answer.value)
            die(extension.identifier + " failed: " + answer.error);
        for (const auto& name : answer.value->value("options", Json::array()))
            if (name.is_string())
                std::cout << name.get<std::string>() << "\n";
        return 0;
    }
    if (command == "add-filter" && args.size() >= 3) {
        const std::string& mode = checkedMode(args[1]);
        auto extension = resolveExtension(args[2]);
        Json parameters = Json::object();
        for (std::size_t i = 3; i < args.size(); ++i) {
            if (args[i] != "--set" || i + 1 >= args.size())
                return usage();
            const std::string& assignment = args[++i];
            auto eq = assignment.find('=');
            if (eq == std::string::npos || eq == 0)
                return usage();
            parameters[assignment.substr(0, eq)] = assignment.substr(eq + 1);
        }
        auto display = runExtension(extension.appex, "display", parameters);
        if (!display.value)
            die(extension.identifier + " failed: " + display.error);
        Json& filters = state["modes"][mode]["filters"];
        Json kept = Json::array();
        for (const auto& filter : filters)
            if (filter.at("extension") != extension.identifier)
                kept.push_back(filter);
        kept.push_back(Json{{"extension", extension.identifier}, {"appex", extension.appex.string()}, {"parameters", parameters}});
        filters = kept;
        saveState(state);
        std::cout << display.value->value("title", "") << "\n" << display.value->value("subtitle", "") << "\n";
        return 0;
    }
    if (command == "remove-filter" && args.size() == 3) {
        Json& filters = state["modes"][checkedMode(args[1])]["filters"];
        Json kept = Json::array();
        for (const auto& filter : filters)
            if (filter.at("extension") != args[2])
                kept.push_back(filter);
        if (kept.size() == filters.size())
            die("no filter of " + args[2] + " in " + args[1]);
        filters = kept;
        saveState(state);
        return 0;
    }
    return usage();
}
