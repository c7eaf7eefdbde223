#include "platform/workspace/Workspace.h"

#include "platform/appinstance/UrlEndpoint.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/WholeFile.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildSpawn.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unordered_map>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {

namespace fs = std::filesystem;

std::string WorkspaceError::message() const
{
    switch (code) {
    case WorkspaceErrorCode::ApplicationNotFound:
        return "The application could not be found: " + detail;
    case WorkspaceErrorCode::LaunchFailed:
        return "The application could not be launched: " + detail;
    }
    return detail;
}

namespace {

// The HOME a process started with. Several emulated Macs can share one Linux account, each
// with its own HOME; a user's applications are those of the same uid and the same HOME, as on
// macOS a workspace lists the applications of the user's own session.
std::optional<std::string> homeOfProcess(pid_t pid)
{
    const std::string environment = readProcessFile(pid, "environ").value_or("");
    for (std::size_t start = 0; start < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', start), environment.size());
        if (environment.compare(start, 5, "HOME=") == 0)
            return environment.substr(start + 5, end - start - 5);
        start = end + 1;
    }
    return std::nullopt;
}

bool inThisSession(pid_t pid)
{
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return true;
    return homeOfProcess(pid) == std::string(home);
}

// Whether an executable lies directly in a bundle's Contents/MacOS, where applications run from.
bool isBundleExecutable(std::string_view path)
{
    constexpr std::string_view macos = "/Contents/MacOS/";
    const auto at = path.rfind(macos);
    return at != std::string_view::npos && at > 0 && path.size() > at + macos.size()
        && path.find('/', at + macos.size()) == std::string_view::npos;
}

// The target of /proc/<pid>/exe; empty when it cannot be read, with errno telling why (ENOENT:
// no such process, or a kernel thread).
std::string executableOf(pid_t pid)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The application of this session that the process runs, if any, given its executable. The
// executable link comes first: it is one cheap read that rules out nearly every process before
// its environment is read (and a process's environment cannot be read while it holds its memory
// map lock).
std::optional<RunningApplication> applicationRunning(pid_t pid, std::string_view executable)
{
    if (!isBundleExecutable(executable) || !inThisSession(pid))
        return std::nullopt;
    return RunningApplication::withProcessIdentifier(pid);
}

std::optional<RunningApplication> applicationOf(pid_t pid)
{
    return applicationRunning(pid, executableOf(pid));
}

// The pid the kernel handed out last (the last field of /proc/loadavg): while it stays the same,
// no process has started. None when it cannot be read.
std::optional<long> lastPidHandedOut()
{
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[128];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return std::nullopt;
    const std::string_view line(text, static_cast<std::size_t>(length));
    const auto space = line.find_last_of(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    long pid = 0;
    const auto digits = line.substr(space + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end == digits.data())
        return std::nullopt;
    return pid;
}

// A numeric /proc entry's pid.
std::optional<pid_t> pidOfEntry(std::string_view name)
{
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// The looks for launches by other programs come every two seconds at first and, while none
// finds an application, ever further apart, up to the longest interval. The launch of an
// application installed where Launch Services looks (or known to have run) brings the next look
// forward: the kernel reports the opening of its executable by the exec.
constexpr std::chrono::milliseconds kLaunchScanInterval{2000};
constexpr std::chrono::milliseconds kLongestLookInterval{16000};
// A look brought forward waits this long for the exec to complete,
constexpr std::chrono::milliseconds kExecSettles{50};
// and comes no sooner than this after the look before, whatever reads the executables.
constexpr std::chrono::milliseconds kLooksApartAtLeast{500};
// Every so many looks the whole of /proc is listed, whatever the pids handed out say.
constexpr unsigned kLooksPerListing = 15;
// A pid not yet in /proc when listed is one whose fork is still under way: only the last few
// handed out can be, so the next look lists those again (the others have ended already).
constexpr long kPidsStillForking = 16;
constexpr std::uint64_t kControlEvent = 0;
constexpr std::uint64_t kWatchEvent = 1;

// What is watched of the folders down to an application's executable: their changes, which may
// add or remove an application.
constexpr std::uint32_t kFolderChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// And of a bundle's Contents/MacOS: the opening of a file in it (an exec opens the executable).
constexpr std::uint32_t kExecutableOpens = IN_OPEN | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folders Launch Services searches for applications, where they are installed.
std::vector<fs::path> applicationFolders()
{
    return {paths::systemPath("/Applications"), paths::systemPath("/System/Applications"),
            paths::systemPath("/System/Library/CoreServices"), paths::home() / "Applications"};
}

std::vector<std::string> readRegistry();

// The folders to watch for the bundle's launches (with the mask of each): all the way down to
// its executables when it is installed in a folder watched, only the executables' otherwise.
void planBundleWatches(const fs::path& bundle, bool installed, std::map<std::string, std::uint32_t>& plan)
{
    if (installed) {
        plan[bundle.string()] |= kFolderChanges;
        plan[(bundle / "Contents").string()] |= kFolderChanges;
    }
    plan[(bundle / "Contents/MacOS").string()] |= kExecutableOpens;
}

// An application folder and its subfolders down to `depth` more levels, as searched for bundles.
void planFolderWatches(const fs::path& folder, int depth, std::map<std::string, std::uint32_t>& plan)
{
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return;
    plan[folder.string()] |= kFolderChanges;
    for (const auto& entry : entries) {
        if (!entry.is_directory(ec))
            continue;
        if (entry.path().extension() == ".app")
            planBundleWatches(entry.path(), true, plan);
        else if (depth > 0)
            planFolderWatches(entry.path(), depth - 1, plan);
    }
}

// /proc lists the processes (never their other threads) in pid order, and the offset of a
// process's entry is its pid plus this much: a listing that starts at a pid's offset passes over
// every pid below it, and over the pids that are free, so processes that came and went between
// two looks cost nothing.
constexpr off_t kProcPidOffset = 256 + 2;

// Calls `visit(pid, inode)` for each process of /proc whose pid is at least `from` (every
// process from 1), in pid order; false when /proc cannot be read.
template<class Visit>
bool listProcesses(long from, Visit visit)
{
    const int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool sought = from <= 1 || ::lseek(fd, kProcPidOffset + from, SEEK_SET) >= 0;
    alignas(8) char buffer[16384];
    ssize_t length = 0;
    while (sought && (length = ::getdents64(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < length;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (const auto pid = pidOfEntry(entry->d_name))
                visit(*pid, static_cast<ino_t>(entry->d_ino));
        }
    }
    ::close(fd);
    return sought && length == 0;
}

// Whether a listing of /proc can start at a pid as above: one that starts at this process's pid
// shows this process first. Where it cannot, every look lists the whole of /proc.
bool listingsStartAtAPid()
{
    const pid_t self = ::getpid();
    std::optional<pid_t> first;
    const bool listed = listProcesses(self, [&](pid_t pid, ino_t) {
        if (!first)
            first = pid;
    });
    return listed && first == self;
}

} // namespace

// Follows the applications of this session while their launches or ends are observed, and does
// nothing at all otherwise:
// - an application this workspace opens is announced at once (noteLaunched);
// - each application known to run is watched through its pidfd, so its end is announced when
//   it happens, and exactly once;
// - launches by other programs are found by a look at the processes that are new since the last
//   look (the pids handed out since, from /proc/loadavg): every two seconds while looks find
//   applications, further apart (up to 16 s) while they find none. Other programs' processes that
//   come and go do not make the looks more frequent: the exec of an application installed where
//   Launch Services looks, or of one known to have run, is reported by inotify as the opening of
//   its executable and brings a look within a fraction of a second. Without inotify (or with too
//   few watches) the looks stay two seconds apart.
// One thread waits on the pidfds, the watches (epoll) and the next look; with nobody observing
// it sleeps until somebody does.
struct Workspace::Monitor {
    explicit Monitor(Workspace& workspace) : workspace(workspace)
    {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        control = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = kControlEvent;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, control, &event);
    }
    ~Monitor()
    {
        stop();
        if (watcher >= 0)
            ::close(watcher);
        ::close(control);
        ::close(epoll);
    }

    // Ends following for good, before the workspace goes: a change of observers that another
    // thread reports meanwhile finds the monitor stopped and does nothing.
    void stop()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wakeThread();
        if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
            thread.join();
        std::lock_guard lock(mutex);
        known.clear();
    }

    // Starts or stops following, as the centre's observers of launches and ends require.
    void follow()
    {
        std::lock_guard scanning(scanMutex);
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        const bool wanted = workspace.center_.hasObservers(didLaunchApplicationNotification)
            || workspace.center_.hasObservers(didTerminateApplicationNotification);
        if (wanted == observed)
            return;
        observed = wanted;
        if (wanted) {
            // What runs now is known without being announced; from here on, every change is.
            seen.clear();
            for (auto& app : readNewProcesses(false))
                takeIn(std::move(app), false);
            watchApplications(knownBundles());
            interval = shortestInterval;
            nextScan = std::chrono::steady_clock::now() + interval;
            if (!thread.joinable())
                thread = std::thread([this] {
                    ::pthread_setname_np(::pthread_self(), "tw-workspace");
                    run();
                });
        } else {
            for (const auto& [id, app] : known)
                ::epoll_ctl(epoll, EPOLL_CTL_DEL, pidfdOf(app), nullptr);
            known.clear();
            seen.clear();
            watchApplications(std::nullopt);
        }
        wakeThread();
    }

    // An application this workspace started: announced at once rather than at the next look.
    void noteLaunched(const RunningApplication& app)
    {
        std::lock_guard lock(mutex);
        if (observed)
            takeIn(app, true);
    }

    void setScanHook(std::function<void(const std::vector<RunningApplication>&)> hook)
    {
        std::lock_guard lock(mutex);
        scanHook = std::move(hook);
    }

    void setLookIntervals(std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
    {
        {
            std::lock_guard lock(mutex);
            shortestInterval = shortest;
            longestInterval = std::max(shortest, longest);
            interval = shortestInterval;
            nextScan = std::chrono::steady_clock::now() + interval;
        }
        wakeThread();
    }

private:
    // What the looks learnt of a process.
    struct Seen {
        ino_t inode = 0;
        bool settled = false;     // looked at twice, or found to run an application
        bool application = false; // found to run an application
    };

    void run()
    {
        epoll_event events[16];
        for (;;) {
            int timeout = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                if (observed) {
                    const auto left = nextScan - std::chrono::steady_clock::now();
                    timeout = static_cast<int>(
                        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
                }
            }
            const int count = ::epoll_wait(epoll, events, static_cast<int>(std::size(events)), timeout);
            for (int i = 0; i < count; ++i) {
                if (events[i].data.u64 == kControlEvent) {
                    std::uint64_t value = 0;
                    (void)!::read(control, &value, sizeof value);
                } else if (events[i].data.u64 == kWatchEvent) {
                    readWatches();
                } else {
                    ended(events[i].data.u64);
                }
            }
            bool due = false;
            {
                std::lock_guard lock(mutex);
                due = observed && !stopping && std::chrono::steady_clock::now() >= nextScan;
            }
            if (due)
                scan();
        }
    }

    // A look for launches by other programs.
    void scan()
    {
        std::lock_guard scanning(scanMutex);
        bool broughtForward = false;
        std::function<void(const std::vector<RunningApplication>&)> hook;
        {
            std::lock_guard lock(mutex);
            broughtForward = std::exchange(executableOpened, false);
            hook = scanHook;
        }
        auto found = readNewProcesses(broughtForward);
        if (hook)
            hook(found);
        // Applications installed or removed while no change was seen (a folder that was missing
        // at the last walk, another session's root), and bundles registered since.
        if (looks % kLooksPerListing == 0 || watchedFolders != applicationFolders()) {
            std::vector<fs::path> running;
            {
                std::lock_guard lock(mutex);
                running = knownBundles();
            }
            watchApplications(running);
        }
        // While scanMutex is held, following cannot stop: what was found is still wanted.
        std::lock_guard lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        lastScan = now;
        // After a launch the next look comes soon: an exec not complete at this look (or a fork
        // not yet exec'd) is read again then.
        if (!found.empty() || broughtForward || !watchesComplete)
            interval = shortestInterval;
        else
            interval = std::min(interval * 2, longestInterval);
        nextScan = now + interval;
        if (!observed)
            return;
        // An application that has ended since it was found is announced all the same, and its
        // end follows at once from its pidfd: launches and ends always come in pairs.
        for (auto& app : found)
            takeIn(std::move(app), true);
    }

    // The applications among the processes not looked at before (scanMutex held). The
    // processes whose pids were handed out since the last look are listed (the last few pids of
    // the look before once more, for a fork still under way then), and each not seen before is
    // read; every so often, and after the pid numbers wrapped, all of /proc is listed and each
    // process not seen before (or back with another /proc inode, so another process) is read. A
    // process that runs no application yet is read once more at the next look: a fork's child is
    // often found before it execs one. After an application's executable was opened, every
    // process that runs none is read again (the exec may come from a process of any age), and
    // once more at the next look.
    std::vector<RunningApplication> readNewProcesses(bool everyProcess)
    {
        const char* home = std::getenv("HOME");
        if (seenHome != (home ? home : "")) {
            seen.clear();
            seenHome = home ? home : "";
        }
        if (seen.empty())
            seenLastPid.reset();
        std::vector<RunningApplication> found;
        for (auto& [pid, process] : seen) {
            if (process.settled)
                continue;
            process.settled = true;
            if (auto app = applicationOf(pid)) {
                process.application = true;
                found.push_back(std::move(*app));
            }
        }
        if (!listingFromAPid)
            listingFromAPid = listingsStartAtAPid();
        const auto last = lastPidHandedOut();
        const bool listingDue = ++looks % kLooksPerListing == 0 || everyProcess;
        if (last && seenLastPid && *listingFromAPid && !listingDue && *last >= *seenLastPid) {
            listProcesses(std::max(1L, *seenLastPid - kPidsStillForking + 1), [&](pid_t pid, ino_t inode) {
                if (!seen.contains(pid))
                    readProcess(pid, inode, seen, found);
            });
            seenLastPid = last;
            return found;
        }
        std::unordered_map<pid_t, Seen> next;
        next.reserve(seen.size() + 64);
        const bool listed = listProcesses(1, [&](pid_t pid, ino_t inode) {
            if (auto old = seen.find(pid);
                old != seen.end() && old->second.inode == inode && (!everyProcess || old->second.application))
                next.emplace(pid, old->second);
            else
                readProcess(pid, inode, next, found);
        });
        if (!listed)
            return found;
        seen = std::move(next);
        seenLastPid = last;
        return found;
    }

    // Reads a process listed for the first time into `into`: found when it runs an application,
    // which needs no second look.
    static void readProcess(pid_t pid, ino_t inode, std::unordered_map<pid_t, Seen>& into,
                            std::vector<RunningApplication>& found)
    {
        auto app = applicationOf(pid);
        into[pid] = Seen{inode, app.has_value(), app.has_value()};
        if (app)
            found.push_back(std::move(*app));
    }

    // Called with the mutex held.
    void takeIn(RunningApplication app, bool announce)
    {
        for (const auto& [id, running] : known)
            if (running == app)
                return;
        const std::uint64_t id = nextID++;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = id;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, pidfdOf(app), &event);
        if (announce)
            post(didLaunchApplicationNotification, app);
        known.emplace(id, std::move(app));
    }

    // A watched pidfd turned readable: its process has ended.
    void ended(std::uint64_t id)
    {
        std::lock_guard lock(mutex);
        auto it = known.find(id);
        if (it == known.end() || !it->second.isTerminated())
            return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, pidfdOf(it->second), nullptr);
        post(didTerminateApplicationNotification, it->second);
        known.erase(it);
    }

    void post(const std::string& name, const RunningApplication& app)
    {
        NotificationCenter* center = &workspace.center_;
        MainQueue::shared().post([center, name, app] {
            UserInfo info;
            info.set(applicationUserInfoKey, app);
            center->post(name, info);
        });
    }

    // The bundles of the applications known to run (mutex held).
    std::vector<fs::path> knownBundles() const
    {
        std::vector<fs::path> bundles;
        for (const auto& [id, app] : known)
            bundles.push_back(app.bundle().bundlePath());
        return bundles;
    }

    // Watches the application folders and the bundles known to run or registered (scanMutex
    // held), or nothing when not following (none). The inotify instance (a per-user resource)
    // is made when following first begins.
    void watchApplications(const std::optional<std::vector<fs::path>>& running)
    {
        if (running && watcher < 0) {
            watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kWatchEvent;
            if (watcher >= 0)
                ::epoll_ctl(epoll, EPOLL_CTL_ADD, watcher, &event);
        }
        std::map<std::string, std::uint32_t> plan;
        watchedFolders.clear();
        if (running) {
            watchedFolders = applicationFolders();
            for (const auto& folder : watchedFolders)
                planFolderWatches(folder, 2, plan);
            for (const auto& bundle : *running)
                planBundleWatches(bundle, false, plan);
            for (const auto& bundle : readRegistry())
                planBundleWatches(bundle, false, plan);
        }
        std::map<std::string, int> next;
        std::set<int> live;
        watchesComplete = watcher >= 0;
        for (const auto& [path, mask] : plan) {
            if (watcher < 0)
                break;
            const int wd = ::inotify_add_watch(watcher, path.c_str(), mask);
            if (wd >= 0) {
                next.emplace(path, wd);
                live.insert(wd);
            } else if (errno == ENOSPC || errno == ENOMEM) {
                watchesComplete = false;
            }
        }
        for (const auto& [path, wd] : watches)
            if (!live.contains(wd))
                ::inotify_rm_watch(watcher, wd);
        watches = std::move(next);
    }

    // Reads what the watches report: a changed folder is walked again; an opened executable
    // brings the next look forward.
    void readWatches()
    {
        std::lock_guard scanning(scanMutex);
        bool opened = false;
        bool changed = false;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t length = ::read(watcher, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW)
                    opened = changed = true;
                else if ((event->mask & IN_OPEN) && event->len > 0 && !(event->mask & IN_ISDIR))
                    opened = true;
                else if (event->mask & (kFolderChanges & ~IN_ONLYDIR))
                    changed = true;
            }
        }
        if (changed) {
            std::optional<std::vector<fs::path>> running;
            {
                std::lock_guard lock(mutex);
                if (observed && !stopping)
                    running = knownBundles();
            }
            if (running)
                watchApplications(running);
        }
        if (opened) {
            std::lock_guard lock(mutex);
            executableOpened = true;
            interval = shortestInterval;
            nextScan = std::min(nextScan, std::max(std::chrono::steady_clock::now() + kExecSettles,
                                                   lastScan + kLooksApartAtLeast));
        }
    }

    void wakeThread()
    {
        const std::uint64_t one = 1;
        (void)!::write(control, &one, sizeof one);
    }

    Workspace& workspace;
    int epoll = -1;
    int control = -1; // an eventfd that wakes the thread to look at its state again
    std::thread thread;

    // Guarded by scanMutex: what the looks learnt of each process.
    std::mutex scanMutex;
    std::unordered_map<pid_t, Seen> seen;
    std::string seenHome;
    std::optional<long> seenLastPid;
    unsigned looks = 0;
    // Whether /proc can be listed from a pid on (learnt at the first look).
    std::optional<bool> listingFromAPid;
    // The inotify instance, its watches (by path) of the application folders and bundles, and
    // the folders walked for them; incomplete when the kernel gave fewer watches than needed.
    int watcher = -1;
    std::map<std::string, int> watches;
    std::vector<fs::path> watchedFolders;
    bool watchesComplete = false;

    // Guarded by mutex (taken after scanMutex when both are held).
    std::mutex mutex;
    bool observed = false;
    bool stopping = false;
    std::chrono::steady_clock::time_point nextScan;
    std::chrono::steady_clock::time_point lastScan;
    std::chrono::milliseconds shortestInterval = kLaunchScanInterval;
    std::chrono::milliseconds longestInterval = kLongestLookInterval;
    std::chrono::milliseconds interval = kLaunchScanInterval;
    // An application's executable was opened since the last look.
    bool executableOpened = false;
    // The applications announced (or running when following began) whose end is not yet announced.
    std::unordered_map<std::uint64_t, RunningApplication> known;
    std::uint64_t nextID = kWatchEvent + 1;
    std::function<void(const std::vector<RunningApplication>&)> scanHook;
};

Workspace& Workspace::shared()
{
    static Workspace workspace;
    return workspace;
}

Workspace::Workspace()
{
    // Created first so that it is destroyed after the monitor that posts to it.
    MainQueue::shared();
    monitor_ = std::make_shared<Monitor>(*this);
    // The handler holds the monitor: a call that another thread has begun may outlive the workspace.
    center_.setObserversChangedHandler([monitor = monitor_] { monitor->follow(); });
}

Workspace::~Workspace()
{
    center_.setObserversChangedHandler(nullptr);
    monitor_->stop();
}

int Workspace::pidfdOf(const RunningApplication& application)
{
    return application.pidfd();
}

NotificationCenter& Workspace::notificationCenter()
{
    return center_;
}

void Workspace::setScanHookForTesting(std::function<void(const std::vector<RunningApplication>&)> hook)
{
    monitor_->setScanHook(std::move(hook));
}

void Workspace::setLookIntervalsForTesting(std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
{
    monitor_->setLookIntervals(shortest, longest);
}

std::vector<RunningApplication> Workspace::runningApplications() const
{
    std::vector<std::pair<pid_t, RunningApplication>> found;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc))
            if (auto pid = pidOfEntry(entry->d_name))
                if (auto app = applicationOf(*pid))
                    found.emplace_back(*pid, std::move(*app));
        ::closedir(proc);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RunningApplication> apps;
    for (auto& [pid, app] : found)
        apps.push_back(std::move(app));
    return apps;
}

std::vector<RunningApplication> Workspace::runningApplications(std::string_view bundleIdentifier) const
{
    auto apps = runningApplications();
    std::erase_if(apps, [&](const RunningApplication& app) { return app.bundleIdentifier() != bundleIdentifier; });
    return apps;
}

static bool equalsIgnoringASCIICase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Application bundles in `folder` and in its sub-folders down to `depth` more levels; bundles
// themselves are not searched inside.
static std::optional<fs::path> findApplication(const fs::path& folder, std::string_view bundleIdentifier, int depth)
{
    std::error_code ec;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_directory(ec))
            entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& path : entries) {
        if (path.extension() == ".app") {
            auto bundle = Bundle::atPath(path);
            if (bundle && bundle->bundleIdentifier()
                && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
                return path;
        } else if (depth > 0) {
            if (auto found = findApplication(path, bundleIdentifier, depth - 1))
                return found;
        }
    }
    return std::nullopt;
}

std::optional<Url> Workspace::urlForApplication(std::string_view bundleIdentifier) const
{
    if (bundleIdentifier.empty())
        return std::nullopt;
    for (const auto& folder : applicationFolders())
        if (auto found = findApplication(folder, bundleIdentifier, 2))
            return Url::fileURL(*found, true);
    // Launch Services also knows the login items shipped inside the main bundle.
    if (auto found = findApplication(paths::mainBundle() / "Contents/Library/LoginItems", bundleIdentifier, 0))
        return Url::fileURL(*found, true);
    // And the bundles that enclose the running program, so a login item finds its application.
    const fs::path own = paths::mainBundle();
    for (fs::path dir = own.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (dir.extension() != ".app")
            continue;
        auto bundle = Bundle::atPath(dir);
        if (bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            return Url::fileURL(dir, true);
    }
    return std::nullopt;
}

// Every application bundle of the lookup folders (two levels deep), sorted by bundle name.
static void collectApplications(const fs::path& folder, int depth, std::vector<fs::path>& out)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_directory(ec))
            continue;
        if (entry.path().extension() == ".app")
            out.push_back(entry.path());
        else if (depth > 0)
            collectApplications(entry.path(), depth - 1, out);
    }
}

std::vector<fs::path> Workspace::applicationBundles() const
{
    std::vector<fs::path> bundles;
    for (const auto& folder : applicationFolders())
        collectApplications(folder, 2, bundles);
    std::stable_sort(bundles.begin(), bundles.end(),
                     [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    return bundles;
}

std::optional<Url> Workspace::urlForApplicationToOpen(const Url& url) const
{
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme.empty())
        return std::nullopt;
    if (scheme == "http" || scheme == "https")
        if (auto safari = urlForApplication("com.apple.Safari"))
            return safari;
    for (const auto& path : applicationBundles()) {
        auto bundle = Bundle::atPath(path);
        if (!bundle)
            continue;
        for (const auto& type : bundle->urlTypes())
            for (const auto& s : type.schemes)
                if (equalsIgnoringASCIICase(s, scheme))
                    return Url::fileURL(path, true);
    }
    return std::nullopt;
}

Expected<RunningApplication, WorkspaceError> Workspace::openApplication(const Url& applicationURL)
{
    if (applicationURL.isFileURL()) {
        const fs::path bundlePath = applicationURL.filePath();
        for (auto& app : runningApplications())
            if (app.bundle().bundlePath() == bundlePath)
                return app;
    }
    return launch(applicationURL, {});
}

Expected<RunningApplication, WorkspaceError> Workspace::open(const std::vector<Url>& urls, const Url& applicationURL)
{
    std::vector<std::string> args;
    for (const Url& url : urls)
        args.push_back(url.string());
    return launch(applicationURL, args);
}

namespace {

// Starts `argv` (an absolute program path first) detached, as ChildSpawn starts every program:
// in a session of its own, its streams on /dev/null, no descriptor of ours. Returns its pid, or
// the errno of the failed start.
Expected<pid_t, int> spawnDetached(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    SpawnPlan plan;
    plan.program = args[0];
    plan.argv = args.data();
    plan.envp = environ;
    plan.streams[0] = {-1, "/dev/null", O_RDWR};
    plan.streams[1] = {-1, "/dev/null", O_RDWR};
    plan.streams[2] = {-1, "/dev/null", O_RDWR};
    return platform::spawnDetached(plan);
}

} // namespace

Expected<void, WorkspaceError> Workspace::openURL(const Url& url)
{
    if (auto application = urlForApplicationToOpen(url)) {
        auto opened = open({url}, *application);
        if (!opened)
            return makeUnexpected(opened.error());
        return {};
    }
    fs::path handler = paths::findInPath("xdg-open");
    if (handler.empty())
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, url.string()});
    auto pid = spawnDetached({handler.string(), url.string()});
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed, std::strerror(pid.error())});
    return {};
}

Expected<RunningApplication, WorkspaceError> Workspace::launch(const Url& applicationURL,
                                                               const std::vector<std::string>& args)
{
    std::optional<Bundle> bundle;
    if (applicationURL.isFileURL())
        bundle = Bundle::atPath(applicationURL.filePath());
    auto executable = bundle ? bundle->executablePath() : std::nullopt;
    if (!executable)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::ApplicationNotFound, applicationURL.string()});

    std::vector<std::string> argv{executable->string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pid = spawnDetached(argv);
    if (!pid)
        return makeUnexpected(WorkspaceError{WorkspaceErrorCode::LaunchFailed,
                                             bundle->localizedName() + ": " + std::strerror(pid.error())});
    auto app = RunningApplication::withProcessIdentifier(*pid);
    if (!app)
        return makeUnexpected(
            WorkspaceError{WorkspaceErrorCode::LaunchFailed, bundle->localizedName() + ": it ended at once"});
    monitor_->noteLaunched(*app);
    registerApplication(Url::fileURL(bundle->bundlePath(), true));
    return *app;
}

} // namespace tarnwick::platform

// ---- applications known for an identifier, and URLs to a chosen copy ----

namespace tarnwick::platform {

namespace {

// The registry lists bundle paths; far fewer than this many bytes of them.
constexpr std::size_t kMaxRegistryBytes = 16 * 1024 * 1024;

fs::path registryFile()
{
    return paths::cachesDir() / "com.apple.LaunchServices" / "registered-applications.json";
}

std::vector<std::string> readRegistry()
{
    const std::string text = readWholeFile(registryFile(), {.maxBytes = kMaxRegistryBytes}).value_or("");
    auto json = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> paths;
    if (json.is_array())
        for (const auto& entry : json)
            if (entry.is_string())
                paths.push_back(entry.get<std::string>());
    return paths;
}

void collectById(const fs::path& folder, std::string_view bundleIdentifier, int depth, std::vector<fs::path>& out)
{
    std::vector<fs::path> bundles;
    collectApplications(folder, depth, bundles);
    for (const auto& path : bundles)
        if (auto bundle = Bundle::atPath(path);
            bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            out.push_back(path);
}

// The bundles that still exist, each once (by its normalised path), as folder URLs.
std::vector<Url> uniqueBundleURLs(const std::vector<fs::path>& found)
{
    std::vector<Url> urls;
    std::vector<std::string> seen;
    for (const auto& path : found) {
        std::error_code ec;
        if (!fs::is_directory(path, ec))
            continue;
        auto normal = path.lexically_normal().string();
        if (std::find(seen.begin(), seen.end(), normal) != seen.end())
            continue;
        seen.push_back(normal);
        urls.push_back(Url::fileURL(path, true));
    }
    return urls;
}

bool opensScheme(const fs::path& path, std::string_view scheme)
{
    auto bundle = Bundle::atPath(path);
    if (!bundle)
        return false;
    for (const auto& type : bundle->urlTypes())
        for (const auto& s : type.schemes)
            if (equalsIgnoringASCIICase(s, scheme))
                return true;
    return false;
}

} // namespace

std::vector<Url> Workspace::urlsForApplications(std::string_view bundleIdentifier) const
{
    std::vector<fs::path> found;
    if (bundleIdentifier.empty())
        return {};
    for (const auto& folder : applicationFolders())
        collectById(folder, bundleIdentifier, 2, found);
    for (const auto& app : runningApplications())
        if (auto id = app.bundleIdentifier(); id && equalsIgnoringASCIICase(*id, bundleIdentifier))
            found.push_back(app.bundle().bundlePath());
    for (const auto& path : readRegistry())
        if (auto bundle = Bundle::atPath(path);
            bundle && bundle->bundleIdentifier() && equalsIgnoringASCIICase(*bundle->bundleIdentifier(), bundleIdentifier))
            found.push_back(path);
    return uniqueBundleURLs(found);
}

std::vector<Url> Workspace::urlsForApplicationsToOpen(const Url& url) const
{
    const std::string scheme = url.scheme();
    if (scheme.empty())
        return {};
    std::vector<fs::path> found;
    for (const auto& folder : applicationFolders())
        collectApplications(folder, 2, found);
    for (const auto& app : runningApplications())
        found.push_back(app.bundle().bundlePath());
    for (const auto& path : readRegistry())
        found.push_back(path);
    std::erase_if(found, [&](const fs::path& path) { return !opensScheme(path, scheme); });
    return uniqueBundleURLs(found);
}

void Workspace::registerApplication(const Url& applicationURL)
{
    if (!applicationURL.isFileURL())
        return;
    std::string path = applicationURL.filePath().lexically_normal().string();
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto entries = readRegistry();
    if (std::find(entries.begin(), entries.end(), path) != entries.end())
        return;
    entries.push_back(path);
    // Bundles that are gone leave the registry; it never grows past a few hundred entries.
    std::erase_if(entries, [](const std::string& p) {
        std::error_code ec;
        return !fs::is_directory(p, ec);
    });
    if (entries.size() > 512)
        entries.erase(entries.begin(), entries.end() - 512);
    std::error_code ec;
    fs::create_directories(registryFile().parent_path(), ec);
    const fs::path temporary = registryFile().string() + ".tmp-" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << nlohmann::json(entries).dump() << "\n";
    }
    fs::rename(temporary, registryFile(), ec);
}

bool Workspace::isFinishedLaunching(const RunningApplication& application) const
{
    return !application.isTerminated() && endpointAnswers(application.processIdentifier());
}

Expected<OpenedURL, int> Workspace::open(const Url& url, const Url& applicationURL,
                                         const OpenConfiguration& configuration)
{
    if (!applicationURL.isFileURL())
        return makeUnexpected(EINVAL);
    const fs::path bundlePath = applicationURL.filePath().lexically_normal();
    auto sameBundle = [&](const RunningApplication& app) {
        return app.bundle().bundlePath().lexically_normal() == bundlePath
            || fs::path(app.bundle().bundlePath().string() + "/").lexically_normal() == bundlePath;
    };
    for (auto& app : runningApplications()) {
        if (!sameBundle(app))
            continue;
        const auto deadline = std::chrono::steady_clock::now() + configuration.endpointWait;
        while (!endpointAnswers(app.processIdentifier())) {
            if (app.isTerminated())
                return makeUnexpected(ESRCH);
            if (std::chrono::steady_clock::now() >= deadline)
                return makeUnexpected(ETIMEDOUT);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        auto sent = sendUrlMessage(app.processIdentifier(), url.string());
        if (!sent)
            return makeUnexpected(sent.error());
        return OpenedURL{OpenedURL::Route::delivered, app.processIdentifier()};
    }
    auto launched = launch(applicationURL, {url.string()});
    if (!launched)
        return makeUnexpected(launched.error().code == WorkspaceErrorCode::ApplicationNotFound ? ENOENT : EIO);
    return OpenedURL{OpenedURL::Route::launched, launched->processIdentifier()};
}

} // namespace tarnwick::platform
