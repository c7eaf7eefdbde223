/*
 * Ties a pid to one particular process and its bundle, then answers questions and sends signals
 * through that tie. The factory opens a pidfd, reads the executable link, the start time and the
 * bundle, and accepts them only if the process is still alive afterwards. The result is a constant
 * record that copies of the object share, so the pidfd lives as long as the last copy. Liveness,
 * waiting and signals go through the pidfd, whereas equality compares pid and start time.
 */
#include "platform/workspace/RunningApplication.h"

#include "platform/appinstance/AuditToken.h"
#include "platform/foundation/UniqueFd.h"
#include "platform/foundation/WholeFile.h"
#include "platform/workspace/ProcessTable.h"

#include <cerrno>
#include <csignal>
#include <limits>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarnwick::platform {

namespace fs = std::filesystem;

struct RunningApplication::Process {
    pid_t pid = 0;
    UniqueFd pidfd;
    unsigned long long startTicks = 0; // /proc/<pid>/stat field 22: identifies the process with its pid
    fs::path executable;
    Bundle bundle;

    Process(pid_t p, UniqueFd fd, unsigned long long start, fs::path exe, Bundle b)
        : pid(p), pidfd(std::move(fd)), startTicks(start), executable(std::move(exe)), bundle(std::move(b))
    {
    }
};

static int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// True when the process behind the pidfd has ended; a pidfd turns readable at exit.
static bool pidfdEnded(int pidfd, int timeoutMs)
{
    pollfd p{pidfd, POLLIN, 0};
    int r;
    // A caught signal interrupts poll with EINTR, which says nothing about the process, so the
    // wait begins again with the full timeout.
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Zero means the time ran out and a negative value another error; both count as not ended.
    return r > 0;
}

// The bundle whose Contents/MacOS holds `executable`, if any.
static std::optional<Bundle> bundleOfExecutable(const fs::path& executable)
{
    // For /x/Foo.app/Contents/MacOS/foo the two parents are /x/Foo.app/Contents/MacOS and
    // /x/Foo.app/Contents, and the bundle is /x/Foo.app.
    fs::path macos = executable.parent_path();
    fs::path contents = macos.parent_path();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents")
        return std::nullopt;
    return Bundle::sharedAtPath(contents.parent_path());
}

std::optional<RunningApplication> RunningApplication::withProcessIdentifier(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat st{};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid())
        return std::nullopt;
    // The pidfd first: if the process is still alive after everything below was read, what was
    // read belongs to the process the pidfd refers to.
    UniqueFd fd(pidfdOpen(pid));
    if (!fd)
        return std::nullopt;
    fs::path exe = processes::executableOf(pid);
    if (exe.empty())
        return std::nullopt;
    auto start = processStartTime(pid);
    auto bundle = bundleOfExecutable(exe);
    // The zero timeout only looks, without waiting. An exit seen here means the pid may have been
    // reused during the reads, so all of them are thrown away.
    if (!start || !bundle || pidfdEnded(fd.get(), 0))
        return std::nullopt;
    return RunningApplication(
        std::make_shared<const Process>(pid, std::move(fd), *start, std::move(exe), std::move(*bundle)));
}

RunningApplication::RunningApplication(std::shared_ptr<const Process> process) : process_(std::move(process)) {}

pid_t RunningApplication::processIdentifier() const { return process_->pid; }
std::optional<std::string> RunningApplication::bundleIdentifier() const { return process_->bundle.bundleIdentifier(); }
Url RunningApplication::bundleURL() const { return process_->bundle.bundleURL(); }
Url RunningApplication::executableURL() const { return Url::fileURL(process_->executable, false); }
const Bundle& RunningApplication::bundle() const { return process_->bundle; }
std::string RunningApplication::localizedName() const { return process_->bundle.localizedName(); }

ActivationPolicy RunningApplication::activationPolicy() const
{
    // Tested first, so a bundle that is both background-only and a UI element counts as
    // Prohibited.
    if (process_->bundle.isBackgroundOnly())
        return ActivationPolicy::Prohibited;
    if (process_->bundle.isUIElement())
        return ActivationPolicy::Accessory;
    return ActivationPolicy::Regular;
}

// The boot time in seconds since 1970: the "btime" line of /proc/stat.
static std::optional<long long> bootTime()
{
    const auto text = readWholeFile("/proc/stat", {.maxBytes = kMaxProcessFileBytes, .pseudoFile = true}).value_or("");
    std::istringstream in(text);
    std::string key;
    long long value = 0;
    while (in >> key) {
        // Each turn takes the first word of a line and skips the rest, so the key matches only at
        // the start of a line.
        if (key == "btime" && in >> value)
            return value;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> RunningApplication::launchDate() const
{
    // Read once and kept for the life of the program, a failed read included.
    static const std::optional<long long> boot = bootTime();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticksPerSecond <= 0)
        return std::nullopt;
    using namespace std::chrono;
    // At 100 ticks per second, 12345 ticks are 123.45 seconds after boot; the double keeps the
    // fraction that whole seconds would lose.
    const auto sinceBoot = duration<double>(static_cast<double>(process_->startTicks) / static_cast<double>(ticksPerSecond));
    return system_clock::time_point(seconds(*boot)) + duration_cast<system_clock::duration>(sinceBoot);
}

bool RunningApplication::isTerminated() const { return pidfdEnded(process_->pidfd.get(), 0); }

int RunningApplication::pidfd() const { return process_->pidfd.get(); }

bool RunningApplication::sendSignal(int signal) const
{
    // A process that has exited but is not yet reaped still accepts signals, so without this check
    // the call would report success for it.
    if (isTerminated())
        return false;
    return ::syscall(SYS_pidfd_send_signal, process_->pidfd.get(), signal, nullptr, 0) == 0;
}

bool RunningApplication::terminate() const { return sendSignal(SIGTERM); }
bool RunningApplication::forceTerminate() const { return sendSignal(SIGKILL); }

bool RunningApplication::waitUntilTerminated(std::chrono::milliseconds timeout) const
{
    // Zero only checks the present state, and a negative timeout makes poll wait without limit.
    return pidfdEnded(process_->pidfd.get(), static_cast<int>(timeout.count()));
}

bool operator==(const RunningApplication& a, const RunningApplication& b)
{
    return a.process_->pid == b.process_->pid && a.process_->startTicks == b.process_->startTicks;
}

} // namespace tarnwick::platform
