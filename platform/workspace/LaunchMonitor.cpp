#include "platform/workspace/LaunchMonitor.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/memory/ThreadHeap.h"
#include "platform/workspace/ProcessTable.h"
#include "platform/workspace/Registry.h"
#include "platform/workspace/Workspace.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <new>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Every so many looks the whole of /proc is listed, whatever the pids handed out say.
constexpr unsigned kLooksPerListing = 15;
// A pid not yet in /proc when listed is one whose fork is still under way: only the last few
// handed out can be, so the next look lists those again (the others have ended already).
constexpr long kPidsStillForking = 16;
// No machine hands out every pid (32,768 where they are fewest) again within this long.
constexpr std::chrono::milliseconds kPidsCannotCycleWithin{1000};
// How often the index walks everything again while following (Info.plist files edited in place,
// watches refused before, registrations by other programs).
constexpr std::chrono::minutes kRecheckEvery{4};
// The niceness of the bulk work (the first watches of thousands of bundles, the recheck).
constexpr int kBulkWorkNiceness = 10;
// While folders keep changing, their reports are read this long apart.
constexpr std::chrono::milliseconds kFoldersReadApart{1000};
constexpr std::uint64_t kControlEvent = 0;
constexpr std::uint64_t kFolderEvent = 1;
constexpr std::uint64_t kLaunchEvent = 2;
constexpr std::uint64_t kEndsEvent = 3;

// The shared counts of TARNWICK_WATCHER_COUNTERS, mapped for the life of the monitor.
void* mapCounts(std::size_t size)
{
    const char* path = std::getenv("TARNWICK_WATCHER_COUNTERS");
    if (!path || !*path)
        return nullptr;
    const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    void* mapped = ::ftruncate(fd, static_cast<off_t>(size)) == 0
                     ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : MAP_FAILED;
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : mapped;
}

} // namespace

LaunchMonitor::LaunchMonitor(NotificationCenter& center, std::function<bool()> wanted, ApplicationIndex& index)
    : center_(center), wanted_(std::move(wanted)), index_(index), schedule_(*Clock::system()), nextID_(kEndsEvent + 1)
{
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
    if ((sharedCounts_ = mapCounts(sizeof(Counts))))
        counts_ = new (sharedCounts_) Counts;
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    control_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kControlEvent;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, control_, &event);
    ends_.fd = ::epoll_create1(EPOLL_CLOEXEC);
    arm(ends_, kEndsEvent, true);
}

LaunchMonitor::~LaunchMonitor()
{
    stop();
    ::close(control_);
    ::close(ends_.fd);
    ::close(epoll_);
    if (sharedCounts_)
        ::munmap(sharedCounts_, sizeof(Counts));
}

void LaunchMonitor::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wakeThread();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id())
        thread_.join();
    if (follower_ >= 0 && !thread_.joinable()) {
        index_.unfollow(follower_);
        follower_ = -1;
    }
    std::lock_guard lock(mutex_);
    known_.clear();
}

void LaunchMonitor::follow()
{
    std::lock_guard scanning(scanMutex_);
    std::lock_guard lock(mutex_);
    if (stopping_)
        return;
    const bool wanted = wanted_();
    if (wanted == observed_)
        return;
    observed_ = wanted;
    if (wanted) {
        // What runs now is known without being announced; from here on, every change is. The
        // watches are set up on the monitor's thread.
        seen_.clear();
        for (auto& app : readProcesses({}))
            takeIn(std::move(app), false);
        schedule_.restart();
        if (!thread_.joinable())
            thread_ = std::thread([this] {
                monitorThread_ = std::this_thread::get_id();
                ::pthread_setname_np(::pthread_self(), "tw-workspace");
                run();
            });
    } else {
        for (const auto& [id, app] : known_)
            ::epoll_ctl(ends_.fd, EPOLL_CTL_DEL, app.pidfd(), nullptr);
        known_.clear();
        seen_.clear();
        schedule_.restart();
    }
    wakeThread();
}

void LaunchMonitor::noteLaunched(const RunningApplication& app)
{
    std::lock_guard lock(mutex_);
    if (!observed_)
        return;
    takeIn(app, true);
    sendPostedLocked();
}

std::optional<std::vector<RunningApplication>> LaunchMonitor::known() const
{
    std::vector<RunningApplication> apps;
    {
        std::lock_guard lock(mutex_);
        if (!observed_ || stopping_)
            return std::nullopt;
        apps.reserve(known_.size());
        for (const auto& [id, app] : known_)
            apps.push_back(app);
    }
    // An end the thread has not yet taken (its pidfd is readable already) is left out.
    std::erase_if(apps, [](const RunningApplication& app) { return app.isTerminated(); });
    return apps;
}

void LaunchMonitor::setScanHook(Hook hook)
{
    std::lock_guard lock(mutex_);
    scanHook_ = std::move(hook);
}

void LaunchMonitor::setLookIntervals(std::chrono::milliseconds shortest, std::chrono::milliseconds longest)
{
    {
        std::lock_guard lock(mutex_);
        schedule_.setIntervals(shortest, longest);
    }
    wakeThread();
}

std::size_t LaunchMonitor::everyProcessReadings() const
{
    return counts_->fullReadings;
}

void LaunchMonitor::runYielding(const std::function<void()>& work)
{
    std::thread([&work] {
        ::pthread_setname_np(::pthread_self(), "tw-workspace-bg");
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBulkWorkNiceness);
        work();
        // A walk of every bundle let go of thousands of paths here.
        releaseThreadHeapTop();
    }).join();
}

void LaunchMonitor::run()
{
    epoll_event events[16];
    for (;;) {
        {
            // What the last wake found, in one task.
            std::lock_guard lock(mutex_);
            sendPostedLocked();
        }
        syncFollowing();
        int timeout = -1;
        const auto changesDue = follower_ >= 0 ? index_.changesDue() : std::nullopt;
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            if (observed_) {
                auto next = schedule_.due();
                for (const auto& also : {changesDue, foldersRead_, launchesRead_, endsRead_})
                    if (also)
                        next = std::min(next, *also);
                const auto left = next - SteadyClock::now();
                timeout = static_cast<int>(
                    std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
            }
        }
        const int count = ::epoll_wait(epoll_, events, static_cast<int>(std::size(events)), timeout);
        ++counts_->wakes;
        launchesJustRead_ = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == kControlEvent) {
                std::uint64_t value = 0;
                (void)!::read(control_, &value, sizeof value);
            } else if (events[i].data.u64 == kFolderEvent) {
                index_.readWatches(BundleWatches::Instance::folders);
                // Whatever follows is read at once, a second from now.
                arm(folders_, kFolderEvent, false);
                foldersRead_ = SteadyClock::now() + kFoldersReadApart;
            } else if (events[i].data.u64 == kLaunchEvent) {
                // Read once the exec has settled, or the reader has closed the file again;
                // until then further opens cost nothing. The first came about now.
                reportedLastPid_ = processes::lastPidHandedOut();
                if (reportedLastPid_) {
                    std::lock_guard lock(mutex_);
                    schedule_.opensNoticed(*reportedLastPid_);
                }
                arm(launches_, kLaunchEvent, false);
                launchesRead_ = SteadyClock::now() + LookSchedule::kExecSettles;
            } else if (events[i].data.u64 == kEndsEvent) {
                // Taken at once; while more follow, they are taken with the wakes for launches.
                readEnds();
                arm(ends_, kEndsEvent, false);
                endsRead_ = SteadyClock::now() + LookSchedule::kOpensReadApart;
                endsSince_ = 0;
            }
        }
        if (follower_ >= 0) {
            watchFolders();
            watchLaunches();
        }
        watchEnds();
        bool scanDue = false;
        {
            std::lock_guard lock(mutex_);
            scanDue = observed_ && !stopping_ && SteadyClock::now() >= schedule_.due();
        }
        if (scanDue)
            scan();
    }
}

// The folders' reports: the changes noted are applied when due; while reports keep coming they
// are read a second apart, and once a reading finds none they are waited for again.
void LaunchMonitor::watchFolders()
{
    const auto now = SteadyClock::now();
    const auto due = index_.changesDue();
    const bool reading = foldersRead_ && *foldersRead_ <= now;
    if (!reading && !(due && *due <= now))
        return;
    const std::size_t read = index_.applyChanges();
    if (!reading)
        return;
    if (read > 0) {
        foldersRead_ = now + kFoldersReadApart;
    } else {
        foldersRead_.reset();
        arm(folders_, kFolderEvent, true);
    }
}

// The reports of opened executables are read a moment after the first comes, then, while they
// keep coming, a little under a second apart (a launch among them is still announced in time),
// each reading with the look its opens bring; once a reading finds none they are waited for again.
void LaunchMonitor::watchLaunches()
{
    if (!launchesRead_ || *launchesRead_ > SteadyClock::now())
        return;
    const std::size_t read = readLaunches();
    // This reading waited kExecSettles after the report that woke the thread: the look an open
    // of that report brings comes in this wake, not in one of its own.
    if (const auto reported = std::exchange(reportedLastPid_, std::nullopt)) {
        std::lock_guard lock(mutex_);
        schedule_.opensSettled(*reported);
    } else if (read > 0) {
        // Reports keep coming: the look comes now, and the next reading a little under a second on.
        std::lock_guard lock(mutex_);
        schedule_.opensReadInABurst();
        launchesJustRead_ = true;
    }
    if (read > 0) {
        launchesRead_ = SteadyClock::now() + LookSchedule::kOpensReadApart;
    } else {
        launchesRead_.reset();
        arm(launches_, kLaunchEvent, true);
    }
}

// The ends of applications: the first after a while is announced as its pidfd turns readable;
// while more keep coming (a program that keeps starting and ending one), they are taken at the
// wakes the launches bring, or kOpensReadApart after the one before; once none came, they are
// waited for again.
void LaunchMonitor::watchEnds()
{
    if (ends_.armed)
        return;
    endsSince_ += readEnds();
    const auto now = SteadyClock::now();
    if (!endsRead_ || *endsRead_ > now)
        return;
    if (std::exchange(endsSince_, 0) > 0) {
        // With the next reading of the launches' reports, in one wake, when that comes in time.
        const auto apart = now + LookSchedule::kOpensReadApart;
        endsRead_ = launchesRead_ && *launchesRead_ > now && *launchesRead_ <= apart ? *launchesRead_ : apart;
    } else {
        endsRead_.reset();
        arm(ends_, kEndsEvent, true);
    }
}

std::size_t LaunchMonitor::readEnds()
{
    epoll_event events[16];
    std::size_t read = 0;
    for (int count = 0; (count = ::epoll_wait(ends_.fd, events, static_cast<int>(std::size(events)), 0)) > 0;) {
        for (int i = 0; i < count; ++i)
            ended(events[i].data.u64);
        read += static_cast<std::size_t>(count);
        if (count < static_cast<int>(std::size(events)))
            break;
    }
    return read;
}

// On the monitor's thread: watches the bundles while following, and drops the watches after.
void LaunchMonitor::syncFollowing()
{
    bool observed = false;
    {
        std::lock_guard lock(mutex_);
        observed = observed_ && !stopping_;
    }
    if (observed && follower_ < 0) {
        std::weak_ptr<LaunchMonitor> weak = weak_from_this();
        // Thousands of bundles to watch: that yields to the start's own work.
        runYielding([&] {
            follower_ = index_.follow([weak](const fs::path& executable, bool exec) {
                if (auto self = weak.lock())
                    self->executableOpened(executable, exec);
            });
        });
        applicationFolders_ = ApplicationIndex::applicationFolders();
        lastRecheck_ = SteadyClock::now();
        registered_ = registry::read();
        knownSent_.clear();
        {
            // A launch made while the watches were being set up opened its executable unseen:
            // a look right away finds it among the processes new since following began.
            std::lock_guard lock(mutex_);
            knownChanged_ = true;
            schedule_.lookSoon();
        }
        for (auto [watched, instance, event] : {std::tuple{&folders_, BundleWatches::Instance::folders, kFolderEvent},
                                                std::tuple{&launches_, BundleWatches::Instance::launches, kLaunchEvent}}) {
            watched->fd = index_.descriptor(instance);
            if (watched->fd < 0)
                continue;
            epoll_event added{};
            added.events = EPOLLIN;
            added.data.u64 = event;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, watched->fd, &added);
            watched->armed = true;
        }
        foldersRead_.reset();
        launchesRead_.reset();
    } else if (!observed && follower_ >= 0) {
        for (auto* watched : {&folders_, &launches_}) {
            if (watched->fd >= 0 && watched->armed)
                ::epoll_ctl(epoll_, EPOLL_CTL_DEL, watched->fd, nullptr);
            *watched = Watched{};
        }
        foldersRead_.reset();
        launchesRead_.reset();
        index_.unfollow(follower_);
        follower_ = -1;
    }
    if (follower_ < 0)
        return;
    std::vector<fs::path> bundles;
    {
        std::lock_guard lock(mutex_);
        if (!std::exchange(knownChanged_, false))
            return;
        bundles = knownBundles();
    }
    for (const auto& path : registered_)
        bundles.emplace_back(path);
    std::set<fs::path> sent(bundles.begin(), bundles.end());
    if (sent != knownSent_) {
        index_.setKnownBundles(bundles);
        knownSent_ = std::move(sent);
    }
}

// Called by the index, from whichever thread read its watches (the monitor's own needs no wake).
void LaunchMonitor::executableOpened(const fs::path& executable, bool exec)
{
    // Its opener's pid is no later (every pid, when that cannot be told). The opens of one reading
    // of the reports share the pid read after the first: every one of them was read before it.
    std::optional<long> last;
    if (std::this_thread::get_id() == monitorThread_ && readingOpens_)
        last = openedLastPid_ ? openedLastPid_ : (openedLastPid_ = processes::lastPidHandedOut());
    else
        last = processes::lastPidHandedOut();
    const long lastPid = last.value_or(std::numeric_limits<pid_t>::max());
    {
        std::lock_guard lock(mutex_);
        // Whether an application known already runs it is asked once while it stays followed
        // (a reader of a running application's executable opens it again and again).
        schedule_.opened(executable, nextID_, !schedule_.follows(executable) && runsLocked(executable, 0), lastPid, exec);
    }
    if (std::this_thread::get_id() != monitorThread_)
        wakeThread();
}

std::size_t LaunchMonitor::readLaunches()
{
    openedLastPid_.reset();
    readingOpens_ = true;
    const std::size_t read = index_.readWatches(BundleWatches::Instance::launches);
    readingOpens_ = false;
    // Read after every report of this reading, by its first open or now.
    const auto last = openedLastPid_ ? openedLastPid_ : processes::lastPidHandedOut();
    std::vector<fs::path> held;
    {
        std::lock_guard lock(mutex_);
        if (last)
            schedule_.opensNoticed(*last);
        if (read > 0)
            held = schedule_.held();
    }
    // Those closed since (a backup moving on to the next file) need no follow-up to wake for.
    std::set<fs::path> closed;
    for (const auto& executable : held)
        if (!index_.heldOpen(executable))
            closed.insert(executable);
    if (!closed.empty()) {
        std::lock_guard lock(mutex_);
        schedule_.closed(closed);
    }
    return read;
}

// The monitor's thread. A descriptor not waited on leaves the epoll set: one left in with no
// events asked for still wakes the thread at each report (Linux 6).
void LaunchMonitor::arm(Watched& watched, std::uint64_t event, bool armed)
{
    if (watched.fd < 0 || watched.armed == armed)
        return;
    epoll_event added{};
    added.events = EPOLLIN;
    added.data.u64 = event;
    ::epoll_ctl(epoll_, armed ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, watched.fd, armed ? &added : nullptr);
    watched.armed = armed;
}

void LaunchMonitor::scan()
{
    std::lock_guard scanning(scanMutex_);
    // The opens that waited since the last look (each is told to the schedule as it is read).
    // Read in this wake already when the look comes with a reading (opensReadInABurst).
    const bool opensKeepComing = launches_.fd >= 0 && !launches_.armed && (launchesJustRead_ || readLaunches() > 0);
    std::vector<fs::path> held;
    {
        std::lock_guard lock(mutex_);
        if (opensKeepComing)
            schedule_.opensReadInABurst();
        held = schedule_.held();
    }
    // Those closed since need nothing more: a reader, or an application that has ended already.
    std::set<fs::path> closed;
    for (const auto& executable : held)
        if (!index_.heldOpen(executable))
            closed.insert(executable);
    LookSchedule::Plan plan;
    {
        std::lock_guard lock(mutex_);
        plan = schedule_.begin(closed);
    }
    ++counts_->looks;
    auto found = readProcesses({plan.only, plan.again, false});
    bool everyProcess = false;
    if (found.empty()) {
        std::lock_guard lock(mutex_);
        everyProcess = schedule_.readEveryProcess();
    }
    if (everyProcess)
        found = readProcesses({std::nullopt, std::nullopt, true});
    // Taken after the reading: a process it found started after any hook set before it.
    Hook hook;
    {
        std::lock_guard lock(mutex_);
        hook = scanHook_;
    }
    if (hook)
        hook(found);
    // Applications installed or removed while no change was seen (a folder that was missing,
    // another session's root), files edited in place, and bundles registered since.
    const auto now = SteadyClock::now();
    // The folders' list is made again only when HOME or the system root changed: this compares addresses.
    if (follower_ >= 0
        && (now - lastRecheck_ >= kRecheckEvery || ApplicationIndex::applicationFolders() != applicationFolders_)) {
        runYielding([this] { index_.recheck(); });
        applicationFolders_ = ApplicationIndex::applicationFolders();
        registered_ = registry::read();
        lastRecheck_ = now;
        std::lock_guard lock(mutex_);
        knownChanged_ = true;
    }
    const bool watched = index_.launchesWatched();
    // While executables keep being opened, the next reading of their reports takes what came
    // meanwhile; once none came, opens are waited for again.
    if (opensKeepComing) {
        // This look read them: the next reading is kOpensReadApart after it, so that the following
        // looks come with the readings rather than in wakes of their own.
        launchesRead_ = SteadyClock::now() + LookSchedule::kOpensReadApart;
    } else {
        // Waited on again: the next open wakes the thread, so no reading is due before it.
        arm(launches_, kLaunchEvent, true);
        if (launches_.armed) {
            launchesRead_.reset();
            reportedLastPid_.reset();
        }
    }
    // While scanMutex is held, following cannot stop: what was found is still wanted.
    std::lock_guard lock(mutex_);
    if (!observed_)
        return;
    const bool any = !found.empty();
    // An application that has ended since it was found is announced all the same, and its
    // end follows at once from its pidfd: launches and ends always come in pairs.
    for (auto& app : found)
        takeIn(std::move(app), true);
    schedule_.end(
        any, [this](const fs::path& executable, std::uint64_t mark) { return runsLocked(executable, mark); }, !watched);
}

// Whether an application taken in from `takenInFrom` on runs this executable (the same file, by
// whichever path): one that ran it before it was opened does not explain the open.
bool LaunchMonitor::runsLocked(const fs::path& executable, std::uint64_t takenInFrom) const
{
    struct stat file {};
    if (::stat(executable.c_str(), &file) != 0)
        return false;
    for (const auto& [id, app] : known_) {
        struct stat running {};
        if (id >= takenInFrom && ::stat(app.executableURL().filePath().c_str(), &running) == 0 && running.st_dev == file.st_dev
            && running.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// The applications among the processes not looked at before (scanMutex held). The processes
// whose pids were handed out since the last look are listed (the last few pids of the look
// before once more, for a fork still under way then), and each not seen before
// is read; every so often, and after the pid numbers wrapped, all of /proc is listed and each
// process not seen before (or back with another /proc inode, so another process) is read. A
// process that runs no application yet is looked at once more at the next look: a fork's child is
// often found before it execs one. That look reads its executable link alone while the link names
// the image its reading found (processes::Reading), which no exec leaves in place.
// `reread.only` keeps the look to some pids (the openers of executables just opened): the other
// processes new since the last look wait for the next that reads them all. `reread` reads again,
// besides, the processes of some pids (follow-ups of an open), or every process that runs none (an
// exec may come from a process of any age; each is looked at once more at the next look).
std::vector<RunningApplication> LaunchMonitor::readProcesses(Reread reread)
{
    const char* home = std::getenv("HOME");
    if (seenHome_ != (home ? home : "")) {
        seen_.clear();
        seenHome_ = home ? home : "";
    }
    if (seen_.empty())
        seenLastPid_.reset();
    if (reread.everyProcess)
        ++counts_->fullReadings;
    std::vector<RunningApplication> found;
    for (auto& [pid, process] : seen_) {
        if (process.application || (reread.only && !reread.only->contains(pid))
            || (process.settled && !(reread.again && reread.again->contains(pid))))
            continue;
        process.settled = true;
        readAgain(pid, process, found);
    }
    if (!listingFromAPid_)
        listingFromAPid_ = processes::listingsStartAtAPid();
    if (reread.only) {
        // Openers forked about a wrap of the pid numbers: the highest pids and the lowest, from 1.
        if (reread.only->wrapped) {
            processes::listProcesses(1, [&](pid_t pid, ino_t inode) {
                ++counts_->processesListed;
                if (reread.only->contains(pid) && !seenAlready(pid, inode)) {
                    readProcess(pid, inode, seen_, found);
                    seen_[pid].settled = true;
                }
            });
            return found;
        }
        // Every process below the pids the last listing of new processes began at was listed then,
        // and is seen, unless the pids wrapped since: the unread among these lie above. A last pid
        // no lower than then tells no wrap only while too little time has passed for every pid to
        // have been handed out again.
        long from = reread.only->from;
        if (const auto last = seenLastPid_ && SteadyClock::now() - seenListedAt_ < kPidsCannotCycleWithin
                                ? processes::lastPidHandedOut()
                                : std::nullopt;
            last && *last >= *seenLastPid_)
            from = std::max(from, *seenLastPid_ - kPidsStillForking + 1);
        const bool listed = from <= reread.only->to
                         && processes::listProcesses(*listingFromAPid_ ? from : 1, reread.only->to, [&](pid_t pid, ino_t inode) {
                                ++counts_->processesListed;
                                if (reread.only->contains(pid) && !seenAlready(pid, inode)) {
                                    readProcess(pid, inode, seen_, found);
                                    seen_[pid].settled = true;
                                }
                            });
        // Begun no later than the next listing of new processes would begin, this one lets that
        // begin after these: their pids were handed out before the opens were reported, so their
        // forks are done.
        if (listed && seenLastPid_ && from <= *seenLastPid_ - kPidsStillForking + 1) {
            seenLastPid_ = std::max(*seenLastPid_, reread.only->to);
            seenListedAt_ = SteadyClock::now();
        }
        return found;
    }
    const auto last = processes::lastPidHandedOut();
    const bool listingDue = ++readings_ % kLooksPerListing == 0 || reread.everyProcess;
    if (last && seenLastPid_ && *listingFromAPid_ && !listingDue && *last >= *seenLastPid_) {
        processes::listProcesses(std::max(1L, *seenLastPid_ - kPidsStillForking + 1), [&](pid_t pid, ino_t inode) {
            ++counts_->processesListed;
            if (!seenAlready(pid, inode))
                readProcess(pid, inode, seen_, found);
        });
        seenLastPid_ = last;
        seenListedAt_ = SteadyClock::now();
        return found;
    }
    std::unordered_map<pid_t, Seen> next;
    next.reserve(seen_.size() + 64);
    const bool listed = processes::listProcesses(1, [&](pid_t pid, ino_t inode) {
        ++counts_->processesListed;
        auto old = seen_.find(pid);
        if (old == seen_.end() || old->second.inode != inode) {
            readProcess(pid, inode, next, found);
            return;
        }
        auto& process = next.emplace(pid, std::move(old->second)).first->second;
        // Every process that runs none is read again, and looked at once more at the next look.
        if (reread.everyProcess && !process.application) {
            process.settled = false;
            readAgain(pid, process, found);
        }
    });
    if (!listed)
        return found;
    seen_ = std::move(next);
    seenLastPid_ = last;
    seenListedAt_ = SteadyClock::now();
    return found;
}

// Whether this process was listed before: a pid seen with another /proc inode was handed out again
// (after a wrap of the pid numbers) to a process not read yet.
bool LaunchMonitor::seenAlready(pid_t pid, ino_t inode) const
{
    const auto it = seen_.find(pid);
    return it != seen_.end() && it->second.inode == inode;
}

// Reads a process listed for the first time into `into`: found when it runs an application,
// which needs no second look.
void LaunchMonitor::readProcess(pid_t pid, ino_t inode, std::unordered_map<pid_t, Seen>& into,
                                std::vector<RunningApplication>& found)
{
    ++counts_->processesRead;
    auto reading = processes::readProcess(pid, processes::executableOf(pid));
    const bool application = reading.application.has_value();
    into[pid] = Seen{inode, application, application, std::move(reading.image)};
    if (application)
        found.push_back(std::move(*reading.application));
}

void LaunchMonitor::readAgain(pid_t pid, Seen& process, std::vector<RunningApplication>& found)
{
    std::string executable = processes::executableOf(pid);
    if (!process.image.empty() && executable == process.image) {
        ++counts_->processesChecked;
        return;
    }
    ++counts_->processesRead;
    auto reading = processes::readProcess(pid, std::move(executable));
    process.image = std::move(reading.image);
    if (reading.application) {
        process.application = true;
        found.push_back(std::move(*reading.application));
    }
}

// Called with the mutex held.
void LaunchMonitor::takeIn(RunningApplication app, bool announce)
{
    for (const auto& [id, running] : known_)
        if (running == app)
            return;
    const std::uint64_t id = nextID_++;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = id;
    ::epoll_ctl(ends_.fd, EPOLL_CTL_ADD, app.pidfd(), &event);
    if (announce) {
        post(Workspace::didLaunchApplicationNotification, app);
        counts_->lastLaunchNanoseconds = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count());
        counts_->lastLaunchPid = static_cast<std::uint64_t>(app.processIdentifier());
        ++counts_->launchesAnnounced;
    }
    known_.emplace(id, std::move(app));
    knownChanged_ = true;
}

// A watched pidfd turned readable: its process has ended.
void LaunchMonitor::ended(std::uint64_t id)
{
    std::lock_guard lock(mutex_);
    auto it = known_.find(id);
    if (it == known_.end() || !it->second.isTerminated())
        return;
    ::epoll_ctl(ends_.fd, EPOLL_CTL_DEL, it->second.pidfd(), nullptr);
    post(Workspace::didTerminateApplicationNotification, it->second);
    known_.erase(it);
}

void LaunchMonitor::post(const char* name, const RunningApplication& app)
{
    posted_.emplace_back(name, app);
}

// Posted while the mutex is held, so that tasks from the monitor's thread and from noteLaunched
// reach the main queue in the order their notifications were found.
void LaunchMonitor::sendPostedLocked()
{
    if (posted_.empty())
        return;
    // Counted first: whoever reads the count once the task has run finds it counted.
    ++counts_->mainQueuePosts;
    NotificationCenter* center = &center_;
    MainQueue::shared().post([center, posted = std::exchange(posted_, {})] {
        for (const auto& [name, app] : posted) {
            UserInfo info;
            info.set(Workspace::applicationUserInfoKey, app);
            center->post(name, info);
        }
    });
}

// The bundles of the applications known to run (mutex held).
std::vector<fs::path> LaunchMonitor::knownBundles() const
{
    std::vector<fs::path> bundles;
    for (const auto& [id, app] : known_)
        bundles.push_back(app.bundle().bundlePath());
    return bundles;
}

void LaunchMonitor::wakeThread()
{
    const std::uint64_t one = 1;
    (void)!::write(control_, &one, sizeof one);
}

} // namespace tarnwick::platform
