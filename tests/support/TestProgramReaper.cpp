// Runs before main: whatever a test program starts ends with it, however it ends. A test that
// ctest kills at its time limit (SIGKILL) runs no destructor, and what it started (an emulated
// Mac's Dock and supervisor, a bus, Tarnwick itself) runs on detached, in sessions of its own.
//
// The program marks its environment with a value of its own (TARNWICK_TEST_PROGRAM), which every
// process it starts inherits, and leaves behind a reaper: a process outside the program's session
// and process group, so that what ends the program does not end it. When the program has ended,
// the reaper ends every process of the user whose environment holds the mark, then removes the
// temporary folders the program made and did not remove (TempDir tells it of each).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <poll.h>
#include <random>
#include <set>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kMarkVariable[] = "TARNWICK_TEST_PROGRAM";

int g_reaperPipe = -1;

// Processes of this user, other than this one, whose starting environment holds `entry`.
std::vector<pid_t> marked(const std::string& entry)
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid())
            continue;
        std::ifstream in(it->path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');)
            if (variable == entry) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

bool gone(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// SIGTERM first, so that daemons remove their own files; SIGKILL to whatever is left a few seconds
// later; again for what they started meanwhile.
void endMarked(const std::string& entry)
{
    for (int round = 0; round < 20; ++round) {
        const auto pids = marked(entry);
        if (pids.empty())
            return;
        const int signal = round == 0 ? SIGTERM : SIGKILL;
        for (pid_t pid : pids)
            ::kill(pid, signal);
        const auto deadline = std::chrono::steady_clock::now() + (round == 0 ? 3s : 10s);
        while (std::chrono::steady_clock::now() < deadline
               && !std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return gone(pid); }))
            std::this_thread::sleep_for(20ms);
    }
}

[[noreturn]] void reap(int pipe, pid_t program, const std::string& entry)
{
    // The program's death, whoever holds the pipe's other end (a child forked without exec).
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    ::fcntl(pipe, F_SETFL, ::fcntl(pipe, F_GETFL) | O_NONBLOCK);
    std::set<std::string> folders;
    std::string pending;
    auto drain = [&] {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(pipe, buffer, sizeof buffer)) > 0)
            pending.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            const std::string path = pending.substr(1, end - 1);
            if (pending[0] == '+')
                folders.insert(path);
            else
                folders.erase(path);
        }
        return n == 0; // the end of the pipe: every writer has ended
    };
    bool ended = pidfd < 0 && errno == ESRCH;
    while (!ended) {
        pollfd fds[2] = {{pipe, POLLIN, 0}, {pidfd, POLLIN, 0}};
        if (::poll(fds, pidfd >= 0 ? 2 : 1, -1) < 0 && errno != EINTR)
            break;
        ended = drain() || (pidfd >= 0 && (fds[1].revents & POLLIN));
    }
    drain();
    endMarked(entry);
    for (const auto& folder : folders) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    ::_exit(0);
}

struct TestProgramReaper {
    TestProgramReaper()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        std::random_device random;
        const std::string mark = std::to_string(::getpid()) + "-" + std::to_string(random()) + std::to_string(random());
        ::setenv(kMarkVariable, mark.c_str(), 1);
        const std::string entry = std::string(kMarkVariable) + "=" + mark;
        const pid_t program = ::getpid();
        const pid_t first = ::fork();
        if (first == 0) {
            // Its own session and group: ctest and a test's own cleanup signal the program's.
            ::setsid();
            if (::fork() != 0)
                ::_exit(0);
            // Not the program's child: what waits on the program's children never meets it.
            ::dup2(fds[0], 3);
            ::close_range(4, ~0U, 0);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 3)
                ::close(null);
            // This process carries the program's environment as it started, without the mark.
            reap(3, program, entry);
        }
        ::close(fds[0]);
        if (first < 0) {
            ::close(fds[1]);
            return;
        }
        while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
        g_reaperPipe = fds[1];
    }
} const testProgramReaper;

} // namespace

// A temporary folder made ('+') or removed ('-'): the reaper removes those left when the program
// ends. Called by TempDir; weak there, as programs without this file have no reaper.
extern "C" void tarnwick_test_reaper_note(char change, const char* path)
{
    if (g_reaperPipe < 0)
        return;
    std::string line = std::string(1, change) + path + "\n";
    if (line.size() <= PIPE_BUF) // one write, never interleaved with another thread's
        while (::write(g_reaperPipe, line.data(), line.size()) < 0 && errno == EINTR) {
        }
}
