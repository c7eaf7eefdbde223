#include "tests/support/servers/PrivateServers.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::testing {

ChildServer::ChildServer(const std::vector<std::string>& argv, bool readLine, const std::string& outputFile)
{
    int fds[2];
    if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(fds[1], 3); // dup2 clears close-on-exec on the copy
        int null = ::open("/dev/null", O_RDWR);
        int out = outputFile.empty() ? null : ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(null, 0);
        ::dup2(out < 0 ? null : out, 1);
        ::dup2(out < 0 ? null : out, 2);
        ::setsid();
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        return;
    }
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (readLine && ::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        line_ += c;
    ::close(fds[0]);
}

ChildServer::~ChildServer()
{
    stop();
}

void ChildServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

PrivateXvfb::PrivateXvfb()
    : server_({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"})
{
    if (!server_.firstLine().empty())
        display_ = ":" + server_.firstLine();
}

PrivateSessionBus::PrivateSessionBus()
    : server_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"})
{
}

} // namespace tarnwick::testing
