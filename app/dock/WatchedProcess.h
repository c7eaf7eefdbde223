#pragma once
// A started program whose exit and output the caller awaits on a platform::Clock, so the engine's
// time limits run on the virtual clock in tests. One thread drains both output pipes and reaps
// the program; the program is signalled through a pidfd, so a signal never reaches a recycled pid.
#include "platform/dispatch/Clock.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick {

class WatchedProcess {
public:
    // Starts `program` with `arguments` (argv[0] is the program), standard input from /dev/null
    // and both output streams on pipes. Null when it cannot be started; `launchError` says why.
    static std::unique_ptr<WatchedProcess> start(const std::filesystem::path& program,
                                                 const std::vector<std::string>& arguments,
                                                 std::string& launchError);

    // A program still running is killed; the drain thread is stopped and joined.
    ~WatchedProcess();
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    // True once the program has ended, waiting until then or until `deadline` on `clock`.
    bool waitForExit(platform::Clock& clock, platform::Clock::TimePoint deadline);
    // True once both pipes reached their end, waiting until then or until `deadline`.
    bool waitForOutput(platform::Clock& clock, platform::Clock::TimePoint deadline);
    // Sends `signal` unless the program has ended.
    void signal(int signal);

    bool hasExited() const;
    // The exit status, or the signal number for a program ended by a signal; none while running.
    std::optional<int> terminationStatus() const;
    // What has arrived on the two pipes so far (a copy: the drain thread may still be adding).
    std::string standardOutput() const;
    std::string standardError() const;

private:
    WatchedProcess() = default;
    void drain();

    int pid_ = -1;
    int pidfd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int stopFd_ = -1; // eventfd: tells the drain thread to stop reading

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool exited_ = false;
    int status_ = 0;
    bool outputDone_ = false;
    std::string out_;
    std::string err_;
    std::thread thread_;
};

} // namespace tarnwick
