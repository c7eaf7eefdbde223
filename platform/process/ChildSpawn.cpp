#include "platform/process/ChildSpawn.h"

#include <sched.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <pthread.h>

namespace tarnwick::platform {

namespace {

// 0: this process never raised its limit.
std::atomic<rlim_t> g_childDescriptorLimit{0};

struct ChildContext {
    const SpawnPlan* plan;
    pid_t parent;
    std::optional<rlim_t> descriptorLimit;
    sigset_t mask; // the mask the child runs the program with
    // Written by the child when a step fails; read by the parent once the child has run the
    // program or ended (the memory is shared until then).
    int error;
};

// Closes every descriptor from 3 up but `keep`: descriptors this process opened without
// O_CLOEXEC (its own, or a library's) must not leak into a program it starts.
void closeInheritedDescriptors(int keep = -1) noexcept
{
    auto closeRange = [](unsigned first, unsigned last) {
        if (first > last)
            return;
        if (::syscall(SYS_close_range, first, last, 0u) != 0)
            for (unsigned fd = first; fd <= last && fd < 65536; ++fd)
                ::close(static_cast<int>(fd));
    };
    if (keep < 3) {
        closeRange(3, ~0u);
        return;
    }
    closeRange(3, static_cast<unsigned>(keep) - 1);
    closeRange(static_cast<unsigned>(keep) + 1, ~0u);
}

// Every signal the parent caught back at its default, so no handler of the parent ever runs in
// the child, and (restored before exec) none ignored: ignored signals survive exec.
void defaultSignalActions() noexcept
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &byDefault, nullptr); // the C library's own signals refuse: fine
}

// The plan's three standard streams into place; false (errno set) when one cannot be.
bool placeStreams(const SpawnPlan& plan) noexcept
{
    for (int target = 0; target < 3; ++target) {
        const SpawnPlan::Stream& stream = plan.streams[target];
        int fd = stream.fd;
        if (fd < 0) {
            fd = ::open(stream.openPath, stream.openFlags | O_CLOEXEC);
            if (fd < 0)
                return false;
        }
        if (fd == target) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                return false;
        } else if (::dup2(fd, target) < 0) {
            return false;
        }
    }
    return true;
}

[[noreturn]] void fail(ChildContext& context)
{
    context.error = errno != 0 ? errno : ECHILD;
    ::_exit(127);
}

// The child, on a stack of its own in the parent's memory: only system calls, no allocation, no
// lock. Every signal the parent caught goes back to its default first, so no handler of the
// parent ever runs here.
int runChild(void* argument)
{
    auto& context = *static_cast<ChildContext*>(argument);
    const SpawnPlan& plan = *context.plan;
    defaultSignalActions();
    // Checked after the request: a parent that ended before it would otherwise go unnoticed.
    if (plan.endWithParent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != context.parent))
        fail(context);
    if (plan.newProcessGroup && ::setpgid(0, 0) != 0)
        fail(context);
    if (!placeStreams(plan))
        fail(context);
    closeInheritedDescriptors();
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0)
        fail(context);
    restoreDescriptorLimitInChild(context.descriptorLimit);
    ::sigprocmask(SIG_SETMASK, &context.mask, nullptr);
    ::execve(plan.program, plan.argv, plan.envp);
    fail(context);
}

} // namespace

void raiseDescriptorLimit()
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max)
        return;
    const rlim_t given = files.rlim_cur;
    files.rlim_cur = files.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &files) == 0)
        g_childDescriptorLimit.store(given == 0 ? 1 : given);
}

std::optional<rlim_t> childDescriptorLimit()
{
    const rlim_t limit = g_childDescriptorLimit.load();
    if (limit == 0)
        return std::nullopt;
    return limit;
}

void restoreDescriptorLimitInChild(std::optional<rlim_t> limit) noexcept
{
    if (!limit)
        return;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return;
    files.rlim_cur = *limit < files.rlim_max ? *limit : files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

Expected<pid_t, int> spawnChild(const SpawnPlan& plan)
{
    static constexpr std::size_t kStackSize = 64 * 1024;
    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED)
        return makeUnexpected(errno);

    ChildContext context{&plan, ::getpid(), childDescriptorLimit(), {}, 0};
    sigemptyset(&context.mask);
    // Nothing is delivered to the child before its handlers are back at their defaults.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // The parent waits until the child has run the program or ended (CLONE_VFORK).
    const pid_t pid = ::clone(runChild, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                              &context);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, kStackSize);
    if (pid < 0)
        return makeUnexpected(cloneError);
    if (context.error != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return makeUnexpected(context.error);
    }
    return pid;
}

Expected<pid_t, int> spawnDetached(const SpawnPlan& plan)
{
    // Read before the fork: the children only make system calls.
    const auto descriptorLimit = childDescriptorLimit();
    // The grandchild's pid, or a failure's errno as a negative number, comes back over a pipe
    // that closes when the grandchild runs the program.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return makeUnexpected(errno);
    // As in spawnChild: nothing is delivered to a child before its handlers are back at their
    // defaults; a handler of this process run there would act for this process (write its pipes).
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        ::close(report[0]);
        ::close(report[1]);
        return makeUnexpected(error);
    }
    if (child == 0) {
        defaultSignalActions();
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            if (placeStreams(plan)) {
                closeInheritedDescriptors(report[1]);
                if (::chdir(plan.workingDirectory ? plan.workingDirectory : "/") == 0) {
                    restoreDescriptorLimitInChild(descriptorLimit);
                    sigset_t none;
                    sigemptyset(&none);
                    ::sigprocmask(SIG_SETMASK, &none, nullptr);
                    ::execve(plan.program, plan.argv, plan.envp);
                }
            }
            const long failure = -static_cast<long>(errno != 0 ? errno : ECHILD);
            (void)!::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        const long result = grandchild > 0 ? grandchild : -static_cast<long>(errno);
        (void)!::write(report[1], &result, sizeof result);
        ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The first value is the grandchild's pid (or fork's failure); a second one, written only when
    // a step before the program failed, arrives before the pipe closes at exec or exit.
    long values[2] = {0, 0};
    std::size_t got = 0;
    char* buffer = reinterpret_cast<char*>(values);
    while (got < sizeof values) {
        const ssize_t n = ::read(report[0], buffer + got, sizeof values - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(report[0]);
    if (got < sizeof(long))
        return makeUnexpected(EIO);
    if (values[0] < 0)
        return makeUnexpected(static_cast<int>(-values[0]));
    if (got >= sizeof values && values[1] < 0)
        return makeUnexpected(static_cast<int>(-values[1]));
    return static_cast<pid_t>(values[0]);
}

} // namespace tarnwick::platform
