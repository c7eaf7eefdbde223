#include "app/dock/WatchedProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick {

namespace {

int pidfdOpen(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int sig)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::unique_ptr<WatchedProcess> WatchedProcess::start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::string& launchError)
{
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    auto fail = [&](int error) {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1]})
            closeFd(*fd);
        launchError = std::strerror(error);
        return nullptr;
    };
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return fail(errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // Descriptors opened elsewhere without O_CLOEXEC stay out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // The child starts with default signal dispositions and an empty mask, whatever this
    // process blocks or ignores.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argvStrings;
    argvStrings.push_back(program.string());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    int spawnError = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        return fail(spawnError);
    closeFd(outPipe[1]);
    closeFd(errPipe[1]);

    std::unique_ptr<WatchedProcess> process(new WatchedProcess());
    process->pid_ = pid;
    // The child cannot be reaped before the drain thread runs, so its pid stays valid here.
    process->pidfd_ = pidfdOpen(pid);
    if (process->pidfd_ < 0) {
        int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        closeFd(outPipe[0]);
        closeFd(errPipe[0]);
        process->pid_ = -1;
        launchError = std::strerror(error);
        return nullptr;
    }
    process->outFd_ = outPipe[0];
    process->errFd_ = errPipe[0];
    process->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    process->thread_ = std::thread([p = process.get()] { p->drain(); });
    return process;
}

WatchedProcess::~WatchedProcess()
{
    // A program that outlived every request is not left behind.
    if (!hasExited())
        signal(SIGKILL);
    if (stopFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    closeFd(outFd_);
    closeFd(errFd_);
    closeFd(pidfd_);
    closeFd(stopFd_);
}

void WatchedProcess::drain()
{
    bool stopping = false;
    char buffer[65536];
    for (;;) {
        bool exited;
        {
            std::lock_guard lock(mutex_);
            exited = exited_;
        }
        bool readingDone = outFd_ < 0 && errFd_ < 0;
        if (exited && (readingDone || stopping))
            break;

        pollfd fds[4];
        int count = 0;
        auto watch = [&](int fd) {
            if (fd >= 0)
                fds[count++] = pollfd{fd, POLLIN, 0};
        };
        if (!stopping) {
            watch(outFd_);
            watch(errFd_);
            watch(stopFd_);
        }
        if (!exited)
            watch(pidfd_);
        if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents == 0)
                continue;
            int fd = fds[i].fd;
            if (fd == stopFd_) {
                stopping = true;
                closeFd(outFd_);
                closeFd(errFd_);
            } else if (fd == pidfd_) {
                int status = 0;
                pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
                if (reaped == pid_ || (reaped < 0 && errno == ECHILD)) {
                    std::lock_guard lock(mutex_);
                    exited_ = true;
                    // ECHILD: someone else reaped it, and its status is lost.
                    status_ = reaped < 0 ? -1 : WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
                    changed_.notify_all();
                }
            } else if (!stopping && (fd == outFd_ || fd == errFd_)) {
                ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                std::lock_guard lock(mutex_);
                if (n > 0) {
                    (fd == outFd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
                    continue;
                }
                closeFd(fd == outFd_ ? outFd_ : errFd_);
                if (outFd_ < 0 && errFd_ < 0) {
                    outputDone_ = true;
                    changed_.notify_all();
                }
            }
        }
    }
}

bool WatchedProcess::waitForExit(platform::Clock& clock, platform::Clock::TimePoint deadline)
{
    std::unique_lock lock(mutex_);
    return clock.waitUntil(lock, changed_, deadline, [&] { return exited_; });
}

bool WatchedProcess::waitForOutput(platform::Clock& clock, platform::Clock::TimePoint deadline)
{
    std::unique_lock lock(mutex_);
    return clock.waitUntil(lock, changed_, deadline, [&] { return outputDone_; });
}

void WatchedProcess::signal(int sig)
{
    std::lock_guard lock(mutex_);
    if (exited_)
        return;
    pidfdSendSignal(pidfd_, sig);
}

bool WatchedProcess::hasExited() const
{
    std::lock_guard lock(mutex_);
    return exited_;
}

std::optional<int> WatchedProcess::terminationStatus() const
{
    std::lock_guard lock(mutex_);
    if (!exited_)
        return std::nullopt;
    return status_;
}

std::string WatchedProcess::standardOutput() const
{
    std::lock_guard lock(mutex_);
    return out_;
}

std::string WatchedProcess::standardError() const
{
    std::lock_guard lock(mutex_);
    return err_;
}

} // namespace tarnwick
