#include "platform/process/ChildWait.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/paths/Paths.h"
#include "platform/process/ChildSpawn.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarnwick::platform {

namespace {

// One thread for every watched child: it sleeps in epoll until a pidfd turns readable (the
// child ended), reaps that child and calls its handler.
class ChildWatcher {
public:
    static ChildWatcher& shared()
    {
        // Never destroyed: children may outlive every caller, and the thread runs to the end.
        static platform::NoDestructor<ChildWatcher> watcher;
        return *watcher;
    }

    void watch(pid_t pid, int pidfd, std::function<void(ChildExit)> onExit)
    {
        {
            std::lock_guard lock(mutex_);
            entries_[pidfd] = Entry{pid, std::move(onExit)};
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pidfd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, pidfd, &event) != 0)
            finish(pidfd); // cannot be watched: reap it now (blocks only if it still runs)
    }

private:
    friend class platform::NoDestructor<ChildWatcher>;
    struct Entry {
        pid_t pid = 0;
        std::function<void(ChildExit)> onExit;
    };

    ChildWatcher() : epoll_(::epoll_create1(EPOLL_CLOEXEC))
    {
        std::thread([this] { loop(); }).detach();
    }

    void loop()
    {
        epoll_event events[16];
        for (;;) {
            int n = ::epoll_wait(epoll_, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            for (int i = 0; i < n; ++i)
                finish(events[i].data.fd);
        }
    }

    void finish(int pidfd)
    {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto it = entries_.find(pidfd);
            if (it == entries_.end())
                return;
            entry = std::move(it->second);
            entries_.erase(it);
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, pidfd, nullptr);
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED);
        } while (rc != 0 && errno == EINTR);
        ::close(pidfd);
        ChildExit exit;
        exit.pid = entry.pid;
        if (rc == 0) {
            if (info.si_code == CLD_EXITED) {
                exit.status = info.si_status;
            } else {
                exit.signal = info.si_status;
                exit.status = info.si_status;
            }
        }
        if (entry.onExit)
            entry.onExit(exit);
    }

    int epoll_;
    std::mutex mutex_;
    std::map<int, Entry> entries_;
};

} // namespace

Expected<pid_t, std::string> startWatchedChild(const std::filesystem::path& program,
                                               const std::vector<std::string>& args,
                                               std::function<void(ChildExit)> onExit)
{
    std::filesystem::path resolved = program;
    if (program.string().find('/') == std::string::npos)
        resolved = paths::findInPath(program.string());
    const std::string programText = program.string();
    if (resolved.empty())
        return makeUnexpected("cannot run " + programText + ": " + std::strerror(ENOENT));

    std::vector<std::string> argvText;
    argvText.push_back(programText);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnPlan plan;
    plan.program = resolved.c_str();
    plan.argv = argv.data();
    plan.envp = environ;
    auto spawned = spawnChild(plan);
    if (!spawned)
        return makeUnexpected("cannot run " + programText + ": " + std::strerror(spawned.error()));
    const pid_t pid = *spawned;

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        // No pidfd (very old kernel): reap it on a thread of its own.
        std::thread([pid, onExit = std::move(onExit)] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            ChildExit exit{pid, WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                           WIFSIGNALED(status) ? WTERMSIG(status) : 0};
            if (onExit)
                onExit(exit);
        }).detach();
        return pid;
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    ChildWatcher::shared().watch(pid, pidfd, std::move(onExit));
    return pid;
}

} // namespace tarnwick::platform
