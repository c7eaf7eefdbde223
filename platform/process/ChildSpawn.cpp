#include "platform/process/ChildSpawn.h"

#include <sched.h>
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
    std::optional<rlim_t> descriptorLimit;
    sigset_t mask; // the mask the child runs the program with
    // Written by the child when a step fails; read by the parent once the child has run the
    // program or ended (the memory is shared until then).
    int error;
};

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
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &byDefault, nullptr); // the C library's own signals refuse: fine
    if (plan.newProcessGroup && ::setpgid(0, 0) != 0)
        fail(context);
    for (int target = 0; target < 3; ++target) {
        const SpawnPlan::Stream& stream = plan.streams[target];
        int fd = stream.fd;
        if (fd < 0) {
            fd = ::open(stream.openPath, stream.openFlags | O_CLOEXEC);
            if (fd < 0)
                fail(context);
        }
        if (fd == target) {
            if (::fcntl(fd, F_SETFD, 0) != 0)
                fail(context);
        } else if (::dup2(fd, target) < 0) {
            fail(context);
        }
    }
    // Descriptors this process opened without O_CLOEXEC must not leak into the child.
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        for (int fd = 3; fd < 65536; ++fd)
            ::close(fd);
    }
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

    ChildContext context{&plan, childDescriptorLimit(), {}, 0};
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

} // namespace tarnwick::platform
