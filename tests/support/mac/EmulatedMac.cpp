/*
 * Gives a test its own Mac: a folder tree made by the macenv script, environment variables that
 * point into it and, if asked for, a Dock run by a supervisor process. The constructor keeps that
 * order because the Dock receives a copy of the environment as it is when spawned. The variables
 * belong to the whole test process, so they affect all its threads. Dock and applications report
 * back through files, a state file and an event log, which the waiting methods poll until the
 * wanted entry appears or the time is up.
 */
#include "tests/support/mac/EmulatedMac.h"

#include "platform/foundation/Url.h"
#include "platform/log/LogStore.h"
#include "platform/plist/Plist.h"
#include "platform/workspace/Bundle.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls `check` every few milliseconds until it gives a value or the time is up.
template<class F>
auto pollFor(EmulatedMac::Duration timeout, F check) -> decltype(check())
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        if (auto value = check())
            return value;
        // One last check after the deadline catches a value that came during the final sleep. On
        // timeout the caller gets that check's empty result, not an exception.
        if (std::chrono::steady_clock::now() >= deadline)
            return check();
        std::this_thread::sleep_for(20ms);
    }
}

// The kernel cuts this name to 15 characters. A process that has gone gives an empty string, which
// matches no name.
std::string processName(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// On Linux the steady clock is the system-wide monotonic clock, so these numbers can be compared
// with the start time another process publishes.
std::int64_t steadyNanoseconds(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

} // namespace

EmulatedMac::EmulatedMac() : EmulatedMac(Options{}) {}

EmulatedMac::EmulatedMac(Options options) : options_(options), dir_("tarnwick-mac")
{
    // The script runs before any variable is changed, so it is told the libexec folder explicitly.
    platform::ProcessRequest create;
    create.program = "/bin/bash";
    create.args = {(sourceDir() / "scripts" / "macenv").string(), "create", dir_.path().string()};
    create.environment["TARNWICK_LIBEXEC"] = libexecDir().string();
    auto created = platform::ProcessRunner().run(create);
    if (!created.succeeded())
        throw std::runtime_error("macenv create failed: " + created.err + created.startError.value_or(""));

    // A runtime directory must be accessible to its owner alone, hence `replace`, which also drops
    // the group and other rights that create_directories may have given.
    const fs::path xdg = runDir() / "xdg";
    fs::create_directories(xdg);
    fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
    // Read before PATH is replaced below. The libexec folder goes in front, so its programs win
    // over system ones of the same name.
    const char* path = std::getenv("PATH");
    auto set = [this](const char* name, std::optional<std::string> value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    };
    set("HOME", home().string());
    // The desktop's folders too: the session bus reads its service files from XDG_DATA_HOME only.
    set("XDG_DATA_HOME", (home() / ".local/share").string());
    set("XDG_CONFIG_HOME", (home() / ".config").string());
    set("TARNWICK_ROOT", systemRoot().string());
    set("TARNWICK_FAKEAPP_LOG", fakeAppLog().string());
    set("TARNWICK_FAKEAPP_IGNORE_SIGTERM", std::nullopt);
    // NSTemporaryDirectory and every private runtime file stay inside this Mac.
    set("XDG_RUNTIME_DIR", xdg.string());
    set("TARNWICK_LIBEXEC", libexecDir().string());
    set("PATH", libexecDir().string() + ":" + (path ? path : "/usr/bin:/bin"));

    if (options_.startDock)
        startDock();
}

EmulatedMac::~EmulatedMac()
{
    // The processes are ended here in the body, before dir_ is destroyed as a member and their
    // files go with it.
    stopDock();
    killApps();
    // Last set, first restored: a variable set twice would get its first value back. Clearing the
    // vector at once would not promise this order.
    while (!env_.empty())
        env_.pop_back();
}

const fs::path& EmulatedMac::dir() const { return dir_.path(); }
fs::path EmulatedMac::home() const { return dir_.path() / "home"; }
fs::path EmulatedMac::systemRoot() const { return dir_.path() / "root"; }
fs::path EmulatedMac::runDir() const { return dir_.path() / "run"; }
fs::path EmulatedMac::dockPreferencesFile() const { return home() / "Library/Preferences/com.apple.dock.plist"; }
fs::path EmulatedMac::fakeAppLog() const { return runDir() / "fakeapp.log"; }

std::vector<FixtureApp> EmulatedMac::apps() const
{
    std::vector<FixtureApp> found;
    // With an error code, a missing or unreadable root ends the walk instead of throwing, and the
    // list holds what was found so far.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(systemRoot(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() != ".app")
            continue;
        // A bundle is a folder too; not entering it keeps helper applications nested inside out of
        // the list.
        it.disable_recursion_pending();
        if (auto bundle = platform::Bundle::atPath(it->path()))
            found.push_back({it->path().stem().string(), bundle->bundleIdentifier().value_or(""), it->path()});
    }
    // Directory order is unspecified, so sorting gives tests a stable list.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return found;
}

fs::path EmulatedMac::appPath(std::string_view name) const
{
    for (const auto& app : apps())
        if (app.name == name)
            return app.path;
    // A misspelt name fails here, rather than as an empty path somewhere later.
    throw std::invalid_argument("no fixture application named " + std::string(name));
}

std::string EmulatedMac::appURL(std::string_view name) const
{
    return platform::Url::fileURL(appPath(name), true).string();
}

std::vector<std::string> EmulatedMac::appURLs(std::initializer_list<std::string_view> names) const
{
    std::vector<std::string> out;
    for (const auto name : names)
        out.push_back(appURL(name));
    return out;
}

platform::ProcessResult EmulatedMac::run(const std::string& program, std::vector<std::string> args,
                                         std::optional<std::string> stdinText,
                                         std::chrono::milliseconds timeLimit) const
{
    platform::ProcessRequest request;
    request.program = program;
    request.args = std::move(args);
    request.stdinText = std::move(stdinText);
    request.timeLimit = timeLimit;
    // A failing program doesn't throw; the caller has to look at the result.
    return platform::ProcessRunner().run(request);
}

void EmulatedMac::keepCrashReports(const std::string& name) const
{
    // Most runs have no reports folder; the error code turns that into an empty loop. Reports are
    // copied to the build folder because the home disappears with this object, and the test's name
    // is put in front: "restart" and "a.txt" become "restart-a.txt".
    std::error_code ec;
    for (const auto& report : fs::directory_iterator(home() / "Library/Logs/Tarnwick/CrashReports", ec)) {
        const auto kept = buildDir() / "test-screenshots" / (name + "-" + report.path().filename().string());
        fs::create_directories(kept.parent_path(), ec);
        fs::copy_file(report.path(), kept, fs::copy_options::overwrite_existing, ec);
        std::cerr << "Crash report: " << kept.string() << "\n";
    }
}

void EmulatedMac::startDock()
{
    if (supervisor_ > 0)
        return;
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        // Without a window the Dock must not find the developer's screen, so the variables that
        // lead to one are left out of its copy.
        if (!options_.dockWindow
            && (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=")
                || entry.starts_with("QT_QPA_PLATFORM=")))
            continue;
        envText.emplace_back(entry);
    }
    // Pointers are taken only once envText is complete, since growing that vector can move the
    // strings. It must also stay alive until posix_spawn returns.
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = (libexecDir() / "dock-supervisor").string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--exit-with-parent"), nullptr};

    // Taken before the spawn, so a state file left by an earlier Dock is too old to count as this
    // one's.
    const auto before = std::chrono::steady_clock::now();
    if (int rc = posix_spawn(&supervisor_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()); rc != 0) {
        // posix_spawn returns its error instead of setting errno, and leaves the pid unspecified
        // on failure. Zero marks that there is nothing to stop.
        supervisor_ = 0;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    }
    if (!waitForDockStartedAfter(before))
        throw std::runtime_error("the stand-in Dock did not publish its state; see " + runDir().string());
}

void EmulatedMac::stopDock()
{
    if (supervisor_ <= 0)
        return;
    ::kill(supervisor_, SIGTERM);
    // Waiting reaps the supervisor, so it leaves no zombie; a signal arriving meanwhile must not
    // end the wait early.
    while (::waitpid(supervisor_, nullptr, 0) < 0 && errno == EINTR) {
    }
    // Lets startDock run again, and makes a second stopDock harmless.
    supervisor_ = 0;
}

std::optional<dockkit::DockState> EmulatedMac::dockState() const
{
    return dockkit::readDockState(home() / "Library/Caches/com.apple.dock/stand-in-state.json");
}

std::vector<std::string> EmulatedMac::dockAppLabels() const
{
    std::vector<std::string> labels;
    if (auto state = dockState())
        for (const auto& tile : state->section("apps"))
            labels.push_back(tile.label.value_or(tile.kind));
    return labels;
}

std::optional<dockkit::DockState> EmulatedMac::waitForDockStartedAfter(std::chrono::steady_clock::time_point since,
                                                                       Duration timeout) const
{
    const std::int64_t after = steadyNanoseconds(since);
    return pollFor(timeout, [&]() -> std::optional<dockkit::DockState> {
        auto state = dockState();
        // Only a later start counts: with `since` at 5000 ns, a state started at 4000 is ignored
        // and one at 6000 is returned.
        if (state && state->startMonotonicNanoseconds > after)
            return state;
        return std::nullopt;
    });
}

std::optional<dockkit::DockState> EmulatedMac::restartDock(Duration timeout) const
{
    const auto before = std::chrono::steady_clock::now();
    // The state file may outlive its Dock and its pid may by now belong to another program, so the
    // name is checked before the signal. Nothing is started here: the new Dock has to come from
    // the supervisor, and without one the wait ends empty.
    if (auto state = dockState(); state && processName(state->pid) == "Dock")
        ::kill(state->pid, SIGTERM);
    return waitForDockStartedAfter(before, timeout);
}

platform::RunningApplication EmulatedMac::launchApp(std::string_view name, std::vector<std::string> args) const
{
    std::vector<platform::Url> urls;
    const auto appURL = platform::Url::fileURL(appPath(name), true);
    // Arguments go through as they are: open() hands each URL's text to the application.
    for (auto& arg : args) {
        // All arguments are parsed before anything is opened, so a bad one launches nothing.
        auto url = platform::Url::parse(arg);
        if (!url)
            throw std::invalid_argument("launchApp arguments must be URL strings: " + arg);
        urls.push_back(*url);
    }
    auto app = platform::Workspace::shared().open(urls, appURL);
    if (!app)
        throw std::runtime_error(app.error().message());
    const pid_t pid = app->processIdentifier();
    // Returning from open() doesn't mean the application is up; its own log entry does. The pid
    // tells this launch from earlier ones of the same application in the log.
    if (!waitForFakeAppEvent([pid](const FakeAppEvent& e) { return e.event == "launch" && e.pid == pid; }))
        throw std::runtime_error("the fake application " + std::string(name) + " did not record its launch");
    return *app;
}

std::vector<FakeAppEvent> EmulatedMac::fakeAppEvents() const
{
    std::vector<FakeAppEvent> events;
    std::ifstream in(fakeAppLog());
    for (std::string line; std::getline(in, line);) {
        // Parsing without exceptions lets a line that is still being written be skipped; a later
        // poll reads it whole.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            continue;
        FakeAppEvent e;
        e.event = j.value("event", "");
        e.pid = j.value("pid", 0);
        e.app = j.value("app", "");
        e.executable = j.value("executable", "");
        e.args = j.value("args", std::vector<std::string>{});
        e.signal = j.value("signal", "");
        e.ignored = j.value("ignored", false);
        events.push_back(std::move(e));
    }
    return events;
}

std::optional<FakeAppEvent> EmulatedMac::waitForFakeAppEvent(const std::function<bool(const FakeAppEvent&)>& predicate,
                                                             Duration timeout) const
{
    // The whole log is read again on each poll, so an event recorded before the call also counts,
    // and the earliest match is returned.
    return pollFor(timeout, [&]() -> std::optional<FakeAppEvent> {
        for (auto& e : fakeAppEvents())
            if (predicate(e))
                return e;
        return std::nullopt;
    });
}

void EmulatedMac::killApps() const
{
    // Applications may live under the system root or the emulated home (~/Applications).
    const std::string prefix = dir_.path().string() + "/";
    std::vector<int> pidfds;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only the entries named by a number are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat st{};
        if (::stat(entry.path().c_str(), &st) != 0 || st.st_uid != ::getuid())
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        // The pidfd is opened before the executable is read. If the process ends and its number is
        // reused in between, the signal goes to the old process and fails, instead of hitting a
        // stranger.
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            continue;
        // Processes without a readable executable are left alone. The prefix ends in a slash, so a
        // folder "mac1" doesn't match programs under "mac10".
        std::error_code linkError;
        const std::string exe = fs::read_symlink(entry.path() / "exe", linkError).string();
        if (!linkError && exe.starts_with(prefix) && ::syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
            pidfds.push_back(fd);
        else
            ::close(fd);
    }
    // All are signalled before the first wait, so they end side by side. A pidfd becomes readable
    // when its process ends; each wait is limited to 5 seconds.
    for (int fd : pidfds) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 5000);
        ::close(fd);
    }
}

std::size_t EmulatedMac::loggedEntries(std::string_view text) const
{
    std::size_t n = 0;
    // Starting from the earliest possible time takes in the whole log. An entry counts once
    // however often it contains the text, and an empty text matches every entry.
    for (const auto& entry : platform::LogStore(platform::LogScope::system, home() / "Library/Logs/Tarnwick")
                                 .entries(platform::LogStore::WallTime::min()))
        n += entry.message.find(text) != std::string::npos;
    return n;
}

} // namespace tarnwick::testing
