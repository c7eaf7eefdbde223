// dock-supervisor [--exit-with-parent] [--dock <path>]
//
// Starts the stand-in Dock (by default the "Dock" beside this program) and starts a new one
// whenever it ends, for whatever reason: `killall Dock` is how the Dock is made to re-read its
// preferences. SIGTERM, SIGINT or SIGHUP end the Dock and then the supervisor. It also ends when
// its $HOME has gone (an emulated Mac that was deleted), and with --exit-with-parent when the
// process that started it ends (a test that crashed), so no Dock outlives its emulated Mac.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string selfDirectory()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

// The home folder the supervisor started in, held open: a Dock that starts while the Mac is being
// deleted makes $HOME/Library/Caches again, and that new folder (which could otherwise even get the
// freed inode's number) must not pass for it. The home has gone once the folder held has no link
// left, or the path names another folder.
int startHome = -1;

bool homeExists()
{
    struct stat held{}, named{};
    const char* home = std::getenv("HOME");
    return ::fstat(startHome, &held) == 0 && held.st_nlink > 0 && home && ::stat(home, &named) == 0
           && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

pid_t startDock(const std::string& dock, const sigset_t& original)
{
    const pid_t supervisor = ::getpid();
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::sigprocmask(SIG_SETMASK, &original, nullptr);
    // The Dock goes with its supervisor.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != supervisor)
        ::_exit(0);
    char* argv[] = {const_cast<char*>("Dock"), nullptr};
    ::execv(dock.c_str(), argv);
    std::fprintf(stderr, "dock-supervisor: cannot start %s: %s\n", dock.c_str(), std::strerror(errno));
    ::_exit(127);
}

// Waits up to `seconds` for one of the watched signals; 0 on timeout.
int waitSignal(const sigset_t& set, double seconds)
{
    timespec timeout{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    int sig = ::sigtimedwait(&set, nullptr, &timeout);
    return sig < 0 ? 0 : sig;
}

void stopDock(pid_t dock, const sigset_t& set)
{
    if (dock <= 0)
        return;
    ::kill(dock, SIGTERM);
    const double deadline = monotonicSeconds() + 5;
    while (::waitpid(dock, nullptr, WNOHANG) == 0) {
        if (monotonicSeconds() > deadline) {
            ::kill(dock, SIGKILL);
            ::waitpid(dock, nullptr, 0);
            return;
        }
        waitSignal(set, 0.05);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string dock = selfDirectory() + "/Dock";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--exit-with-parent") {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() == 1)
                return 0;
        } else if (arg == "--dock" && i + 1 < argc) {
            dock = argv[++i];
        } else {
            std::fprintf(stderr, "usage: dock-supervisor [--exit-with-parent] [--dock <path>]\n");
            return 2;
        }
    }

    const char* home = std::getenv("HOME");
    startHome = home && *home ? ::open(home, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (startHome < 0) {
        std::fprintf(stderr, "dock-supervisor: no home folder at $HOME\n");
        return 1;
    }

    sigset_t set, original;
    sigemptyset(&set);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &original);

    pid_t current = startDock(dock, original);
    double startedAt = monotonicSeconds();
    while (true) {
        int sig = waitSignal(set, 1.0);
        if (sig == SIGTERM || sig == SIGINT || sig == SIGHUP || !homeExists()) {
            stopDock(current, set);
            return 0;
        }
        if (sig != SIGCHLD)
            continue;
        bool dockEnded = false;
        int status = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0;)
            if (pid == current) {
                dockEnded = true;
                break;
            }
        if (!dockEnded)
            continue;
        current = 0;
        // A Dock that was killed comes back at once, so that a `killall Dock` soon after still
        // finds one. A Dock that ended by itself soon after starting is broken: retry slowly.
        const bool killed = WIFSIGNALED(status)
                            && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL
                                || WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGHUP
                                || WTERMSIG(status) == SIGQUIT);
        const double pause = killed ? 0 : (monotonicSeconds() - startedAt < 1.0 ? 1.0 : 0.1);
        const double until = monotonicSeconds() + pause;
        for (double left = pause; left > 0; left = until - monotonicSeconds()) {
            int s = waitSignal(set, left);
            if (s == SIGTERM || s == SIGINT || s == SIGHUP)
                return 0;
        }
        if (!homeExists())
            return 0;
        current = startDock(dock, original);
        startedAt = monotonicSeconds();
    }
}
