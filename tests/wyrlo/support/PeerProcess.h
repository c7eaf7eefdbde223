#pragma once
// wyrlo-peer and other programs as child processes of a test: run one to its end, or keep one
// serving (it prints port=<n> first) until the test ends it with SIGTERM, then SIGKILL.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::wyrlo::testing {

inline std::string peerProgram()
{
    return std::string(std::getenv("TARNWICK_LIBEXEC")) + "/wyrlo-peer";
}

// Runs a shell-free command line to its end; stdout and the exit status.
inline std::pair<std::string, int> run(const std::vector<std::string>& argv, const std::string& stdinFile = "/dev/null")
{
    int out[2];
    if (pipe(out) != 0)
        return {"", -1};
    pid_t pid = fork();
    if (pid == 0) {
        int in = ::open(stdinFile.c_str(), O_RDONLY);
        dup2(in, 0);
        dup2(out[1], 1);
        int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(out[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {text, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// `wyrlo-peer listen`, ended with SIGTERM (then SIGKILL) whatever the test's outcome.
class ListeningPeer {
public:
    explicit ListeningPeer(const std::string& credential)
        : ListeningPeer(std::vector<std::string>{peerProgram(), "listen", "--credential", credential})
    {
    }
    // Any wyrlo-peer mode that prints port=<n> first and runs until SIGTERM.
    explicit ListeningPeer(const std::vector<std::string>& argv)
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            ::close(out[0]);
            std::vector<char*> args;
            for (auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        if (line.rfind("port=", 0) == 0)
            port_ = std::stoi(line.substr(5));
    }
    ~ListeningPeer()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace tarnwick::wyrlo::testing
