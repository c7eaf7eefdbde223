/*
 * Ties a running process to a signed bundle on disk and checks that it runs the bundle's signed
 * executable. A process is pinned by a pidfd and its start time, and both are tested again around
 * the slow work so that a reused pid is noticed. From the pid, the executable's path leads to the
 * bundle, and a key built from their file attributes lets callers with the same question share one
 * check. That shared state sits behind one mutex and one condition variable, with the lock
 * released while a bundle is read. Requirements stay outside the shared part, since each caller
 * may bring its own.
 */
#include "platform/codesign/CodeSigning.h"

#include "platform/codesign/CodeSigningInternal.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/workspace/Bundle.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::platform::codesign {

namespace fs = std::filesystem;

using detail::fail;
using detail::hashFile;
using detail::nanoseconds;

// ---- guest code ----

GuestCode::GuestCode(GuestCode&& o) noexcept
    : pid_(o.pid_), pidfd_(std::exchange(o.pidfd_, -1)), startTime_(o.startTime_)
{
}

GuestCode& GuestCode::operator=(GuestCode&& o) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &o) {
        if (pidfd_ >= 0)
            ::close(pidfd_);
        pid_ = o.pid_;
        // The source is left with -1, so its destructor closes nothing and the pidfd has one
        // owner.
        pidfd_ = std::exchange(o.pidfd_, -1);
        startTime_ = o.startTime_;
    }
    return *this;
}

GuestCode::~GuestCode()
{
    if (pidfd_ >= 0)
        ::close(pidfd_);
}

Result<GuestCode> GuestCode::withPid(pid_t pid)
{
    if (pid < 1)
        return fail("no such process");
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return fail("no such process");
    // From here the object owns the pidfd, so the early returns below close it.
    GuestCode code(pid, pidfd, 0);
    auto start = processStartTime(pid);
    if (!start)
        return fail("no such process");
    code.startTime_ = *start;
    // The start time was looked up by number, after the pidfd was opened. If the process had
    // exited in between and its pid been reused, the pidfd would now poll as ended, so passing
    // here means both describe one process.
    if (auto r = code.stillSame(); !r)
        return makeUnexpected(r.error());
    return code;
}

Result<GuestCode> GuestCode::withToken(const AuditToken& token)
{
    if (token.pid() < 1)
        return fail("the token names no process");
    if (token.euid() != ::geteuid())
        return fail("the process belongs to another user");
    auto code = withPid(token.pid());
    if (!code)
        return code;
    // A pid can be reused after the sender exits; the later process would have another start time
    // than the token's.
    if (code->startTime_ != token.startTime())
        return fail("the process that sent the token has ended");
    return code;
}

Result<GuestCode> GuestCode::self()
{
    return withPid(::getpid());
}

Result<void> GuestCode::stillSame() const
{
    // A pidfd turns readable when its process terminates. The zero timeout makes this a question
    // rather than a wait, and a failed poll (-1) also counts as ended.
    pollfd p{pidfd_, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0)
        return fail("the process has ended");
    auto start = processStartTime(pid_);
    if (!start || *start != startTime_)
        return fail("the process has ended");
    return {};
}

namespace {

// The executable path of a process, without following it; none when it was deleted.
Result<fs::path> executablePath(pid_t pid)
{
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(4096, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    // readlink neither terminates the text nor reports truncation, so a completely filled buffer
    // is refused as possibly cut short: 4095 bytes is the longest path accepted.
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return fail("cannot read the process's executable");
    target.resize(static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    // The kernel appends this suffix to the link text once the file is unlinked. A file whose real
    // name ends that way is refused too.
    if (target.size() >= deleted.size() && target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0)
        return fail("the process's executable was replaced");
    return fs::path(target);
}

Result<void> ownedByUs(pid_t pid)
{
    struct stat st {};
    const std::string dir = "/proc/" + std::to_string(pid);
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid())
        return fail("the process belongs to another user");
    return {};
}

// A bundle as it lies on disk now: its path, its folder, and the executable a process runs from it.
struct GuestCheckKey {
    std::string bundle;
    dev_t bundleDev;
    ino_t bundleIno;
    dev_t exeDev;
    ino_t exeIno;
    off_t exeSize;
    std::int64_t exeMtime;
    std::int64_t exeCtime;
    // Both the order and the identity of keys come from this tuple, so a field left out would let
    // callers join a check of a different file.
    auto tie() const { return std::tie(bundle, bundleDev, bundleIno, exeDev, exeIno, exeSize, exeMtime, exeCtime); }
    bool operator<(const GuestCheckKey& o) const { return tie() < o.tie(); }
};

// Checks of running applications under way: one per bundle, kMaxRunningGuestChecks at a time,
// the rest waiting in order of arrival.
struct GuestChecks {
    struct Check {
        // Empty while the check waits or runs; set under the mutex, after which joined callers
        // copy it.
        std::optional<Result<SigningInformation>> result;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<GuestCheckKey, std::shared_ptr<Check>> underWay; // waiting or running
    std::deque<std::shared_ptr<Check>> turns;                   // waiting, first come first
    GuestCheckCounters counters;
    std::function<void(const fs::path&)> startHook;
};

GuestChecks& guestChecks()
{
    // Never destroyed: threads and timers still use it while exit() destroys static objects.
    static platform::NoDestructor<GuestChecks> checks;
    return *checks;
}

template<class Work>
Result<SigningInformation> sharedGuestCheck(const GuestCheckKey& key, const fs::path& bundle, Work&& work)
{
    auto& checks = guestChecks();
    std::unique_lock lock(checks.mutex);
    // Joining adds nothing to the waiting count, so a caller for a bundle already under way is not
    // refused even when the queue is full. The shared_ptr copy keeps the check alive after its map
    // entry is erased.
    if (auto found = checks.underWay.find(key); found != checks.underWay.end()) {
        auto check = found->second;
        ++checks.counters.joined;
        checks.changed.wait(lock, [&] { return check->result.has_value(); });
        return *check->result;
    }
    // With 40 different bundles asked about at once, 2 run, 32 wait and the last 6 are refused.
    if (checks.counters.waiting >= kMaxWaitingGuestChecks) {
        ++checks.counters.refused;
        return makeUnexpected(CodeSignError{"too many signature checks are waiting", true});
    }
    auto check = std::make_shared<GuestChecks::Check>();
    checks.underWay.emplace(key, check);
    checks.turns.push_back(check);
    ++checks.counters.waiting;
    // Needs both a free slot and the head of the queue, which keeps arrival order. Joined callers
    // sleep on the same condition variable, hence notify_all: a single wake-up could reach a
    // thread that cannot proceed.
    checks.changed.wait(lock, [&] {
        return checks.counters.running < kMaxRunningGuestChecks && checks.turns.front() == check;
    });
    checks.turns.pop_front();
    --checks.counters.waiting;
    ++checks.counters.running;
    ++checks.counters.started;
    checks.counters.peakRunning = std::max(checks.counters.peakRunning, checks.counters.running);
    // Copied under the lock, so the hook can be replaced while this check calls it unlocked.
    auto hook = checks.startHook;
    // The next in line may find a free slot too.
    checks.changed.notify_all();
    lock.unlock();

    // Whatever happens, the check ends: its waiters and its turn must not be left behind.
    Result<SigningInformation> result = fail("the check could not be made");
    // An exception from the hook or the work leaves the failure set above as the result, and the
    // bookkeeping below still runs.
    try {
        if (hook)
            hook(bundle);
        result = work();
    } catch (...) {
    }

    lock.lock();
    // Result and erase happen under one lock: a caller either joins and gets this result or finds
    // no entry and starts a new check. Finished results are not kept.
    check->result = result;
    checks.underWay.erase(key);
    --checks.counters.running;
    checks.changed.notify_all();
    return result;
}

} // namespace

GuestCheckCounters guestCheckCounters()
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    return checks.counters;
}

void resetGuestCheckCounters()
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    // The running and waiting counts stay, because checks under way will still decrement them and
    // an unsigned zero would wrap.
    checks.counters.started = checks.counters.joined = checks.counters.refused = 0;
    checks.counters.peakRunning = checks.counters.running;
}

void setGuestCheckStartHook(std::function<void(const fs::path& bundle)> hook)
{
    auto& checks = guestChecks();
    std::lock_guard lock(checks.mutex);
    checks.startHook = std::move(hook);
}

Result<StaticCode> GuestCode::staticCode() const
{
    auto exe = executablePath(pid_);
    if (!exe)
        return makeUnexpected(exe.error());
    // For /opt/App.app/Contents/MacOS/app the bundle is /opt/App.app; an executable in a deeper
    // folder under MacOS is refused.
    const fs::path macos = exe->parent_path();
    const fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return fail("the process does not run from a bundle");
    return StaticCode(contents.parent_path());
}

Result<SigningInformation> GuestCode::checkValidity(const Requirement* requirement) const
{
    if (auto r = ownedByUs(pid_); !r)
        return makeUnexpected(r.error());
    if (auto r = stillSame(); !r)
        return makeUnexpected(r.error());
    auto code = staticCode();
    if (!code)
        return makeUnexpected(code.error());
    auto exe = executablePath(pid_);
    if (!exe)
        return makeUnexpected(exe.error());
    auto bundle = Bundle::atPath(code->bundlePath());
    auto executable = bundle ? bundle->executableName() : std::nullopt;
    // A slash in the name could point outside MacOS or into a subfolder, so only a bare file name
    // is compared.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos
        || *exe != code->bundlePath() / "Contents" / "MacOS" / *executable)
        return fail("the process is not the bundle's executable");
    // The bytes the process runs, read through its own link, whatever the path holds now, and no
    // more of them than the signed executable has.
    UniqueFd running(::open(("/proc/" + std::to_string(pid_) + "/exe").c_str(), O_RDONLY | O_CLOEXEC));
    struct stat exeStat {}, bundleStat {};
    if (running.get() < 0 || ::fstat(running.get(), &exeStat) != 0)
        return fail("cannot read the process's executable");
    if (::stat(code->bundlePath().c_str(), &bundleStat) != 0)
        return fail("not a bundle: " + code->bundlePath().string());
    const GuestCheckKey key{code->bundlePath().string(), bundleStat.st_dev, bundleStat.st_ino,
                            exeStat.st_dev,              exeStat.st_ino,    exeStat.st_size,
                            nanoseconds(exeStat.st_mtim), nanoseconds(exeStat.st_ctim)};
    // Another process running the same executable file runs the same bytes, so the result holds
    // for every caller with this key. The requirement is the caller's own and is checked below.
    auto info = sharedGuestCheck(key, code->bundlePath(), [&]() -> Result<SigningInformation> {
        auto resources = code->validResources();
        if (!resources)
            return makeUnexpected(resources.error());
        auto sealed = resources->files.find("MacOS/" + *executable);
        // A link's entry carries no hash, so an executable sealed as a symlink fails here as a
        // missing one does.
        if (sealed == resources->files.end() || !sealed->second.sha256)
            return fail("the running executable is not the signed one");
        // Manifests of format 1 give no size; the file is then read up to the general size cap.
        auto digest = hashFile(running.get(), sealed->second.size);
        if (!digest || *digest != *sealed->second.sha256)
            return fail("the running executable is not the signed one");
        return resources->info;
    });
    if (!info)
        return makeUnexpected(info.error());
    if (requirement)
        if (auto r = requirement->check(*info); !r)
            return makeUnexpected(r.error());
    // The steps above reached the process through its pid, and the wait for a turn may have been
    // long. The same process now as at the start means the pid was not reused in between.
    if (auto r = stillSame(); !r)
        return makeUnexpected(r.error());
    return info;
}

} // namespace tarnwick::platform::codesign
