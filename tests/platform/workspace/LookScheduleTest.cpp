// The launch watcher's schedule of looks, in virtual time, beside the neighbours a real Mac has: a
// model of the process table and of the index's reports of opened executables stands for the
// watcher's readings, so minutes pass at once and every reading is counted.
#include "platform/dispatch/VirtualClock.h"
#include "platform/workspace/LookSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

// The processes of a machine, the executables held open, and a watcher that reads them as the
// launch monitor does, at the times its schedule gives.
class Machine {
public:
    // `pidMax`: pids are handed out below it, then from kFirstPidAfterAWrap again, as Linux does.
    explicit Machine(int pidMax = 4194304) : schedule_(clock_), pidMax_(pidMax) {}

    // ---- What other programs do (at the current virtual time) ----
    // A new process that opens `executable` now and runs it from `settles` later, for `life`.
    int launch(const fs::path& executable, Clock::Duration settles = 10ms, Clock::Duration life = 1h)
    {
        return start(executable, settles, life, newPid());
    }
    // The oldest process that runs no application, read by looks already, execs `executable` now.
    int execFromOld(const fs::path& executable)
    {
        const auto old = std::find_if(processes_.begin(), processes_.end(), [](const auto& process) {
            return process.second.read && process.second.settled && !process.second.application;
        });
        EXPECT_NE(old, processes_.end());
        return start(executable, 10ms, 1h, old->first);
    }
    // A new process that execs `executable` `later` (a shell that execs at the end).
    int forkThenExec(const fs::path& executable, Clock::Duration later)
    {
        const int pid = newPid();
        processes_[pid] = Process{{}, {}, clock_.now() + 1h};
        execs_.emplace(clock_.now() + later, std::pair{pid, executable});
        return pid;
    }
    // A short process that runs no application (a compiler, a shell).
    void shortProcess(Clock::Duration life)
    {
        processes_[newPid()] = Process{{}, {}, clock_.now() + life};
    }
    void open(const fs::path& executable)
    {
        heldBefore_.try_emplace(executable, held_[executable]);
        ++held_[executable];
        report(executable);
    }
    void close(const fs::path& executable)
    {
        if (--held_[executable] <= 0)
            held_.erase(executable);
    }

    // ---- Time ----
    // Moves time on to `until`, looking whenever the schedule says and reading the reports as the
    // monitor does; `each` runs at each `every` step (the neighbours' work).
    template<class Each>
    void run(Clock::Duration duration, Clock::Duration every, Each each)
    {
        const TimePoint until = clock_.now() + duration;
        TimePoint nextStep = clock_.now();
        while (clock_.now() < until) {
            TimePoint next = std::min({schedule_.due(), nextStep, until});
            if (reportsRead_)
                next = std::min(next, *reportsRead_);
            for (const auto& [pid, process] : processes_)
                if (process.execAt && *process.execAt > clock_.now())
                    next = std::min(next, *process.execAt);
            if (!execs_.empty())
                next = std::min(next, execs_.begin()->first);
            clock_.advanceTo(std::max(next, clock_.now()));
            ended();
            while (!execs_.empty() && execs_.begin()->first <= clock_.now()) {
                const auto [pid, executable] = execs_.begin()->second;
                execs_.erase(execs_.begin());
                start(executable, 10ms, 1h, pid);
            }
            if (nextStep <= clock_.now()) {
                each();
                nextStep += every;
            }
            bool woke = false;
            justRead_ = false;
            if (reportsRead_ && *reportsRead_ <= clock_.now()) {
                readReports();
                woke = true;
            }
            if (schedule_.due() <= clock_.now()) {
                look();
                woke = true;
            }
            wakes_ += woke ? 1 : 0;
        }
    }
    void run(Clock::Duration duration)
    {
        run(duration, 1h, [] {});
    }

    // ---- What the watcher did ----
    // How long after its open the last launch of `pid` was announced; none while not announced.
    std::optional<Clock::Duration> announcedAfter(int pid) const
    {
        const auto it = std::find_if(launches_.rbegin(), launches_.rend(), [&](const Launch& l) { return l.pid == pid; });
        if (it == launches_.rend() || !it->announcedAt)
            return std::nullopt;
        return *it->announcedAt - it->openedAt;
    }
    // The launches, in order, with how long after its open each was announced (none if never).
    std::vector<std::pair<int, std::optional<Clock::Duration>>> everyLaunch() const
    {
        std::vector<std::pair<int, std::optional<Clock::Duration>>> all;
        for (const auto& l : launches_)
            all.emplace_back(l.pid, l.announcedAt ? std::optional(*l.announcedAt - l.openedAt) : std::nullopt);
        return all;
    }
    // The most full readings of any minute so far.
    std::size_t mostFullReadingsInAMinute() const
    {
        std::size_t most = 0;
        for (std::size_t i = 0; i < fullReadings_.size(); ++i)
            most = std::max(most, static_cast<std::size_t>(std::count_if(
                                      fullReadings_.begin() + static_cast<long>(i), fullReadings_.end(),
                                      [&](TimePoint at) { return at < fullReadings_[i] + 1min; })));
        return most;
    }
    std::size_t looks() const { return looks_; }
    // The watcher's wakes: for each report that found it waiting, and for each time it read
    // reports or looked (both at once in one wake).
    std::size_t wakes() const { return wakes_; }
    std::size_t processesRead() const { return processesRead_; }
    LookSchedule& schedule() { return schedule_; }

private:
    struct Process {
        fs::path executable;                // what it execs (none: never an application)
        std::optional<TimePoint> execAt;    // when its exec completes
        TimePoint endsAt;
        bool settled = false;
        bool application = false;
        bool read = false;
    };

    int start(const fs::path& executable, Clock::Duration settles, Clock::Duration life, int pid)
    {
        auto& process = processes_[pid];
        process.executable = executable;
        process.execAt = clock_.now() + settles;
        process.endsAt = clock_.now() + life;
        launches_.push_back({pid, clock_.now(), std::nullopt});
        running_[pid] = executable;
        open(executable);
        return pid;
    }

    // The index's reports: read kExecSettles after the first woke the watcher, then kOpensReadApart
    // apart while they keep coming; an executable no more programs hold after a reading than
    // before is not reported. The closes come with them.
    void report(const fs::path& executable)
    {
        pending_.insert(executable);
        if (!reportsRead_) {
            ++wakes_;
            schedule_.opensNoticed(lastPid());
            reportsRead_ = clock_.now() + LookSchedule::kExecSettles;
            reportedLastPid_ = lastPid();
        }
    }
    void readReports()
    {
        if (pending_.empty()) {
            reportsRead_.reset();
            return;
        }
        for (const auto& executable : pending_)
            if (held_.contains(executable) && held_.at(executable) > heldBefore_.at(executable))
                schedule_.opened(executable, nextApplication_, runsAny(executable, 0), lastPid());
        pending_.clear();
        heldBefore_.clear();
        schedule_.opensNoticed(lastPid());
        std::set<fs::path> closed;
        for (const auto& executable : schedule_.held())
            if (!held_.contains(executable))
                closed.insert(executable);
        schedule_.closed(closed);
        if (const auto reported = std::exchange(reportedLastPid_, std::nullopt))
            schedule_.opensSettled(*reported);
        else {
            schedule_.opensReadInABurst();
            justRead_ = true;
        }
        reportsRead_ = clock_.now() + LookSchedule::kOpensReadApart;
    }
    long lastPid() const { return lastPid_; }
    // The next pid not in use, as the kernel hands them out.
    int newPid()
    {
        static constexpr int kFirstPidAfterAWrap = 300;
        do
            lastPid_ = lastPid_ + 1 >= pidMax_ ? kFirstPidAfterAWrap : lastPid_ + 1;
        while (processes_.contains(lastPid_));
        return lastPid_;
    }

    bool runsAny(const fs::path& executable, std::uint64_t from) const
    {
        return std::any_of(applications_.begin(), applications_.end(), [&](const Application& app) {
            return app.id >= from && app.executable == executable;
        });
    }

    bool runs(const Process& process) const { return process.execAt && *process.execAt <= clock_.now(); }

    void ended()
    {
        for (auto it = processes_.begin(); it != processes_.end();) {
            if (it->second.endsAt > clock_.now()) {
                ++it;
                continue;
            }
            if (auto running = running_.find(it->first); running != running_.end()) {
                close(running->second);
                running_.erase(running);
            }
            std::erase_if(applications_, [&](const Application& app) { return app.pid == it->first; });
            it = processes_.erase(it);
        }
    }

    void readProcess(Process& process, std::vector<int>& found, int pid)
    {
        ++processesRead_;
        process.read = true;
        if (runs(process)) {
            process.application = true;
            found.push_back(pid);
        }
    }

    void look()
    {
        std::set<fs::path> closed;
        for (const auto& executable : schedule_.held())
            if (!held_.contains(executable))
                closed.insert(executable);
        const auto plan = schedule_.begin(closed);
        ++looks_;
        std::vector<int> found;
        for (auto& [pid, process] : processes_) {
            if (process.application || (plan.only && !plan.only->contains(pid)))
                continue;
            const bool again = plan.again && plan.again->contains(pid);
            if (!process.read || !process.settled || again) {
                const bool first = !process.read;
                readProcess(process, found, pid);
                process.settled = !first || process.application || plan.only;
            }
        }
        if (found.empty() && schedule_.readEveryProcess()) {
            fullReadings_.push_back(clock_.now());
            for (auto& [pid, process] : processes_)
                if (!process.application) {
                    readProcess(process, found, pid);
                    process.settled = process.application;
                }
        }
        for (int pid : found) {
            for (auto it = launches_.rbegin(); it != launches_.rend(); ++it)
                if (it->pid == pid) {
                    if (!it->announcedAt)
                        it->announcedAt = clock_.now();
                    break;
                }
            applications_.push_back({nextApplication_++, processes_.at(pid).executable, pid});
        }
        schedule_.end(
            !found.empty(), [&](const fs::path& executable, std::uint64_t mark) { return runsAny(executable, mark); },
            false);
        // No report came since the last reading (not one in this wake): the watcher waits on the
        // reports again.
        if (pending_.empty() && !justRead_) {
            reportsRead_.reset();
            reportedLastPid_.reset();
        }
    }

    struct Application {
        std::uint64_t id;
        fs::path executable;
        int pid;
    };

    VirtualClock clock_;
    LookSchedule schedule_;
    const int pidMax_;
    int lastPid_ = 999;
    std::map<int, Process> processes_;
    std::map<int, fs::path> running_;
    std::map<fs::path, int> held_;
    std::set<fs::path> pending_;
    std::map<fs::path, int> heldBefore_; // how many held each pending one before its first open
    std::optional<TimePoint> reportsRead_;
    bool justRead_ = false; // reports read in this wake while they keep coming
    std::optional<long> reportedLastPid_; // the reading due waits kExecSettles after this report woke the watcher
    std::vector<Application> applications_;
    std::uint64_t nextApplication_ = 1;
    std::multimap<TimePoint, std::pair<int, fs::path>> execs_; // forked, to exec then
    struct Launch {
        int pid;
        TimePoint openedAt; // when it opened its executable
        std::optional<TimePoint> announcedAt;
    };
    std::vector<Launch> launches_; // pids are used again once they wrap
    std::vector<TimePoint> fullReadings_;
    std::size_t looks_ = 0;
    std::size_t processesRead_ = 0;
    std::size_t wakes_ = 0;
};

fs::path executableOf(const std::string& name)
{
    return "/Applications/" + name + ".app/Contents/MacOS/" + name;
}

// A machine of 200 processes that run no application, following begun with them read.
Machine& settled(Machine& machine)
{
    for (int i = 0; i < 200; ++i)
        machine.shortProcess(24h);
    machine.run(1min);
    return machine;
}

// A reader that holds the installed executables open one after the other (a backup, a virus
// scanner), as far apart as it is called: at step N it closes the one before and opens the next.
void holdTheNext(Machine& machine, int step)
{
    if (step > 0)
        machine.close(executableOf("Extra " + std::to_string(step - 1)));
    machine.open(executableOf("Extra " + std::to_string(step)));
}

struct Neighbour {
    const char* name;
    Clock::Duration every;
    std::function<void(Machine&, int step)> work;
    // Holds executables open longer than an exec's open is told from a reader's: the full
    // readings this asks are what it costs, held by their budget.
    bool asksFullReadings = false;
};

// The neighbours a real Mac has.
const std::vector<Neighbour>& neighbours()
{
    static const std::vector<Neighbour> all{
        {"nothing", 1h, [](Machine&, int) {}},
        // A backup: each installed executable held open 1 s, one after the other.
        {"a reader holding executables open 1 s each", 1s, holdTheNext},
        // Ten applications running, their executables read 20 times a second, round and round.
        {"readers of running applications' executables", 50ms,
         [](Machine& machine, int step) {
             if (step == 0)
                 for (int i = 0; i < 10; ++i)
                     machine.launch(executableOf("Running " + std::to_string(i)));
             const auto executable = executableOf("Running " + std::to_string(step % 10));
             machine.open(executable);
             machine.close(executable);
         }},
        // A virus scanner holding each executable open 5 s: longer than it takes to tell it from
        // an exec, so each asks a full reading, and the budget holds them.
        {"a reader holding executables open 5 s each", 5s, holdTheNext, true},
        // A build: 300 short processes a second.
        {"a build", 10ms,
         [](Machine& machine, int) {
             for (int i = 0; i < 3; ++i)
                 machine.shortProcess(30ms);
         }},
    };
    return all;
}

// Each neighbour for ten minutes, with a launch of an application every 20 s: each is announced
// within the second, and no minute has more full readings than the budget.
TEST(LookSchedule, KeepsItsBudgetBesideEachNeighbourAndStillAnnouncesLaunchesWithinASecond)
{
    for (const auto& neighbour : neighbours()) {
        SCOPED_TRACE(neighbour.name);
        Machine machine;
        settled(machine);
        int step = 0;
        std::vector<int> launched;
        for (int round = 0; round < 30; ++round) {
            machine.run(19s, neighbour.every, [&] { neighbour.work(machine, step++); });
            launched.push_back(machine.launch(executableOf("Launched " + std::to_string(round)), 10ms, 5s));
            machine.run(1s, neighbour.every, [&] { neighbour.work(machine, step++); });
        }
        for (int pid : launched) {
            const auto after = machine.announcedAfter(pid);
            ASSERT_TRUE(after) << "launch " << pid << " not announced";
            EXPECT_LE(*after, LookSchedule::kAnnouncedWithin) << "launch " << pid;
        }
        EXPECT_LE(machine.mostFullReadingsInAMinute(), LookSchedule::kFullReadingsPerMinute);
        // About one look a second at most, follow-ups included, whatever opens the executables.
        EXPECT_LE(machine.looks(), 11u * 60 * 5 / 4);
    }
}

// With nothing beside it the looks back off to the longest interval; a launch is still announced
// at once, since its exec opens its executable.
TEST(LookSchedule, QuietMachineLooksRarelyYetAnnouncesALaunchAtOnce)
{
    Machine machine;
    settled(machine);
    const auto looksBefore = machine.looks();
    machine.run(10min);
    EXPECT_LE(machine.looks() - looksBefore, 10 * 60 / 16 + 4);
    EXPECT_EQ(machine.mostFullReadingsInAMinute(), 0u);
    const int pid = machine.launch(executableOf("Notes"));
    machine.run(5s);
    ASSERT_TRUE(machine.announcedAfter(pid));
    // The index's reports are read kExecSettles after the open, and the look comes with them.
    EXPECT_LE(*machine.announcedAfter(pid), LookSchedule::kExecSettles);
}

// Beside a backup holding each installed executable open 1 s, one after the other, the watcher
// wakes twice for each: when its open is reported, and kExecSettles later to read the report and
// look, in one wake. An executable closed by then brings no follow-up, and a look that leaves no
// report unread waits for the next rather than reading again.
TEST(LookSchedule, ABackupWakesTheWatcherTwiceForEachExecutableItHolds)
{
    Machine machine;
    settled(machine);
    const auto wakesBefore = machine.wakes();
    int step = 0;
    machine.run(10min, 1s, [&] { holdTheNext(machine, step++); });
    // And twice for each timed look (16 s apart), which may hold the look of an open back.
    EXPECT_LE(machine.wakes() - wakesBefore, 2u * step + 2 * (10 * 60 / 16) + 8) << step << " executables held";
    // Launches beside it are still announced at once.
    const int pid = machine.launch(executableOf("Notes"));
    machine.run(5s, 1s, [&] { holdTheNext(machine, step++); });
    ASSERT_TRUE(machine.announcedAfter(pid));
    EXPECT_LE(*machine.announcedAfter(pid), 2 * LookSchedule::kExecSettles);
}

// An exec by a process read long before (a shell's exec) is found only by a full reading, once its
// executable has stayed open longer than a reader keeps one: then at once on a quiet machine;
// beside a reader that keeps the budget spent, within the minute it allows.
TEST(LookSchedule, AnnouncesAnOldProcessesExecByAFullReadingWithinTheBudget)
{
    {
        Machine machine;
        settled(machine);
        const int pid = machine.execFromOld(executableOf("Notes"));
        machine.run(5s);
        ASSERT_TRUE(machine.announcedAfter(pid));
        EXPECT_LE(*machine.announcedAfter(pid), LookSchedule::kOpenLikeAnApplication + LookSchedule::kLooksApart);
    }
    Machine machine;
    settled(machine);
    int step = 0;
    // A scanner that holds each executable 5 s: each asks a full reading.
    auto scanner = [&] { holdTheNext(machine, step++); };
    machine.run(90s, 5s, scanner);
    const int pid = machine.execFromOld(executableOf("Notes"));
    machine.run(70s, 5s, scanner);
    ASSERT_TRUE(machine.announcedAfter(pid));
    EXPECT_LE(*machine.announcedAfter(pid), 1min + LookSchedule::kOpenLikeAnApplication);
    EXPECT_LE(machine.mostFullReadingsInAMinute(), LookSchedule::kFullReadingsPerMinute);
}

// An exec that completes long after it opened its executable (a loaded machine), of an
// application already running: the follow-ups of the open read again the processes started
// about then, and find it, with no full reading.
TEST(LookSchedule, FollowUpsFindAnExecThatCompletesLongAfterItsOpen)
{
    Machine machine;
    settled(machine);
    machine.launch(executableOf("Safari"));
    machine.run(5s);
    const auto fullBefore = machine.schedule().fullReadings();
    const int pid = machine.launch(executableOf("Safari"), 6s);
    machine.run(20s);
    ASSERT_TRUE(machine.announcedAfter(pid));
    // The follow-ups come 1, 2 and 4 s after the first look: the one after the exec finds it.
    EXPECT_LE(*machine.announcedAfter(pid), 8s);
    EXPECT_EQ(machine.schedule().fullReadings(), fullBefore);
}

// Beside each neighbour, on a machine whose other programs start processes all the while (short
// ones, and some that live a few seconds), the looks read about as many processes as beside
// nothing: the look an open brings reads only the processes forked about the open, and the timed
// looks keep their own pace. (A reader that holds each executable longer asks full readings,
// which the budget holds.)
TEST(LookSchedule, ReadsAboutAsManyProcessesBesideEachNeighbourAsBesideNothing)
{
    std::map<std::string, std::size_t> read;
    for (const auto& neighbour : neighbours()) {
        if (neighbour.asksFullReadings)
            continue;
        SCOPED_TRACE(neighbour.name);
        Machine machine;
        settled(machine);
        const auto before = machine.processesRead();
        const int every = static_cast<int>(neighbour.every / 10ms);
        int step = 0;
        int steps = 0;
        machine.run(10min, 10ms, [&] {
            // Shells and the compilers they start.
            machine.shortProcess(3ms);
            if (steps % 10 == 0)
                machine.shortProcess(2s);
            if (steps++ % every == 0)
                neighbour.work(machine, step++);
        });
        read[neighbour.name] = machine.processesRead() - before;
    }
    const auto quiet = read.at("nothing");
    ASSERT_GT(quiet, 0u);
    for (const auto& [name, count] : read)
        EXPECT_LE(count, 2 * quiet) << name << " against " << quiet << " beside nothing";
}

// A launch whose process forked some time before its exec (a shell that execs at the end), beside
// a build that hands out pids all the while: not among the processes forked about the open, so
// the first follow-up finds it, a second after the look the open brought, with no full reading.
// An application already running is launched again, so no full reading could be asked.
TEST(LookSchedule, AFollowUpFindsALaunchForkedLongBeforeItsExec)
{
    Machine machine;
    settled(machine);
    machine.launch(executableOf("Safari"));
    const auto build = [&] {
        for (int i = 0; i < 3; ++i)
            machine.shortProcess(30ms);
    };
    machine.run(20s, 10ms, build);
    const auto fullBefore = machine.schedule().fullReadings();
    for (const std::chrono::milliseconds forked : {200ms, 1000ms, 3000ms}) {
        SCOPED_TRACE(std::to_string(forked.count()) + " ms before its exec");
        const int pid = machine.forkThenExec(executableOf("Safari"), forked);
        machine.run(forked + 5s, 10ms, build);
        ASSERT_TRUE(machine.announcedAfter(pid));
        EXPECT_LE(*machine.announcedAfter(pid), LookSchedule::kAnnouncedWithin + 4 * LookSchedule::kExecSettles);
    }
    EXPECT_EQ(machine.schedule().fullReadings(), fullBefore);
}

// Another program starting an application five times a second: while launches keep coming the
// watcher wakes once for each reading of their reports, a little under a second apart, its look
// coming with the reading, and each launch is still announced within the second of its open (one
// whose exec completes after the reading's look, by the next look, which reads its opener again).
TEST(LookSchedule, ALauncherWakesTheWatcherOnceForEachReading)
{
    for (const auto settles : {Clock::Duration(1ms), Clock::Duration(30ms)}) {
        SCOPED_TRACE(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(settles).count())
                     + " ms from an exec's open to its completion");
        Machine machine;
        settled(machine);
        const auto wakesBefore = machine.wakes();
        std::vector<int> launched;
        machine.run(1min, 200ms, [&] { launched.push_back(machine.launch(executableOf("Launching"), settles)); });
        // Besides the few before the readings fall into step.
        EXPECT_LE(machine.wakes() - wakesBefore, 60s / LookSchedule::kOpensReadApart + 8);
        machine.run(3s);
        for (int pid : launched) {
            const auto after = machine.announcedAfter(pid);
            ASSERT_TRUE(after) << "launch " << pid << " not announced";
            EXPECT_LE(*after, LookSchedule::kAnnouncedWithin) << "launch " << pid;
        }
        EXPECT_EQ(machine.mostFullReadingsInAMinute(), 0u);
    }
}

// The same launcher beside a build that hands out 300 pids a second, on a machine whose pids wrap
// every few seconds: a launch forked just before a wrap and reported after it (or read about the
// noticing just after it) is among the openers its look reads, so it too is announced within the
// second, though it has ended before any timed look could find it.
TEST(LookSchedule, ALauncherBesideABuildIsAnnouncedAcrossWrapsOfThePidNumbers)
{
    for (const int pidMax : {3000, 3100, 3200, 3300, 3400, 3500}) {
    SCOPED_TRACE("pids below " + std::to_string(pidMax));
    Machine machine(pidMax);
    settled(machine);
    const auto before = machine.everyLaunch().size();
    int step = 0;
    const auto work = [&] {
        for (int i = 0; i < 3; ++i)
            machine.shortProcess(30ms);
        if (step++ % 20 == 0)
            machine.launch(executableOf("Launching"), 10ms, 1s);
    };
    machine.run(2min, 10ms, work);
    const auto checked = machine.everyLaunch().size();
    // The launcher goes on: as it stops, the last few launches leave no more holding the executable
    // than before, so their opens are not reported, and they are not what this looks at.
    machine.run(3s, 10ms, work);
    const auto launches = machine.everyLaunch();
    ASSERT_GE(checked - before, 600u);
    for (auto it = launches.begin() + static_cast<long>(before); it != launches.begin() + static_cast<long>(checked); ++it) {
        const auto& [pid, after] = *it;
        ASSERT_TRUE(after) << "launch " << pid << " not announced";
        EXPECT_LE(*after, LookSchedule::kAnnouncedWithin) << "launch " << pid;
    }
    }
}

// The pids the look an open brings reads when the pid numbers wrapped (here below 3000) between the
// last pid noticed and the open's report, or just before the noticing: the openers forked just
// before the wrap, with the highest pids, and those after it, but not the old ones between.
TEST(LookSchedule, TheLookAnOpenBringsReadsTheOpenersForkedAboutAWrap)
{
    struct Case {
        const char* name;
        std::vector<long> noticed; // the last pid handed out at each noticing, 100 ms apart
        long reported;             // at the open's report
        std::vector<long> read;
        std::vector<long> notRead;
    };
    const std::vector<Case> cases{
        {"no wrap", {1000}, 1020, {1001, 1020}, {500, 1021, 2995}},
        {"wrapped since the noticing", {2990}, 320, {2991, 2999, 300, 320}, {1500, 2900, 321}},
        {"wrapped just before the noticing", {2990, 305}, 320, {2991, 2999, 300, 306, 320}, {1500, 2900, 321}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        LookSchedule schedule(clock);
        for (long last : c.noticed) {
            schedule.opensNoticed(last);
            clock.advanceTo(clock.now() + 100ms);
        }
        schedule.opened("/Applications/Notes.app/Contents/MacOS/Notes", 1, false, c.reported);
        clock.advanceTo(schedule.due());
        const auto plan = schedule.begin({});
        ASSERT_TRUE(plan.only);
        for (long pid : c.read)
            EXPECT_TRUE(plan.only->contains(pid)) << pid;
        for (long pid : c.notRead)
            EXPECT_FALSE(plan.only->contains(pid)) << pid;
    }
}

// An executable held open and never explained (a reader of a running application's executable)
// brings follow-ups that give up; opening it again does not start them over, as another read of it
// would not need them. An exec of it, where execs are reported as such, is a new launch that may
// not have completed at its first look: its follow-ups start over.
TEST(LookSchedule, OnlyAnExecStartsOverTheFollowUpsThatGaveUp)
{
    for (const bool exec : {false, true}) {
        SCOPED_TRACE(exec ? "opened again by an exec" : "opened again");
        VirtualClock clock;
        LookSchedule schedule(clock);
        schedule.setIntervals(16s, 16s);
        const fs::path executable = "/Applications/Running.app/Contents/MacOS/Running";
        const auto look = [&] {
            clock.advanceTo(std::max(schedule.due(), clock.now()));
            schedule.begin({});
            (void)schedule.readEveryProcess();
            schedule.end(false, [](const fs::path&, std::uint64_t) { return false; }, false);
        };
        schedule.opened(executable, 1, true, 100, exec);
        // Its look, the follow-ups 1, 2, 4, 8 and 16 s after, and the timed looks between: given up
        // well within two minutes.
        for (int i = 0; i < 20; ++i)
            look();
        // Just after a timed look, so the next comes 16 s on unless a follow-up comes sooner.
        while (schedule.due() - clock.now() < 15s)
            look();
        schedule.opened(executable, 2, true, 200, exec);
        look();
        EXPECT_EQ(schedule.due() - clock.now() <= LookSchedule::kAnnouncedWithin, exec)
            << std::chrono::duration_cast<std::chrono::milliseconds>(schedule.due() - clock.now()).count() << " ms";
    }
}

} // namespace
} // namespace tarnwick::platform
