#pragma once
// When the launch watcher looks at the processes, and which it reads at each look. One budget
// holds whatever the neighbours do: a full reading (every process that runs no application read
// again) comes at most kFullReadingsPerMinute times a minute, and no look comes sooner than
// kLooksApart after the one before, so a launch (a new process, which the look its exec's open
// brings reads) is announced within kAnnouncedWithin of that open.
//
// - Timed looks read every process started since the timed look before and not read yet. They
//   come `shortest` apart while looks find applications, then twice as far apart after each that
//   finds none, up to `longest`; opens do not bring them sooner.
// - An opened executable brings a look kExecSettles later that reads only the processes whose
//   pids were handed out from kForkedBeforeItsOpen before the open until it was reported: its
//   opener forked then (a launcher execs at once). The other new processes wait for the timed look.
//   Where the reading of the reports waited kExecSettles after the one that woke the watcher, and
//   it brought the only open not looked at yet, that open's exec has settled and its opener forked
//   before that report: the look comes at once, in the same wake, and reads the processes forked
//   up to the report (opensSettled). Those forked since are new processes for the next look.
//   While opens keep coming, the look for those of each reading comes with it (opensReadInABurst).
// - While it stays open and no application taken in since runs it, its exec may not have been
//   complete at that look: follow-ups come kAnnouncedWithin after it (kOpensReadApart, with the
//   next reading, after a burst's), then twice as far each time (one due within kExecSettles comes
//   with the look under way rather than in a wake of its own),
//   up to `longest`, each reading those processes again, and any not read yet that forked before
//   the open; then it is left until it is closed. Once closed it needs nothing more (closed), so
//   no look comes for it.
// - An executable that no application ran before it was opened, and that stays open unexplained
//   for kOpenLikeAnApplication, asks for one full reading: an exec from a process forked long
//   before (a shell's exec). A program that only reads it (a backup, a virus scanner) has closed it
//   by then. Full readings asked while the budget is spent wait for it, together.
//
// Not thread-safe: its owner serialises the calls.
#include "platform/dispatch/Clock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tarnwick::platform {

class LookSchedule {
public:
    using TimePoint = Clock::TimePoint;
    using Milliseconds = std::chrono::milliseconds;

    // The goal for a launch by another program: announced this long after its exec opened the
    // executable, at most. Looks (follow-ups included) come no closer than half of it.
    static constexpr Milliseconds kAnnouncedWithin{1000};
    static constexpr Milliseconds kLooksApart = kAnnouncedWithin / 2;
    // How long the look an open brings waits for the exec to complete (and the reading of the
    // index's reports, for the open to be reported).
    static constexpr Milliseconds kExecSettles{50};
    // While opens keep coming, their reports are read this far apart: a launch among them is read,
    // waited for and looked at within kAnnouncedWithin.
    static constexpr Milliseconds kOpensReadApart = kAnnouncedWithin - 2 * kExecSettles;
    // How long before its exec opened the executable a launch's process may have been forked and
    // still be read by the first look the open brings (its follow-ups read any forked earlier).
    static constexpr Milliseconds kForkedBeforeItsOpen{50};
    // How long an executable stays open, unexplained, before its open is taken for an exec by a
    // process read long before rather than a program reading the file.
    static constexpr Milliseconds kOpenLikeAnApplication = 2 * kAnnouncedWithin;
    // Full readings of the process table a minute, at most, whatever brings them.
    static constexpr unsigned kFullReadingsPerMinute = 4;
    // The timed looks' intervals unless told.
    static constexpr Milliseconds kShortestInterval{2000};
    static constexpr Milliseconds kLongestInterval{16000};

    // Pids handed out, from..to, both included; empty when from > to. `wrapped`: handed out across
    // a wrap of the pid numbers, from `from` up to the highest and then up to `to` from the lowest.
    struct Pids {
        long from = 1;
        long to = 0;
        bool wrapped = false;
        bool contains(long pid) const { return wrapped ? pid >= from || pid <= to : pid >= from && pid <= to; }
        bool empty() const { return !wrapped && from > to; }
        // Where a listing of them starts.
        long lowest() const { return wrapped ? 1 : from; }
        // Those handed out no later than `last` was (the last pid handed out at a moment since `from`).
        Pids upTo(long last) const;
    };

    explicit LookSchedule(const Clock& clock);

    void setIntervals(Milliseconds shortest, Milliseconds longest);
    // Following begins (again): nothing held, a look at once.
    void restart();
    // A look as soon as the gap after the last allows, reading every process new since the one before.
    void lookSoon();
    // The last pid handed out when opens began to be noticed: the thread woken by the first, or a
    // reading of their reports done (the next reading's opens come after it).
    void opensNoticed(long lastPid);
    // An executable was opened, reported when `lastPid` was the last pid handed out. `mark` stands
    // for the applications taken in from then on (see end()); `runningAlready`: an application
    // known before the open runs it, so only a new process can explain the open (a second copy),
    // never an old one's exec. Both are kept from the first open while it stays followed. `exec`:
    // reported as an exec, so a new launch even of an executable whose follow-ups gave up (which
    // start over), where another open may be a program reading it again.
    void opened(const std::filesystem::path& executable, std::uint64_t mark, bool runningAlready, long lastPid,
                bool exec = false);
    // The opens just reported were read kExecSettles after the report that woke the watcher, when
    // `lastPidAtReport` was the last pid handed out: when they were the only one not looked at
    // yet, its look is due now, reading no pid beyond that one.
    void opensSettled(long lastPidAtReport);
    // The opens just reported were read while opens keep coming, each reading a little under a
    // second after the one before: their look comes with this reading rather than kExecSettles
    // later, in a wake of its own. Most of them were opened long enough ago to have settled; the
    // next look, with the next reading or kOpensReadApart after this one, reads their openers again
    // for an exec opened just before the reading that had not completed yet.
    void opensReadInABurst();
    // Executables closed since they were opened: no follow-up, and no full reading, for them.
    void closed(const std::set<std::filesystem::path>& executables);

    // When the next look is due.
    TimePoint due() const;
    // The executables followed, for the owner to tell which are closed.
    std::vector<std::filesystem::path> held() const;
    bool follows(const std::filesystem::path& executable) const { return held_.contains(executable); }

    struct Plan {
        // When set, this look reads only the processes with these pids (those not read before, or
        // read once), not every process new since the last look; each read is settled (the
        // follow-ups read them again while the open they were read for stays unexplained).
        std::optional<Pids> only;
        // These are read again, however often read before (follow-ups).
        std::optional<Pids> again;
    };
    // A look begins: executables `closed` since need nothing more.
    Plan begin(const std::set<std::filesystem::path>& closed);
    // Asked when the processes read so far explain nothing: whether to read every process now.
    // Yes when an open asks it and the budget allows; the reading is charged.
    bool readEveryProcess();
    // The look is over. `explained(executable, mark)`: an application taken in from `mark` on runs
    // it. `timedOnly`: not every bundle's launches are watched, so timed looks stay shortest.
    void end(bool found, const std::function<bool(const std::filesystem::path&, std::uint64_t)>& explained,
             bool timedOnly);

    std::uint64_t looks() const { return looks_; }
    std::size_t fullReadings() const { return fullReadings_; }

private:
    struct Held {
        std::uint64_t mark = 0;
        Pids around;                 // where its opener's pid is
        TimePoint openedAt;
        bool runningAlready = false; // so never asks a full reading
        bool fullAsked = false;
        Milliseconds wait{0};
        std::optional<TimePoint> next;
        bool givenUp = false;
        bool burst = false; // first looked at with a burst's reading (opensReadInABurst)
    };
    struct PidsAt {
        TimePoint at;
        long lastPid = 0;
    };
    // When the budget allows the next full reading.
    TimePoint budgetFrees() const;

    const Clock& clock_;
    Milliseconds shortest_ = kShortestInterval;
    Milliseconds longest_ = kLongestInterval;
    Milliseconds interval_ = kShortestInterval;
    TimePoint timedDue_;
    std::optional<TimePoint> lastLook_;
    std::optional<TimePoint> soon_;
    bool whole_ = false;         // the next look reads every new process (lookSoon)
    bool timed_ = false;         // the look under way reads every new process
    bool burst_ = false;         // the next look comes with a burst's reading
    std::optional<Pids> burstAround_; // the openers that look reads
    std::optional<Pids> recheck_;     // openers a burst's look read, read again at the next look
    std::optional<Pids> opensAround_; // where the openers of the opens since the last look are
    std::size_t opensUnlooked_ = 0;   // how many opens since the last look
    std::optional<PidsAt> noticed_;
    std::optional<PidsAt> noticedBefore_; // the noticing before noticed_
    double pidsPerSecond_ = 0; // between the last two noticings at least kExecSettles apart
    bool fullWanted_ = false;    // asked, not yet read
    bool fullAsked_ = false;     // by the look under way
    bool fullRead_ = false;      // by the look under way
    std::deque<TimePoint> recentFull_;
    std::map<std::filesystem::path, Held> held_;
    std::uint64_t looks_ = 0;
    std::size_t fullReadings_ = 0;
};

} // namespace tarnwick::platform
