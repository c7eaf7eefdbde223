#pragma once
// Follows the applications of this session while their launches or ends are observed, and does
// nothing at all otherwise:
// - an application the workspace opens is announced at once (noteLaunched);
// - each application known to run is watched through its pidfd, so its end is announced when it
//   happens, and exactly once;
// - launches by other programs are found by looks at the processes that are new since the last
//   look (the pids handed out since, from /proc/loadavg): every two seconds while looks find
//   applications, further apart (up to 16 s) while they find none. The exec of an installed
//   application (or of one known to have run) opens its executable, which the index of
//   applications reports (ApplicationIndex::follow): that brings a look within a fraction of a
//   second, and more, ever further apart, while the executable stays open and no look has found
//   an application running it (on a loaded machine an exec can complete after that look). Such a
//   look first reads only the processes started since the last one; every other process is read
//   again only when that found nothing, and ever more rarely while opens keep coming without a
//   launch (a program reading executables, a backup), up to the longest interval. Where not every
//   bundle could be watched the looks stay two seconds apart.
// One thread waits on the pidfds, the index's watches (epoll) and the next look; with nobody
// observing it sleeps until somebody does. While other programs keep changing the application
// folders, or keep opening executables, it reads those reports once a second or so instead of as
// each comes: a wake costs more than the little work each report brings.
#include "platform/notify/NotificationCenter.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/RunningApplication.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tarnwick::platform {

class LaunchMonitor : public std::enable_shared_from_this<LaunchMonitor> {
public:
    using Hook = std::function<void(const std::vector<RunningApplication>& found)>;

    // Posts launches and ends on `center` through the main queue; follows while `wanted` says so.
    LaunchMonitor(NotificationCenter& center, std::function<bool()> wanted, ApplicationIndex& index);
    ~LaunchMonitor();
    LaunchMonitor(const LaunchMonitor&) = delete;
    LaunchMonitor& operator=(const LaunchMonitor&) = delete;

    // Ends following for good, before the workspace goes: a change of observers that another
    // thread reports meanwhile finds the monitor stopped and does nothing.
    void stop();
    // Starts or stops following, as the centre's observers of launches and ends require.
    void follow();
    // An application the workspace started: announced at once rather than at the next look.
    void noteLaunched(const RunningApplication& app);
    void setScanHook(Hook hook);
    std::size_t everyProcessReadings() const { return everyProcessReadings_; }
    void setLookIntervals(std::chrono::milliseconds shortest, std::chrono::milliseconds longest);

private:
    // What the looks learnt of a process.
    struct Seen {
        ino_t inode = 0;
        bool settled = false;     // looked at twice, or found to run an application
        bool application = false; // found to run an application
    };

    void run();
    void syncFollowing();
    void scan();
    void executableOpened(const std::filesystem::path& executable);
    // Looks again at the executables still open that no look has found running, until one does,
    // they are closed, or the wait grows past the longest interval (mutex held).
    void followHeldLocked(const std::set<std::filesystem::path>& closed, std::chrono::steady_clock::time_point now);
    bool runsLocked(const std::filesystem::path& executable, std::uint64_t takenInFrom) const;
    std::vector<RunningApplication> readNewProcesses(bool everyProcess);
    static void readProcess(pid_t pid, ino_t inode, std::unordered_map<pid_t, Seen>& into,
                            std::vector<RunningApplication>& found);
    void takeIn(RunningApplication app, bool announce);
    void ended(std::uint64_t id);
    void post(const std::string& name, const RunningApplication& app);
    std::vector<std::filesystem::path> knownBundles() const;
    // The two instances of the index's watches in the monitor's epoll, each waited on or not.
    struct Watched {
        int fd = -1;
        bool armed = false;
    };
    void arm(Watched& watched, std::uint64_t event, bool armed);
    void watchFolders();
    void watchLaunches();
    void wakeThread();

    NotificationCenter& center_;
    std::function<bool()> wanted_;
    ApplicationIndex& index_;
    int epoll_ = -1;
    int control_ = -1; // an eventfd that wakes the thread to look at its state again
    std::thread thread_;
    std::atomic<std::thread::id> monitorThread_;

    // The monitor's thread only.
    int follower_ = -1;      // its id with the index while following
    Watched folders_;
    Watched launches_;
    // While folders keep changing, their reports are read at this time rather than as they come.
    std::optional<std::chrono::steady_clock::time_point> foldersRead_;
    // Likewise for the opens of executables.
    std::optional<std::chrono::steady_clock::time_point> launchesRead_;
    std::chrono::steady_clock::time_point lastRecheck_;
    std::vector<std::filesystem::path> applicationFolders_;
    std::vector<std::string> registered_;
    std::set<std::filesystem::path> knownSent_;

    // Guarded by scanMutex_: what the looks learnt of each process, and when every process may
    // be read again after opens that brought no new process.
    std::mutex scanMutex_;
    std::unordered_map<pid_t, Seen> seen_;
    std::string seenHome_;
    std::optional<long> seenLastPid_;
    unsigned looks_ = 0;
    std::optional<bool> listingFromAPid_;
    std::chrono::steady_clock::time_point rereadAllowed_{};
    std::chrono::milliseconds rereadBackoff_{0};
    bool rereadPending_ = false;

    // Guarded by mutex_ (taken after scanMutex_ when both are held).
    std::mutex mutex_;
    bool observed_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point nextScan_;
    std::chrono::steady_clock::time_point lastScan_;
    std::chrono::milliseconds shortestInterval_;
    std::chrono::milliseconds longestInterval_;
    std::chrono::milliseconds interval_;
    // An application's executable was opened since the last look.
    bool executableOpened_ = false;
    std::atomic<std::size_t> everyProcessReadings_{0};
    // Executables opened and still held open that no look has found an application running: the
    // look they brought may have come before their exec was complete (a loaded machine can take
    // longer than the wait for it), so each is looked for again, ever further apart.
    struct Held {
        std::chrono::milliseconds wait{0};
        // When it is looked for again; none until the look its open brought.
        std::optional<std::chrono::steady_clock::time_point> next;
        std::uint64_t takenInFrom = 0; // the id of the first application taken in after the open
        // Looked for until the longest interval without finding it: no more looks while it stays
        // open (a reader of a running application's executable, a program that holds it).
        bool givenUp = false;
    };
    std::map<std::filesystem::path, Held> held_;
    // The applications announced (or running when following began) whose end is not yet announced.
    std::unordered_map<std::uint64_t, RunningApplication> known_;
    bool knownChanged_ = false;
    std::uint64_t nextID_;
    Hook scanHook_;
};

} // namespace tarnwick::platform
