#pragma once
// Follows the applications of this session while their launches or ends are observed, and does
// nothing at all otherwise:
// - an application the workspace opens is announced at once (noteLaunched);
// - each application known to run is watched through its pidfd, so its end is announced when it
//   happens (while ends keep coming, with the wakes for launches, a little under a second apart
//   at most), and exactly once;
// - launches by other programs are found by looks at the processes that are new since the last
//   look (the pids handed out since, from /proc/loadavg). When looks come, and what each reads
//   beyond the new processes, is LookSchedule's: timed looks further apart while none finds an
//   application; a look soon after the exec of an installed application (or of one known to have
//   run) opens its executable, which the index of applications reports (ApplicationIndex::follow);
//   follow-ups while that executable stays open unexplained; and the full readings of the process
//   table those opens may ask, within a budget a minute. Where not every bundle could be watched
//   the timed looks stay at their shortest.
// What it knows to run (known()) is the one reading of the processes that every reader of the
// running applications as announced shares: none of them reads /proc again.
// One thread waits on the pidfds, the index's watches (epoll) and the next look; with nobody
// observing it sleeps until somebody does. While other programs keep changing the application
// folders, or keep opening executables, it reads those reports a while apart instead of as each
// comes: a wake costs more than the little work each report brings. The look an open brings comes
// in the wake that reads its report, and an executable closed by then brings none; what is fixed
// from look to look (the application folders) is made again only when it changes. Its bulk work
// (the first watches of thousands of bundles, the periodic recheck) yields to other work; its
// looks do not, so that a busy machine does not hold back a launch's announcement.
//
// The launches and ends found in one wake go to the main queue together, in one task that posts
// them in the order found: a wake that finds many costs the main thread one wake, not one each.
//
// With TARNWICK_WATCHER_COUNTERS naming a file, the thread keeps its counts there (mapped, so a
// count costs no system call): looks, full readings, processes read, the pid and steady time
// (ns) of the last launch announced, the launches announced, the thread's wakes, the tasks
// posted to the main queue, the processes whose reading only its executable link confirmed (not
// among those read), and the entries of /proc listed, as ten 64-bit words, for benchmarks and tests.
#include "platform/notify/NotificationCenter.h"
#include "platform/workspace/ApplicationIndex.h"
#include "platform/workspace/LookSchedule.h"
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
    // The applications known to run while following: those running when it began and every one
    // announced since whose end is not yet announced (ended ones left out). None while not following.
    std::optional<std::vector<RunningApplication>> known() const;
    void setScanHook(Hook hook);
    std::size_t everyProcessReadings() const;
    void setLookIntervals(std::chrono::milliseconds shortest, std::chrono::milliseconds longest);

private:
    // What the looks learnt of a process.
    struct Seen {
        ino_t inode = 0;
        bool settled = false;     // looked at twice, or found to run an application
        bool application = false; // found to run an application
        // The image that ruled out an application when it was last read (processes::Reading):
        // while its executable link still names it, a look reads nothing more of it.
        std::string image;
    };
    // What the looks did, where benchmarks can read it (TARNWICK_WATCHER_COUNTERS) or here.
    struct Counts {
        std::atomic<std::uint64_t> looks{0};
        std::atomic<std::uint64_t> fullReadings{0};
        std::atomic<std::uint64_t> processesRead{0};
        std::atomic<std::uint64_t> lastLaunchPid{0};
        std::atomic<std::uint64_t> lastLaunchNanoseconds{0};
        std::atomic<std::uint64_t> launchesAnnounced{0};
        std::atomic<std::uint64_t> wakes{0};
        std::atomic<std::uint64_t> mainQueuePosts{0};
        std::atomic<std::uint64_t> processesChecked{0};
        std::atomic<std::uint64_t> processesListed{0};
    };

    void run();
    void syncFollowing();
    void scan();
    void executableOpened(const std::filesystem::path& executable, bool exec);
    // Reads the launch watches' reports (the opens since the last reading go to the schedule).
    std::size_t readLaunches();
    bool runsLocked(const std::filesystem::path& executable, std::uint64_t takenInFrom) const;
    // What a look reads besides the processes new since the one before.
    struct Reread {
        std::optional<LookSchedule::Pids> only;  // only these, of the new processes (LookSchedule::Plan)
        std::optional<LookSchedule::Pids> again; // these, however often read before
        bool everyProcess = false;               // every process that runs no application
    };
    std::vector<RunningApplication> readProcesses(Reread reread);
    bool seenAlready(pid_t pid, ino_t inode) const;
    void readProcess(pid_t pid, ino_t inode, std::unordered_map<pid_t, Seen>& into,
                     std::vector<RunningApplication>& found);
    // Reads a process seen before again, unless its executable link still names the image that
    // ruled an application out. One that runs an application is added to `found`.
    void readAgain(pid_t pid, Seen& process, std::vector<RunningApplication>& found);
    // Runs bulk work on a thread that yields to others, and waits for it.
    static void runYielding(const std::function<void()>& work);
    void takeIn(RunningApplication app, bool announce);
    void ended(std::uint64_t id);
    // Queues a notification for the next sendPosted (mutex held).
    void post(const char* name, const RunningApplication& app);
    // Hands the notifications queued so far to the main queue, as one task (mutex held).
    void sendPostedLocked();
    std::vector<std::filesystem::path> knownBundles() const;
    // The two instances of the index's watches, and the pidfds' set, in the monitor's epoll, each
    // waited on or not.
    struct Watched {
        int fd = -1;
        bool armed = false;
    };
    void arm(Watched& watched, std::uint64_t event, bool armed);
    void watchFolders();
    void watchLaunches();
    void watchEnds();
    // Announces the ends whose pidfds are readable; returns how many.
    std::size_t readEnds();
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
    bool launchesJustRead_ = false; // in this wake, finding reports
    // While readLaunches reads the reports: the last pid handed out, read once for its opens.
    bool readingOpens_ = false;
    std::optional<long> openedLastPid_;
    // The known applications' pidfds (an epoll set of its own), and while ends keep coming, when
    // they are read next and how many were read since the reading before.
    Watched ends_;
    std::optional<std::chrono::steady_clock::time_point> endsRead_;
    std::size_t endsSince_ = 0;
    // When the reading due at launchesRead_ waits kExecSettles after a report woke the thread: the
    // last pid handed out at that report.
    std::optional<long> reportedLastPid_;
    std::chrono::steady_clock::time_point lastRecheck_;
    ApplicationIndex::Folders applicationFolders_;
    std::vector<std::string> registered_;
    std::set<std::filesystem::path> knownSent_;

    // Guarded by scanMutex_: what the looks learnt of each process.
    std::mutex scanMutex_;
    std::unordered_map<pid_t, Seen> seen_;
    std::string seenHome_;
    std::optional<long> seenLastPid_;
    std::chrono::steady_clock::time_point seenListedAt_; // when seenLastPid_ was last listed up to
    unsigned readings_ = 0; // a full listing of /proc every kLooksPerListing
    std::optional<bool> listingFromAPid_;

    // Guarded by mutex_ (taken after scanMutex_ when both are held).
    mutable std::mutex mutex_;
    bool observed_ = false;
    bool stopping_ = false;
    LookSchedule schedule_;
    // The applications announced (or running when following began) whose end is not yet announced.
    std::unordered_map<std::uint64_t, RunningApplication> known_;
    bool knownChanged_ = false;
    // The notifications found since the last task posted to the main queue, in the order found.
    std::vector<std::pair<const char*, RunningApplication>> posted_;
    std::uint64_t nextID_;
    Hook scanHook_;

    Counts ownCounts_;
    Counts* counts_ = &ownCounts_; // or the shared file's
    void* sharedCounts_ = nullptr;
};

} // namespace tarnwick::platform
