#pragma once
// Running whole programs in the application's end-to-end tests: a background process that is
// always ended, a private Xvfb, and waiting for a condition.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarnwick::testing {

using namespace std::chrono_literals;

// Every program these tests start (the application, the Docks and tools it runs) inherits a
// malloc that fills freed memory and keeps no per-thread cache of freed chunks: a thread that
// reads an object exit() has already destroyed then reads garbage and crashes at quit, where it
// would otherwise read stale bytes that still look right. A setting given from outside is kept.
inline const bool freedMemoryIsFilled = [] {
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165", 0);
    return true;
}();

// A program started in the background with extra environment, ended (SIGTERM, then SIGKILL) when
// the handle goes away unless it has ended already.
class Background {
public:
    Background(std::vector<std::string> argv, std::map<std::string, std::string> env = {})
    {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e; ++e) {
            std::string entry(*e);
            auto eq = entry.find('=');
            if (eq != std::string::npos)
                all[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (auto& [k, v] : env)
            all[k] = v;
        std::vector<std::string> envText;
        for (auto& [k, v] : all)
            envText.push_back(k + "=" + v);
        std::vector<char*> envp, args;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Background() { stop(); }

    pid_t pid() const { return pid_; }

    // The exit status once it has ended within `timeout`; none while it runs.
    std::optional<int> waitExit(std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return exit_;
    }

    void stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        if (!waitExit(5s)) {
            ::kill(pid_, SIGKILL);
            waitExit(5s);
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_;
};

// An Xvfb of our own, so the menu bar's tray selection is ours alone.
// -noreset: a server that resets when its last client leaves refuses the next one for a moment,
// and the tests' probes and the application connect one after the other.
class PrivateDisplay {
public:
    // A screen of `size` ("WIDTHxHEIGHT").
    explicit PrivateDisplay(const std::string& size = "1280x800")
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        server_ = std::make_unique<Background>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                         "-screen", "0", size + "x24", "-br", "-nolisten",
                                                                         "tcp", "-noreset"});
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

private:
    std::unique_ptr<Background> server_;
    std::string name_;
};

inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

} // namespace tarnwick::testing
