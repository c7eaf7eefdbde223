// Every file Tarnwick uses in the user's folders, found by watching it work rather than by name:
// an emulated Mac runs the application's start, an apply (a switch link), an export (the share
// sheet, over AT-SPI) and its quit, and the tool's list, apply and get-apps, with a recorder of the
// test's own loaded into each program (OpenRecorder.c) that notes every file opened, replaced or
// removed under HOME. Then each file found is planted in turn as a FIFO, a folder and a link to
// /dev/zero, and each time
//   - the application shows a window (its main window or an alert) within a minute, its resident
//     memory stays under 512 MiB (it needs about a tenth of that), and it ends within 15 seconds
//     of SIGTERM;
//   - the tool's list, apply and get-apps each end within 15 seconds, by themselves, with a
//     status of theirs: 0, 65 when the store cannot be read (always so when the store itself is
//     planted), 64 when an apply cannot be done;
//   - nothing of that emulated Mac is left running but its Dock;
//   - the planted thing is still there as it was.
// A file that a new reader or writer adds is found and tried the same way without anyone naming
// it; the test prints every path it tried. The cases run on a few emulated Macs side by side,
// each with its own display and runtime folder.
//
// A second test holds the application's main thread in the open of a theme file (the recorder's
// hold) and requires that SIGTERM and SIGINT still end it.
#include "macstubs/dockstate/DockState.h"
#include "platform/process/ProcessRunner.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::optional<std::string>>;

constexpr auto kWindowLimit = std::chrono::seconds(60);
constexpr auto kQuitLimit = std::chrono::seconds(15);
constexpr auto kToolLimit = std::chrono::seconds(15);
constexpr std::uint64_t kMemoryBound = std::uint64_t{512} << 20;

constexpr const char* kPresets = R"([{"name": "Work", "apps": ["Safari", "spacer", "Slack"], "folders": ["~/Downloads"]},
    {"name": "Music", "apps": ["Music", "small-spacer", "Spotify"]}])";

fs::path appProgram() { return buildDir() / "Tarnwick.app/Contents/MacOS/Tarnwick"; }
fs::path toolProgram() { return buildDir() / "Tarnwick.app/Contents/MacOS/TarnwickCLI"; }

// A program started with an environment of its own: this process's, changed by `changes`.
class Program {
public:
    Program(const std::vector<std::string>& argv, const Environment& changes)
    {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            const std::string entry(*e);
            if (const auto eq = entry.find('='); eq != std::string::npos)
                all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [name, value] : changes) {
            if (value)
                all[name] = *value;
            else
                all.erase(name);
        }
        std::vector<std::string> text;
        for (const auto& [name, value] : all)
            text.push_back(name + "=" + value);
        std::vector<char*> envp, args;
        for (auto& e : text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argvCopy = argv;
        for (auto& a : argvCopy)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() { stop(); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status (128 + the signal that ended it) once it has ended within `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exit_;
    }
    void signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }
    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        waitExit(std::chrono::seconds(30));
    }
    // SIGTERM, and SIGKILL when that is not enough within `limit`.
    void terminate(std::chrono::milliseconds limit)
    {
        signal(SIGTERM);
        if (!waitExit(limit))
            stop();
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

// An emulated Mac (scripts/macenv create) whose environment is handed to each program started in
// it, never set on this process, so several live side by side: each with its own display, runtime
// folder and Dock, and the presets Work and Music.
class Mac {
public:
    explicit Mac(const std::string& name) : dir_(name)
    {
        platform::ProcessRequest create;
        create.program = "/bin/bash";
        create.args = {(sourceDir() / "scripts/macenv").string(), "create", dir_.path().string()};
        create.environment["TARNWICK_LIBEXEC"] = libexecDir().string();
        if (auto made = platform::ProcessRunner().run(create); !made.succeeded())
            throw std::runtime_error("macenv create failed: " + made.err);
        const fs::path xdg = dir_ / "run/xdg";
        fs::create_directories(xdg);
        fs::permissions(xdg, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(home() / "Documents");
        const char* path = std::getenv("PATH");
        env_ = {{"HOME", home().string()},
                {"XDG_DATA_HOME", (home() / ".local/share").string()},
                {"XDG_CONFIG_HOME", (home() / ".config").string()},
                {"XDG_RUNTIME_DIR", xdg.string()},
                {"TARNWICK_ROOT", (dir_ / "root").string()},
                {"TARNWICK_FAKEAPP_LOG", (dir_ / "run/fakeapp.log").string()},
                {"TARNWICK_FAKEAPP_IGNORE_SIGTERM", std::nullopt},
                {"TARNWICK_LIBEXEC", libexecDir().string()},
                {"PATH", libexecDir().string() + ":" + (path ? path : "/usr/bin:/bin")},
                {"DISPLAY", display_.name()},
                {"QT_QPA_PLATFORM", "xcb"}};
        Environment dockEnv = env_;
        dockEnv["DISPLAY"] = std::nullopt;
        dockEnv["QT_QPA_PLATFORM"] = std::nullopt;
        const auto before = std::chrono::steady_clock::now();
        dock_ = std::make_unique<Program>(
            std::vector<std::string>{(libexecDir() / "dock-supervisor").string(), "--exit-with-parent"}, dockEnv);
        if (!dockStartedAfter(before))
            throw std::runtime_error("the stand-in Dock of " + dir_.path().string() + " did not start");
        writeFile(dir_ / "presets.json", kPresets);
        if (auto seeded = run((libexecDir() / "seed-presets").string(), {(dir_ / "presets.json").string()});
            !seeded.succeeded())
            throw std::runtime_error("seed-presets failed: " + seeded.err);
    }
    ~Mac()
    {
        if (dock_)
            dock_->terminate(std::chrono::seconds(10));
        for (pid_t pid : processes(true))
            ::kill(pid, SIGKILL);
    }

    bool usable() const { return !display_.name().empty(); }
    const fs::path& dir() const { return dir_.path(); }
    fs::path home() const { return dir_ / "home"; }
    const std::string& display() const { return display_.name(); }

    Environment environment(const Environment& extra = {}) const
    {
        Environment all = env_;
        for (const auto& [name, value] : extra)
            all[name] = value;
        return all;
    }
    std::unique_ptr<Program> start(const std::vector<std::string>& argv, const Environment& extra = {}) const
    {
        return std::make_unique<Program>(argv, environment(extra));
    }
    platform::ProcessResult run(const std::string& program, std::vector<std::string> args,
                                std::chrono::milliseconds limit = std::chrono::seconds(60),
                                const Environment& extra = {}) const
    {
        platform::ProcessRequest request;
        request.program = program;
        request.args = std::move(args);
        request.environment = environment(extra);
        request.timeLimit = limit;
        return platform::ProcessRunner().run(request);
    }

    bool showsWindowOf(pid_t pid) const
    {
        return !run("xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, std::chrono::seconds(20))
                    .out.empty();
    }
    std::optional<dockkit::DockState> dockStartedAfter(std::chrono::steady_clock::time_point since) const
    {
        const auto after = std::chrono::duration_cast<std::chrono::nanoseconds>(since.time_since_epoch()).count();
        std::optional<dockkit::DockState> state;
        waitUntil([&] {
            state = dockkit::readDockState(home() / "Library/Caches/com.apple.dock/stand-in-state.json");
            return state && state->startMonotonicNanoseconds > after;
        }, std::chrono::seconds(60));
        return state && state->startMonotonicNanoseconds > after ? state : std::nullopt;
    }

    // The processes of this Mac (their HOME is its home); but its Dock and the Dock's supervisor
    // unless `all`.
    std::vector<pid_t> processes(bool all = false) const
    {
        std::vector<pid_t> found;
        const std::string marker = "HOME=" + home().string();
        const pid_t dock = dock_ ? dock_->pid() : -1;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            std::string environ = readFile(entry.path() / "environ");
            std::replace(environ.begin(), environ.end(), '\0', '\n');
            if (pid == ::getpid() || ("\n" + environ + "\n").find("\n" + marker + "\n") == std::string::npos)
                continue;
            const std::string comm = readFile(entry.path() / "comm");
            const std::string stat = readFile(entry.path() / "stat");
            const auto close = stat.rfind(") ");
            if (close == std::string::npos || stat[close + 2] == 'Z')
                continue;
            if (!all && (pid == dock || comm == "Dock\n"))
                continue;
            found.push_back(pid);
        }
        return found;
    }

private:
    TempDir dir_;
    PrivateDisplay display_;
    Environment env_;
    std::unique_ptr<Program> dock_;
};

std::uint64_t residentBytes(pid_t pid)
{
    std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// ---- Finding the files ---------------------------------------------------------------------------

// One line of the recorder.
struct Use {
    std::string program, caller, use;
    fs::path path;
};

// The desktop's own libraries, which keep files of their own under HOME that no Tarnwick code
// names (font caches, X resources, cursor themes, the session's keys): Tarnwick's own calls reach
// the file system from its programs and libraries, the C and C++ runtimes, Qt Core and Gui,
// SQLite and libplist.
bool isDesktopLibrary(const std::string& caller)
{
    for (const char* library : {"libfontconfig", "libX", "libxcb", "libICE", "libSM", "libdbus", "libglib",
                                "libgio", "libEGL", "libGL", "libxkbcommon", "libgnutls", "libsystemd",
                                "libsecret", "libgcrypt", "libp11-kit", "libatk", "libatspi", "libQt6DBus",
                                "libQt6XcbQpa"})
        if (caller.starts_with(library))
            return true;
    return false;
}

std::vector<Use> readUses(const fs::path& record)
{
    std::vector<Use> uses;
    std::istringstream in(readFile(record));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 4)
            uses.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return uses;
}

// The files Tarnwick's own programs used under `home`, relative to it, each once: folders, and the
// files that exist only for the moment (named by a random or a process's number), are left out.
std::vector<fs::path> tarnwickFiles(const std::vector<Use>& uses, const fs::path& home)
{
    std::set<fs::path> found;
    for (const auto& use : uses) {
        if ((use.program != "Tarnwick" && use.program != "TarnwickCLI") || isDesktopLibrary(use.caller))
            continue;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(use.path, ec)))
            continue;
        if (!fs::exists(fs::symlink_status(use.path, ec)) && use.use == "remove")
            continue; // a temporary file removed after use
        found.insert(use.path.lexically_relative(home));
    }
    return {found.begin(), found.end()};
}

// ---- Planting -------------------------------------------------------------------------------------

enum class Kind { fifo, folder, linkToZero };
constexpr Kind kKinds[] = {Kind::fifo, Kind::folder, Kind::linkToZero};

std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::fifo: return "a FIFO";
    case Kind::folder: return "a folder";
    case Kind::linkToZero: return "a link to /dev/zero";
    }
    return "?";
}

void plant(const fs::path& path, Kind kind)
{
    fs::create_directories(path.parent_path());
    switch (kind) {
    case Kind::fifo: ::mkfifo(path.c_str(), 0600); break;
    case Kind::folder: fs::create_directory(path); break;
    case Kind::linkToZero: fs::create_symlink("/dev/zero", path); break;
    }
}

bool stillPlanted(const fs::path& path, Kind kind)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return false;
    std::error_code ec;
    switch (kind) {
    case Kind::fifo: return S_ISFIFO(status.st_mode);
    case Kind::folder: return S_ISDIR(status.st_mode) && fs::is_empty(path, ec);
    case Kind::linkToZero: return S_ISLNK(status.st_mode) && fs::read_symlink(path, ec) == "/dev/zero";
    }
    return false;
}

struct Case {
    fs::path file; // relative to HOME
    Kind kind;
};

std::string describe(const platform::ProcessResult& r)
{
    return "status " + std::to_string(r.exitStatus) + (r.terminationSignal ? " (a signal)" : "") + ": " + r.out.substr(0, 400)
        + r.err.substr(0, 400);
}

// One case on `mac`: what went wrong, nothing when all went well.
std::vector<std::string> tryCase(const Mac& mac, const Case& c, const fs::path& store)
{
    std::vector<std::string> problems;
    const fs::path path = mac.home() / c.file;
    const fs::path aside = mac.dir() / "aside";
    std::error_code ec;
    fs::remove_all(aside, ec);
    const bool had = fs::exists(fs::symlink_status(path, ec));
    if (had)
        fs::rename(path, aside);
    plant(path, c.kind);

    auto app = mac.start({appProgram().string()});
    std::uint64_t peak = 0;
    bool shown = false;
    std::optional<int> ended;
    const auto deadline = std::chrono::steady_clock::now() + kWindowLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, residentBytes(app->pid()));
        if (peak > kMemoryBound || (ended = app->waitExit(std::chrono::milliseconds(0))))
            break;
        if ((shown = mac.showsWindowOf(app->pid())))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (peak > kMemoryBound)
        problems.push_back("the application grew to " + std::to_string(peak >> 20) + " MiB");
    else if (ended)
        problems.push_back("the application ended before it showed a window: status " + std::to_string(*ended));
    else if (!shown)
        problems.push_back("the application showed no window within a minute");
    if (!ended) {
        app->signal(SIGTERM);
        if (!app->waitExit(kQuitLimit))
            problems.push_back("the application still ran 15 s after SIGTERM");
    }
    app->stop();

    const std::vector<std::vector<std::string>> commands{{"list"}, {"apply", "-n", "Work"}, {"get-apps"}};
    for (const auto& command : commands) {
        const auto result = mac.run(toolProgram().string(), command, kToolLimit);
        const std::string name = "tarnwick " + command.front();
        const bool apply = command.front() == "apply";
        if (result.timedOut)
            problems.push_back(name + " did not end within 15 s");
        else if (result.terminationSignal != 0)
            problems.push_back(name + " was ended by signal " + std::to_string(result.terminationSignal));
        else if (c.file == store && command.front() == "list" && result.exitStatus != 65)
            problems.push_back(name + " did not say the store cannot be read: " + describe(result));
        else if (result.exitStatus != 0 && result.exitStatus != 65 && !(apply && result.exitStatus == 64))
            problems.push_back(name + " exited with " + describe(result));
    }

    if (!stillPlanted(path, c.kind))
        problems.push_back("the planted " + kindName(c.kind).substr(2) + " was changed or removed");
    std::vector<pid_t> left;
    if (!waitUntil([&] { return (left = mac.processes()).empty(); }, std::chrono::seconds(10))) {
        std::string names;
        for (pid_t pid : left) {
            std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
            names += " " + comm.substr(0, comm.find('\n'));
            ::kill(pid, SIGKILL);
        }
        problems.push_back("left running:" + names);
    }
    fs::remove_all(path, ec);
    if (had)
        fs::rename(aside, path);
    return problems;
}

bool canDriveAccessibility()
{
    return fs::exists("/usr/bin/python3")
        && platform::ProcessRunner().run({"/usr/bin/python3", {"-c", "import pyatspi"}}).succeeded();
}

// The files Tarnwick used while it worked on `mac`, as the recorder saw them.
std::vector<fs::path> findTheFiles(const Mac& mac)
{
    const fs::path record = mac.dir() / "uses.tsv";
    const Environment recorded{{"LD_PRELOAD", TARNWICK_OPEN_RECORDER}, {"TARNWICK_OPEN_RECORD", record.string()}};
    Environment app = recorded;
    app["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    app["QT_ACCESSIBILITY"] = "1";

    auto running = mac.start({appProgram().string()}, app);
    EXPECT_TRUE(waitUntil([&] { return mac.showsWindowOf(running->pid()); }, kWindowLimit)) << "no main window";
    // An apply, through a link a second start hands to the running application.
    const auto before = std::chrono::steady_clock::now();
    const auto linked = mac.run(appProgram().string(), {"tarnwick://switch?name=Music"}, std::chrono::seconds(60), app);
    EXPECT_TRUE(linked.succeeded()) << describe(linked);
    const auto dock = mac.dockStartedAfter(before);
    EXPECT_TRUE(dock && std::any_of(dock->tiles.begin(), dock->tiles.end(),
                                    [](const auto& t) { return t.label == "Spotify"; }))
        << "the Dock was not restarted with Music";
    // An export, through the preset's share sheet and the save panel.
    if (canDriveAccessibility()) {
        auto exported = mac.run("/usr/bin/python3",
                                {TARNWICK_ATSPI_DRIVER, "select:Work", "press:Share", "wait:Share Preset",
                                 "press:Export as JSON", "press:Save", "wait:Export Successful!", "press:Done",
                                 "gone:Share Preset"},
                                std::chrono::minutes(10), {{"TARNWICK_PID", std::to_string(running->pid())}});
        EXPECT_TRUE(exported.succeeded()) << exported.out << exported.err;
        EXPECT_TRUE(fs::exists(mac.home() / "Documents/Work.json"));
    } else {
        std::cout << "python3-pyatspi is not installed: the export is not part of this run\n";
    }
    running->signal(SIGTERM);
    EXPECT_EQ(running->waitExit(kQuitLimit), 0);

    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, {"apply", "-n", "Work"}, {"get-apps"}}) {
        const auto result = mac.run(toolProgram().string(), command, std::chrono::seconds(60), recorded);
        EXPECT_TRUE(result.succeeded()) << command.front() << ": " << describe(result);
    }
    return tarnwickFiles(readUses(record), mac.home());
}

TEST(UserFiles, EveryFileTarnwickUsesUnderHomeIsSafeAsAFifoAFolderOrALinkToDevZero)
{
    std::vector<fs::path> files;
    {
        Mac mac("tarnwick-files");
        if (!mac.usable())
            GTEST_SKIP() << "Xvfb is not available";
        files = findTheFiles(mac);
    }
    ASSERT_FALSE(HasFailure()) << "the run that finds the files went wrong";
    const fs::path store = "Library/Application Support/Tarnwick/Tarnwick.sqlite";
    std::cout << "Files Tarnwick used under HOME (" << files.size() << "), each tried as a FIFO, a folder and a link to /dev/zero:\n";
    for (const auto& file : files)
        std::cout << "  ~/" << file.string() << "\n";
    // The files every run must find: a reader that stops using the opener's paths, or a recorder
    // that stops seeing them, shows here.
    for (const fs::path& expected : {fs::path("Library/Preferences/com.ovrin.Tarnwick.plist"), store,
                                    fs::path("Library/Application Support/Tarnwick/Themes/Tarnwick-Neon.json")})
        EXPECT_NE(std::find(files.begin(), files.end(), expected), files.end()) << expected;

    std::vector<Case> cases;
    for (const auto& file : files)
        for (Kind kind : kKinds)
            cases.push_back({file, kind});
    // A few emulated Macs side by side, each taking the next case.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 3u);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::map<std::size_t, std::vector<std::string>> outcomes;
    std::vector<std::string> broken;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            try {
                Mac mac("tarnwick-files-" + std::to_string(w));
                for (std::size_t i; (i = next++) < cases.size();) {
                    auto problems = tryCase(mac, cases[i], store);
                    std::lock_guard lock(mutex);
                    outcomes[i] = std::move(problems);
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex);
                broken.push_back(e.what());
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(broken, std::vector<std::string>{});
    ASSERT_EQ(outcomes.size(), cases.size());
    for (const auto& [i, problems] : outcomes)
        EXPECT_EQ(problems, std::vector<std::string>{}) << "~/" << cases[i].file.string() << " as " << kindName(cases[i].kind);
}

// The application's main thread held in the open of a file that never answers: SIGTERM and SIGINT
// still end the process, within its quit's grace.
TEST(UserFiles, ASignalEndsTheApplicationWhileAFileHoldsItsMainThread)
{
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGINT");
        Mac mac("tarnwick-held");
        if (!mac.usable())
            GTEST_SKIP() << "Xvfb is not available";
        const fs::path record = mac.dir() / "uses.tsv";
        auto app = mac.start({appProgram().string()},
                             {{"LD_PRELOAD", TARNWICK_OPEN_RECORDER},
                              {"TARNWICK_OPEN_RECORD", record.string()},
                              {"TARNWICK_OPEN_HOLD", "/Themes/Tarnwick-Ocean.json"}});
        ASSERT_TRUE(waitUntil([&] {
            for (const auto& use : readUses(record))
                if (use.use == "held")
                    return true;
            return false;
        }, kWindowLimit)) << "the application never opened the theme file";
        app->signal(signal);
        const auto ended = app->waitExit(kQuitLimit);
        ASSERT_TRUE(ended) << "still running 15 s after the signal";
        EXPECT_EQ(*ended, 128 + signal) << "ended by the signal that asked";
    }
}

} // namespace
} // namespace tarnwick::testing
