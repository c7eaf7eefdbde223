// Every file Tarnwick uses in the user's folders, found by watching it work rather than by name,
// one test per feature: an emulated Mac runs the application's start, an apply (a switch link), an
// export (the share sheet, over AT-SPI), a Focus filter's request (the stand-in Focus system),
// Lock Dock's accessibility check, Export Logs, an import from Downloads and the export wizard
// (settings pages and their file panels, over AT-SPI) and the tool's list, apply and get-apps,
// with a recorder of the test's own loaded into each program (OpenRecorder.c) that notes every
// file opened, looked at, listed, replaced or removed under HOME, and where in the code each call
// came from. Then each path found (and one more entry in each folder listed) is planted as a
// FIFO, a folder and a link to /dev/zero, every path of a kind at once (and the files a feature
// reads line by line as one line of 1 GiB, past which the feature must still work), and each time
//   - the application shows a window, runs the feature, and its main thread answers (the Dock's
//     question for its menu) every second for 20 s after it; its resident memory stays under
//     300 MiB all the while (it needs about a third of that), and SIGTERM ends it with status 0
//     within 5 s, well before its quit's own deadline;
//   - the tool's list, apply and get-apps each end within 15 seconds, by themselves, with a
//     status of theirs: 0, 65 when the store cannot be read, 64 when an apply cannot be done;
//   - nothing of that emulated Mac is left running but its Dock;
//   - the planted things are still there as they were.
// A run that goes wrong names its path: the one the main thread (or the thread whose memory grew)
// was last opening, else each planted path Tarnwick used in it, run again alone. A file that a
// new reader or writer adds is found and tried the same way without anyone naming it, and a new
// UserFiles call site fails until a feature here reaches it.
//
// A second test holds the application's main thread in the open of a theme file (the recorder's
// hold) and requires that SIGTERM and SIGINT still end it.
#include "core/model/DockWrite.h"
#include "macstubs/dockstate/DockState.h"
#include "platform/appinstance/AppInstance.h"
#include "platform/process/ProcessRunner.h"
#include "tests/e2e/app/AppTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/servers/PrivateServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;
using Environment = std::map<std::string, std::optional<std::string>>;

constexpr auto kWindowLimit = std::chrono::seconds(60);
// A quit with the main thread held in a file's open: through the quit's own deadline.
constexpr auto kQuitLimit = std::chrono::seconds(15);
// A quit with the main thread free: well before that deadline.
constexpr auto kTermLimit = std::chrono::seconds(5);
constexpr auto kToolLimit = std::chrono::seconds(15);
// How long after a feature ran its main thread must answer, once a second: at most this long;
// at least as long as the run that found the files watched (kAnswerSeconds / 4), and until the
// application has used no planted path for kSettleSeconds with its memory no longer growing.
constexpr int kAnswerSeconds = 20;
constexpr int kSettleSeconds = 5;
// The application needs about a third of this.
constexpr std::uint64_t kMemoryBound = std::uint64_t{300} << 20;
// A failing run is tried path by path until this long into the test; then its paths are named
// together.
constexpr auto kBisectUntil = std::chrono::seconds(360);
// A feature with planted files may wait for what never comes (a save panel an alert replaced).
constexpr auto kPlantedFeatureLimit = std::chrono::seconds(60);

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
// it, never set on this process, so several live side by side: each with its own display, session,
// runtime folder and Dock, and the presets Work and Music.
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
        for (const auto& [name, value] : session_.environment())
            env_[name] = value;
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
    // Its own session bus, keyring and accessibility bus: the drivers see only this Mac's
    // application, and the features' tests run side by side.
    PrivateDesktopSession session_{display_.name(), PrivateDesktopSession::Scope::children};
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

// The application's socket on `mac` (one per HOME, in its runtime folder); empty until it listens.
fs::path instanceSocket(const Mac& mac)
{
    std::error_code ec;
    for (fs::directory_iterator it(mac.dir() / "run/xdg/tarnwick", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("app-") && it->path().extension() == ".sock")
            return it->path();
    return {};
}

// Whether the application's main thread answers: the Dock's question for its menu, which the
// application answers from its main thread, or not at all when that is held for 1.5 s.
bool mainThreadAnswers(const Mac& mac)
{
    platform::InstanceRequest ask;
    ask.action = platform::InstanceRequest::Action::dockMenu;
    const fs::path socket = instanceSocket(mac);
    return !socket.empty() && platform::queryRunningInstance(socket, ask, std::chrono::seconds(3)).has_value();
}

// ---- Features behind a settings page and a file panel ----------------------------------------------

platform::ProcessResult drive(const Mac& mac, pid_t pid, std::chrono::seconds limit, const std::string& script,
                              std::vector<std::string> steps);
std::string failureOf(const platform::ProcessResult& r, const std::string& what);

// Opens a settings page and what starts the feature there with the settings driver, then answers
// the file panel with the exchange driver, whose steps answer a panel and the question that may
// follow it. Both within `limit`. A save answers Yes when the panel asks to replace what is
// planted there, so the writer meets it.
std::string driveSettingsThenPanel(const Mac& mac, pid_t app, std::chrono::seconds limit,
                                   std::vector<std::string> settingsSteps, std::vector<std::string> panelSteps)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto opened = drive(mac, app, limit, TARNWICK_SETTINGS_DRIVER, std::move(settingsSteps));
    if (!opened.succeeded())
        return failureOf(opened, "the settings");
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
    return failureOf(drive(mac, app, std::max(left, std::chrono::seconds(1)), TARNWICK_ATSPI_DRIVER, std::move(panelSteps)),
                     "the file panel");
}

// Today's log (its name is the day in UTC), which Export Logs reads line by line.
fs::path todaysLog()
{
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char day[32];
    std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
    return fs::path("Library/Logs/Tarnwick") / (std::string(day) + ".jsonl");
}

// The store's journal files are the store: planted, the store does not open and a feature never
// reaches what lies behind its presets, so they are planted only where the store is.
const std::set<fs::path> kStoreJournals{"Library/Application Support/Tarnwick/Tarnwick.sqlite-journal",
                                        "Library/Application Support/Tarnwick/Tarnwick.sqlite-shm",
                                        "Library/Application Support/Tarnwick/Tarnwick.sqlite-wal"};

// What the recorder writes in the runs with planted files.
const fs::path kPlantedRecord = "planted-uses.tsv";

// A shared presets file the user saved in Downloads.
const fs::path kDownloadedPresets = "Downloads/Shared presets.json";

// ---- Finding the files ---------------------------------------------------------------------------

// One line of the recorder.
struct Use {
    std::string program, caller, use;
    fs::path path;
    pid_t thread = 0;
    std::vector<std::string> stack; // OBJECT@OFFSET, innermost first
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

// Whether a look (stat, access) or a listing came from Tarnwick's own code, where a missing file
// is one it would read when there: the toolkit looks for many files of its own that it never
// reads from a FIFO's kind of path.
bool isOwnLook(const std::string& caller)
{
    return caller == "Tarnwick" || caller == "TarnwickCLI" || caller.starts_with("libTarnwick")
        || caller.starts_with("libtw_") || caller.starts_with("libstdc++") || caller.starts_with("libc.so");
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
        if (fields.size() < 4)
            continue;
        Use use{fields[0], fields[1], fields[2], fields[3], 0, {}};
        if (fields.size() > 5) {
            use.thread = std::atoi(fields[4].c_str());
            std::istringstream frames(fields[5]);
            for (std::string frame; frames >> frame;)
                use.stack.push_back(frame);
        }
        uses.push_back(std::move(use));
    }
    return uses;
}

bool isTarnwick(const Use& use) { return use.program == "Tarnwick" || use.program == "TarnwickCLI"; }

// What a feature's run used under `home`, relative to it, each once: the files it opened, looked
// for or replaced (also those a fresh Mac lacks), and the folders it listed. Folders opened or
// looked at as folders, and the files that exist only for the moment (named by a random or a
// process's number), are left out.
struct Found {
    std::set<fs::path> files, folders;
};

Found foundUnder(const std::vector<Use>& uses, const fs::path& home)
{
    Found found;
    for (const auto& use : uses) {
        if (!isTarnwick(use) || isDesktopLibrary(use.caller))
            continue;
        const bool look = use.use == "look" || use.use == "list";
        if (look && !isOwnLook(use.caller))
            continue;
        std::error_code ec;
        const auto status = fs::symlink_status(use.path, ec);
        const fs::path relative = use.path.lexically_relative(home);
        if (relative.empty() || relative == ".")
            continue;
        if (use.use == "list" && fs::is_directory(status)) {
            found.folders.insert(relative);
            continue;
        }
        if (fs::is_directory(status))
            continue;
        if (!fs::exists(status) && use.use == "remove")
            continue; // a temporary file removed after use
        if (!fs::exists(status) && look && !fs::exists(use.path.parent_path(), ec))
            continue; // a step of a folder being made
        found.files.insert(relative);
    }
    return found;
}

// ---- Where the calls came from ------------------------------------------------------------------

// The product's sources that open, read or write files through UserFiles (WholeFile included),
// relative to the source folder.
std::set<std::string> userFilesCallSites()
{
    static const std::regex call(
        R"(\b(readWholeFile|readWholeFileAt|openFileForReading|openFileForReadingAt|readOpenFile|writeFileAtomically|)"
        R"(openFileForAppending|openFileForWriting|removeRegularFile|openLockFile|kindOfFile|forEachLineOfFile)\()");
    std::set<std::string> sites;
    for (const char* top : {"app", "core", "platform", "cli"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceDir() / top)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !(name.ends_with(".cpp") || name.ends_with(".h")))
                continue;
            const std::string relative = entry.path().lexically_relative(sourceDir()).string();
            if (relative.starts_with("platform/foundation/"))
                continue;
            if (std::regex_search(readFile(entry.path()), call))
                sites.insert(relative);
        }
    }
    return sites;
}

// The source files of every frame of `stack`, innermost first (inlined calls expanded), as
// addr2line reads them from the objects' line tables: absolute or relative to the build.
std::map<std::string, std::vector<std::string>> sourcesOfFrames(const std::set<std::string>& frames)
{
    std::map<std::string, std::vector<std::string>> byObject; // object -> its frames
    for (const auto& frame : frames) {
        const auto at = frame.rfind('@');
        if (at != std::string::npos && frame.find("open_recorder") == std::string::npos)
            byObject[frame.substr(0, at)].push_back(frame);
    }
    std::map<std::string, std::vector<std::string>> sources;
    for (const auto& [object, objectFrames] : byObject) {
        std::vector<std::string> args{"-p", "-a", "-i", "-f", "-e", object};
        for (const auto& frame : objectFrames) {
            // The return address is the instruction after the call: one byte back is the call.
            const auto offset = std::stoull(frame.substr(frame.rfind('@') + 1), nullptr, 16);
            std::ostringstream address;
            address << "0x" << std::hex << (offset ? offset - 1 : 0);
            args.push_back(address.str());
        }
        platform::ProcessRequest request;
        request.program = "/usr/bin/addr2line";
        request.args = std::move(args);
        request.timeLimit = std::chrono::minutes(5);
        const auto resolved = platform::ProcessRunner().run(request);
        std::istringstream lines(resolved.out);
        std::size_t index = 0;
        std::vector<std::string>* current = nullptr;
        for (std::string line; std::getline(lines, line);) {
            // "0x…: function at FILE:LINE", then " (inlined by) function at FILE:LINE" lines.
            if (line.starts_with("0x")) {
                current = index < objectFrames.size() ? &sources[objectFrames[index++]] : nullptr;
            }
            const auto at = line.rfind(" at ");
            if (current && at != std::string::npos)
                current->push_back(line.substr(at + 4, line.rfind(':') - at - 4));
        }
    }
    return sources;
}

bool endsWithSource(const std::string& file, const std::string& relative)
{
    return file == relative || file.ends_with("/" + relative);
}

// The call sites (of userFilesCallSites()) the uses reached: for each use made inside UserFiles,
// the first source outside it on the way out.
std::set<std::string> callSitesReached(const std::vector<Use>& uses, const std::set<std::string>& sites)
{
    std::set<std::string> frames;
    for (const auto& use : uses)
        if (isTarnwick(use))
            frames.insert(use.stack.begin(), use.stack.end());
    const auto sources = sourcesOfFrames(frames);
    std::set<std::string> reached;
    for (const auto& use : uses) {
        if (!isTarnwick(use))
            continue;
        bool inside = false;
        for (const auto& frame : use.stack) {
            const auto found = sources.find(frame);
            if (found == sources.end())
                continue;
            for (const auto& file : found->second) {
                if (endsWithSource(file, "platform/foundation/UserFiles.cpp")
                    || endsWithSource(file, "platform/foundation/WholeFile.cpp")) {
                    inside = true;
                    continue;
                }
                if (!inside)
                    continue;
                const auto site = std::find_if(sites.begin(), sites.end(),
                                               [&](const std::string& s) { return endsWithSource(file, s); });
                if (site != sites.end()) {
                    reached.insert(*site);
                    goto nextUse;
                }
            }
        }
    nextUse:;
    }
    return reached;
}

// ---- Planting -------------------------------------------------------------------------------------

// A long line: a regular file of 1 GiB (sparse: no disk) without a line feed, for the files a
// feature reads line by line; the other kinds are tried at every path.
enum class Kind { fifo, folder, linkToZero, longLine };
constexpr Kind kKinds[] = {Kind::fifo, Kind::folder, Kind::linkToZero};
constexpr std::uintmax_t kLongLineBytes = std::uintmax_t{1} << 30;

std::string kindName(Kind kind)
{
    switch (kind) {
    case Kind::fifo: return "a FIFO";
    case Kind::folder: return "a folder";
    case Kind::linkToZero: return "a link to /dev/zero";
    case Kind::longLine: return "a file of 1 GiB without a line feed";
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
    case Kind::longLine:
        std::ofstream(path).close();
        fs::resize_file(path, kLongLineBytes);
        break;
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
    // A log the application writes may grow: it must be neither replaced nor cut.
    case Kind::longLine: return S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) >= kLongLineBytes;
    }
    return false;
}

std::string describe(const platform::ProcessResult& r)
{
    return "status " + std::to_string(r.exitStatus) + (r.terminationSignal ? " (a signal)" : "") + ": " + r.out.substr(0, 400)
        + r.err.substr(0, 400);
}

// ---- The features ---------------------------------------------------------------------------------

const fs::path kStore = "Library/Application Support/Tarnwick/Tarnwick.sqlite";

bool canDriveAccessibility()
{
    return fs::exists("/usr/bin/python3")
        && platform::ProcessRunner().run({"/usr/bin/python3", {"-c", "import pyatspi"}}).succeeded();
}

// Runs the AT-SPI driver `script` with `steps` against the application `pid` on `mac`.
platform::ProcessResult drive(const Mac& mac, pid_t pid, std::chrono::seconds limit, const std::string& script,
                              std::vector<std::string> steps)
{
    steps.insert(steps.begin(), script);
    return mac.run("/usr/bin/python3", std::move(steps), limit, {{"TARNWICK_PID", std::to_string(pid)}});
}

// Something Tarnwick does that uses files under HOME. `run` does it on `mac` (with the application
// `app` running, unless `withoutApplication`) within about `limit` and says what went wrong; in
// the runs with planted files only what the application does matters, not whether the feature
// succeeded.
struct Feature {
    std::string name;
    std::function<std::string(const Mac& mac, pid_t app, std::chrono::seconds limit)> run;
    bool accessibility = false;      // driven over AT-SPI
    bool withoutApplication = false; // the tool alone
    // Whether the store is planted too (alone: without it, no feature gets far): in the start and
    // the tool, not again in every feature.
    bool plantsTheStore = false;
    // Before the run that finds the files: what makes the application use the feature as it starts.
    std::function<std::string(const Mac& mac)> prepare;
    // Paths whose files the feature needs to start at all, never planted in its runs (other
    // features plant them).
    std::set<fs::path> kept;
    // Files the feature reads line by line, also tried together as long lines in a run of their own.
    std::function<std::vector<fs::path>()> linesRead;
};

std::string failureOf(const platform::ProcessResult& r, const std::string& what)
{
    return r.succeeded() ? std::string() : what + ": " + describe(r);
}

const fs::path kPreferences = "Library/Preferences/com.ovrin.Tarnwick.plist";

// ---- Helpers of the features that leave work behind for Tarnwick's start --------------------------

const fs::path kDockWriteJournal = "Library/Application Support/Tarnwick/DockWrite.journal";
const fs::path kDockWriteLock = "Library/Application Support/Tarnwick/DockWrite.lock";

// Whether the Dock of `mac` shows a tile labelled `label` within `limit`.
bool dockShows(const Mac& mac, const std::string& label, std::chrono::milliseconds limit)
{
    return waitUntil([&] {
        const auto state = dockkit::readDockState(mac.home() / "Library/Caches/com.apple.dock/stand-in-state.json");
        return state && std::any_of(state->tiles.begin(), state->tiles.end(),
                                    [&](const auto& t) { return t.label == label; });
    }, limit);
}

// Leaves what a Dock write killed midway leaves, as the writer puts it down: a journal begun and
// never committed, holding the Dock's tiles from before it (the Mac's first Dock, exported once
// and kept beside the Mac, so that no later export reads a planted file) and the Dock as it is now
// as the state its last step left, its lock free.
std::string leaveCutShortDockWrite(const Mac& mac)
{
    const fs::path before = mac.dir() / "dock-before.plist";
    const auto exported = mac.run((libexecDir() / "defaults").string(), {"export", "com.apple.dock", "-"});
    if (!fs::exists(before)) {
        if (!exported.succeeded())
            return "defaults export: " + describe(exported);
        writeFile(before, exported.out);
    }
    // A Dock whose preferences cannot be exported now (a file planted in their place): as before.
    const std::string journal = DockWrite::cutShortJournal({std::nullopt, "Work"}, readFile(before),
                                                           exported.succeeded() ? exported.out : readFile(before));
    if (journal.empty())
        return "the Dock's preferences are no property list";
    fs::create_directories((mac.home() / kDockWriteJournal).parent_path());
    writeFile(mac.home() / kDockWriteJournal, journal);
    return {};
}

const fs::path kCustomSpacer = "Library/Application Support/Tarnwick/CustomSpaces/Gap.app";

// A custom spacer as the spacer wizard leaves one (its picture uploaded), in a preset of its own,
// "Spacers".
std::string makeCustomSpacer(const Mac& mac)
{
    const fs::path contents = mac.home() / kCustomSpacer / "Contents";
    fs::create_directories(contents / "Resources");
    fs::create_directories(contents / "MacOS");
    writeFile(contents / "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "    <key>CFBundleExecutable</key>\n    <string>stub</string>\n"
              "    <key>CFBundleIdentifier</key>\n    <string>com.ovrin.Tarnwick.CustomSpace.Gap</string>\n"
              "    <key>CFBundleIconFile</key>\n    <string>AppIcon</string>\n"
              "    <key>CFBundlePackageType</key>\n    <string>APPL</string>\n</dict>\n</plist>");
    fs::copy_file(libexecDir() / "appicons/AppIcon.icns", contents / "Resources/AppIcon.icns");
    fs::copy_file(libexecDir() / "appicons/AppIcon.png", contents / "Resources/TarnwickCustomSpaceSourceIcon.png");
    writeFile(contents / "Resources/TarnwickCustomSpaceMetadata.json",
              R"({"iconMode": "upload", "name": "Gap", "schemaVersion": 1,)"
              R"( "sourceIconFileName": "TarnwickCustomSpaceSourceIcon.png"})");
    writeFile(mac.dir() / "spacers.json", R"([{"name": "Spacers", "apps": ["Safari", "~/)" + kCustomSpacer.string() + R"("]}])");
    return failureOf(mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "spacers.json").string()}),
                     "seed-presets");
}

// Chrome's profiles as the browser leaves them (its registry, "Local State", and a profile's
// folder), and a preset "Browsers" holding Chrome, whose action editor detects them.
std::string makeChromeProfiles(const Mac& mac)
{
    const fs::path base = mac.home() / "Library/Application Support/Google/Chrome";
    fs::create_directories(base / "Default");
    fs::copy_file(sourceDir() / "tests/fixtures/corpus/browser-profiles/Borodin-Atamanov__chromium-default-settings__Local_State.json",
                  base / "Local State");
    writeFile(base / "Default/Preferences", "{}");
    writeFile(mac.dir() / "browsers.json", R"([{"name": "Browsers", "apps": ["Google Chrome"]}])");
    return failureOf(mac.run((libexecDir() / "seed-presets").string(), {(mac.dir() / "browsers.json").string()}),
                     "seed-presets");
}

const std::vector<Feature>& features()
{
    static const std::vector<Feature> all{
        {.name = "Start", .run = [](const Mac&, pid_t, std::chrono::seconds) { return std::string(); },
         .plantsTheStore = true},
        {.name = "Apply",
         .run =
             [](const Mac& mac, pid_t, std::chrono::seconds limit) {
                 // A link a second start hands to the running application.
                 const auto before = std::chrono::steady_clock::now();
                 const auto linked = mac.run(appProgram().string(), {"tarnwick://switch?name=Music"}, limit);
                 if (!linked.succeeded())
                     return "the link: " + describe(linked);
                 const auto dock = mac.dockStartedAfter(before);
                 return dock && std::any_of(dock->tiles.begin(), dock->tiles.end(),
                                            [](const auto& t) { return t.label == "Spotify"; })
                     ? std::string()
                     : std::string("the Dock was not restarted with Music");
             }},
        {.name = "Export",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 return failureOf(drive(mac, app, limit, TARNWICK_ATSPI_DRIVER,
                                        {"select:Work", "press:Share", "wait:Share Preset", "press:Export as JSON",
                                         "press:Save", "answer:Yes|Export Successful!", "press:Done", "gone:Share Preset"}),
                                  "the export");
             },
         .accessibility = true},
        {.name = "FocusFilter",
         .run =
             [](const Mac& mac, pid_t, std::chrono::seconds limit) {
                 const std::string focus = (libexecDir() / "focus").string();
                 const auto added = mac.run(
                     focus, {"add-filter", "Work", "com.ovrin.Tarnwick.FocusIntents", "--set", "presetName=Work"}, limit);
                 if (!added.succeeded())
                     return "focus add-filter: " + describe(added);
                 return failureOf(mac.run(focus, {"on", "Work"}, limit), "focus on");
             }},
        // Lock Dock, on at the start, asks whether Tarnwick may use accessibility.
        {.name = "AccessibilityCheck",
         .run = [](const Mac&, pid_t, std::chrono::seconds) { return std::string(); },
         .prepare =
             [](const Mac& mac) {
                 return failureOf(mac.run((libexecDir() / "defaults").string(), {"write", "com.ovrin.Tarnwick", "lockDockEnabled", "-bool", "true"}),
                                  "defaults write");
             },
         .kept = {kPreferences}},
        // Diagnostics' Export Logs, saved where its panel opens (~/Documents).
        {.name = "ExportLogs",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 // The file of an earlier run goes first, or the panel asks to replace it; a
                 // planted one is no regular file and stays.
                 std::error_code ec;
                 for (const auto& entry : fs::directory_iterator(mac.home() / "Documents", ec))
                     if (entry.path().filename().string().starts_with("Tarnwick-logs-")
                         && fs::is_regular_file(fs::symlink_status(entry.path(), ec)))
                         fs::remove(entry.path(), ec);
                 return driveSettingsThenPanel(mac, app, limit, {"press:Settings", "click:Diagnostics", "press:Export Logs…"},
                                               {"wait:Save", "press:Save", "answer:Yes|Show in Finder"});
             },
         .accessibility = true,
         .linesRead = [] { return std::vector<fs::path>{todaysLog()}; }},
        // Backup & Restore's import wizard reading a file chosen in Downloads.
        {.name = "ImportFromDownloads",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 return driveSettingsThenPanel(
                     mac, app, limit, {"press:Settings", "click:Backup & Restore", "press:Import Backup", "press:Choose File"},
                     {"type:Select Import File:" + (mac.home() / kDownloadedPresets).string(), "press:Open",
                      "wait:Select All"});
             },
         .accessibility = true,
         .prepare =
             [](const Mac& mac) {
                 fs::create_directories((mac.home() / kDownloadedPresets).parent_path());
                 fs::copy_file(sourceDir() / "tests/fixtures/exchange/golden/Work.json", mac.home() / kDownloadedPresets);
                 return std::string();
             }},
        // Backup & Restore's export wizard, every preset saved where its panel opens.
        {.name = "ExportWizard",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 return driveSettingsThenPanel(mac, app, limit, {"press:Settings", "click:Backup & Restore", "press:Export Backup"},
                                               {"press:Select All", "press:Export", "wait:Save", "press:Save",
                                                "answer:Yes|Export Successful"});
             },
         .accessibility = true},
        {.name = "Tool",
         .run =
             [](const Mac& mac, pid_t, std::chrono::seconds limit) {
                 std::string problems;
                 for (const std::vector<std::string>& command :
                      {std::vector<std::string>{"list"}, {"apply", "-n", "Work"}, {"get-apps"}})
                     problems += failureOf(mac.run(toolProgram().string(), command, limit), "tarnwick " + command.front());
                 return problems;
             },
         .withoutApplication = true,
         .plantsTheStore = true},
        // A Dock write cut short (its writer killed) is put back from its journal by the
        // application's start, by its next apply, and by the tool's start.
        {.name = "CutShortDockWrite",
         .run =
             [](const Mac& mac, pid_t, std::chrono::seconds limit) -> std::string {
                 const fs::path journal = mac.home() / kDockWriteJournal;
                 const auto wait = limit / 4;
                 if (fs::is_regular_file(fs::symlink_status(journal)))
                     return "the start did not put back the write cut short";
                 // What a run planted in the journal's place stays; the apply and the tool meet it.
                 const bool planted = fs::exists(fs::symlink_status(journal));
                 if (auto left = planted ? std::string() : leaveCutShortDockWrite(mac); !left.empty())
                     return left;
                 const auto linked = mac.run(appProgram().string(), {"tarnwick://switch?name=Music"}, limit);
                 if (!linked.succeeded())
                     return "the link: " + describe(linked);
                 // The journal goes once the apply is recorded, after the Dock's restart.
                 if (!dockShows(mac, "Spotify", wait))
                     return "the Dock was not restarted with Music";
                 if (!planted && !waitUntil([&] { return !fs::exists(journal); }, wait))
                     return "the apply did not put back the write cut short";
                 if (auto left = planted ? std::string() : leaveCutShortDockWrite(mac); !left.empty())
                     return left;
                 const auto listed = mac.run(toolProgram().string(), {"list"}, limit);
                 if (planted)
                     return failureOf(listed, "tarnwick list");
                 if (!listed.succeeded() || listed.out.find("was cut short") == std::string::npos)
                     return "tarnwick list did not say it put back the write cut short: " + describe(listed);
                 if (fs::exists(journal) || !dockShows(mac, "Mail", wait))
                     return "tarnwick list did not put back the Dock from before the write cut short";
                 return {};
             },
         .prepare = leaveCutShortDockWrite,
         // A lock planted beside the journal would keep every reader from it (the Apply and the
         // Tool plant the lock).
         .kept = {kDockWriteLock}},
        // A preset's custom spacer: its row's icon, and its editor, which reads how the spacer
        // was made (its description and the picture it came from) and the spacers beside it.
        {.name = "Spacers",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 return failureOf(drive(mac, app, limit, TARNWICK_ATSPI_DRIVER,
                                        {"select:Spacers", "press:Edit custom spacer", "wait:Edit Custom Spacer",
                                         "press:Cancel", "gone:Edit Custom Spacer"}),
                                  "the spacer's editor");
             },
         .accessibility = true,
         .prepare = makeCustomSpacer},
        // The action editor's "Detect Profiles" for a browser in a preset, which reads the
        // browser's profiles.
        {.name = "BrowserProfiles",
         .run =
             [](const Mac& mac, pid_t app, std::chrono::seconds limit) {
                 // The button lies below the sheet's fold; the menu comes also with "Local State"
                 // planted, from the profile folders alone.
                 return failureOf(drive(mac, app, limit, TARNWICK_ATSPI_DRIVER,
                                        {"select:Browsers", "press:Configure Google Chrome", "wait:App Settings",
                                         "press:Open with Profile", "reach:Detect Profiles", "seen:Profile",
                                         "press:Cancel", "gone:App Settings"}),
                                  "the profiles' detection");
             },
         .accessibility = true,
         .prepare = makeChromeProfiles},
        // Pelloray 5 starting: Tarnwick reads the snapshot it leaves in their shared mailbox (and
        // keeps the server session it names), then Pelloray quits.
        {.name = "PellorayMailbox",
         .run =
             [](const Mac& mac, pid_t, std::chrono::seconds limit) -> std::string {
                 const fs::path snapshot =
                     mac.home() / "Library/Group Containers/group.com.ovrin.zarnholt/Pelloray5/Tarnwick/v1/snapshot.json";
                 const auto session = [&] {
                     auto read = mac.run((libexecDir() / "defaults").string(),
                                         {"read", "com.ovrin.Tarnwick", "pelloRay5_last_server_session"});
                     return read.succeeded() ? read.out.substr(0, read.out.find('\n')) : std::string();
                 };
                 // With files planted, the run only has to last until Tarnwick opens the snapshot.
                 const auto openedInPlantedRun = [&] {
                     const auto uses = readUses(mac.dir() / kPlantedRecord);
                     return std::any_of(uses.begin(), uses.end(),
                                        [&](const Use& u) { return isTarnwick(u) && u.path == snapshot; });
                 };
                 const std::string before = session();
                 auto pelloray =
                     mac.start({(mac.dir() / "root/Applications/Pelloray 5.app/Contents/MacOS/Pelloray").string()});
                 std::string now;
                 const bool read = waitUntil([&] {
                     now = session();
                     return (!now.empty() && now != before) || openedInPlantedRun();
                 }, limit);
                 pelloray->terminate(std::chrono::seconds(10));
                 return read ? std::string() : "Tarnwick did not take the session of Pelloray's snapshot";
             }},
    };
    return all;
}

// Where each UserFiles call site is reached: the feature that must reach it, or why no feature of
// this test can (its files are not under HOME, or it is not driven yet).
const std::map<std::string, std::string>& callSiteFeatures()
{
    static const std::map<std::string, std::string> sites{
        {"app/appsettings/ThemeManager.cpp", "Start"},
        {"platform/defaults/UserDefaults.cpp", "Start"},
        {"platform/plist/Plist.cpp", "Start"},
        {"platform/input/AccessibilityTrust.cpp", "AccessibilityCheck"},
        {"platform/workspace/Registry.cpp", "Start"},
        {"platform/log/LogStore.cpp", "Start"},
        {"app/settings/TarnwickLogExport.cpp", "ExportLogs"},
        {"app/exchange/views/ExportWizardView.cpp", "ExportWizard"},
        {"app/exchange/PresetManager.cpp", "Export"},
        {"core/focus/FocusModeSharedStore.cpp", "FocusFilter"},
        {"platform/crash/CrashClient.cpp", "Start"},
        {"core/quenlo/QuenloConfiguration.cpp", "none: no caller of the service token in the product"},
        // Not under HOME: the running processes' /proc files, bundles under the Mac's root.
        {"platform/workspace/RunningApplication.cpp", "none: /proc"},
        {"platform/workspace/BundleWatches.cpp", "none: /proc"},
        {"platform/codesign/CodeSigning.cpp", "none: bundles under the Mac's root"},
        {"platform/codesign/tool/main.cpp", "none: the signing tool of the build"},
        // Features this test does not drive yet, and features whose files lie outside HOME.
        {"app/exchange/IconExtractionService.cpp", "none: a share's icons go to the private runtime folder"},
        {"app/exchange/QuenloLinks.cpp", "none: the upload's authorities, from /etc and the runtime folder"},
        {"app/exchange/QuenloToken.cpp", "Start"},
        {"core/quenlo/QuenloAPIClient.cpp", "none: the upload's archive, in the private runtime folder"},
        {"app/exchange/TransferDecoding.cpp", "ImportFromDownloads"},
        {"app/shell/DockPresence.cpp", "not driven: the Dock presence"},
        {"app/spacers/CustomSpaceService.cpp", "Spacers"},
        {"app/system/intents/SystemIntents.cpp", "Start"},
        {"core/actions/BrowserProfileManager.cpp", "BrowserProfiles"},
        {"core/cliinstall/TextFile.cpp", "not driven: the tool's install"},
        {"core/pelloray/Pelloray5Mailbox.cpp", "PellorayMailbox"},
        {"core/model/DockWrite.cpp", "CutShortDockWrite"},
        {"app/dock/ApplyWait.cpp", "not driven: a capture's look for a cut-short write's journal"},
        {"platform/loginitem/LoginItemService.cpp", "not driven: the login item"},
        {"platform/loginitem/UrlSchemes.cpp", "Start"},
        {"platform/workspaceicon/WorkspaceIcon.cpp", "Spacers"},
    };
    return sites;
}

// ---- One run with planted files -------------------------------------------------------------------

struct Plant {
    fs::path path; // relative to HOME
    Kind kind;
};

// What one run with planted paths showed: what went wrong (nothing when all went well), and the
// plants that may be to blame: the one the main thread was last opening when it stopped
// answering, or the one the threads alive as memory grew last opened (then `namedBy` says so),
// else those Tarnwick used in the run.
struct Outcome {
    std::vector<std::string> problems;
    std::vector<std::size_t> suspects; // indexes into the plants
    std::string namedBy;
};

// One run of `feature` on `mac` with `plants` in place. The files that were at the planted paths
// are put back afterwards. The recorder watches the run, to tell the plants that may be to blame.
Outcome tryPlants(const Mac& mac, const Feature& feature, const std::vector<Plant>& plants)
{
    std::vector<std::string> problems;
    const fs::path record = mac.dir() / kPlantedRecord;
    const Environment recorded{{"LD_PRELOAD", TARNWICK_OPEN_RECORDER}, {"TARNWICK_OPEN_RECORD", record.string()}};
    pid_t appPid = -1;
    bool unanswered = false;
    std::set<pid_t> threadsAsItGrew;
    const auto began = std::chrono::steady_clock::now();
    const fs::path aside = mac.dir() / "aside";
    std::error_code ec;
    fs::remove_all(aside, ec);
    fs::remove(record, ec);
    std::vector<std::pair<fs::path, fs::path>> moved; // planted path, where its file waits
    for (std::size_t i = 0; i < plants.size(); ++i) {
        const fs::path path = mac.home() / plants[i].path;
        if (fs::exists(fs::symlink_status(path, ec))) {
            fs::create_directories(aside);
            moved.emplace_back(path, aside / std::to_string(i));
            fs::rename(path, moved.back().second);
        }
        plant(path, plants[i].kind);
    }

    if (feature.withoutApplication) {
        const std::vector<std::vector<std::string>> commands{{"list"}, {"apply", "-n", "Work"}, {"get-apps"}};
        for (const auto& command : commands) {
            const auto result = mac.run(toolProgram().string(), command, kToolLimit, recorded);
            const std::string name = "tarnwick " + command.front();
            const bool apply = command.front() == "apply";
            if (result.timedOut)
                problems.push_back(name + " did not end within 15 s");
            else if (result.terminationSignal != 0)
                problems.push_back(name + " was ended by signal " + std::to_string(result.terminationSignal));
            else if (plants.size() == 1 && plants[0].path == kStore && command.front() == "list"
                     && result.exitStatus != 65)
                problems.push_back(name + " did not say the store cannot be read: " + describe(result));
            else if (result.exitStatus != 0 && result.exitStatus != 65 && !(apply && result.exitStatus == 64))
                problems.push_back(name + " exited with " + describe(result));
        }
    } else {
        Environment extra = recorded;
        if (feature.accessibility) {
            extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
            extra["QT_ACCESSIBILITY"] = "1";
        }
        auto app = mac.start({appProgram().string()}, extra);
        appPid = app->pid();
        std::uint64_t peak = 0;
        std::optional<int> ended;
        const auto sample = [&] {
            peak = std::max(peak, residentBytes(app->pid()));
            std::error_code ignored;
            if (peak > kMemoryBound && threadsAsItGrew.empty())
                for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(app->pid()) + "/task", ignored))
                    threadsAsItGrew.insert(std::atoi(task.path().filename().c_str()));
            if (!ended)
                ended = app->waitExit(std::chrono::milliseconds(0));
        };
        // Memory is looked at while the caller waits, every tenth of a second.
        const auto watching = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            while (std::chrono::steady_clock::now() < deadline) {
                sample();
                if (ended || peak > kMemoryBound || done())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            return false;
        };
        bool shown = false;
        watching([&] { return (shown = mac.showsWindowOf(app->pid())); }, kWindowLimit);
        if (!shown && !ended && peak <= kMemoryBound) {
            unanswered = true;
            problems.push_back("the application showed no window within a minute");
        }
        if (shown) {
            // The feature runs beside; its own result does not matter here, but past a long line
            // in a file it reads line by line the feature works (its steps wait seconds, not minutes).
            auto running = std::async(std::launch::async,
                                      [&] { return feature.run(mac, app->pid(), kPlantedFeatureLimit); });
            watching([&] { return running.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                     std::chrono::minutes(5));
            const std::string result = running.get();
            std::cout << "  " << feature.name << (result.empty() ? " worked" : " did not work: " + result) << std::endl;
            const bool longLines = std::all_of(plants.begin(), plants.end(),
                                               [](const Plant& p) { return p.kind == Kind::longLine; });
            if (longLines && !result.empty() && !ended && peak <= kMemoryBound)
                problems.push_back(feature.name + " did not work: " + result);
            // The main thread answers every second for the next 20 s, or until what the feature
            // set going has settled: no planted path used for kSettleSeconds, memory steady.
            std::set<fs::path> planted;
            for (const auto& p : plants)
                planted.insert(mac.home() / p.path);
            const auto plantUses = [&] {
                std::size_t count = 0;
                for (const auto& use : readUses(record))
                    count += isTarnwick(use) && use.use != "look" && planted.contains(use.path.lexically_normal());
                return count;
            };
            std::size_t usesBefore = plantUses();
            int lastUse = 0;
            std::uint64_t residentBefore = residentBytes(app->pid());
            for (int second = 1; second <= kAnswerSeconds && !ended && peak <= kMemoryBound; ++second) {
                const auto next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                if (!mainThreadAnswers(mac) && !mainThreadAnswers(mac)) {
                    unanswered = true;
                    problems.push_back("the main thread did not answer " + std::to_string(second) + " s after "
                                       + feature.name);
                    break;
                }
                watching([&] { return std::chrono::steady_clock::now() >= next; }, std::chrono::seconds(2));
                if (const std::size_t uses = plantUses(); uses != usesBefore) {
                    usesBefore = uses;
                    lastUse = second;
                }
                const std::uint64_t resident = residentBytes(app->pid());
                const bool growing = resident > residentBefore + (std::uint64_t{1} << 20);
                residentBefore = resident;
                if (second >= std::max(kAnswerSeconds / 4, lastUse + kSettleSeconds) && !growing)
                    break;
            }
        }
        if (peak > kMemoryBound)
            problems.push_back("the application grew to " + std::to_string(peak >> 20) + " MiB");
        else if (ended)
            problems.push_back("the application ended by itself: status " + std::to_string(*ended));
        if (!ended) {
            app->signal(SIGTERM);
            const auto status = app->waitExit(kTermLimit);
            if (!status) {
                unanswered = true;
                problems.push_back("the application still ran 5 s after SIGTERM");
            }
            else if (*status != 0)
                problems.push_back("SIGTERM ended the application with status " + std::to_string(*status));
        }
        app->stop();
    }

    for (const auto& p : plants)
        if (!stillPlanted(mac.home() / p.path, p.kind))
            problems.push_back("the planted " + kindName(p.kind).substr(2) + " at ~/" + p.path.string()
                               + " was changed or removed");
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
    for (const auto& p : plants)
        fs::remove_all(mac.home() / p.path, ec);
    for (const auto& [path, waiting] : moved)
        fs::rename(waiting, path, ec);

    Outcome outcome{std::move(problems), {}, {}};
    std::cout << "  " << plants.size() << " planted as " << kindName(plants.front().kind) << ": "
              << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count()
              << " s, " << (outcome.problems.empty() ? "fine" : "went wrong") << std::endl;
    if (outcome.problems.empty())
        return outcome;
    const auto uses = readUses(record);
    const auto plantAt = [&](const fs::path& path) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < plants.size(); ++i)
            if (mac.home() / plants[i].path == path)
                return i;
        return std::nullopt;
    };
    // The plants some threads of the application opened last.
    const auto lastOpenedBy = [&](const std::set<pid_t>& threads) {
        std::set<std::size_t> found;
        std::set<pid_t> seen;
        for (auto use = uses.rbegin(); use != uses.rend(); ++use) {
            if (use->program != "Tarnwick" || !threads.contains(use->thread) || !seen.insert(use->thread).second)
                continue;
            if (const auto i = plantAt(use->path))
                found.insert(*i);
        }
        return std::vector<std::size_t>(found.begin(), found.end());
    };
    if (unanswered) {
        // The main thread's last call stands where it waits.
        outcome.suspects = lastOpenedBy({appPid});
        if (!outcome.suspects.empty())
            outcome.namedBy = "the main thread waits in its open";
    } else if (!threadsAsItGrew.empty()) {
        // A thread reading without end was last seen opening what it reads.
        outcome.suspects = lastOpenedBy(threadsAsItGrew);
        if (outcome.suspects.size() == 1)
            outcome.namedBy = "the thread that grew read it";
    }
    if (outcome.suspects.empty()) {
        std::set<std::size_t> used;
        for (const auto& use : uses)
            if (isTarnwick(use) && use.use != "look")
                if (const auto i = plantAt(use.path))
                    used.insert(*i);
        outcome.suspects.assign(used.begin(), used.end());
    }
    return outcome;
}

// The run of `feature` that finds its files, with the recorder loaded: it must work.
std::vector<Use> recordFeature(const Mac& mac, const Feature& feature)
{
    const fs::path record = mac.dir() / "uses.tsv";
    const Environment recorded{{"LD_PRELOAD", TARNWICK_OPEN_RECORDER},
                               {"TARNWICK_OPEN_RECORD", record.string()},
                               {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
                               {"QT_ACCESSIBILITY", "1"}};
    if (feature.withoutApplication) {
        // The tool reads what an application left: one runs first.
        auto app = mac.start({appProgram().string()});
        EXPECT_TRUE(waitUntil([&] { return mainThreadAnswers(mac); }, kWindowLimit)) << "the application did not start";
        app->signal(SIGTERM);
        EXPECT_EQ(app->waitExit(kTermLimit), 0);
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"list"}, {"apply", "-n", "Work"}, {"get-apps"}}) {
            const auto result = mac.run(toolProgram().string(), command, std::chrono::seconds(60), recorded);
            EXPECT_TRUE(result.succeeded()) << command.front() << ": " << describe(result);
        }
        return readUses(record);
    }
    auto app = mac.start({appProgram().string()}, recorded);
    // Memory is watched all the run.
    std::atomic<std::uint64_t> peak{0};
    std::atomic<bool> running{true};
    std::thread watch([&, pid = app->pid()] {
        while (running) {
            peak = std::max<std::uint64_t>(peak, residentBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    EXPECT_TRUE(waitUntil([&] { return mac.showsWindowOf(app->pid()); }, kWindowLimit)) << "no main window";
    EXPECT_TRUE(waitUntil([&] { return mainThreadAnswers(mac); }, kWindowLimit)) << "the main thread never answered";
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(feature.run(mac, app->pid(), std::chrono::seconds(180)), "") << feature.name << " did not work";
    std::cout << feature.name << " took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
              << " ms" << std::endl;
    // What the feature set going (a report, a refresh) has time to read its files.
    for (int second = 0; second < kAnswerSeconds / 4; ++second) {
        EXPECT_TRUE(mainThreadAnswers(mac)) << second << " s after " << feature.name;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitExit(kTermLimit), 0) << "SIGTERM";
    running = false;
    watch.join();
    EXPECT_LE(peak, kMemoryBound) << "the application grew to " << (peak >> 20) << " MiB in " << feature.name;
    return readUses(record);
}

// The paths a feature's files are planted at: each file found, and in each listed folder one
// entry more, named like the files the feature read there.
std::vector<fs::path> plantPaths(const Found& found, const Feature& feature)
{
    // The icon library of old versions: whatever is there is removed, once, by design.
    const fs::path oldIcons = "Library/Application Support/Tarnwick/icons";
    std::set<fs::path> paths;
    for (const auto& file : found.files)
        if ((feature.plantsTheStore || (file != kStore && !kStoreJournals.contains(file))) && file != oldIcons
            && !feature.kept.contains(file))
            paths.insert(file);
    for (const auto& folder : found.folders) {
        std::set<std::string> extensions;
        for (const auto& file : found.files)
            if (file.parent_path() == folder && file.has_extension())
                extensions.insert(file.extension().string());
        if (extensions.empty())
            extensions.insert("");
        for (const auto& extension : extensions)
            paths.insert(folder / ("Planted" + extension));
    }
    return {paths.begin(), paths.end()};
}

std::string describe(const std::vector<std::string>& problems)
{
    std::string text;
    for (const auto& problem : problems)
        text += "\n    " + problem;
    return text;
}

class EveryFeature : public ::testing::TestWithParam<std::string> {};

// For one feature: the files it used are found by watching it work, then planted, each kind at
// every path at once (the store alone); a run that goes wrong is tried again path by path, so
// the failure names the path. The call sites the feature must reach are checked too.
TEST_P(EveryFeature, EveryFileTarnwickUsesUnderHomeIsSafeAsAFifoAFolderOrALinkToDevZero)
{
    const auto& all = features();
    const auto feature = std::find_if(all.begin(), all.end(), [&](const Feature& f) { return f.name == GetParam(); });
    ASSERT_NE(feature, all.end());
    if (feature->accessibility && !canDriveAccessibility())
        GTEST_SKIP() << "python3-pyatspi is not installed";
    const auto started = std::chrono::steady_clock::now();
    Mac mac("tarnwick-files-" + feature->name);
    if (!mac.usable())
        GTEST_SKIP() << "Xvfb is not available";

    if (feature->prepare)
        ASSERT_EQ(feature->prepare(mac), "");
    const auto uses = recordFeature(mac, *feature);
    ASSERT_FALSE(HasFailure()) << "the run that finds the files went wrong";
    const Found found = foundUnder(uses, mac.home());
    const auto reached = callSitesReached(uses, userFilesCallSites());
    for (const auto& [site, owner] : callSiteFeatures())
        if (owner == feature->name)
            EXPECT_TRUE(reached.contains(site)) << feature->name << " did not reach the UserFiles call site in " << site;
    if (feature->name == "Start")
        for (const fs::path& expected : {kPreferences, kStore,
                                        fs::path("Library/Application Support/Tarnwick/Themes/Tarnwick-Neon.json")})
            EXPECT_TRUE(found.files.contains(expected)) << expected;

    const auto paths = plantPaths(found, *feature);
    std::cout << feature->name << " used under HOME (" << paths.size() << " paths), each tried as a FIFO, a folder"
              << " and a link to /dev/zero:\n";
    for (const auto& path : paths)
        std::cout << "  ~/" << path.string() << "\n";
    std::cout << "UserFiles call sites reached:";
    for (const auto& site : reached)
        std::cout << " " << site;
    std::cout << "\n";

    // The runs: every path but the store at once, and the store alone.
    std::vector<std::vector<fs::path>> groups{{}};
    for (const auto& path : paths)
        (path == kStore ? groups.emplace_back() : groups.front()).push_back(path);
    for (const auto& group : groups) {
        for (Kind kind : kKinds) {
            std::vector<Plant> plants;
            for (const auto& path : group)
                plants.push_back({path, kind});
            if (plants.empty())
                continue;
            const auto outcome = tryPlants(mac, *feature, plants);
            if (outcome.problems.empty())
                continue;
            const auto report = [&](const Plant& p, const std::vector<std::string>& problems, const char* how) {
                ADD_FAILURE() << feature->name << " with ~/" << p.path.string() << " as " << kindName(p.kind) << how
                              << ":" << describe(problems);
            };
            if (plants.size() == 1) {
                report(plants[0], outcome.problems, "");
                continue;
            }
            if (!outcome.namedBy.empty()) {
                report(plants[outcome.suspects.front()], outcome.problems,
                       (" (" + outcome.namedBy + ", among others planted)").c_str());
                continue;
            }
            // Which path it was: the plants Tarnwick used, one at a time, while the test's time
            // allows.
            std::vector<std::size_t> candidates = outcome.suspects;
            if (candidates.empty())
                for (std::size_t i = 0; i < plants.size(); ++i)
                    candidates.push_back(i);
            bool named = false;
            for (std::size_t i : candidates) {
                if (std::chrono::steady_clock::now() - started > kBisectUntil)
                    break;
                if (const auto alone = tryPlants(mac, *feature, {plants[i]}); !alone.problems.empty()) {
                    named = true;
                    report(plants[i], alone.problems, "");
                }
            }
            if (!named) {
                std::string list;
                for (std::size_t i : candidates)
                    list += " ~/" + plants[i].path.string();
                ADD_FAILURE() << feature->name << " with all of" << list << " (used by Tarnwick, among "
                              << plants.size() << " planted) as " << kindName(kind) << ":" << describe(outcome.problems);
            }
        }
    }
    if (feature->linesRead) {
        std::vector<Plant> plants;
        for (const auto& path : feature->linesRead())
            plants.push_back({path, Kind::longLine});
        std::string list;
        for (const auto& p : plants)
            list += " ~/" + p.path.string();
        if (const auto outcome = tryPlants(mac, *feature, plants); !outcome.problems.empty())
            ADD_FAILURE() << feature->name << " with" << list << " as " << kindName(Kind::longLine) << ":"
                          << describe(outcome.problems);
    }
}

INSTANTIATE_TEST_SUITE_P(UserFiles, EveryFeature, ::testing::Values("Start", "Apply", "Export", "FocusFilter",
                                                                     "AccessibilityCheck", "ExportLogs",
                                                                     "ImportFromDownloads", "ExportWizard", "Tool",
                                                                     "CutShortDockWrite", "Spacers", "BrowserProfiles",
                                                                     "PellorayMailbox"),
                         [](const auto& info) { return info.param; });

// Every UserFiles call site of the product is one a feature above reaches, or one known not to
// touch HOME or not driven yet: a new one fails here until a feature reaches it.
TEST(UserFiles, EveryCallSiteIsReachedByAFeature)
{
    const auto sites = userFilesCallSites();
    const auto& known = callSiteFeatures();
    for (const auto& site : sites)
        EXPECT_TRUE(known.contains(site)) << "no feature reaches the UserFiles call site in " << site;
    for (const auto& [site, owner] : known) {
        EXPECT_TRUE(sites.contains(site)) << site << " no longer calls UserFiles";
        const bool feature = std::any_of(features().begin(), features().end(),
                                         [&](const Feature& f) { return f.name == owner; });
        EXPECT_TRUE(feature || owner.starts_with("none: ") || owner.starts_with("not driven: ")) << site << ": " << owner;
    }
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
