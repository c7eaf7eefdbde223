#include "platform/process/ProcessRunner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/foundation/UniqueFd.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildSpawn.h"

extern char** environ;

namespace tarnwick::platform {

namespace {

using TimePoint = Clock::TimePoint;

struct Pipe {
    UniqueFd read, write;
    bool open()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        read = UniqueFd(fds[0]);
        write = UniqueFd(fds[1]);
        return true;
    }
};

std::string describe(const std::string& program, int error)
{
    return "cannot run " + program + ": " + std::strerror(error);
}

// The environment the child gets: ours with the request's changes.
std::vector<std::string> childEnvironment(const ProcessRequest& request)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string name(entry.substr(0, entry.find('=')));
        if (request.environment.count(name) == 0)
            out.emplace_back(entry);
    }
    for (const auto& [name, value] : request.environment)
        if (value)
            out.push_back(name + "=" + *value);
    return out;
}

// A bare name is looked up on the PATH the child will see.
std::filesystem::path resolveProgram(const ProcessRequest& request)
{
    std::string program = request.program.string();
    if (program.find('/') != std::string::npos)
        return request.program;
    auto it = request.environment.find("PATH");
    if (it == request.environment.end())
        return paths::findInPath(program);
    return paths::findInPath(program, it->second.value_or(""));
}

int openPidfd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Writes without letting a closed pipe raise SIGPIPE in this process.
ssize_t writeQuietly(int fd, const char* data, std::size_t size)
{
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE);
    ssize_t n = ::write(fd, data, size);
    int saved = errno;
    if (n < 0 && errno == EPIPE && !wasPending) {
        struct timespec zero {};
        sigtimedwait(&pipeSet, nullptr, &zero);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    return n;
}

// An output this long is likely to go on: past it the text grows in large steps.
constexpr std::size_t kLongOutput = 64 * 1024;

// Reads what is there; false at end of file or on error. What the pipe holds is read straight
// into the text: a bounce buffer would be one more block of memory to touch, and on a machine
// where each newly touched page costs a fault that is most of what reading costs.
bool drain(int fd, std::string& into)
{
    while (true) {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) != 0 || pending <= 0) {
            // Nothing held: the end, a hang-up, or a descriptor that cannot tell.
            std::array<char, 512> probe;
            ssize_t n = ::read(fd, probe.data(), probe.size());
            if (n > 0) {
                into.append(probe.data(), static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 && errno == EAGAIN;
        }
        const std::size_t size = into.size();
        const std::size_t wanted = static_cast<std::size_t>(pending);
        // A long output grows in large steps: the room is only address space until it is
        // written, while each doubling would copy, and so touch, everything read so far.
        if (size + wanted > into.capacity() && size + wanted >= kLongOutput)
            into.reserve(std::max({into.capacity() * 4, std::size_t{1} << 20, size + wanted}));
        into.resize(size + wanted);
        ssize_t n;
        do {
            n = ::read(fd, into.data() + size, wanted);
        } while (n < 0 && errno == EINTR);
        into.resize(size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n > 0)
            return true; // the pipe is empty now; poll tells of more
        return n < 0 && errno == EAGAIN;
    }
}

// Learns whether the child has ended without reaping it: the zombie keeps its pid, and with it
// the process group number we signal, from being reused until we are done.
bool peekExit(pid_t pid, int pidfd, siginfo_t& info)
{
    std::memset(&info, 0, sizeof info);
    int rc = pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | WNOWAIT)
                        : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    return rc == 0 && info.si_pid != 0;
}

// Wakes the poll loop when a deadline comes on a clock that is not the machine's: a virtual
// clock jumps when a test advances it, which no poll timeout in real time would notice.
class ClockAlarm {
public:
    ClockAlarm(std::shared_ptr<Clock> clock, UniqueFd eventFd)
        : clock_(std::move(clock)), fd_(std::make_shared<UniqueFd>(std::move(eventFd)))
    {
    }
    ~ClockAlarm() { pending_.cancel(); }
    ClockAlarm(const ClockAlarm&) = delete;
    ClockAlarm& operator=(const ClockAlarm&) = delete;

    int fd() const { return fd_->get(); }

    // Makes fd() readable once `deadline` has come on the clock (TimePoint::max(): never).
    void set(TimePoint deadline)
    {
        if (deadline == armedFor_)
            return;
        pending_.cancel();
        pending_ = {};
        armedFor_ = deadline;
        if (deadline == TimePoint::max())
            return;
        // The timer owns the descriptor too: it may be running while this alarm is destroyed.
        pending_ = clock_->schedule(deadline, [fd = fd_] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd->get(), &one, sizeof one);
        });
    }

    void acknowledge()
    {
        std::uint64_t count;
        [[maybe_unused]] auto read = ::read(fd_->get(), &count, sizeof count);
    }

private:
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<UniqueFd> fd_;
    DelayedWork pending_;
    TimePoint armedFor_ = TimePoint::max();
};

std::atomic<std::chrono::nanoseconds::rep> gTimeInPrograms{0};

// Adds the time from its making to its end to gTimeInPrograms.
class ProgramTimer {
public:
    ProgramTimer() = default;
    ProgramTimer(const ProgramTimer&) = delete;
    ProgramTimer& operator=(const ProgramTimer&) = delete;
    ~ProgramTimer()
    {
        gTimeInPrograms.fetch_add(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count(),
            std::memory_order_relaxed);
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

} // namespace

std::chrono::nanoseconds ProcessRunner::timeInPrograms()
{
    return std::chrono::nanoseconds(gTimeInPrograms.load(std::memory_order_relaxed));
}

ProcessResult ProcessRunner::run(const ProcessRequest& request) const
{
    ProcessResult result;
    const std::string programText = request.program.string();
    if (programText.empty()) {
        result.startError = describe("\"\"", ENOENT);
        return result;
    }
    std::filesystem::path program = resolveProgram(request);
    if (program.empty()) {
        result.startError = describe(programText, ENOENT);
        return result;
    }
    if (request.workingDirectory) {
        struct stat st {};
        if (::stat(request.workingDirectory->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            result.startError = "cannot run " + programText + ": the working directory "
                + request.workingDirectory->string() + " does not exist";
            return result;
        }
    }

    Pipe in, out, err;
    if ((request.stdinText && !in.open()) || !out.open() || !err.open()) {
        result.startError = describe(programText, errno);
        return result;
    }
    std::optional<ClockAlarm> alarm;
    if (request.clock) {
        UniqueFd eventFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!eventFd) {
            result.startError = describe(programText, errno);
            return result;
        }
        alarm.emplace(request.clock, std::move(eventFd));
    }
    auto now = [&] { return request.clock ? request.clock->now() : std::chrono::steady_clock::now(); };

    std::vector<std::string> argvText;
    argvText.push_back(programText);
    argvText.insert(argvText.end(), request.args.begin(), request.args.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = childEnvironment(request);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Own process group (as Foundation's Process does), default signal handling, nothing blocked,
    // no descriptor of ours but the three streams: the time limit signals the whole group, so
    // helpers the program started end with it.
    SpawnPlan plan;
    plan.program = program.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    if (request.stdinText)
        plan.streams[0].fd = in.read.get();
    plan.streams[1].fd = out.write.get();
    plan.streams[2].fd = err.write.get();
    if (request.workingDirectory)
        plan.workingDirectory = request.workingDirectory->c_str();
    plan.endWithParent = request.endWithCaller;

    // Taken before the program can do anything, so a test that waits for a sign of life before
    // advancing a virtual clock always moves past the limit.
    const auto started = now();
    ProgramTimer timer;
    auto spawned = spawnChild(plan);
    if (!spawned) {
        result.startError = describe(programText, spawned.error());
        return result;
    }
    const pid_t pid = *spawned;

    in.read.reset();
    out.write.reset();
    err.write.reset();
    UniqueFd pidfd(openPidfd(pid));
    for (int fd : {in.write.get(), out.read.get(), err.read.get()})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const std::string stdinText = request.stdinText.value_or(std::string());
    std::size_t stdinWritten = 0;
    if (in.write && stdinText.empty())
        in.write.reset();

    // Escalation on overrun: 0 = running, 1 = SIGTERM sent, 2 = SIGINT sent, 3 = SIGKILL sent.
    int stage = 0;
    TimePoint nextStage = request.timeLimit ? started + *request.timeLimit : TimePoint::max();
    bool killSent = false;
    auto signalGroup = [&](int sig) {
        // The leader is not reaped before we return, so its pid still names this group.
        ::kill(-pid, sig);
    };

    bool exited = false;
    TimePoint exitedAt{};
    siginfo_t info {};
    while (true) {
        if (!exited) {
            exited = peekExit(pid, pidfd.get(), info);
            if (exited)
                exitedAt = now();
        }
        if (exited && !out.read && !err.read)
            break;
        // Past the last signal, helpers that left the group may still hold the pipes: stop once
        // the program itself is gone, so the call always returns.
        if (exited && stage == 3)
            break;

        const bool graceRunning = exited && request.outputGrace;
        const TimePoint deadline = graceRunning ? exitedAt + *request.outputGrace : nextStage;
        const auto current = now();
        if (current >= deadline) {
            if (graceRunning)
                break;
            if (stage == 0) {
                result.timedOut = true;
                signalGroup(SIGTERM);
                stage = 1;
                nextStage = current + request.interruptDelay;
            } else if (stage == 1) {
                signalGroup(SIGINT);
                stage = 2;
                nextStage = current + request.killDelay;
            } else if (stage == 2) {
                killSent = !exited;
                signalGroup(SIGKILL);
                stage = 3;
                nextStage = TimePoint::max();
            }
            continue;
        }
        if (alarm) {
            alarm->set(deadline);
            // The clock may have passed the deadline before the alarm was set.
            if (now() >= deadline)
                continue;
        }

        std::vector<pollfd> fds;
        if (out.read)
            fds.push_back({out.read.get(), POLLIN, 0});
        if (err.read)
            fds.push_back({err.read.get(), POLLIN, 0});
        if (in.write)
            fds.push_back({in.write.get(), POLLOUT, 0});
        if (!exited && pidfd)
            fds.push_back({pidfd.get(), POLLIN, 0});
        if (alarm)
            fds.push_back({alarm->fd(), POLLIN, 0});
        // Looked at until the program is first signalled: it stays readable, as it is not ours to read.
        if (!exited && stage == 0 && request.cancelFd >= 0)
            fds.push_back({request.cancelFd, POLLIN, 0});

        int timeoutMs = -1;
        if (!alarm && deadline != TimePoint::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - current).count();
            timeoutMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 60'000)));
        }
        // Without a pidfd the exit is noticed by looking again every few milliseconds.
        if (!exited && !pidfd)
            timeoutMs = timeoutMs < 0 ? 10 : std::min(timeoutMs, 10);

        int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (const auto& p : fds) {
            if (p.revents == 0)
                continue;
            if (alarm && p.fd == alarm->fd()) {
                alarm->acknowledge();
            } else if (p.fd == request.cancelFd) {
                result.cancelled = true;
                signalGroup(SIGTERM);
                stage = 1;
                nextStage = now() + request.interruptDelay;
            } else if (p.fd == out.read.get()) {
                if (!drain(p.fd, result.out))
                    out.read.reset();
            } else if (p.fd == err.read.get()) {
                if (!drain(p.fd, result.err))
                    err.read.reset();
            } else if (p.fd == in.write.get()) {
                if (p.revents & (POLLERR | POLLHUP)) {
                    in.write.reset();
                    continue;
                }
                ssize_t n = writeQuietly(p.fd, stdinText.data() + stdinWritten, stdinText.size() - stdinWritten);
                if (n > 0)
                    stdinWritten += static_cast<std::size_t>(n);
                // A program that stops reading early closes its end; that is not an error.
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || stdinWritten == stdinText.size())
                    in.write.reset();
            }
        }
    }

    // Whatever is already in the pipes belongs to the result.
    if (out.read)
        drain(out.read.get(), result.out);
    if (err.read)
        drain(err.read.get(), result.err);

    siginfo_t final {};
    int rc;
    do {
        rc = pidfd ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &final, WEXITED)
                   : ::waitid(P_PID, static_cast<id_t>(pid), &final, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        if (final.si_code == CLD_EXITED) {
            result.exitStatus = final.si_status;
        } else {
            result.terminationSignal = final.si_status;
            result.exitStatus = final.si_status;
            result.killed = killSent && final.si_status == SIGKILL;
        }
    }
    return result;
}

ProcessRequest shellCommand(const std::string& commandLine)
{
    ProcessRequest request;
    request.program = paths::systemProgram("/bin/zsh");
    request.args = {"-c", "exec " + commandLine};
    return request;
}

std::string shellQuote(std::string_view value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

} // namespace tarnwick::platform
