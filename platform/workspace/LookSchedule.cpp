#include "platform/workspace/LookSchedule.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/types.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

namespace {
constexpr std::chrono::minutes kBudgetWindow{1};

using Pids = LookSchedule::Pids;

// One range that holds both (more pids, never fewer, where they leave a gap).
Pids joined(const std::optional<Pids>& some, Pids more)
{
    if (!some || some->empty())
        return more;
    if (more.empty())
        return *some;
    if (!some->wrapped && !more.wrapped)
        return {std::min(some->from, more.from), std::max(some->to, more.to)};
    if (some->wrapped && more.wrapped)
        return {std::min(some->from, more.from), std::max(some->to, more.to), true};
    Pids across = some->wrapped ? *some : more;
    const Pids plain = some->wrapped ? more : *some;
    if (plain.from >= across.from || plain.to <= across.to)
        return across;
    // It reaches into the gap: the nearer end of the gap moves over it.
    if (plain.to - across.to <= across.from - plain.from)
        across.to = plain.to;
    else
        across.from = plain.from;
    return across;
}

// Every pid forked before the last of `around`: after a wrap, the highest ones too.
Pids forkedBefore(const Pids& around)
{
    return around.wrapped ? Pids{1, std::numeric_limits<pid_t>::max()} : Pids{1, around.to};
}
} // namespace

LookSchedule::Pids LookSchedule::Pids::upTo(long last) const
{
    if (!wrapped)
        return {from, std::min(to, last)};
    // Handed out before the wrap: none after it is.
    if (last >= from)
        return {from, last};
    return {from, std::min(to, last), true};
}

LookSchedule::LookSchedule(const Clock& clock) : clock_(clock), timedDue_(clock.now() + kShortestInterval) {}

void LookSchedule::setIntervals(Milliseconds shortest, Milliseconds longest)
{
    shortest_ = shortest;
    longest_ = std::max(shortest, longest);
    interval_ = shortest_;
    timedDue_ = clock_.now() + interval_;
}

void LookSchedule::restart()
{
    held_.clear();
    soon_.reset();
    opensAround_.reset();
    recheck_.reset();
    burstAround_.reset();
    burst_ = false;
    opensUnlooked_ = 0;
    whole_ = false;
    fullWanted_ = false;
    interval_ = shortest_;
    timedDue_ = clock_.now() + interval_;
}

void LookSchedule::lookSoon()
{
    soon_ = clock_.now();
    whole_ = true;
}

void LookSchedule::opensNoticed(long lastPid)
{
    const auto now = clock_.now();
    if (noticed_ && noticed_->lastPid <= lastPid && now - noticed_->at >= kExecSettles)
        pidsPerSecond_ = static_cast<double>(lastPid - noticed_->lastPid)
                       / std::chrono::duration<double>(now - noticed_->at).count();
    noticedBefore_ = noticed_;
    noticed_ = PidsAt{now, lastPid};
}

void LookSchedule::opened(const fs::path& executable, std::uint64_t mark, bool runningAlready, long lastPid, bool exec)
{
    const auto now = clock_.now();
    // The opens came after noticed_ (or at it); their openers forked a little before, when pids
    // were handed out about as fast as since.
    Pids around{1, lastPid};
    if (noticed_) {
        double perSecond = pidsPerSecond_;
        if (const double seconds = std::chrono::duration<double>(now - noticed_->at).count();
            seconds > 0 && noticed_->lastPid <= lastPid)
            perSecond = std::max(perSecond, static_cast<double>(lastPid - noticed_->lastPid) / seconds);
        const double forked = std::ceil(std::chrono::duration<double>(kForkedBeforeItsOpen).count() * perSecond);
        const auto forkedFrom = [&](long pid) {
            return static_cast<long>(std::max(1.0, static_cast<double>(pid) - forked));
        };
        if (noticed_->lastPid > lastPid) {
            // The pids wrapped since: an opener forked just before the wrap has one of the highest.
            around = {forkedFrom(noticed_->lastPid), lastPid, true};
        } else if (noticedBefore_ && noticedBefore_->lastPid > noticed_->lastPid) {
            // They wrapped just before it was noticed: those forked since the noticing before are
            // the openers' too, the highest among them.
            around = {forkedFrom(noticedBefore_->lastPid), lastPid, true};
        } else {
            around.from = forkedFrom(noticed_->lastPid);
        }
    }
    opensAround_ = joined(opensAround_, around);
    ++opensUnlooked_;
    const auto settled = now + kExecSettles;
    soon_ = soon_ ? std::min(*soon_, settled) : settled;
    // Opened again while followed: its follow-ups go on as they were, not from the start.
    Held held;
    held.mark = mark;
    held.around = around;
    held.openedAt = now;
    held.runningAlready = runningAlready;
    if (auto [it, added] = held_.try_emplace(executable, held); !added && exec && it->second.givenUp)
        it->second = held;
}

void LookSchedule::opensSettled(long lastPidAtReport)
{
    if (!soon_ || !opensAround_ || opensUnlooked_ != 1)
        return;
    soon_ = std::min(*soon_, clock_.now());
    opensAround_ = opensAround_->upTo(lastPidAtReport);
}

void LookSchedule::opensReadInABurst()
{
    if (!soon_ || !opensAround_)
        return;
    soon_ = std::min(*soon_, clock_.now());
    burst_ = true;
    burstAround_ = opensAround_;
}

void LookSchedule::closed(const std::set<fs::path>& executables)
{
    for (const auto& executable : executables)
        held_.erase(executable);
}

LookSchedule::TimePoint LookSchedule::due() const
{
    TimePoint at = timedDue_;
    if (soon_)
        at = std::min(at, *soon_);
    for (const auto& [executable, held] : held_) {
        if (held.next && !held.givenUp)
            at = std::min(at, *held.next);
        if (!held.runningAlready && !held.fullAsked)
            at = std::min(at, held.openedAt + kOpenLikeAnApplication);
    }
    if (fullWanted_)
        at = std::min(at, budgetFrees());
    if (recheck_ && lastLook_)
        at = std::min(at, *lastLook_ + kOpensReadApart);
    if (lastLook_)
        at = std::max(at, *lastLook_ + kLooksApart);
    return at;
}

std::vector<fs::path> LookSchedule::held() const
{
    std::vector<fs::path> executables;
    executables.reserve(held_.size());
    for (const auto& [executable, held] : held_)
        executables.push_back(executable);
    return executables;
}

LookSchedule::Plan LookSchedule::begin(const std::set<fs::path>& closed)
{
    const auto now = clock_.now();
    this->closed(closed);
    ++looks_;
    Plan plan;
    // A timed look due before the burst's next reading comes with this one, in its wake.
    timed_ = timedDue_ <= now || whole_ || (burst_ && timedDue_ <= now + kOpensReadApart);
    if (soon_ && *soon_ <= now) {
        soon_.reset();
        if (!timed_)
            plan.only = opensAround_;
        opensAround_.reset();
        opensUnlooked_ = 0;
    }
    whole_ = false;
    fullAsked_ = fullWanted_;
    fullRead_ = false;
    // A follow-up reads again the processes forked about the open, and any not read yet forked
    // before it: a launcher that took longer between its fork and its exec.
    std::optional<Pids> before;
    for (auto& [executable, held] : held_) {
        if (!held.runningAlready && !held.fullAsked && held.openedAt + kOpenLikeAnApplication <= now)
            fullAsked_ = held.fullAsked = true;
        if (held.next && !held.givenUp && *held.next <= now + kExecSettles) {
            plan.again = joined(plan.again, held.around);
            before = joined(before, forkedBefore(held.around));
        }
    }
    // The openers read by the look before, with a burst's reading, are read again, and any not
    // read since forked before them (as follow-ups do): an exec opened just before that reading may
    // not have completed then, its process may have forked before the pids that look read, and a
    // copy of the same executable found by that look explains its open all the same.
    if (recheck_) {
        plan.again = joined(plan.again, *recheck_);
        before = joined(before, forkedBefore(*recheck_));
        recheck_.reset();
    }
    if (std::exchange(burst_, false))
        recheck_ = std::exchange(burstAround_, std::nullopt);
    // A look due for neither (a full reading asked) reads no new process beyond the full reading.
    if (!timed_)
        plan.only = joined(joined(plan.only, before.value_or(Pids{})), Pids{});
    return plan;
}

bool LookSchedule::readEveryProcess()
{
    if (!fullAsked_ && !fullWanted_)
        return false;
    const auto now = clock_.now();
    if (budgetFrees() > now) {
        fullWanted_ = true;
        return false;
    }
    recentFull_.push_back(now);
    ++fullReadings_;
    fullWanted_ = false;
    fullRead_ = true;
    return true;
}

void LookSchedule::end(bool found, const std::function<bool(const fs::path&, std::uint64_t)>& explained, bool timedOnly)
{
    const auto now = clock_.now();
    bool stillAsked = false;
    for (auto it = held_.begin(); it != held_.end();) {
        auto& [executable, held] = *it;
        if (explained(executable, held.mark)) {
            it = held_.erase(it);
            continue;
        }
        stillAsked = stillAsked || held.fullAsked;
        if (!held.givenUp && (!held.next || *held.next <= now + kExecSettles)) {
            // A reader that holds the file (a backup) has mostly closed it by the first. One looked
            // at with a burst's reading comes with the next reading, so within kAnnouncedWithin of
            // an open just before the first.
            held.wait = held.wait == Milliseconds(0) ? (held.burst ? kOpensReadApart : kAnnouncedWithin) : held.wait * 2;
            // Kept while it stays open, so that opening it again does not start its follow-ups over.
            if (held.wait > longest_)
                held.givenUp = true;
            else
                held.next = now + held.wait;
        }
        ++it;
    }
    // Asked and not read (an application found stood for the opens, or the budget was spent): the
    // next look the budget allows reads every process.
    if (fullAsked_ && !fullRead_ && stillAsked)
        fullWanted_ = true;
    while (!recentFull_.empty() && recentFull_.front() + kBudgetWindow <= now)
        recentFull_.pop_front();
    // Only a look that read every new process moves the timed looks on; one that finds an
    // application brings the next sooner.
    if (timed_) {
        interval_ = found || timedOnly ? shortest_ : std::min(interval_ * 2, longest_);
        timedDue_ = now + interval_;
    } else if (found) {
        interval_ = shortest_;
        timedDue_ = std::min(timedDue_, now + interval_);
    }
    lastLook_ = now;
    fullAsked_ = fullRead_ = timed_ = false;
}

LookSchedule::TimePoint LookSchedule::budgetFrees() const
{
    const auto now = clock_.now();
    const auto inWindow = static_cast<std::size_t>(
        std::count_if(recentFull_.begin(), recentFull_.end(), [&](TimePoint at) { return at + kBudgetWindow > now; }));
    if (inWindow < kFullReadingsPerMinute)
        return TimePoint::min();
    return recentFull_[recentFull_.size() - kFullReadingsPerMinute] + kBudgetWindow;
}

} // namespace tarnwick::platform
